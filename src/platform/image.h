#pragma once
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/rgba_image.h"

namespace murla::platform {

// Decodes a PNG into 8-bit RGBA pixels (an image without alpha gets an
// opaque alpha channel).
Result<RgbaImage> decode_png(std::span<const unsigned char> png);

// Decodes a PNG once and scales it to each of the square sizes (in pixels),
// largest first; a size named twice is made once. Fails when the PNG cannot
// be decoded or a size is not positive.
Result<IconSet> decode_png_icon(std::span<const unsigned char> png, std::span<const int> sizes);

// The image as PNG file bytes (8-bit RGBA).
Result<std::vector<unsigned char>> encode_png(const RgbaImage& image);

}  // namespace murla::platform
