// Applying an EXIF orientation (2 mirror, 3 rotate 180, 4 flip, 5 transpose, 6 rotate 90 CW,
// 7 transverse, 8 rotate 90 CCW) to RGBA rasters, in one pass over the pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "imagecore/base/image.h"
#include "imagecore/base/simd.h"

namespace imagecore {

// True for 5 to 8, whose result is the source with width and height swapped.
bool SwapsAxes(int orientation);

// True for 2 to 4, which keep every row a row: source row y goes to FlippedRow(y) and
// 2 and 3 reverse the pixels within it.
inline bool KeepsRows(int orientation) { return orientation >= 2 && orientation <= 4; }
inline int FlippedRow(int orientation, int y, int height) { return orientation == 2 ? y : height - 1 - y; }
inline bool MirrorsRows(int orientation) { return orientation == 2 || orientation == 3; }

// Every step takes the vector level to use (base/simd.h); all levels give the same bytes.

// Reverses the order of the `width` RGBA pixels of `row` in place.
void MirrorRow(uint8_t* row, int width, Simd simd = BestSimd());

// Places source rows [y0, y0 + rows) of a srcWidth x srcHeight RGBA raster where `orientation`
// puts them in `dst`, which already has the oriented size. `src` points at row y0 and rows are
// `srcStride` bytes apart. Meant to be called strip by strip while a decoder produces rows, so no
// full-size intermediate raster is needed; strips of about 16 rows keep the rotated writes in
// whole cache lines. Orientation values outside 2..8 copy the rows unchanged.
void PlaceOrientedRows(const uint8_t* src, size_t srcStride, int srcWidth, int srcHeight, int y0, int rows,
                       int orientation, Image& dst, Simd simd = BestSimd());

// `image` turned upright: a new raster for 2..8, `image` itself for any other value.
// Throws std::bad_alloc.
std::shared_ptr<Image> Orient(std::shared_ptr<Image> image, int orientation, Simd simd = BestSimd());

}  // namespace imagecore
