// The XMP title packet and its insertion into JPEG and WebP bytes.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imagecore/base/error.h"

namespace imagecore {

// The packet: 223 bytes, the XML-escaped title, 70 bytes. Never fails.
std::string xmpTitle(const std::string& title);

// "jpg" → APP1 after SOI; anything else → WebP "XMP " chunk (+ "VP8X" when missing).
// Errors: "Invalid JPEG", "Metadata is too long", "Invalid WebP", "Invalid WebP chunk",
// "Invalid VP8X". Always returns a new buffer; `data` is not modified.
Result<std::vector<uint8_t>> EmbedTitle(std::span<const uint8_t> data, const std::string& format,
                                        const std::string& title, int64_t width, int64_t height);

}  // namespace imagecore
