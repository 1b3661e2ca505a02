// Choosing the destination: the save dialog's request, the answers it may
// give, and the checks on the chosen path; and creating the private file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "commands/export.h"
#include "support/export_test_support.h"

namespace murla::commands::export_ {
namespace {

using murla::testing::HookedApp;
using murla::testing::mode_of;
using murla::testing::read_text;
using murla::testing::TempDir;
using murla::testing::write_text;

// Every test gets a new fixture, so the recorded dialogs start empty and the directory is clean.
// The application's event callback does nothing, because these tests look only at results, dialog
// requests and files on disk.
struct Destination : ::testing::Test {
  HookedApp app{[](std::string_view, const Json&) {}};
  TempDir dir;

  // Queues one scripted answer and then asks for the path, in that order because the dialog takes
  // its answer from the queue. A null answer stands for a cancelled dialog. The result has three
  // outcomes to tell apart: an error, a success holding no path, and a success holding one.
  Result<std::optional<std::filesystem::path>> choose(std::optional<std::string> answer,
                                                      std::string_view proposed = "murla-export.zip",
                                                      Extensions allowed = kArchiveExtensions) {
    app.scripted_dialogs().save_answers.push_back(std::move(answer));
    return selected_export_path(app, proposed, allowed);
  }
};

TEST_F(Destination, TheDialogShowsTheProposedNameAndOneFilterOfItsExtension) {
  auto chosen = choose((dir / "out.JSON").string(), "murla-history-2024.JSON", kTextExtensions);
  ASSERT_TRUE(chosen) << chosen.error().text;
  ASSERT_EQ(app.scripted_dialogs().saves.size(), 1u);
  const auto& request = app.scripted_dialogs().saves[0];
  EXPECT_EQ(request.title, "导出 Murla 数据");
  EXPECT_EQ(request.default_path, "murla-history-2024.JSON");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Murla 导出");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"JSON"});  // as written
  EXPECT_EQ(chosen.value(), std::optional<std::filesystem::path>(dir / "out.JSON"));
}

// The name is tested before the user is asked anything. The six names fail by a leading dot, a
// missing extension, an extension outside the archive set (pdf and tar), a space, and letters
// outside ASCII.
TEST_F(Destination, ABadProposedNameFailsBeforeAnyDialog) {
  for (const char* proposed : {".murla.zip", "murla", "murla.pdf", "murla export.zip", "导出.zip", "a.tar"}) {
    SCOPED_TRACE(proposed);
    // Called directly and not through choose(), since no answer should be needed and a queued one
    // would be left over.
    auto chosen = selected_export_path(app, proposed, kArchiveExtensions);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().text, "导出文件名无效");
  }
  EXPECT_TRUE(app.scripted_dialogs().saves.empty());
}

TEST_F(Destination, CancellingGivesNoPath) {
  auto chosen = choose(std::nullopt);
  ASSERT_TRUE(chosen) << chosen.error().text;
  // Cancelling is a success with an empty optional, so a caller must test the inner value as well
  // as the result before using a path.
  EXPECT_FALSE(chosen.value().has_value());
}

TEST_F(Destination, AnswersAreCheckedAndCompleted) {
  // This text is pasted into the URLs below without percent-encoding, so the cases rely on a
  // temporary path free of %, ? and #.
  const std::string d = dir.path().string();
  struct Case {
    std::string answer;
    std::string proposed;
    std::optional<std::string> path;  // the chosen path, or
    const char* error;                // the error
  };
  // A missing extension is taken from the proposed name, while a present one must be allowed. URLs
  // are decoded before the name is checked: x%2Dy.zip?query#part loses its query and fragment and
  // becomes x-y.zip, and my%20backup.zip fails for its space. The two messages separate a bad file
  // name from an answer that yields no usable local path, such as a remote host, another scheme,
  // invalid UTF-8, a NUL or a trailing slash.
  const Case cases[] = {
      {d + "/backup", "murla-export.zip", d + "/backup.zip", nullptr},
      {d + "/notes", "murla-notes.JSON", d + "/notes.JSON", nullptr},  // the proposed extension as written
      {d + "/Backup.ZIP", "murla-export.zip", d + "/Backup.ZIP", nullptr},
      {"file://" + d + "/from-url.zip", "murla-export.zip", d + "/from-url.zip", nullptr},
      {"file://localhost" + d + "/from-url.zip", "murla-export.zip", d + "/from-url.zip", nullptr},
      {"FILE://LocalHost" + d + "/x%2Dy.zip?query#part", "murla-export.zip", d + "/x-y.zip", nullptr},
      {"file:" + d + "/short.zip", "murla-export.zip", d + "/short.zip", nullptr},
      {d + "/my backup.zip", "murla-export.zip", std::nullopt, "导出文件名无效"},
      {d + "/备份.zip", "murla-export.zip", std::nullopt, "导出文件名无效"},
      {d + "/backup.tar", "murla-export.zip", std::nullopt, "导出文件名无效"},
      {d + "/backup.", "murla-export.zip", std::nullopt, "导出文件名无效"},
      {d + "/.backup.zip", "murla-export.zip", std::nullopt, "导出文件名无效"},
      {"file://" + d + "/my%20backup.zip", "murla-export.zip", std::nullopt, "导出文件名无效"},
      {d + "/\xFF\xFE.zip", "murla-export.zip", std::nullopt, "导出路径无效"},
      {"file://" + d + "/%FF.zip", "murla-export.zip", std::nullopt, "导出路径无效"},
      {"file://server/share/a.zip", "murla-export.zip", std::nullopt, "导出路径无效"},
      {"https://example.org/a.zip", "murla-export.zip", std::nullopt, "导出路径无效"},
      {"file://" + d + "/a%00.zip", "murla-export.zip", std::nullopt, "导出路径无效"},
      {"file://localhost", "murla-export.zip", std::nullopt, "导出路径无效"},
      {d + "/", "murla-export.zip", std::nullopt, "导出路径无效"},
      {d + "/..", "murla-export.zip", std::nullopt, "导出路径无效"},
      {"", "murla-export.zip", std::nullopt, "导出路径无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The extension set follows the proposed name, and the match is case-sensitive: a row
    // proposing a lower-case json name would be checked against the archive set.
    auto chosen = choose(c.answer, c.proposed,
                         c.proposed.ends_with("JSON") ? Extensions(kTextExtensions) : Extensions(kArchiveExtensions));
    if (c.path) {
      ASSERT_TRUE(chosen) << chosen.error().text;
      ASSERT_TRUE(chosen.value().has_value());
      // Compared as strings because path equality would overlook differences such as a doubled
      // slash.
      EXPECT_EQ(chosen.value()->string(), *c.path);
    } else {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().text, c.error);
    }
  }
  // Choosing does not create anything.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Destination, ALinkAtTheChosenPathIsRefusedAndAnExistingFileIsNot) {
  write_text(dir / "target.zip", "keep me");
  std::filesystem::create_symlink(dir / "target.zip", dir / "link.zip");
  // A dangling link needs its own case: exists() follows links and reports false for it, so a
  // check built on that alone would let it through.
  std::filesystem::create_symlink(dir / "nowhere.zip", dir / "dangling.zip");
  for (const char* name : {"link.zip", "dangling.zip"}) {
    SCOPED_TRACE(name);
    auto chosen = choose((dir / name).string());
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().text, "导出目标不能是符号链接");
  }
  EXPECT_EQ(read_text(dir / "target.zip"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.zip"));

  // An ordinary existing file is accepted here and stays as it is. Replacing it is left to
  // create_private_export().
  auto existing = choose((dir / "target.zip").string());
  ASSERT_TRUE(existing) << existing.error().text;
  EXPECT_EQ(existing.value(), std::optional<std::filesystem::path>(dir / "target.zip"));
}

TEST(PrivateExportTest, FilesAreCreatedPrivateAndReplacedWhole) {
  TempDir dir;
  const auto path = dir / "a.json";
  // The old text is longer than the new, so a leftover tail would show, and the mode is set to
  // 0644 so that an inherited one would show too.
  write_text(path, "an older and longer export");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  {
    auto created = create_private_export(path);
    ASSERT_TRUE(created) << created.error().text;
    ASSERT_EQ(::write(created->fd(), "new", 3), 3);
    EXPECT_EQ(read_text(path), "an older and longer export");  // untouched until the new one is whole
    // Only the commit puts the new content under the final name. It has to happen before the
    // object goes out of scope, or the file is dropped.
    ASSERT_TRUE(created->commit());
  }
  EXPECT_EQ(read_text(path), "new");
  EXPECT_EQ(mode_of(path), 0600u);

  auto fresh = create_private_export(dir / "b.json");
  ASSERT_TRUE(fresh) << fresh.error().text;
  // Committing without a write is allowed and leaves an empty file, here with no older file to
  // replace.
  ASSERT_TRUE(fresh->commit());
  EXPECT_EQ(mode_of(dir / "b.json"), 0600u);
}

// Leaving the inner block without a commit destroys the object, and that removes the temporary
// file, which lies in the destination's own directory.
TEST(PrivateExportTest, AFileThatIsNotKeptIsRemoved) {
  TempDir dir;
  {
    auto created = create_private_export(dir / "a.json");
    ASSERT_TRUE(created);
    ASSERT_EQ(::write(created->fd(), "partial", 7), 7);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.json"));
    EXPECT_FALSE(std::filesystem::is_empty(dir.path()));  // the temporary file
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The link test is repeated at creation, since the path can change between the user's choice and
// the write. The link itself is left in place too.
TEST(PrivateExportTest, ALinkPutInPlaceAfterTheDialogIsNotFollowed) {
  TempDir dir;
  write_text(dir / "elsewhere.json", "keep me");
  std::filesystem::create_symlink(dir / "elsewhere.json", dir / "a.json");
  auto created = create_private_export(dir / "a.json");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text, "导出目标不能是符号链接");
  EXPECT_EQ(read_text(dir / "elsewhere.json"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "a.json"));
}

TEST(PrivateExportTest, OtherFailuresGiveTheSystemsText) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.zip");
  auto on_folder = create_private_export(dir / "folder.zip");
  ASSERT_FALSE(on_folder);
  // The number is the errno value: 21 is EISDIR, and below 2 is ENOENT and 17 is EEXIST.
  EXPECT_EQ(on_folder.error().text, "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.zip"));  // not removed

  // A missing parent directory is an error and is not created on the way.
  auto no_parent = create_private_export(dir / "missing" / "a.zip");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().text, "No such file or directory (os error 2)");

  // A named pipe (or a device) is neither written into nor replaced.
  ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
  // Nothing reads this pipe, so a plain blocking open for writing would hang the test instead of
  // failing.
  auto on_pipe = create_private_export(dir / "pipe.zip");
  ASSERT_FALSE(on_pipe);
  EXPECT_EQ(on_pipe.error().text, "File exists (os error 17)");
  EXPECT_EQ(std::filesystem::status(dir / "pipe.zip").type(), std::filesystem::file_type::fifo);
}

}  // namespace
}  // namespace murla::commands::export_
