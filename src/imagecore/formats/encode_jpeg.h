// Saving a JPG: baseline JPEG from libjpeg-turbo, and the title's XMP packet as an APP1 segment.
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

// 4:2:0, standard Huffman tables, one DQT and one DHT segment, no JFIF or Adobe marker; only
// Quality is read. A raster still being decoded is compressed as its rows arrive; a stop is
// seen within 16 rows. Errors: "jpeg: image is too large to encode", libjpeg's message,
// kIncompleteImage, kStopped.
Result<std::vector<uint8_t>> EncodeJpeg(const Image& image, ImagePtr&& keep, const Options& options,
                                        const std::stop_token& stop);

// The encoder's buffers and the file: about 2 bytes an output pixel.
EncoderNeed JpegEncoderNeed(const Options& options);

// The packet as an APP1 segment right after SOI; segments already there, an older XMP one
// included, follow it untouched. Errors: "Invalid JPEG", "Metadata is too long".
Result<std::vector<uint8_t>> EmbedJpegXmp(std::span<const uint8_t> file, std::string_view packet, int64_t width,
                                          int64_t height);

}  // namespace imagecore
