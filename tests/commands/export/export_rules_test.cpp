// The export name rule, the checks of the composed files, the payload
// readers and the zip time fields.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/export.h"

namespace murla::commands::export_ {
namespace {

// These texts are compared exactly, so each one also shows which check refused the input.
constexpr const char* kBadName = "导出文件名无效";
constexpr const char* kBadEntry = "导出压缩包包含无效文件名";
constexpr const char* kBadCount = "导出文件数量无效";
constexpr const char* kTooLarge = "导出内容超过大小上限";

// Lets a table row name its extension set in one word. extensions() turns it into the matching
// constant.
enum class Set { Text, Archive, Recording };

Extensions extensions(Set set) {
  switch (set) {
    case Set::Text: return kTextExtensions;
    case Set::Archive: return kArchiveExtensions;
    case Set::Recording: return kRecordingExtensions;
  }
  // Reached only by a value outside the three enumerators, as each of those returns from the
  // switch.
  return {};
}

TEST(ExportNameRuleTest, NamesPassOrFailAsTheRuleSays) {
  // The limit covers the whole name, extension included: 175 letters and the five bytes of ".json"
  // make 180, which passes, and one more letter fails.
  const std::string longest = std::string(175, 'a') + ".json";  // 180 bytes
  struct Case {
    std::string name;
    Set set;
    bool passes;
  };
  // The extension is what follows the last dot, compared without regard to case: "a.b.json" passes
  // as json, while "a.zip." ends in an empty extension and fails. A leading dot is refused even
  // before a good extension. The row with a NUL gives its length of 8 explicitly, because
  // otherwise the string would end at that byte and only "a" would be tested.
  const Case cases[] = {
      {"murla-history-2024-05-01.json", Set::Text, true},
      {"a.csv", Set::Text, true},
      {"notes_1.txt", Set::Text, true},
      {"readme.md", Set::Text, true},
      {"a.b.json", Set::Text, true},
      {"REPORT.JSON", Set::Text, true},
      {"x.Md", Set::Text, true},
      {longest, Set::Text, true},
      {"a" + longest, Set::Text, false},  // 181 bytes
      {"", Set::Text, false},
      {".json", Set::Text, false},
      {".hidden.json", Set::Text, false},
      {"..json", Set::Text, false},
      {"json", Set::Text, false},      // no extension
      {"history.", Set::Text, false},  // empty extension
      {"a.pdf", Set::Text, false},
      {"a b.json", Set::Text, false},
      {"导出.json", Set::Text, false},
      {"dir/a.json", Set::Text, false},
      {"a.json/", Set::Text, false},
      {"/a.json", Set::Text, false},
      {"a\\b.json", Set::Text, false},
      {"a:b.json", Set::Text, false},
      {std::string("a\0b.json", 8), Set::Text, false},
      {"a.zip", Set::Text, false},
      {"murla-export-20240501-120000.zip", Set::Archive, true},
      {"Backup-2.ZIP", Set::Archive, true},
      {"a.tar", Set::Archive, false},
      {"a.json", Set::Archive, false},
      {"a.zip.", Set::Archive, false},
      {"take-1.wav", Set::Recording, true},
      {"B.WAV", Set::Recording, true},
      {".d.wav", Set::Recording, false},
      {"c.txt", Set::Recording, false},
  };
  for (const auto& c : cases) {
    // The quotes keep the empty name visible in a failure report.
    SCOPED_TRACE("name \"" + c.name + "\"");
    auto checked = safe_export_name(c.name, extensions(c.set));
    if (c.passes) {
      ASSERT_TRUE(checked) << checked.error().text;
      EXPECT_EQ(checked.value(), c.name);  // unchanged, in its own case
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text, kBadName);
    }
  }
}

// Entries inside an archive may not be recordings or further archives, and a folder part is
// refused whether it is "audio/" or "../". The separate message tells a bad entry from a bad name
// for the export itself.
TEST(ExportNameRuleTest, ArchiveEntriesUseTheTextExtensionsAndTheirOwnMessage) {
  EXPECT_TRUE(safe_archive_entry("settings.json"));
  for (const char* name : {"a.wav", "audio/a.json", "../a.json", "a.zip", ""}) {
    SCOPED_TRACE(name);
    auto checked = safe_archive_entry(name);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, kBadEntry);
  }
}

