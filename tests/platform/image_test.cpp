#include <gtest/gtest.h>

#include <span>
#include <string_view>
#include <vector>

#include "platform/image.h"

namespace murla {
namespace resources {
std::span<const unsigned char> default_window_icon_png();
}
namespace {

using platform::IconSet;
using platform::RgbaImage;

TEST(IconDecodeTest, DecodesOnceToEverySizeLargestFirst) {
  const int sizes[] = {32, 128, 64, 32, 16};
  auto icons = platform::decode_png_icon(resources::default_window_icon_png(), sizes);
  ASSERT_TRUE(icons) << icons.error().text;
  std::vector<int> widths;
  for (const RgbaImage& image : icons->images) {
    widths.push_back(image.width);
    EXPECT_EQ(image.height, image.width);
    EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
  }
  EXPECT_EQ(widths, (std::vector<int>{128, 64, 32, 16}));
  // The icon is not blank: the scaled picture keeps visible pixels.
  const auto& small = icons->images.back().pixels;
  bool any_opaque = false;
  for (std::size_t i = 3; i < small.size(); i += 4) any_opaque = any_opaque || small[i] > 0;
  EXPECT_TRUE(any_opaque);
}

TEST(IconDecodeTest, RefusesWhatItCannotMake) {
  const std::string_view not_png = "GIF89a not a png at all";
  const std::span<const unsigned char> garbage(reinterpret_cast<const unsigned char*>(not_png.data()), not_png.size());
  const int fine[] = {32};
  EXPECT_FALSE(platform::decode_png_icon(garbage, fine));
  EXPECT_FALSE(platform::decode_png(garbage));
  const int zero[] = {64, 0};
  auto refused = platform::decode_png_icon(resources::default_window_icon_png(), zero);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "an icon size must be positive");
}

TEST(IconSetTest, AtLeastPicksTheSmallestLargeEnoughElseTheLargest) {
  IconSet icons;
  for (int size : {128, 64, 32}) icons.images.push_back(RgbaImage{size, size, {}});
  struct Case {
    int wanted;
    int chosen;
  };
  for (const Case c : {Case{16, 32}, Case{32, 32}, Case{33, 64}, Case{64, 64}, Case{100, 128}, Case{512, 128}}) {
    SCOPED_TRACE(c.wanted);
    ASSERT_NE(icons.at_least(c.wanted), nullptr);
    EXPECT_EQ(icons.at_least(c.wanted)->width, c.chosen);
  }
  EXPECT_EQ(IconSet{}.at_least(32), nullptr);
}

}  // namespace
}  // namespace murla
