#include "commands/diagnostics.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/temp_dir.h"

namespace murla::commands::diagnostics {
namespace {

namespace fs = std::filesystem;
using murla::testing::TempDir;

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string describe(const std::optional<TimelineEntry>& entry) {
  if (!entry) return "skipped";
  return compact_json(to_json(*entry));
}

TEST(LogParserTest, LinesAreReadByTheirBracketedWords) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"[2026-01-31 09:15:02.123] [paste-diag] inserted bytes=12",
       R"({"ts":"2026-01-31 09:15:02.123","level":"paste-diag","module":"unknown","title":"inserted bytes=12"})"},
      {"[t] [ERROR] [net] lost", R"({"ts":"t","level":"error","module":"net","title":"lost"})"},
      {"[a] [b]", R"({"ts":"a","level":"b","module":"unknown","title":""})"},
      {"  [a]   [ Warn ]  [ x ]  y  ", R"({"ts":"a","level":"warn","module":"x","title":"y"})"},
      {"[ a ] [b] text [c]", R"({"ts":" a ","level":"b","module":"unknown","title":"text [c]"})"},
      {"\xE3\x80\x80[a] [b] c\xE3\x80\x80", R"({"ts":"a","level":"b","module":"unknown","title":"c"})"},
      {"", "skipped"},
      {"     ", "skipped"},
      {"[only one]", "skipped"},
      {"[only one] and text", "skipped"},
      {"[a] [b", "skipped"},
      {"[a] [B] [m without the closing bracket", "skipped"},
      {"no bracket [a] [b]", "skipped"},
      {"[a missing its end", "skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(describe(parse_log_line(c.line)), c.expected);
  }
  TimelineEntry full{"t", "info", "m", "x", "d", "trace-1"};
  EXPECT_EQ(compact_json(to_json(full)),
            R"({"ts":"t","level":"info","module":"m","title":"x","detail":"d","traceId":"trace-1"})");
}

TEST(LogParserTest, TheFourFilesAreMergedByTimeAndABrokenFileCountsWithoutEntries) {
  TempDir tmp;
  write_text(tmp / "murla.log", "[2] [a] from current\r\n[3] [a] later\n\nnot a line\n");
  write_text(tmp / "murla.1.log", "[1] [b] oldest\n[2] [b] same time as current\n");
  write_text(tmp / "murla.3.log", "[0] [c] bad \xff byte\n");
  const ParsedLogs parsed = read_and_parse_logs(tmp.path());
  EXPECT_EQ(parsed.files_found, 3u);
  std::vector<std::string> titles;
  for (const auto& entry : parsed.entries) titles.push_back(entry.ts + " " + entry.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"1 oldest", "2 from current", "2 same time as current", "3 later"}));

  TempDir empty;
  EXPECT_EQ(read_and_parse_logs(empty.path()).files_found, 0u);
}

TEST(ReadLogFileTest, TheLogTypeSelectsTheFile) {
  TempDir tmp;
  write_text(tmp / "murla.log", "current\n");
  write_text(tmp / "murla.1.log", "first\n");
  write_text(tmp / "murla.2.log", "second\n");
  write_text(tmp / "murla.3.log", "third\n");
  struct Case {
    const char* log_type;
    const char* text;
  };
  for (const Case c :
       {Case{"1", "first\n"}, Case{"2", "second\n"}, Case{"3", "third\n"}, Case{"current", "current\n"},
        Case{"", "current\n"}, Case{"4", "current\n"}, Case{"11", "current\n"}, Case{"0", "current\n"}}) {
    SCOPED_TRACE(c.log_type);
    auto read = read_log_file(tmp.path(), c.log_type);
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), std::optional<std::string>(c.text));
  }
  fs::remove(tmp / "murla.2.log");
  auto missing = read_log_file(tmp.path(), "2");
  ASSERT_TRUE(missing) << "a missing file is no error";
  EXPECT_EQ(missing.value(), std::nullopt);
}

