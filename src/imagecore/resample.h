// Lanczos-3 resampling of RGBA rasters, weighted by alpha, spread over the cores.
#pragma once
#include <stop_token>

#include "imagecore/image.h"

namespace imagecore {

// Resamples `source` to exactly width × height (both ≥ 1). Rows of a source still being
// decoded are waited for; null when that decode fails. Throws std::bad_alloc.
ImagePtr Resample(const Image& source, int width, int height);

// A rectangle of a raster, inside its bounds.
struct Region {
  int x = 0, y = 0, width = 0, height = 0;
};

// Resamples only `region` of `source`, read in place. Null too after a request on `stop`.
ImagePtr Resample(const Image& source, const Region& region, int width, int height, std::stop_token stop = {});

// The instruction sets the opaque path can use. Every level gives identical pixels.
enum class Simd { Portable, Avx2, Avx512, Avx512Vnni };

// The best level this processor has.
Simd BestSimd();

// The same at a given level, which must not exceed BestSimd().
ImagePtr ResampleWith(const Image& source, const Region& region, int width, int height, Simd simd,
                      std::stop_token stop = {});

}  // namespace imagecore
