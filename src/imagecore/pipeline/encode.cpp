// Encoding a processed image as a whole file of its output format, then the title.
#include "imagecore/pipeline/encode.h"

#include <new>
#include <string>

#include "imagecore/formats/output_formats.h"
#include "imagecore/formats/xmp.h"

namespace imagecore {
namespace {

// Encoding has two steps: EncodeBare checks the input and runs the codec, and EmbedTitle adds the
// title when Metadata is on. Encode does both through EncodeFile, while EncodePicture and
// TitleFile do one each. Running out of memory comes back as an error Result.
std::string TitleTooLong() { return "The title must not exceed " + std::to_string(kMaxTitleBytes) + " bytes"; }

// Validate, the title's length, then the codec; the title itself is not put in.
Result<std::vector<uint8_t>> EncodeBare(const Image& image, ImagePtr keep, const std::string& title, const Options& o,
                                        const std::stop_token& stop) try {
  const PixelWork working;
  // Both checks run before the codec, so bad input costs no encoding; when both fail, the options'
  // error is the one reported.
  if (auto valid = Validate(o); !valid) return std::unexpected(valid.error());
  if (title.size() > kMaxTitleBytes) return Fail(TitleTooLong());
  return OutputFormatOf(o).encode(image, std::move(keep), o, stop);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

Result<std::vector<uint8_t>> EncodeFile(const Image& image, ImagePtr keep, const std::string& title, const Options& o,
                                        const std::stop_token& stop) try {
  auto bytes = EncodeBare(image, std::move(keep), title, o, stop);
  if (!bytes || !o.Metadata) return bytes;
  return EmbedTitle(*bytes, OutputFormatOf(o), title, image.width, image.height);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

}  // namespace

Result<std::vector<uint8_t>> Encode(const Image& image, const std::string& title, const Options& o) {
  // There is no shared owner to pass on, so keep is null, and an empty stop token never requests a
  // stop.
  return EncodeFile(image, nullptr, title, o, {});
}

Result<std::vector<uint8_t>> Encode(const ImagePtr& image, const std::string& title, const Options& o,
                                    const std::stop_token& stop) {
  // Passed twice, as the reference to read and as a share for the codec to hold; it must not be
  // null.
  return EncodeFile(*image, image, title, o, stop);
}

Result<std::vector<uint8_t>> EncodePicture(const ImagePtr& image, const std::string& title, const Options& o,
                                           const std::stop_token& stop) {
  return EncodeBare(*image, image, title, o, stop);
}

Result<std::vector<uint8_t>> TitleFile(std::span<const uint8_t> picture, const std::string& title, const Options& o,
                                       int64_t width, int64_t height) try {
  // Checked before Metadata, as in EncodeBare: a title of 2049 bytes fails even when it would not
  // be written.
  if (title.size() > kMaxTitleBytes) return Fail(TitleTooLong());
  if (!o.Metadata) return std::vector<uint8_t>(picture.begin(), picture.end());
  // Validate is not run here, so an unknown format is caught by the null check.
  const OutputFormat* format = FindOutputFormat(o.Format);
  if (!format) return Fail(UnsupportedFormatMessage());
  return EmbedTitle(picture, *format, title, width, height);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

}  // namespace imagecore
