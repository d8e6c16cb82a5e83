// libwebp decoding into the RGBA raster. Thread-safe in itself; the ".webp" path of Load adds
// the codec lock around it.
#include "imagecore/formats/decode_webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "imagecore/colour/colour.h"
#include "imagecore/formats/webp_container.h"

namespace imagecore {
namespace {

// libwebp reports only a status code; these texts name the codes.
const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "WebP: ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "WebP: out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "WebP: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "WebP: bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "WebP: unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "WebP: suspended";
    case VP8_STATUS_USER_ABORT:
      return "WebP: user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "WebP: not enough data";
  }
  return "WebP: unknown error";
}

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

Result<std::shared_ptr<Image>> DecodeFirstFrame(Bytes file) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return Fail(StatusText(VP8_STATUS_INVALID_PARAM));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{file.data(), file.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return Fail("WebP: invalid animation");
  WebPAnimInfo info{};
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return Fail("WebP: invalid animation");
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) return Fail("WebP: invalid animation frame");
  // The frame buffer belongs to the decoder, so it is copied once.
  auto image = NewImage(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
  std::memcpy(image->pixels.get(), frame, image->byteSize());
  image->opaque = AllOpaque(*image);
  return image;
}

}  // namespace

Result<Dimensions> ProbeWebP(Bytes file) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) return Fail(StatusText(status));
  // A lossless decode keeps its own copy of the pixels; a first frame is put on two canvases.
  const int64_t perPixel = features.has_animation ? 8 : features.format == 1 ? 0 : 4;
  const int64_t working = PixelBytes(features.width, features.height, perPixel);
  return Dimensions{features.width, features.height, working};
}

Result<std::shared_ptr<Image>> DecodeWebPStill(Bytes file) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Fail(StatusText(VP8_STATUS_INVALID_PARAM));
  VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &config.input);
  if (status != VP8_STATUS_OK) return Fail(StatusText(status));
  auto image = NewImage(config.input.width, config.input.height, !config.input.has_alpha);
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image->pixels.get();
  config.output.u.RGBA.stride = static_cast<int>(image->stride());
  config.output.u.RGBA.size = image->byteSize();
  // External memory: libwebp writes into the raster and allocates no output buffer of its own.
  status = WebPDecode(file.data(), file.size(), &config);
  if (status != VP8_STATUS_OK) return Fail(StatusText(status));
  return image;
}

Result<std::shared_ptr<Image>> DecodeWebP(Bytes file) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) return Fail(StatusText(status));
  auto image = features.has_animation ? DecodeFirstFrame(file) : DecodeWebPStill(file);
  if (image) ApplyWebPProfile(file, **image);
  return image;
}

void ApplyWebPProfile(Bytes file, Image& image) {
  const auto icc = FindWebPChunk(file, "ICCP");
  if (!icc) return;
  if (const ToSrgbPtr colour = ConversionToSrgb(*icc, PixelKind::kRgb)) ConvertToSrgb(image, *colour);
}

}  // namespace imagecore
