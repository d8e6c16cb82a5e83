// Encoding a processed image as a whole file of its output format (formats/output_formats.h)
// in memory, title in XMP when asked. Thread-safe; WebP encodes run under the WebP codec lock.
#pragma once
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "imagecore/base/error.h"
#include "imagecore/base/image.h"
#include "imagecore/pipeline/options.h"

namespace imagecore {

inline constexpr size_t kMaxTitleBytes = 2048;

// Errors: Validate's messages; "The title must not exceed 2048 bytes";
// "jpeg: image is too large to encode"; "webp: encode failed"; EmbedTitle's messages.
Result<std::vector<uint8_t>> Encode(const Image& image, const std::string& title, const Options& options);

// The same, given up at a request on `stop` with kStopped: a JPEG within 16 rows; a WebP
// encode at once for the caller, while libwebp itself gives up at its next progress report
// on a thread of its own (a lossless encode may report only every few seconds), which keeps
// a share of `image` until then. A WebP encode still waiting for the codec lock never starts.
Result<std::vector<uint8_t>> Encode(const ImagePtr& image, const std::string& title, const Options& options,
                                    const std::stop_token& stop);

// Encode in its two steps, for callers that keep the encoded picture and title it again later.
// EncodePicture checks and encodes as Encode does (the title's length included, so errors
// come in the same order) but leaves the title out; TitleFile then gives the very bytes Encode
// returns for `picture` (the picture itself when Metadata is off). width and height are the
// encoded image's.
Result<std::vector<uint8_t>> EncodePicture(const ImagePtr& image, const std::string& title, const Options& options,
                                           const std::stop_token& stop = {});
Result<std::vector<uint8_t>> TitleFile(std::span<const uint8_t> picture, const std::string& title,
                                       const Options& options, int64_t width, int64_t height);

}  // namespace imagecore