TEST(ReadLogFileTest, ALargeFileShowsItsLastWholeLinesAndInvalidBytesAreReplaced) {
  TempDir tmp;
  const auto path = tmp / "murla.log";
  // 11 bytes of a first line, then whole lines of 100 bytes.
  const std::string first = "0123456789\n";
  std::string body;
  while (body.size() + first.size() < kLogTailBytes - 99) body += std::string(99, 'x') + "\n";
  body += std::string(kLogTailBytes - first.size() - body.size() - 1, 'y') + "\n";
  ASSERT_EQ(first.size() + body.size(), kLogTailBytes);

  write_text(path, first + body);
  EXPECT_EQ(read_log_file(tmp.path(), "current").value(), std::optional<std::string>(first + body))
      << "204,800 bytes are shown whole";

  write_text(path, "!" + first + body);
  EXPECT_EQ(read_log_file(tmp.path(), "current").value(), std::optional<std::string>(std::string(kTailMarker) + body))
      << "204,801 bytes: the marker, then the tail from its first whole line";

  write_text(path, "ok \xff\n");
  EXPECT_EQ(read_log_file(tmp.path(), "current").value(), std::optional<std::string>("ok \xEF\xBF\xBD\n"));
}

// What a link, a pipe or another user's file in the log folder gives: nothing.
// A link planted at murla.3.log must not put the file it points to into a
// preview; a pipe must not hold the reader.
TEST(ReadLogFileTest, OnlyThisUsersOwnRegularFilesAreRead) {
  TempDir tmp;
  TempDir elsewhere;
  write_text(elsewhere / "secret.txt", "[1] [info] another file of the user\n");
  write_text(tmp / "murla.log", "[2] [info] the log\n");
  fs::create_symlink(elsewhere / "secret.txt", tmp / "murla.3.log");
  ASSERT_EQ(::mkfifo((tmp / "murla.2.log").c_str(), 0600), 0);
  write_text(tmp / "murla.1.log", "[3] [info] another user's\n");
  const bool can_chown = ::chown((tmp / "murla.1.log").c_str(), 65534, 65534) == 0;

  const ParsedLogs parsed = read_and_parse_logs(tmp.path());
  EXPECT_EQ(parsed.files_found, can_chown ? 1u : 2u);
  std::vector<std::string> titles;
  for (const auto& entry : parsed.entries) titles.push_back(entry.title);
  const std::vector<std::string> expected =
      can_chown ? std::vector<std::string>{"the log"} : std::vector<std::string>{"the log", "another user's"};
  EXPECT_EQ(titles, expected);

  for (const char* type : {"3", "2"}) {
    SCOPED_TRACE(type);
    auto read = read_log_file(tmp.path(), type);
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), std::nullopt);
  }
  if (can_chown) {
    EXPECT_EQ(read_log_file(tmp.path(), "1").value(), std::nullopt);
  }

  // A log folder that is itself a link is not read either.
  TempDir links;
  fs::create_symlink(tmp.path(), links / "logs");
  EXPECT_EQ(read_and_parse_logs(links / "logs").files_found, 0u);
  EXPECT_EQ(read_log_file(links / "logs", "current").value(), std::nullopt);
}

// Puts a folder with (or without) a recording "xdg-open" first on PATH.
class ScopedPath {
 public:
  explicit ScopedPath(const fs::path& folder) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(OpenLogFolderTest, TheFolderIsCreatedAndHandedToXdgOpenFromThePath) {
  TempDir tmp;
  const auto bin = tmp / "bin";
  fs::create_directories(bin);
  const auto args_file = tmp / "args";
  write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + args_file.string() +
                                   ".partial'\n/bin/mv '" + args_file.string() + ".partial' '" + args_file.string() +
                                   "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const auto logs = tmp / "data" / "logs with space";
  {
    ScopedPath path(bin);
    ASSERT_TRUE(open_log_folder(logs, platform::system_program_launcher()));
  }
  EXPECT_TRUE(fs::is_directory(logs));
  for (int i = 0; i < 500 && !fs::exists(args_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(args_file), "1\n" + logs.string() + "\n") << "one argument, no shell in between";

  TempDir no_programs;
  ScopedPath path(no_programs.path());
  const auto refused = open_log_folder(logs, platform::system_program_launcher());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "打开文件夹失败: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace murla::commands::diagnostics
