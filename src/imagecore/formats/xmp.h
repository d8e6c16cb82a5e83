// The XMP title packet and its insertion into an encoded file.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imagecore/base/error.h"
#include "imagecore/formats/output_formats.h"

namespace imagecore {

// The packet: 223 bytes, the XML-escaped title, 70 bytes. Never fails.
std::string xmpTitle(const std::string& title);

// The packet of `title` in `data`, an encoded file of `format`, as the format's embedXmp puts
// it (a JPG's APP1 segment, a WebP's "XMP " chunk); errors are that function's. Always
// returns a new buffer; `data` is not modified.
Result<std::vector<uint8_t>> EmbedTitle(std::span<const uint8_t> data, const OutputFormat& format,
                                        const std::string& title, int64_t width, int64_t height);

}  // namespace imagecore
