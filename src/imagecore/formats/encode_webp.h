// Saving a WebP: libwebp's encoder (method 4, lossy or lossless), and the title's XMP packet
// as an "XMP " chunk.
#pragma once
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "imagecore/base/error.h"
#include "imagecore/base/image.h"
#include "imagecore/formats/output_formats.h"

namespace imagecore {

// Reads Quality and Lossless. Runs under the WebP codec lock, on a thread of its own when
// `stop` can be requested and `keep` (which then owns `image`) is set: the caller leaves at
// once on a stop, while libwebp gives up at its next progress report, keeping a share of the
// image until then. An encode still waiting for the lock when the stop comes never starts.
// A raster still being decoded is refused (kIncompleteImage) before the lock is taken.
// Errors: "webp: encode failed", kIncompleteImage, kStopped.
Result<std::vector<uint8_t>> EncodeWebP(const Image& image, ImagePtr&& keep, const Options& options,
                                        const std::stop_token& stop);

// libwebp's picture and tokens, which grow with the quality; a lossless search keeps about 28
// bytes a pixel.
EncoderNeed WebPEncoderNeed(const Options& options);

// The packet as an "XMP " chunk at the end, replacing every older one, and a "VP8X" chunk
// announcing it (made for the width × height canvas when the file has none). Errors:
// "Invalid WebP", "Invalid WebP chunk", "Invalid VP8X".
Result<std::vector<uint8_t>> EmbedWebPXmp(std::span<const uint8_t> file, std::string_view packet, int64_t width,
                                          int64_t height);

}  // namespace imagecore