TEST(ExportFilesTest, CountNamesAndSizeAreCheckedInThatOrder) {
  const ExportFile good{"a.json", "{}"};
  struct Case {
    const char* what;
    std::vector<ExportFile> files;
    const char* error;  // null: passes
  };
  // From 1 to 32 files are accepted. The row with 33 files and a bad name reports the count, which
  // proves that the count is tested first. The 32 files are copies of one another, so repeated
  // names are not refused by this check.
  const Case cases[] = {
      {"no file", {}, kBadCount},
      {"one file", {good}, nullptr},
      {"32 files", std::vector<ExportFile>(32, good), nullptr},
      {"33 files", std::vector<ExportFile>(33, good), kBadCount},
      {"33 files, one badly named",
       [&] {
         std::vector<ExportFile> files(33, good);
         files[0].name = "a.wav";
         return files;
       }(),
       kBadCount},
      {"a recording's name", {good, {"take.wav", ""}}, kBadEntry},
      {"a name with a folder", {{"audio/a.json", ""}}, kBadEntry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto checked = validate_export_files(c.files);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << checked.error().text;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text, c.error);
    }
  }
}

TEST(ExportFilesTest, TheContentLimitIsInclusiveAndItsMessageWinsOverLaterNames) {
  // Two halves of 67,108,864 bytes meet the limit exactly. Names are not counted towards it, or
  // the first check below would already fail.
  const std::size_t half = kMaxContentBytes / 2;
  std::vector<ExportFile> files{{"a.json", std::string(half, 'a')}, {"b.csv", std::string(half, 'b')}};
  EXPECT_TRUE(validate_export_files(files));  // exactly 134,217,728 bytes

  // One byte more gives 134,217,729 in total, the smallest size that is refused.
  files[1].content.push_back('b');
  auto checked = validate_export_files(files);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, kTooLarge);

  // Past the limit the names that follow are not looked at...
  files.push_back({"bad name.wav", ""});
  // The files are walked in order with a running total. It passes the limit at the second file, so
  // the walk ends before the third file's bad name.
  checked = validate_export_files(files);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, kTooLarge);

  // ...but a bad name before the limit is reached is reported as such.
  files.insert(files.begin(), ExportFile{"bad name.json", ""});
  // The bad name is now first, where the total is still zero, so the same oversized list gives the
  // name's message.
  checked = validate_export_files(files);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, kBadEntry);
}

TEST(ExportPayloadTest, RecordsAreReadInObjectAndArrayForm) {
  // The unknown key "extra" is ignored and does not cause an error.
  auto text = read_text_export_payload(Json::parse(
      R"({"defaultPath":"a.json","content":"x","filters":[{"name":"JSON","extensions":["json"]}],"extra":1})"));
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(text->default_path, "a.json");
  EXPECT_EQ(text->content, "x");
  ASSERT_TRUE(text->filters.has_value());
  ASSERT_EQ(text->filters->size(), 1u);
  EXPECT_EQ((*text->filters)[0].name, "JSON");
  EXPECT_EQ((*text->filters)[0].extensions, std::vector<std::string>{"json"});

  // In object form the filters may be left out or null. In array form the place has to be filled,
  // so null is written there; two elements alone are refused as a wrong length.
  for (const char* without_filters :
       {R"({"defaultPath":"a.json","content":"x"})", R"({"defaultPath":"a.json","content":"x","filters":null})",
        R"(["a.json","x",null])"}) {
    SCOPED_TRACE(without_filters);
    auto read = read_text_export_payload(Json::parse(without_filters));
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_FALSE(read->filters.has_value());
    EXPECT_EQ(read->content, "x");
  }

  // Nested records take the array form as well: each filter is a name followed by its list of
  // extensions.
  auto array_form = read_text_export_payload(Json::parse(R"(["a.md","y",[["Text",["md","txt"]]]])"));
  ASSERT_TRUE(array_form) << array_form.error().text;
  EXPECT_EQ((*array_form->filters)[0].extensions, (std::vector<std::string>{"md", "txt"}));

  // The two forms may be mixed in one list, as the reader decides for each file separately.
  auto full = read_full_export_payload(Json::parse(R"(["b.zip",[{"name":"a.json","content":"1"},["b.csv","2"]]])"));
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(full->default_path, "b.zip");
  ASSERT_EQ(full->files.size(), 2u);
  EXPECT_EQ(full->files[1].name, "b.csv");
  EXPECT_EQ(full->files[1].content, "2");

  auto bundle = read_export_bundle_payload(Json::parse(R"({"files":[],"defaultPath":"c.zip"})"));
  ASSERT_TRUE(bundle) << bundle.error().text;
  EXPECT_TRUE(bundle->files.empty());  // the count is the command's check, not the reader's
}

