// The product's command line: what each argument list does.

#include "main/command_line.h"

#include <gtest/gtest.h>

namespace murla::command_line {
namespace {

// Each row goes through parse on its own, and the action, member name and error are compared
// together. An Invalid row therefore fixes the exact message, and a valid row fixes that the error
// stays empty.
TEST(CommandLineTest, EachArgumentListChoosesItsAction) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::optional<std::string> member_name;
    std::string error;
  };
  // Options are matched whole: "--minimized=1" and "-minimized" are unknown options, while a word
  // without a leading dash is an unexpected argument. The word after --enroll becomes the member
  // name, but an option there does not, so {"--enroll", "--minimized"} leaves the name unset.
  const Case cases[] = {
      {{}, Action::Run, std::nullopt, ""},
      {{"--minimized"}, Action::Run, std::nullopt, ""},
      {{"--help"}, Action::Help, std::nullopt, ""},
      {{"-h"}, Action::Help, std::nullopt, ""},
      {{"--version"}, Action::Version, std::nullopt, ""},
      {{"-V"}, Action::Version, std::nullopt, ""},
      // Help and version win wherever they stand, over anything else.
      {{"--minimized", "--version"}, Action::Version, std::nullopt, ""},
      {{"--bogus", "--help"}, Action::Help, std::nullopt, ""},
      {{"--enroll"}, Action::Enroll, std::nullopt, ""},
      {{"--enroll", "Li Lei"}, Action::Enroll, "Li Lei", ""},
      {{"--enroll", "--minimized"}, Action::Enroll, std::nullopt, ""},
      {{"--toggle"}, Action::Toggle, std::nullopt, ""},
      {{"--toggle", "--minimized"}, Action::Invalid, std::nullopt, "--toggle takes no other argument"},
      {{"--enroll", "--toggle"}, Action::Invalid, std::nullopt, "--toggle takes no other argument"},
      {{"--toggle", "--help"}, Action::Help, std::nullopt, ""},
      {{"--minimized=1"}, Action::Invalid, std::nullopt, "unknown option: --minimized=1"},
      {{"-minimized"}, Action::Invalid, std::nullopt, "unknown option: -minimized"},
      {{"file.txt"}, Action::Invalid, std::nullopt, "unexpected argument: file.txt"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.args);
    // Joined only for failure messages; the empty list shows as an empty string.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(parsed.action, c.action) << shown;
    EXPECT_EQ(parsed.member_name, c.member_name) << shown;
    EXPECT_EQ(parsed.error, c.error) << shown;
  }
}

TEST(CommandLineTest, HelpNamesEveryOptionAndVersionTheVersion) {
  const std::string text = usage();
  // This list is kept by hand, so a new option is checked only once it is added here.
  for (const char* option : {"--minimized", "--enroll", "--toggle", "--help", "--version"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  // Compared whole, so a version change must be made here and in AppConfigTest as well.
  EXPECT_EQ(version_line(), "Murla 0.0.77");
}

}  // namespace
}  // namespace murla::command_line
