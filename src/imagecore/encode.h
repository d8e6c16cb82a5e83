// Encoding a processed image as a whole JPG or WebP file in memory, title in XMP when asked.
// Thread-safe; WebP encodes run under the WebP codec lock.
#pragma once
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "imagecore/error.h"
#include "imagecore/image.h"
#include "imagecore/options.h"

namespace imagecore {

inline constexpr size_t kMaxTitleBytes = 2048;

// Errors: Validate's messages; "The title must not exceed 2048 bytes";
// "jpeg: image is too large to encode"; "webp: encode failed"; EmbedTitle's messages.
// A request on `stop` abandons the encode with kStopped: a JPEG within 16 rows; a WebP encode
// at once for the caller, while libwebp itself gives up at its next progress report on a
// thread of its own (a lossless encode may report only every few seconds).
Result<std::vector<uint8_t>> Encode(const Image& image, const std::string& title, const Options& options,
                                    std::stop_token stop = {});

}  // namespace imagecore
