// Encoding a processed image as a whole JPG or WebP file in memory, title in XMP when asked.
// Thread-safe; WebP encodes run under the WebP codec lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/error.h"
#include "imagecore/image.h"
#include "imagecore/options.h"

namespace imagecore {

inline constexpr size_t kMaxTitleBytes = 2048;

// Errors: Validate's messages; "The title must not exceed 2048 bytes";
// "jpeg: image is too large to encode"; "webp: encode failed"; EmbedTitle's messages.
Result<std::vector<uint8_t>> Encode(const Image& image, const std::string& title, const Options& options);

}  // namespace imagecore
