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

// One square picture at several sizes, largest first.
struct IconSet {
  std::vector<RgbaImage> images;

  bool empty() const { return images.empty(); }

  // The smallest image at least `size` pixels wide, else the largest there
  // is; null when the set is empty.
  const RgbaImage* at_least(int size) const {
    const RgbaImage* best = images.empty() ? nullptr : &images.front();
    for (const auto& image : images) {
      if (image.width >= size) best = &image;
    }
    return best;
  }
};

}  // namespace murla::platform
