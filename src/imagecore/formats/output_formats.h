// The output formats, one descriptor each. Everything the pipeline, the previews and the
// export need to know about a format is in its row, so a format's name is compared nowhere
// else: a new format is a row here and its encoder beside its decoder in this folder.
#pragma once
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "imagecore/base/error.h"
#include "imagecore/base/image.h"
#include "imagecore/formats/probe.h"
#include "imagecore/pipeline/options.h"

namespace imagecore {

// What an encoder holds beside the image it encodes, for the memory budget's estimates.
struct EncoderNeed {
  double perPixel = 0;  // bytes an output pixel
  double fixed = 0;     // bytes whatever the size
};

struct OutputFormat {
  std::string_view name;       // Options::Format
  std::string_view label;      // in messages
  std::string_view mime;       // of a preview's data URL
  std::string_view extension;  // of the written file, without the dot
  bool flattens;               // has no transparency: always composited onto the background
  bool hasLossless;            // Options::Lossless chooses a lossless mode (ignored otherwise)
  bool takesWebPCodecLock;     // its encodes run under WebPCodecLock(); codec_lock.h says why
  // What SniffFormat makes of its files: DecodeByContent must read them back, because a
  // fitted rendition of a preview (FittedRendition) decodes the encoded file again.
  SourceFormat readBack;
  // The whole picture without the title, from a valid record. `keep`, when set, owns
  // `image`, so that an encode may outlive a caller that was stopped.
  Result<std::vector<uint8_t>> (*encode)(const Image& image, ImagePtr&& keep, const Options& options,
                                         const std::stop_token& stop);
  EncoderNeed (*need)(const Options& options);
  // The XMP packet put into an encoded file; width and height are the picture's.
  Result<std::vector<uint8_t>> (*embedXmp)(std::span<const uint8_t> file, std::string_view packet, int64_t width,
                                           int64_t height);
};

std::span<const OutputFormat> OutputFormats();

// The row named `name` (exactly, case included); null for any other text.
const OutputFormat* FindOutputFormat(std::string_view name);

// The row of a record Validate accepted.
const OutputFormat& OutputFormatOf(const Options& valid);

// Validate's message for a Format no row names: "Only JPG and WebP exports are supported".
const std::string& UnsupportedFormatMessage();

}  // namespace imagecore
