// libspng decoding straight into the RGBA raster, with limits set for untrusted files.
#include "imagecore/formats/decode_png.h"

#include <spng.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "imagecore/base/byte_order.h"
#include "imagecore/colour/colour.h"

namespace imagecore {
namespace {

// The largest side PNG allows: the pixel limit of the caller decides, so its message shows.
constexpr uint32_t kMaxSide = 0x7FFFFFFF;
// Ancillary chunks other than the colour profile are skipped, but a hostile file must not make
// libspng buffer unbounded amounts of them (a compressed profile counts after inflating).
constexpr size_t kMaxChunkBytes = 16u << 20;
constexpr size_t kMaxChunkCache = 64u << 20;

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

Result<Context> Open(Bytes file) {
  Context ctx(spng_ctx_new(0));
  if (!ctx) return Fail(spng_strerror(SPNG_EMEM));
  int err = spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  if (!err) err = spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkCache);
  if (!err) err = spng_set_png_buffer(ctx.get(), file.data(), file.size());
  if (err) return Fail(spng_strerror(err));
  return ctx;
}

// The embedded profile's conversion; an "sRGB" chunk says the pixels are sRGB already.
ToSrgbPtr SourceColour(spng_ctx* ctx, const spng_ihdr& ihdr) {
  uint8_t intent = 0;
  if (spng_get_srgb(ctx, &intent) == 0) return nullptr;
  spng_iccp iccp{};
  if (spng_get_iccp(ctx, &iccp) != 0) return nullptr;
  const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  return ConversionToSrgb({reinterpret_cast<const uint8_t*>(iccp.profile), iccp.profile_len},
                          grey ? PixelKind::kGrey : PixelKind::kRgb);
}

Result<std::shared_ptr<Image>> DecodeWithChunks(Bytes file) {
  auto ctx = Open(file);
  if (!ctx) return std::unexpected(ctx.error());
  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx->get(), &ihdr)) return Fail(spng_strerror(err));
  auto image = NewImage(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
  if (int err = spng_decode_image(ctx->get(), image->pixels.get(), image->byteSize(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return Fail(spng_strerror(err));
  const bool alphaChannel =
      ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_trns trns{};
  image->opaque = !alphaChannel && spng_get_trns(ctx->get(), &trns) == SPNG_ECHUNKAVAIL;
  if (const ToSrgbPtr colour = SourceColour(ctx->get(), ihdr)) ConvertToSrgb(*image, *colour);
  return image;
}
// The file without its "iCCP" chunks; nullopt when it has none. Chunks are copied as they
// stand; the walk stops at the first one that does not fit and keeps the rest unread.
std::optional<std::vector<uint8_t>> WithoutProfile(Bytes file) {
  constexpr size_t kSignature = 8;
  if (file.size() < kSignature) return std::nullopt;
  std::vector<uint8_t> kept(file.begin(), file.begin() + kSignature);
  bool dropped = false;
  size_t at = kSignature;
  while (file.size() - at >= 12) {
    const uint64_t length = ReadBe32(file.data() + at);
    if (length > file.size() - at - 12) break;
    const size_t end = at + 12 + static_cast<size_t>(length);
    if (std::memcmp(file.data() + at + 4, "iCCP", 4) == 0) {
      dropped = true;
    } else {
      kept.insert(kept.end(), file.begin() + static_cast<ptrdiff_t>(at), file.begin() + static_cast<ptrdiff_t>(end));
    }
    at = end;
  }
  if (!dropped) return std::nullopt;
  kept.insert(kept.end(), file.begin() + static_cast<ptrdiff_t>(at), file.end());
  return kept;
}

}  // namespace

Result<Dimensions> ProbePng(Bytes file) {
  auto ctx = Open(file);
  if (!ctx) return std::unexpected(ctx.error());
  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx->get(), &ihdr)) return Fail(spng_strerror(err));
  // The decoder keeps two rows of the file's own format.
  const int channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                       : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                       : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                            : 1;
  const int64_t rowBytes = (int64_t{ihdr.width} * channels * ihdr.bit_depth + 7) / 8 + 1;
  return Dimensions{ihdr.width, ihdr.height, 2 * rowBytes};
}

Result<std::shared_ptr<Image>> DecodePng(Bytes file) {
  auto image = DecodeWithChunks(file);
  if (image) return image;
  // libspng fails the whole file on a profile it cannot inflate or that inflates past its
  // limits; such a profile is ignored like any other unusable one.
  if (const auto stripped = WithoutProfile(file))
    if (auto again = DecodeWithChunks(*stripped)) return again;
  return image;
}

}  // namespace imagecore