// The first fault found becomes the whole message, so each row contains a single fault.
TEST(ExportPayloadTest, MissingFieldsAndWrongTypesAreRefusedWithTheReadersMessage) {
  // Unscoped, so that the rows below can use the bare names.
  enum Reader { Text, Full, Bundle };
  struct Case {
    Reader reader;
    const char* json;
    const char* message;
  };
  // The same gap is reported differently by form: a filter object with only a name lacks the field
  // `extensions`, while the array ["J"] has length 1 instead of 2. Array lengths must match
  // exactly, so a surplus element fails too. Null is accepted for filters but not for a string
  // such as content. A wrong type in place of a whole record names the record, whereas a wrong
  // type in a plain field names only the expected kind.
  const Case cases[] = {
      {Text, R"({"content":"x"})", "missing field `defaultPath`"},
      {Text, R"({"defaultPath":"a.json"})", "missing field `content`"},
      {Text, R"({"defaultPath":5,"content":"x"})", "invalid type: integer `5`, expected a string"},
      {Text, R"({"defaultPath":"a.json","content":null})", "invalid type: null, expected a string"},
      {Text, R"({"defaultPath":"a.json","content":"x","filters":"json"})",
       "invalid type: string \"json\", expected a sequence"},
      {Text, R"({"defaultPath":"a.json","content":"x","filters":[{"name":"J"}]})", "missing field `extensions`"},
      {Text, R"({"defaultPath":"a.json","content":"x","filters":[["J",[1.5]]]})",
       "invalid type: floating point `1.5`, expected a string"},
      {Text, R"({"defaultPath":"a.json","content":"x","filters":[["J"]]})",
       "invalid length 1, expected an array of 2 fields (ExportFilter)"},
      {Text, R"({"defaultPath":"a.json","content":"x","filters":[true]})",
       "invalid type: boolean `true`, expected an object or an array (ExportFilter)"},
      {Text, R"(["a.json","x"])", "invalid length 2, expected an array of 3 fields (TextExportPayload)"},
      {Text, R"("a.json")", "invalid type: string \"a.json\", expected an object or an array (TextExportPayload)"},
      {Full, R"({"defaultPath":"a.zip"})", "missing field `files`"},
      {Full, R"({"defaultPath":"a.zip","files":{"a.json":"x"}})", "invalid type: object, expected a sequence"},
      {Full, R"({"defaultPath":"a.zip","files":[{"name":"a.json"}]})", "missing field `content`"},
      {Full, R"({"defaultPath":"a.zip","files":[["a.json",null]]})", "invalid type: null, expected a string"},
      {Full, R"({"defaultPath":"a.zip","files":[5]})",
       "invalid type: integer `5`, expected an object or an array (ExportFile)"},
      {Full, R"(["a.zip",[],1])", "invalid length 3, expected an array of 2 fields (FullExportPayload)"},
      {Bundle, R"({"files":[]})", "missing field `defaultPath`"},
      {Bundle, R"({"defaultPath":["a.zip"],"files":[]})", "invalid type: array, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = Json::parse(c.json);
    // The readers return different result types, so each branch copies its error text out here for
    // one shared comparison.
    std::string message;
    switch (c.reader) {
      case Text: {
        auto r = read_text_export_payload(value);
        ASSERT_FALSE(r);
        message = r.error().text;
        break;
      }
      case Full: {
        auto r = read_full_export_payload(value);
        ASSERT_FALSE(r);
        message = r.error().text;
        break;
      }
      case Bundle: {
        auto r = read_export_bundle_payload(value);
        ASSERT_FALSE(r);
        message = r.error().text;
        break;
      }
    }
    EXPECT_EQ(message, c.message);
  }
}

TEST(ExportProgressTest, ThePayloadKeepsItsKeyOrder) {
  // The text is compared, not the parsed value, because only the text shows the order. Keys sorted
  // by name would put filename before total and fail.
  EXPECT_EQ(compact_json(to_json(ExportProgress{6, 7, "a.wav"})), R"({"current":6,"total":7,"filename":"a.wav"})");
}

}  // namespace
}  // namespace murla::commands::export_
