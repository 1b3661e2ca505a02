// The version is declared once, in CMakeLists.txt. The web UI's constant is a
// committed copy of what CMake writes from it; a stale copy fails here until
// it is refreshed (cmake --build build --target update_web_version) and
// committed.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/text.h"
#include "base/version.h"

namespace murla {
namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VersionTest, WebConstantIsTheDeclaredVersion) {
  EXPECT_TRUE(is_three_part_version(kVersion)) << kVersion;
  EXPECT_EQ(kUserAgent, "Murla/" + std::string(kVersion));
  const std::string generated = read_text(MURLA_GENERATED_VERSION_FILE);
  EXPECT_NE(generated.find("export const APP_VERSION = \"" + std::string(kVersion) + "\";\n"), std::string::npos)
      << generated;
  EXPECT_EQ(read_text(MURLA_WEB_VERSION_FILE), generated)
      << "web/shell/generated/version.ts is stale; cmake --build build --target update_web_version";
}

}  // namespace
}  // namespace murla
