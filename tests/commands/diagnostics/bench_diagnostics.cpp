// The diagnostics preview over a full log file against reading that file
// once, and a diagnostics archive of the largest content allowed against
// zipping the same files (read from disk, deflated at the default level)
// with the zip library directly.

#include <zip.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "commands/diagnostics_archive.h"
#include "commands/diagnostics_preview.h"
#include "storage/storage.h"
#include "support/benchmark_ratios.h"
#include "support/temp_dir.h"

namespace murla::commands::diagnostics {
namespace {

namespace fs = std::filesystem;

// Program lines and tagged lines of a few modules, as a busy log holds them,
// up to `bytes`.
std::string log_text(std::size_t bytes, int hour) {
  // Every format takes the timestamp first and one integer second, so a single snprintf call below
  // serves all of them. A new line must keep that order.
  static const char* const kLines[] = {
      "[%s] [paste-diag] inserted bytes=%d strategy=accessibility target=org.example.editor",
      "[%s] [overlay-diag] show state=listening width=%d",
      "[%s] [WARN] [audio] capture underrun frames=%d",
      "[%s] [ERROR] [net] stream closed code=%d",
      "[%s] [voice-trigger-diag] toggle delivered count=%d emit_ok=true",
  };
  std::string text;
  // The loop can pass `bytes` by at most one line. A line has at most 159 characters and a
  // newline, so the extra 256 bytes avoid a reallocation.
  text.reserve(bytes + 256);
  for (int i = 0; text.size() < bytes; ++i) {
    char ts[32];
    // Each line is one millisecond later than the one before: i = 61234 gives minute 1, second 1
    // and .234. The minutes would wrap after 3,600,000 lines, far more than 5 MiB can hold.
    std::snprintf(ts, sizeof ts, "2026-03-10 %02d:%02d:%02d.%03d", hour, (i / 60000) % 60, (i / 1000) % 60, i % 1000);
    char line[160];
    std::snprintf(line, sizeof line, kLines[i % 5], ts, i);
    text += line;
    text += '\n';
  }
  // Cuts the text to the exact size, so the last line may end in the middle.
  text.resize(bytes);
  return text;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct FullLog {
  murla::testing::TempDir dir;
  // 5'242'880 bytes are 5 MiB.
  FullLog() { write_file(dir / "murla.log", log_text(5'242'880, 9)); }
};

FullLog& full_log() {
  // Built on first use and kept for the whole run, so the preview and the plain read work on the
  // same bytes. Both benchmarks fetch it before their timed loop.
  static FullLog log;
  return log;
}

void BM_PreviewOfFullLog(benchmark::State& state) {
  const auto& dir = full_log().dir.path();
  const auto now = Clock::now();
  for (auto _ : state) {
    // Reading and parsing are inside the timed loop, so the comparison with the plain read covers
    // the whole way from disk to preview.
    const Json preview = build_diagnostics_preview(read_and_parse_logs(dir), "older", now);
    benchmark::DoNotOptimize(preview);
  }
}
// A warm-up first: the first parse of a process pays for fresh memory.
BENCHMARK(BM_PreviewOfFullLog)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

void BM_ReadFullLogOnce(benchmark::State& state) {
  const auto path = full_log().dir / "murla.log";
  for (auto _ : state) {
    // Opening at the end makes tellg return the file size; the seek back to 0 is needed before the
    // read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReadFullLogOnce)->Unit(benchmark::kMillisecond);

// Four full log files, the longest description and screenshots up to the
// total limit (four of 5 MiB, random bytes as compressed pictures are).
struct LargestContent {
  // Members are destroyed in reverse order, so the store goes before the directory that holds its
  // database.
  murla::testing::TempDir dir;
  std::unique_ptr<storage::Storage> store;
  DiagnosticsZipRequest request;

  LargestContent() {
    fs::create_directories(dir / "logs");
    // The hour goes down from 9 to 6 with the index, so later names in the list hold older
    // entries.
    for (int i = 0; i < 4; ++i) write_file(dir / "logs" / std::string(kLogFileNames[i]), log_text(5'242'880, 9 - i));
    store = std::move(storage::Storage::open(dir / "murla.db").value());
    std::string description;
    // 8000 characters of three UTF-8 bytes each make 24,000 bytes; the description limit counts
    // characters.
    for (int i = 0; i < 8000; ++i) description += "问";
    request = {description, "older", {}};
    // The fixed seed gives the same pictures on each run, and random bytes leave deflate next to
    // nothing to shrink.
    std::mt19937 random(7);
    for (int i = 0; i < 4; ++i) {
      std::vector<std::uint8_t> bytes(kMaxImageBytes);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      // The request check compares the leading bytes with the declared type, so the first eight
      // random bytes are replaced by the PNG signature.
      const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      std::copy(std::begin(signature), std::end(signature), bytes.begin());
      // A braced list is evaluated from left to right, so size() is read before the vector is
      // moved. Swapping the two could record a size of 0.
      request.images.push_back({"shot.png", "image/png", bytes.size(), std::move(bytes)});
    }
  }
};

LargestContent& largest() {
  static LargestContent content;
  return content;
}

void BM_ArchiveOfLargestContent(benchmark::State& state) {
  auto& content = largest();
  const ArchiveFolders folders{content.dir / "diagnostics", content.dir / "logs"};
  for (auto _ : state) {
    auto path = create_diagnostics_zip(*content.store, content.request, folders, Clock::now());
    if (!path) {
      // SkipWithError doesn't leave the loop by itself, hence the break; without it the failed
      // result would be dereferenced below.
      state.SkipWithError(path.error().text.c_str());
      break;
    }
    // Deleting the archive is kept out of the measured time, and doing it every round stops the
    // archives from piling up on disk.
    state.PauseTiming();
    fs::remove(*path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ArchiveOfLargestContent)->Unit(benchmark::kMillisecond);

// Writes one complete entry. Minizip expects open, write and close in this order, with one entry
// open at a time.
void add(zipFile zip, const char* name, const void* bytes, std::size_t size) {
  zip_fileinfo info{};
  zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
  zipWriteInFileInZip(zip, bytes, static_cast<unsigned>(size));
  zipCloseFileInZip(zip);
}

void BM_MinizipOfSameFiles(benchmark::State& state) {
  auto& content = largest();
  const auto path = content.dir / "direct.zip";
  for (auto _ : state) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    // The description stands in for the manifest, and no settings or timeline entry is written, so
    // this baseline covers little more than reading and deflating the large parts.
    add(zip, "manifest.json", content.request.description.data(), content.request.description.size());
    for (const std::string_view name : kLogFileNames) {
      // The logs are read again in each round, since the measured command has to fetch them from
      // disk too.
      std::ifstream in(content.dir / "logs" / name, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      add(zip, ("logs/" + std::string(name)).c_str(), bytes.data(), bytes.size());
    }
    // The pictures come from memory, as they do in the request. Their shared entry name doesn't
    // matter here because this archive is not read back.
    for (const auto& image : content.request.images) add(zip, "images/shot.png", image.data.data(), image.data.size());
    zipClose(zip, nullptr);
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MinizipOfSameFiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace murla::commands::diagnostics

int main(int argc, char** argv) {
  return murla::testing::run_benchmarks_and_print_ratios(
      argc, argv, "diagnostics",
      {{"BM_PreviewOfFullLog", "BM_ReadFullLogOnce"}, {"BM_ArchiveOfLargestContent", "BM_MinizipOfSameFiles"}});
}
