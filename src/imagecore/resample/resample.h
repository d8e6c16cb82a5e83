// Lanczos-3 resampling of RGBA rasters, weighted by alpha, spread over the cores.
#pragma once
#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>

#include "imagecore/base/image.h"
#include "imagecore/base/simd.h"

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

// A resample of `region` of a source to width × height.
struct ResampleTarget {
  Region region;
  int width = 0, height = 0;
};

// Resamples an opaque `source` still being decoded to every target in one pass that follows
// the decode: each band of output rows is made as soon as the source rows it reads are final,
// for all targets alike, while those rows are still in cache. done(i, raster) is called on
// this thread as target i completes, with null once the decode fails or a stop comes. Gives
// the same pixels as Resample. passed(first, end), when set, is told on this thread of source
// rows [first, end) that no band left to make reads, as the pass moves on: a caller that is the
// raster's only reader may give them back (DiscardRows).
using PassedListener = std::function<void(int first, int end)>;
void ResampleFollowing(const Image& source, std::span<const ResampleTarget> targets,
                       const std::function<void(size_t, ImagePtr)>& done, const std::stop_token& stop = {},
                       PassedListener passed = nullptr);

// What the tables kept for later resamples hold now, in bytes: at most a few MB. Tables too
// large to keep are made for their call, or in pieces as the rows need them, and freed with it.
size_t KeptKernelBytes();

// Resample at a given level, which must not exceed BestSimd(); Sse2 runs the portable kernels.
ImagePtr ResampleWith(const Image& source, const Region& region, int width, int height, Simd simd,
                      std::stop_token stop = {});

}  // namespace imagecore
