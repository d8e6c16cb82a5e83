// The SSE2 kernels of orientation: 4 x 4 pixel blocks transposed in registers, rows mirrored
// four pixels at a time.
#include <emmintrin.h>

#include <utility>

#include "imagecore/orient/orientation_kernels.h"

namespace imagecore::orienting {
namespace {

// Turns four rows of four pixels into four columns, in place: afterwards `a` holds pixel 0 of each
// input, `b` pixel 1, and so on.
inline void Transpose4x4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  // Interleaving gives a0 b0 a1 b1 here and c0 d0 c1 d1 next; joining their low halves below
  // yields a0 b0 c0 d0, their high halves a1 b1 c1 d1.
  const __m128i ab01 = _mm_unpacklo_epi32(a, b);
  const __m128i cd01 = _mm_unpacklo_epi32(c, d);
  const __m128i ab23 = _mm_unpackhi_epi32(a, b);
  const __m128i cd23 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab01, cd01);
  b = _mm_unpackhi_epi64(ab01, cd01);
  c = _mm_unpacklo_epi64(ab23, cd23);
  d = _mm_unpackhi_epi64(ab23, cd23);
}

}  // namespace

void TransposeBlocksSse2(const Transposition& t, const uint8_t* src, size_t stride, int y0, int blockRows,
                         int blockColumns, Image& dst) {
  for (int k = 0; k < blockRows; k += 4) {
    const uint8_t* r0 = src + stride * static_cast<size_t>(k);
    // The group's leftmost destination column holds source row y0+k, or y0+k+3 when descending.
    const int y = t.ascending ? y0 + k : y0 + k + 3;
    for (int x = 0; x < blockColumns; x += 4) {
      const uint8_t* in = r0 + static_cast<size_t>(x) * 4;
      // Unaligned loads, as neither `src` nor `stride` is required to be a multiple of 16.
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + stride));
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + stride * 2));
      __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + stride * 3));
      // When columns descend, the last source row belongs leftmost, so the rows are reversed
      // before transposing. With h = 16 and rows 0 to 3, y = 3 gives column 12, and row 0 lands in
      // column 15.
      if (!t.ascending) std::swap(a, d), std::swap(b, c);
      Transpose4x4(a, b, c, d);
      // Each register now holds one source column, which is four adjacent pixels of one
      // destination row; Target picks the row, counting upwards or downwards.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t.Target(dst, x, y)), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t.Target(dst, x + 1, y)), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t.Target(dst, x + 2, y)), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t.Target(dst, x + 3, y)), d);
    }
  }
}

void MirrorEndsSse2(uint8_t*& lo, uint8_t*& hi) {
  // Below 32 bytes the two 16-byte groups would overlap. A row of 10 pixels takes one pass and
  // leaves 2 for MirrorRow's loop.
  while (hi - lo >= 32) {
    hi -= 16;
    // Both ends are loaded before either is stored, or the first store would destroy pixels still
    // needed.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
    // 0x1B selects lanes 3, 2, 1, 0, reversing the four pixels while keeping each one's bytes in
    // order.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm_shuffle_epi32(b, 0x1B));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm_shuffle_epi32(a, 0x1B));
    lo += 16;
  }
}

}  // namespace imagecore::orienting
