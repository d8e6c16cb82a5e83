// The pixel moves of orientation that have vector kernels; internal to orientation.cpp and
// orientation_x86.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "imagecore/base/image.h"

namespace imagecore::orienting {

// Where orientations 5 to 8 put source pixel (x, y) of a w x h source: source column x becomes
// destination row x (5, 6) or w-1-x (7, 8); source row y becomes destination column y (5, 8)
// or h-1-y (6, 7).
struct Transposition {
  int w, h;
  bool rowFromX, ascending;

  Transposition(int orientation, int width, int height)
      : w(width),
        h(height),
        rowFromX(orientation == 5 || orientation == 6),
        ascending(orientation == 5 || orientation == 8) {}
  uint8_t* Target(Image& dst, int x, int y) const {
    return dst.row(rowFromX ? x : w - 1 - x) + static_cast<size_t>(ascending ? y : h - 1 - y) * 4;
  }
};

// One level's kernels.
struct OrientKernels {
  // Places the 4 x 4 blocks of source rows [0, blockRows) and columns [0, blockColumns), both
  // multiples of four; `src` is row y0, rows `stride` bytes apart.
  void (*transposeBlocks)(const Transposition& t, const uint8_t* src, size_t stride, int y0, int blockRows,
                          int blockColumns, Image& dst);
  // Swaps and reverses pixels from both ends of a row, moving `lo` and `hi` inwards past them;
  // the caller swaps what is left one pixel at a time.
  void (*mirrorEnds)(uint8_t*& lo, uint8_t*& hi);
};

#if PICTAVO_SIMD_X86
// orientation_x86.cpp: SSE2, the Sse2 level and all above it.
void TransposeBlocksSse2(const Transposition& t, const uint8_t* src, size_t stride, int y0, int blockRows,
                         int blockColumns, Image& dst);
// Swaps and reverses groups of four pixels from both ends of a row while they don't overlap,
// moving `lo` and `hi` inwards past them.
void MirrorEndsSse2(uint8_t*& lo, uint8_t*& hi);
#endif

}  // namespace imagecore::orienting
