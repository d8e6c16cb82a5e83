// The table of output formats.
#include "imagecore/formats/output_formats.h"

#include <array>

#include "imagecore/formats/encode_jpeg.h"
#include "imagecore/formats/encode_webp.h"

namespace imagecore {
namespace {

// Static storage, so the spans, references and row pointers handed out below stay valid for the
// whole run. Row order is also the order of the labels in the message.
constexpr std::array kOutputFormats{
    OutputFormat{.name = "jpg",
                 .label = "JPG",
                 .mime = "image/jpeg",
                 .extension = "jpg",
                 .flattens = true,
                 .hasLossless = false,
                 .takesWebPCodecLock = false,
                 .readBack = SourceFormat::kJpeg,
                 .encode = EncodeJpeg,
                 .need = JpegEncoderNeed,
                 .embedXmp = EmbedJpegXmp},
    OutputFormat{.name = "webp",
                 .label = "WebP",
                 .mime = "image/webp",
                 .extension = "webp",
                 .flattens = false,
                 .hasLossless = true,
                 .takesWebPCodecLock = true,
                 .readBack = SourceFormat::kWebP,
                 .encode = EncodeWebP,
                 .need = WebPEncoderNeed,
                 .embedXmp = EmbedWebPXmp},
};

// "JPG", "JPG and WebP", "JPG, PNG and WebP".
std::string Labels() {
  std::string text;
  for (size_t i = 0; i < kOutputFormats.size(); ++i) {
    // The separator goes before every label but the first, and the last one gets " and ": with two
    // rows, i = 1 gives i + 1 == 2, hence "JPG and WebP".
    if (i > 0) text += i + 1 == kOutputFormats.size() ? " and " : ", ";
    text += kOutputFormats[i].label;
  }
  return text;
}

}  // namespace

std::span<const OutputFormat> OutputFormats() { return kOutputFormats; }

const OutputFormat* FindOutputFormat(std::string_view name) {
  for (const OutputFormat& format : kOutputFormats)
    if (format.name == name) return &format;
  return nullptr;
}

// Dereferences the lookup without a null test, so a record whose Format names no row must never
// get here.
const OutputFormat& OutputFormatOf(const Options& valid) { return *FindOutputFormat(valid.Format); }

const std::string& UnsupportedFormatMessage() {
  // Built once, on the first call, with the language guarding concurrent first calls; later calls
  // return the same string.
  static const std::string message = "Only " + Labels() + " exports are supported";
  return message;
}

}  // namespace imagecore
