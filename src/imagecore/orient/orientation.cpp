// EXIF orientation as a row-strip placement, shared by the JPEG decoder (while decoding) and the
// WebP path (after decoding).
#include "imagecore/orient/orientation.h"

#include <algorithm>
#include <cstring>

#include "imagecore/orient/orientation_kernels.h"

namespace imagecore {
namespace {

using orienting::Transposition;

constexpr int kStripRows = 16;

inline void CopyPixel(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 4); }

void TransposeScalar(const Transposition& t, const uint8_t* src, size_t stride, int y0, int k0, int k1, int x0, int x1,
                     Image& dst) {
  for (int k = k0; k < k1; ++k) {
    const uint8_t* in = src + stride * static_cast<size_t>(k);
    for (int x = x0; x < x1; ++x) CopyPixel(t.Target(dst, x, y0 + k), in + static_cast<size_t>(x) * 4);
  }
}

void TransposeBlocksPortable(const Transposition& t, const uint8_t* src, size_t stride, int y0, int blockRows,
                             int blockColumns, Image& dst) {
  TransposeScalar(t, src, stride, y0, 0, blockRows, 0, blockColumns, dst);
}

void MirrorEndsPortable(uint8_t*&, uint8_t*&) {}  // MirrorRow's own loop does every pixel

// In the order of Simd; a build without vector kernels has the first only.
constexpr orienting::OrientKernels kLevels[] = {
    {.transposeBlocks = TransposeBlocksPortable, .mirrorEnds = MirrorEndsPortable},
#if PICTAVO_SIMD_X86
    {.transposeBlocks = orienting::TransposeBlocksSse2, .mirrorEnds = orienting::MirrorEndsSse2},
#endif
};

// Blocks of 4 x 4 pixels transposed in registers where the level has the kernel: four 16-byte
// loads and stores instead of sixteen single-pixel copies. Sweeping each group of four source rows from left to right
// (destination rows in order) measured faster than finishing one destination row at a time.
void Transpose(const Transposition& t, const uint8_t* src, size_t stride, int y0, int rows, Image& dst, Simd simd) {
  const int blockRows = rows & ~3;
  const int blockColumns = t.w & ~3;
  ForLevel(kLevels, simd).transposeBlocks(t, src, stride, y0, blockRows, blockColumns, dst);
  TransposeScalar(t, src, stride, y0, 0, blockRows, blockColumns, t.w, dst);
  TransposeScalar(t, src, stride, y0, blockRows, rows, 0, t.w, dst);
}

}  // namespace

bool SwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

void MirrorRow(uint8_t* row, int width, Simd simd) {
  uint8_t* lo = row;
  uint8_t* hi = row + static_cast<size_t>(width) * 4;
  ForLevel(kLevels, simd).mirrorEnds(lo, hi);
  while (hi - lo >= 8) {
    hi -= 4;
    uint8_t t[4];
    CopyPixel(t, lo);
    CopyPixel(lo, hi);
    CopyPixel(hi, t);
    lo += 4;
  }
}

void PlaceOrientedRows(const uint8_t* src, size_t srcStride, int srcWidth, int srcHeight, int y0, int rows,
                       int orientation, Image& dst, Simd simd) {
  const int w = srcWidth;
  const int h = srcHeight;
  if (KeepsRows(orientation)) {
    for (int k = 0; k < rows; ++k) {
      uint8_t* d = dst.row(FlippedRow(orientation, y0 + k, h));
      std::memcpy(d, src + srcStride * static_cast<size_t>(k), static_cast<size_t>(w) * 4);
      if (MirrorsRows(orientation)) MirrorRow(d, w, simd);
    }
  } else if (SwapsAxes(orientation)) {
    Transpose(Transposition(orientation, w, h), src, srcStride, y0, rows, dst, simd);
  } else {
    for (int k = 0; k < rows; ++k)
      std::memcpy(dst.row(y0 + k), src + srcStride * static_cast<size_t>(k), static_cast<size_t>(w) * 4);
  }
}

std::shared_ptr<Image> Orient(std::shared_ptr<Image> image, int orientation, Simd simd) {
  if (orientation < 2 || orientation > 8) return image;
  const int w = image->width;
  const int h = image->height;
  auto out = SwapsAxes(orientation) ? NewImage(h, w, image->opaque) : NewImage(w, h, image->opaque);
  for (int y0 = 0; y0 < h; y0 += kStripRows)
    PlaceOrientedRows(image->row(y0), image->stride(), w, h, y0, std::min(kStripRows, h - y0), orientation, *out, simd);
  return out;
}

}  // namespace imagecore
