// EXIF orientation as a row-strip placement, shared by the JPEG decoder (while decoding) and the
// WebP path (after decoding).
#include "imagecore/orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imagecore {
namespace {

constexpr int kStripRows = 16;

inline void CopyPixel(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 4); }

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

void TransposeScalar(const Transposition& t, const uint8_t* src, size_t stride, int y0, int k0, int k1, int x0, int x1,
                     Image& dst) {
  for (int k = k0; k < k1; ++k) {
    const uint8_t* in = src + stride * static_cast<size_t>(k);
    for (int x = x0; x < x1; ++x) CopyPixel(t.Target(dst, x, y0 + k), in + static_cast<size_t>(x) * 4);
  }
}

#if defined(__SSE2__)
inline void Transpose4x4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i ab01 = _mm_unpacklo_epi32(a, b);
  const __m128i cd01 = _mm_unpacklo_epi32(c, d);
  const __m128i ab23 = _mm_unpackhi_epi32(a, b);
  const __m128i cd23 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab01, cd01);
  b = _mm_unpackhi_epi64(ab01, cd01);
  c = _mm_unpacklo_epi64(ab23, cd23);
  d = _mm_unpackhi_epi64(ab23, cd23);
}
#endif

// Blocks of 4 x 4 pixels transposed in registers: four 16-byte loads and stores instead of
// sixteen single-pixel copies. Sweeping each group of four source rows from left to right
// (destination rows in order) measured faster than finishing one destination row at a time.
void Transpose(const Transposition& t, const uint8_t* src, size_t stride, int y0, int rows, Image& dst) {
  const int blockRows = rows & ~3;
  const int blockColumns = t.w & ~3;
#if defined(__SSE2__)
  for (int k = 0; k < blockRows; k += 4) {
    const uint8_t* r0 = src + stride * static_cast<size_t>(k);
    // The group's leftmost destination column holds source row y0+k, or y0+k+3 when descending.
    const int y = t.ascending ? y0 + k : y0 + k + 3;
    for (int x = 0; x < blockColumns; x += 4) {
      const uint8_t* in = r0 + static_cast<size_t>(x) * 4;
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + stride));
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + stride * 2));
      __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + stride * 3));
      if (!t.ascending) std::swap(a, d), std::swap(b, c);
      Transpose4x4(a, b, c, d);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t.Target(dst, x, y)), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t.Target(dst, x + 1, y)), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t.Target(dst, x + 2, y)), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t.Target(dst, x + 3, y)), d);
    }
  }
  TransposeScalar(t, src, stride, y0, 0, blockRows, blockColumns, t.w, dst);
#else
  TransposeScalar(t, src, stride, y0, 0, blockRows, 0, t.w, dst);
#endif
  TransposeScalar(t, src, stride, y0, blockRows, rows, 0, t.w, dst);
}

}  // namespace

bool SwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

void MirrorRow(uint8_t* row, int width) {
  uint8_t* lo = row;
  uint8_t* hi = row + static_cast<size_t>(width) * 4;
#if defined(__SSE2__)
  // Four pixels from each end, each group reversed in a register, while the groups don't overlap.
  while (hi - lo >= 32) {
    hi -= 16;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm_shuffle_epi32(b, 0x1B));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm_shuffle_epi32(a, 0x1B));
    lo += 16;
  }
#endif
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
                       int orientation, Image& dst) {
  const int w = srcWidth;
  const int h = srcHeight;
  if (KeepsRows(orientation)) {
    for (int k = 0; k < rows; ++k) {
      uint8_t* d = dst.row(FlippedRow(orientation, y0 + k, h));
      std::memcpy(d, src + srcStride * static_cast<size_t>(k), static_cast<size_t>(w) * 4);
      if (MirrorsRows(orientation)) MirrorRow(d, w);
    }
  } else if (SwapsAxes(orientation)) {
    Transpose(Transposition(orientation, w, h), src, srcStride, y0, rows, dst);
  } else {
    for (int k = 0; k < rows; ++k)
      std::memcpy(dst.row(y0 + k), src + srcStride * static_cast<size_t>(k), static_cast<size_t>(w) * 4);
  }
}

std::shared_ptr<Image> Orient(std::shared_ptr<Image> image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const int w = image->width;
  const int h = image->height;
  auto out = SwapsAxes(orientation) ? NewImage(h, w, image->opaque) : NewImage(w, h, image->opaque);
  for (int y0 = 0; y0 < h; y0 += kStripRows)
    PlaceOrientedRows(image->row(y0), image->stride(), w, h, y0, std::min(kStripRows, h - y0), orientation, *out);
  return out;
}

}  // namespace imagecore
