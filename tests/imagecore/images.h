// Rasters made in code for tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>

#include "imagecore/base/image.h"
#include "imagecore/pipeline/options.h"

namespace testimages {

inline std::shared_ptr<imagecore::Image> Make(int w, int h, const std::function<imagecore::Color(int, int)>& at) {
  auto img = imagecore::NewImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const imagecore::Color c = at(x, y);
      uint8_t* p = img->row(y) + 4 * x;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  img->opaque = imagecore::AllOpaque(*img);
  return img;
}

inline std::shared_ptr<imagecore::Image> Solid(int w, int h, imagecore::Color c) {
  return Make(w, h, [c](int, int) { return c; });
}

// Every pixel different, so a misplaced crop window shows.
inline std::shared_ptr<imagecore::Image> Gradient(int w, int h) {
  return Make(w, h, [](int x, int y) {
    return imagecore::Color{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y), 255};
  });
}

// Pixels that compress badly, so that each encode takes a while.
inline std::shared_ptr<imagecore::Image> Noise(int w, int h) {
  uint32_t state = 12345;
  return Make(w, h, [&](int, int) {
    state = state * 1664525u + 1013904223u;
    return imagecore::Color{static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(state >> 16),
                            static_cast<uint8_t>(state >> 8), 255};
  });
}

// The same size and the same bytes in every pixel.
inline bool SameBytes(const imagecore::Image& a, const imagecore::Image& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = 0; y < a.height; ++y)
    if (std::memcmp(a.row(y), b.row(y), static_cast<size_t>(a.width) * 4) != 0) return false;
  return true;
}

inline imagecore::Color At(const imagecore::Image& img, int x, int y) {
  const uint8_t* p = img.row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// The options of a typical export version, valid as they stand.
inline imagecore::Options Valid() {
  imagecore::Options o;
  o.Format = "webp";
  o.Quality = 80;
  o.Anchor = "center";
  o.Background = "#ffffff";
  o.PaddingColor = "#000000";
  return o;
}

}  // namespace testimages
