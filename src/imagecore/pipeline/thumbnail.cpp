// PNG previews of a source: the list thumbnail, the full-size original and fitted renditions (libspng).
#include "imagecore/pipeline/thumbnail.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <spng.h>
#include <zlib.h>

#include "imagecore/base/base64.h"
#include "imagecore/formats/decode.h"
#include "imagecore/resample/resample.h"

namespace imagecore {
namespace {

// Makes PNGs from rasters, scaled to fit a box or a requested width, or left at full size.
// Encoding goes through WritePng, which feeds rows to libspng and collects the output in a byte
// vector through AppendPng; the preview functions then wrap that vector as a data URL. Thumbnail
// fits and encodes in one call, while FitThumbnail followed by ThumbnailOfFitted splits the same
// work in two. Each encode has its own libspng context and writes to a local or caller-owned
// buffer.
constexpr int kThumbWidth = 1200, kThumbHeight = 900;

// Write callback for libspng, which passes back as `user` the vector given to spng_set_png_stream.
// Returning 0 reports success.
int AppendPng(spng_ctx*, void* user, void* data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  return 0;
}

Error PngError(int code) { return Error(std::string("png: ") + spng_strerror(code)); }

// Row by row, so an opaque image goes out as RGB without a packed copy of the whole raster.
Status WritePng(std::vector<uint8_t>& out, const Image& image) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) return std::unexpected(OutOfMemory());
  const bool rgb = image.opaque;
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(image.width);
  ihdr.height = static_cast<uint32_t>(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = rgb ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  // From here err keeps the first failure: later setup calls and the row loop are skipped while it
  // is set, so the code reported at the end is the one that stopped the work.
  int err = spng_set_png_stream(ctx.get(), AppendPng, &out);
  if (!err) err = spng_set_ihdr(ctx.get(), &ihdr);
  // Paeth rows packed with run-length matches, at the default level: files within about 1% of
  // the adaptive filters' size, five to seven times faster on photos (a 20 MP original takes
  // about 1 s instead of 7.5).
  if (!err) err = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_PAETH);
  if (!err) err = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
  const size_t rowBytes = static_cast<size_t>(image.width) * (rgb ? 3 : 4);
  // No pixels are passed here: progressive mode only prepares the encoder for the spng_encode_row
  // calls below, and the finalize flag has it write the closing chunk after the last row.
  if (!err) err = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  // One row of scratch space, overwritten for each row; RGBA rows go to the encoder directly and
  // leave it empty.
  std::vector<uint8_t> packed(rgb ? rowBytes : 0);
  for (int y = 0; !err && y < image.height; ++y) {
    const uint8_t* row = image.row(y);
    if (rgb) {
      for (int x = 0; x < image.width; ++x) std::memcpy(&packed[3 * x], row + 4 * x, 3);
      row = packed.data();
    }
    err = spng_encode_row(ctx.get(), row, rowBytes);
  }
  if (err == SPNG_EOI) err = 0;  // the last row ends the image
  if (err) return std::unexpected(PngError(err));
  return {};
}

}  // namespace

// Fixes the side that hits the box first and derives the other: 6000 × 2000 has ratio 3, above
// 1200/900, so it becomes 1200 × 400, while 2000 × 4000 has ratio 0.5 and becomes 450 × 900. The
// derived side is truncated, not rounded.
Size ThumbnailSize(int width, int height) {
  if (width <= kThumbWidth && height <= kThumbHeight) return {width, height};
  const double r = static_cast<double>(width) / height;
  Size s;
  if (r > static_cast<double>(kThumbWidth) / kThumbHeight) {
    s = {kThumbWidth, static_cast<int>(kThumbWidth / r)};
    // Very flat pictures truncate to nothing: 5000 × 2 gives 1200 / 2500 = 0.48, hence 0, and is
    // raised to one row here.
    if (s.height == 0) s.height = std::max(1, static_cast<int>(s.width * (static_cast<double>(height) / width) + 0.5));
  } else {
    s = {static_cast<int>(kThumbHeight * r), kThumbHeight};
    if (s.width == 0) s.width = std::max(1, static_cast<int>(s.height * r + 0.5));
  }
  return s;
}

Result<std::vector<uint8_t>> EncodePng(const Image& image) try {
  const PixelWork working;
  std::vector<uint8_t> out;
  // Only a starting capacity; AppendPng grows the vector if the PNG turns out larger.
  out.reserve(image.byteSize() / 2);
  if (auto ok = WritePng(out, image); !ok) return std::unexpected(ok.error());
  return out;
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

// Bytes go after whatever `writer` already holds, and a failure midway can leave part of a PNG
// there.
Status pngPreview(std::vector<uint8_t>& writer, const Image& image) try {
  const PixelWork working;
  const Size size = ThumbnailSize(image.width, image.height);
  if (size == Size{image.width, image.height}) return WritePng(writer, image);
  return WritePng(writer, *Resample(image, size.width, size.height));
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

Result<std::string> Thumbnail(const Image& image) try {
  std::vector<uint8_t> png;
  if (auto ok = pngPreview(png, image); !ok) return std::unexpected(ok.error());
  return DataUrl("image/png", png);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

// When the source already fits, the result shares its raster, so dropping the source pointer frees
// no pixels until the result goes too.
ImagePtr FitThumbnail(const ImagePtr& image) {
  const PixelWork working;
  const Size size = ThumbnailSize(image->width, image->height);
  if (size == Size{image->width, image->height}) return image;
  return Resample(*image, size.width, size.height);
}

// Does no scaling of its own: a raster that has not been through FitThumbnail is encoded at its
// full size.
Result<std::string> ThumbnailOfFitted(const Image& fitted) try {
  const PixelWork working;
  std::vector<uint8_t> png;
  if (auto ok = WritePng(png, fitted); !ok) return std::unexpected(ok.error());
  return DataUrl("image/png", png);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

Result<Preview> OriginalPreview(const Image& image) try {
  auto png = EncodePng(image);
  if (!png) return std::unexpected(png.error());
  // Filled by position, so this depends on the field order of Preview.
  return Preview{DataUrl("image/png", *png), image.width, image.height, 0, {}};
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

Result<std::vector<uint8_t>> FittedRendition(Bytes encoded, int width) try {
  const PixelWork working;
  if (width < 1) return Fail("A rendition needs a width of at least one pixel");
  auto decoded = DecodeByContent(encoded);
  if (!decoded) return std::unexpected(decoded.error());
  const Image& source = **decoded;
  // Success with no bytes, which callers must tell apart from an error.
  if (source.width <= width) return std::vector<uint8_t>{};
  // The product is taken in 64 bits before dividing, as height times width can pass the int range.
  // 4000 × 3000 at width 800 gives 600; 5000 × 2 at width 100 gives 0, raised to 1.
  const int height = std::max(1, static_cast<int>(int64_t{source.height} * width / source.width));
  const ImagePtr fitted = Resample(source, width, height);
  if (!fitted) return Fail(kIncompleteImage);
  return EncodePng(*fitted);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

}  // namespace imagecore
