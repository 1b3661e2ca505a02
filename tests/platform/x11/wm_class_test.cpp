// Which part of a window's WM_CLASS names its application.

#include <gtest/gtest.h>

#include <string>

#include "platform/x11/context_x11.h"

namespace murla::platform::x11 {
namespace {

TEST(WmClassTest, TheClassNamesTheApplicationElseTheInstance) {
  using namespace std::string_literals;
  struct Case {
    std::string wm_class;
    std::string id;
  };
  const Case cases[] = {
      {"murla\0com.murla.desktop\0"s, "com.murla.desktop"},
      {"Navigator\0firefox-esr\0"s, "firefox-esr"},
      {"code\0Code"s, "Code"},  // without the final terminator
      {"solo\0\0"s, "solo"},
      {"solo\0"s, "solo"},
      {"solo"s, "solo"},
      {""s, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(wm_class_application_id(c.wm_class), c.id) << c.id;
}

}  // namespace
}  // namespace murla::platform::x11
