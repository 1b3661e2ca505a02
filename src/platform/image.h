#pragma once
#include <span>

#include "base/result.h"
#include "platform/app_config.h"

namespace murla::platform {

// Decodes a PNG into 8-bit RGBA pixels (an image without alpha gets an
// opaque alpha channel).
Result<RgbaImage> decode_png(std::span<const unsigned char> png);

}  // namespace murla::platform
