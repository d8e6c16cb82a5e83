// Lanczos-3 resampling of RGBA rasters, weighted by alpha, spread over the cores.
#pragma once
#include "imagecore/image.h"

namespace imagecore {

// Resamples `source` to exactly width × height (both ≥ 1). Throws std::bad_alloc.
ImagePtr Resample(const Image& source, int width, int height);

// The same with the processor-specific path forced on or off; both give identical pixels.
ImagePtr ResampleWith(const Image& source, int width, int height, bool avx2);

}  // namespace imagecore
