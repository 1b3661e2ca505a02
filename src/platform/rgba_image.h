#pragma once
#include <cstdint>
#include <vector>

namespace murla::platform {

// An RGBA image, 8 bits per channel, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace murla::platform
