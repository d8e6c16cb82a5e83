// libspng decoding straight into the RGBA raster, with limits set for untrusted files.
#include "imagecore/decode_png.h"

#include <spng.h>

#include <memory>

namespace imagecore {
namespace {

// The largest side PNG allows: the pixel limit of the caller decides, so its message shows.
constexpr uint32_t kMaxSide = 0x7FFFFFFF;
// Ancillary chunks (text, ICC, EXIF) are skipped, but a hostile file must not make libspng
// buffer unbounded amounts of them.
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

}  // namespace

Result<Dimensions> ProbePng(Bytes file) {
  auto ctx = Open(file);
  if (!ctx) return std::unexpected(ctx.error());
  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx->get(), &ihdr)) return Fail(spng_strerror(err));
  return Dimensions{ihdr.width, ihdr.height};
}

Result<std::shared_ptr<Image>> DecodePng(Bytes file) {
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
  return image;
}

}  // namespace imagecore
