#include "diagnostics/diagnostic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace murla::diagnostics {
namespace {

namespace fs = std::filesystem;
using murla::testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file of `size` bytes (sparse, so a 5 MiB one costs nothing).
void make_file_of_size(const fs::path& path, std::uintmax_t size) {
  write_text(path, "");
  fs::resize_file(path, size);
}

int mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::regex kLine(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] (.*))");

class DiagnosticLogTest : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_ / "data" / "logs"; }
  fs::path file(const char* name = kLogFileName) const { return dir() / name; }
  TempDir tmp_;
};

TEST_F(DiagnosticLogTest, ALineIsTheLocalTimeAndTheTextInOneWriteWithInvalidUtf8Replaced) {
  DiagnosticLog log(dir());
  log.write_line("[paste-diag] inserted bytes=12");
  log.write_line("[overlay-diag] bad \xff byte and \xe4\xb8 cut");
  const auto lines = lines_of(read_text(file()));
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
  EXPECT_EQ(m[1], "[paste-diag] inserted bytes=12");
  ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
  EXPECT_EQ(m[1], "[overlay-diag] bad \xEF\xBF\xBD byte and \xEF\xBF\xBD cut");
  EXPECT_EQ(mode_of(dir()), 0700);
  EXPECT_EQ(mode_of(file()), 0600);
}

TEST_F(DiagnosticLogTest, TheFileRotatesOnceItHasReachedFiveMebibytes) {
  struct Case {
    std::uintmax_t size;
    bool rotates;
  };
  for (const Case c : {Case{5'242'879, false}, Case{5'242'880, true}, Case{6'000'000, true}}) {
    SCOPED_TRACE(c.size);
    fs::remove_all(dir());
    fs::create_directories(dir());
    make_file_of_size(file(), c.size);
    ::chmod(file().c_str(), 0644);
    DiagnosticLog log(dir());
    log.write_line("[t] next");
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(file("murla.1.log")), c.size);
      const auto lines = lines_of(read_text(file()));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("] [t] next"), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(file("murla.1.log")));
      EXPECT_GT(fs::file_size(file()), c.size);
    }
    EXPECT_EQ(mode_of(file()), 0600);
  }
}

TEST_F(DiagnosticLogTest, RotationMovesEachGenerationOneDownAndDropsTheOldest) {
  fs::create_directories(dir());
  make_file_of_size(file(), kRotateAtBytes);
  write_text(file("murla.1.log"), "one\n");
  write_text(file("murla.2.log"), "two\n");
  write_text(file("murla.3.log"), "three\n");
  DiagnosticLog log(dir());
  log.write_line("[t] after");
  EXPECT_EQ(fs::file_size(file("murla.1.log")), kRotateAtBytes);
  EXPECT_EQ(read_text(file("murla.2.log")), "one\n");
  EXPECT_EQ(read_text(file("murla.3.log")), "two\n");
  EXPECT_FALSE(fs::exists(file("murla.4.log")));
  EXPECT_EQ(lines_of(read_text(file())).size(), 1u);
}

TEST_F(DiagnosticLogTest, AFileRemovedOrReplacedWhileRunningIsWrittenAfresh) {
  DiagnosticLog log(dir());
  log.write_line("[t] first");
  fs::remove(file());
  log.write_line("[t] after removal");
  EXPECT_NE(read_text(file()).find("after removal"), std::string::npos);
  EXPECT_EQ(mode_of(file()), 0600);

  // Replaced by another file (as a log rotation tool would do).
  write_text(dir() / "other", "replacement\n");
  fs::rename(dir() / "other", file());
  log.write_line("[t] after replacement");
  const std::string text = read_text(file());
  EXPECT_EQ(text.rfind("replacement\n", 0), 0u);
  EXPECT_NE(text.find("after replacement"), std::string::npos);
}

TEST_F(DiagnosticLogTest, SymbolicLinksAreRefusedOnEveryWrite) {
  fs::create_directories(tmp_ / "elsewhere");
  fs::create_directories(dir().parent_path());
  fs::create_directory_symlink(tmp_ / "elsewhere", dir());
  DiagnosticLog log(dir());
  for (int i = 0; i < 2; ++i) {
    ::testing::internal::CaptureStderr();
    log.write_line("[t] refused");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[log] refusing symbolic-link log directory \"" + dir().string() + "\"\n");
  }
  EXPECT_TRUE(fs::is_empty(tmp_ / "elsewhere"));

  fs::remove(dir());
  fs::create_directories(dir());
  write_text(tmp_ / "target", "");
  fs::create_symlink(tmp_ / "target", file());
  ::testing::internal::CaptureStderr();
  DiagnosticLog second(dir());
  second.write_line("[t] refused");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[log] refusing symbolic-link log file \"" + file().string() + "\"\n");
  EXPECT_EQ(read_text(tmp_ / "target"), "");
}

TEST_F(DiagnosticLogTest, EightThreadsWritingAcrossARotationLeaveEveryLineWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 10'000;
  // About 8 MB in all, so the file rotates once on the way.
  const std::string padding(64, 'p');
  DiagnosticLog log(dir());
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kLines; ++n)
        log.write_line("[stress] t=" + std::to_string(t) + " n=" + std::to_string(n) + " " + padding);
    });
  }
  for (auto& thread : threads) thread.join();

  ASSERT_TRUE(fs::exists(file("murla.1.log")));
  EXPECT_FALSE(fs::exists(file("murla.2.log")));
  std::vector<int> next(kThreads, 0);
  int total = 0;
  const std::regex body(R"(\[stress\] t=(\d) n=(\d+) p{64})");
  for (const char* name : {"murla.1.log", "murla.log"}) {
    for (const std::string& line : lines_of(read_text(file(name)))) {
      std::smatch m;
      const std::string text = std::regex_match(line, m, kLine) ? m[1].str() : std::string();
      std::smatch b;
      ASSERT_TRUE(std::regex_match(text, b, body)) << name << ": " << line;
      const int t = std::stoi(b[1]);
      EXPECT_EQ(std::stoi(b[2]), next[t]) << "lines of one thread keep their order";
      ++next[t];
      ++total;
    }
  }
  EXPECT_EQ(total, kThreads * kLines);
}

}  // namespace
}  // namespace murla::diagnostics
