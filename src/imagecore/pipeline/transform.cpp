// The transform pipeline: crop → resize → flatten → border, each step on a new raster.
#include "imagecore/pipeline/transform.h"

#include <algorithm>
#include <cstring>

#include "imagecore/formats/output_formats.h"
#include "imagecore/resample/resample.h"

namespace imagecore {
namespace {

int64_t Offset(Place place, int64_t extent, int64_t window) {
  switch (place) {
    case Place::Start:
      return 0;
    case Place::End:
      return extent - window;
    case Place::Centre:
      break;
  }
  return (extent - window) / 2;
}

// The crop window inside a w × h image, placed by the anchor.
Region CropWindow(int64_t W, int64_t H, const Options& o) {
  int64_t w = W, h = H;
  if (o.CropWidth * H < o.CropHeight * W) {
    w = std::max<int64_t>(1, o.CropWidth * H / o.CropHeight);
  } else {
    h = std::max<int64_t>(1, o.CropHeight * W / o.CropWidth);
  }
  Placement at;
  LookupAnchor(o.Anchor, &at);
  return {static_cast<int>(Offset(at.horizontal, W, w)), static_cast<int>(Offset(at.vertical, H, h)),
          static_cast<int>(w), static_cast<int>(h)};
}

ImagePtr Copy(const Image& in, const Region& r, const std::stop_token& stop) {
  auto out = NewImage(r.width, r.height, in.opaque);
  for (int row = 0; row < r.height; ++row) {
    if (stop.stop_requested() || !RowsReady(in, r.y + row + 1)) return nullptr;
    std::memcpy(out->row(row), in.row(r.y + row) + static_cast<size_t>(r.x) * 4, out->stride());
  }
  return out;
}

struct Target {
  int64_t width, height;
};

Target ResizeTarget(int64_t w, int64_t h, const Options& o) {
  double s = 0;
  if (o.Width > 0 && o.Height > 0) {
    s = std::min(static_cast<double>(o.Width) / w, static_cast<double>(o.Height) / h);
  } else if (o.Width > 0) {
    s = static_cast<double>(o.Width) / w;
  } else {
    s = static_cast<double>(o.Height) / h;
  }
  if (!o.Upscale) s = std::min(s, 1.0);
  return {std::max<int64_t>(1, static_cast<int64_t>(w * s + 0.5)),
          std::max<int64_t>(1, static_cast<int64_t>(h * s + 0.5))};
}

// Porter-Duff over an opaque colour; exact division by 255 with rounding.
ImagePtr Flatten(const Image& in, Color bg) {
  auto out = NewImage(in.width, in.height, true);
  const uint8_t* s = in.pixels.get();
  uint8_t* d = out->pixels.get();
  const size_t n = in.byteSize();
  const uint32_t back[3] = {bg.r, bg.g, bg.b};
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t a = s[i + 3];
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = s[i + c] * a + back[c] * (255 - a) + 128;
      d[i + c] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
    }
    d[i + 3] = 255;
  }
  return out;
}

ImagePtr Border(const Image& in, int p, Color color) {
  const int w = in.width + 2 * p, h = in.height + 2 * p;
  auto out = NewImage(w, h, in.opaque);
  const uint8_t pixel[4] = {color.r, color.g, color.b, 255};
  for (int y = 0; y < h; ++y) {
    uint8_t* row = out->row(y);
    const bool inside = y >= p && y < p + in.height;
    const int from = inside ? p : w, to = inside ? p + in.width : w;
    for (int x = 0; x < from; ++x) std::memcpy(row + 4 * x, pixel, 4);
    if (inside) std::memcpy(row + 4 * p, in.row(y - p), in.stride());
    for (int x = to; x < w; ++x) std::memcpy(row + 4 * x, pixel, 4);
  }
  return out;
}

// Where the crop takes its window and what size the resize gives it.
struct Geometry {
  Region window;
  Target target;
  bool resample;
};

Geometry GeometryOf(int width, int height, const Options& o) {
  const Region window = o.Crop ? CropWindow(width, height, o) : Region{0, 0, width, height};
  if (o.Width <= 0 && o.Height <= 0) return {window, {window.width, window.height}, false};
  const Target target = ResizeTarget(window.width, window.height, o);
  return {window, target, target.width != window.width || target.height != window.height};
}

// Flatten and border: the steps after the crop and resize.
Result<ImagePtr> Finish(ImagePtr work, const Options& o) {
  // The remaining steps read every row; an opaque raster still being decoded goes on to the
  // encoder as it stands, which takes its rows as they arrive.
  const bool flattens = (o.Flatten || OutputFormatOf(o).flattens) && !work->opaque;
  if ((flattens || o.Padding > 0) && !RowsReady(*work, work->height)) return Fail(kIncompleteImage);

  // An opaque raster composited over an opaque colour is itself, so it needs no copy.
  if (flattens && !AllOpaque(*work)) {
    work = Flatten(*work, *ParseColor(o.Background));
  }

  if (o.Padding > 0) {
    const int64_t w = work->width + 2 * o.Padding, h = work->height + 2 * o.Padding;
    if (w > 16000 || h > 16000 || w * h > kMaxOutputPixels)
      return Fail("The padded image exceeds 16000 px or 40 megapixels");
    work = Border(*work, static_cast<int>(o.Padding), *ParseColor(o.PaddingColor));
  }
  return work;
}

}  // namespace

std::optional<ResampleTarget> ResamplePlan(int width, int height, const Options& o) {
  if (!Validate(o)) return std::nullopt;
  const Geometry g = GeometryOf(width, height, o);
  if (!g.resample || g.target.width * g.target.height > kMaxOutputPixels) return std::nullopt;  // Transform reports it
  return ResampleTarget{g.window, static_cast<int>(g.target.width), static_cast<int>(g.target.height)};
}

Extent TransformedSize(int width, int height, const Options& o) {
  if (!Validate(o)) return {width, height};
  const Geometry g = GeometryOf(width, height, o);
  const int64_t border = o.Padding > 0 ? 2 * o.Padding : 0;
  return {g.target.width + border, g.target.height + border};
}

Result<ImagePtr> TransformResampled(const ImagePtr& resampled, const Options& o) try {
  const PixelWork working;
  return Finish(resampled, o);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

Result<ImagePtr> Transform(const ImagePtr& image, const Options& o, const std::stop_token& stop) try {
  const PixelWork working;
  if (auto valid = Validate(o); !valid) return std::unexpected(valid.error());
  ImagePtr work = image;

  // A crop that is resized afterwards is read in place by the resampler instead of copied.
  const Geometry g = GeometryOf(work->width, work->height, o);
  if ((o.Width > 0 || o.Height > 0) && g.target.width * g.target.height > kMaxOutputPixels)
    return Fail("The output exceeds 40 megapixels");
  if (g.resample) {
    work = Resample(*work, g.window, static_cast<int>(g.target.width), static_cast<int>(g.target.height), stop);
  } else if (o.Crop) {
    work = Copy(*work, g.window, stop);
  }
  if (!work) return Fail(stop.stop_requested() ? kStopped : kIncompleteImage);
  return Finish(work, o);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

}  // namespace imagecore
