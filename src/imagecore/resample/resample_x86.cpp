// The x86-64 kernels of the opaque resampling path: AVX2, AVX-512 and AVX-512 with VBMI/VNNI,
// each compiled for its own level and giving the portable kernels' bytes exactly.
#include <immintrin.h>

#include <cstring>

#include "imagecore/resample/resample_kernels.h"

namespace imagecore::resampling {
namespace {

// ---- Vertical: pairs of taps through one multiply-add of 16-bit lanes -------------------

// Very wide kernels (extreme reductions) do not fit the weight table and stay portable.
constexpr int kMaxPairedTaps = 512;

// A 16-bit weight pair per 32-bit lane; taps is even (padded).
void PairWeights(const int16_t* w, int taps, int32_t* pairs) {
  for (int j = 0; j < taps; j += 2)
    pairs[j / 2] = static_cast<int32_t>(static_cast<uint16_t>(w[j]) |
                                        static_cast<uint32_t>(static_cast<uint16_t>(w[j + 1])) << 16);
}

inline void Prefetch(const RowsAhead& ahead, size_t x) {
  for (int k = 0; k < ahead.count; ++k) _mm_prefetch(reinterpret_cast<const char*>(ahead.rows[k] + x), _MM_HINT_T0);
}

// Sixteen output bytes from pairs of rows: interleaved 16-bit lanes through one multiply-add.
__attribute__((target("avx2"))) inline __m128i VerticalBlockAvx2(const uint8_t* const* rows, const int32_t* pairs,
                                                                 int taps, size_t x) {
  __m256i lo = _mm256_set1_epi32(1 << (kWeightBits - 1)), hi = lo;
  for (int j = 0; j < taps; j += 2) {
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + x)));
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j + 1] + x)));
    const __m256i ww = _mm256_set1_epi32(pairs[j / 2]);
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), ww));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), ww));
  }
  // The unpacks and packs work within 128-bit lanes, so packing restores the byte order.
  const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(lo, kWeightBits), _mm256_srai_epi32(hi, kWeightBits));
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08));
}

// Bytes [x, bytes) of a row: sixteen at a time, then the portable tail.
__attribute__((target("avx2"))) void VerticalFromAvx2(const uint8_t* const* rows, const int16_t* w,
                                                      const int32_t* pairs, int taps, const RowsAhead& ahead,
                                                      uint8_t* out, int bytes, int x) {
  for (; x + 16 <= bytes; x += 16) {
    if (x % 64 == 0) Prefetch(ahead, static_cast<size_t>(x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), VerticalBlockAvx2(rows, pairs, taps, static_cast<size_t>(x)));
  }
  VerticalFixed(rows, w, taps, out, bytes, x);
}

// 32 × Blocks output bytes from pairs of rows, where the processor has 512-bit integer lanes.
// Two blocks share each weight and keep more multiply-adds in flight than one.
template <int Blocks>
__attribute__((target("avx512f,avx512bw"))) inline void VerticalBlocksAvx512(const uint8_t* const* rows,
                                                                             const int32_t* pairs, int taps,
                                                                             uint8_t* out, size_t x) {
  __m512i lo[Blocks], hi[Blocks];
  for (int b = 0; b < Blocks; ++b) lo[b] = hi[b] = _mm512_set1_epi32(1 << (kWeightBits - 1));
  for (int j = 0; j < taps; j += 2) {
    const __m512i ww = _mm512_set1_epi32(pairs[j / 2]);
    for (int b = 0; b < Blocks; ++b) {
      const size_t at = x + 32 * b;
      const __m512i p = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + at)));
      const __m512i q = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j + 1] + at)));
      lo[b] = _mm512_add_epi32(lo[b], _mm512_madd_epi16(_mm512_unpacklo_epi16(p, q), ww));
      hi[b] = _mm512_add_epi32(hi[b], _mm512_madd_epi16(_mm512_unpackhi_epi16(p, q), ww));
    }
  }
  for (int b = 0; b < Blocks; ++b) {
    // In-lane packing restores the byte order; negatives clamp to 0 before the unsigned narrowing.
    const __m512i words = _mm512_max_epi16(
        _mm512_packs_epi32(_mm512_srai_epi32(lo[b], kWeightBits), _mm512_srai_epi32(hi[b], kWeightBits)),
        _mm512_setzero_si512());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 32 * b), _mm512_cvtusepi16_epi8(words));
  }
}

// ---- Horizontal: four or eight taps of one pixel per multiply-add ------------------------

// Four taps: [r0 r1 g0 g1 b0 b1 a0 a1 | r2 r3 ...] times [w0 w1 … | w2 w3 …], added to `acc`.
__attribute__((target("avx2"))) inline __m256i FourTapsAvx2(const uint8_t* p, const int16_t* w, __m256i acc) {
  const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m128i px = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), pairs);
  const __m256i ww =
      _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w))),
                                  _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
  return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_cvtepu8_epi16(px), ww));
}

// Sums the two halves of `acc` into one rounded RGBA pixel.
__attribute__((target("avx2"))) inline void StorePixelAvx2(__m256i acc, uint8_t* out) {
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kWeightBits - 1))), kWeightBits);
  const int32_t pixel = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(sum, sum), sum));
  std::memcpy(out, &pixel, 4);
}

// ---- Horizontal, AVX-512 with byte permutes and fused multiply-adds ----------------------

#define VNNI_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

// Byte permutes zero-extend into the 16-bit lanes a multiply-add of pairs wants by masking
// the odd (high) bytes to zero.
constexpr __mmask64 kLowBytes = 0x5555555555555555ULL;

// Eight pixels' bytes to the 16-bit lanes of four tap pairs: lane k holds, channel by channel,
// pixel 2k then pixel 2k+1.
VNNI_TARGET __m512i PixelPairIndex() {
  alignas(64) uint8_t idx[64] = {};
  for (int e = 0; e < 32; ++e) {
    const int lane = e / 8, slot = e % 8;
    idx[2 * e] = static_cast<uint8_t>(4 * (2 * lane + slot % 2) + slot / 2);
  }
  return _mm512_load_si512(idx);
}

// One pixel's sums, spread over four lanes. Steps 0 stands for any count, looped.
template <int Steps>
VNNI_TARGET inline __m512i PixelSums(const uint8_t* in, const SpreadKernel& k, int x, __m512i index) {
  const int steps = Steps > 0 ? Steps : k.steps;
  const uint8_t* p = in + static_cast<size_t>(k.start[x]) * 4;
  const int16_t* w = &k.weights[static_cast<size_t>(x) * steps * SpreadKernel::kStep * 4];
  __m512i acc = _mm512_setzero_si512();
  for (int s = 0; s < steps; ++s, p += 32, w += 32) {
    const __m512i px = _mm512_maskz_permutexvar_epi8(
        kLowBytes, index, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
    acc = _mm512_dpwssd_epi32(acc, px, _mm512_loadu_si512(w));
  }
  return acc;
}

// Four pixels' sums, each spread over four lanes, added lane-wise into one pixel per lane.
VNNI_TARGET inline __m512i AddLanes(__m512i a, __m512i b, __m512i c, __m512i d) {
  const __m512i ab = _mm512_add_epi32(_mm512_shuffle_i32x4(a, b, _MM_SHUFFLE(1, 0, 1, 0)),
                                      _mm512_shuffle_i32x4(a, b, _MM_SHUFFLE(3, 2, 3, 2)));
  const __m512i cd = _mm512_add_epi32(_mm512_shuffle_i32x4(c, d, _MM_SHUFFLE(1, 0, 1, 0)),
                                      _mm512_shuffle_i32x4(c, d, _MM_SHUFFLE(3, 2, 3, 2)));
  return _mm512_add_epi32(_mm512_shuffle_i32x4(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm512_shuffle_i32x4(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Four pixels' lane sums to sixteen output bytes: rounded, shifted and clamped to 0..255.
VNNI_TARGET inline __m128i PackPixels(__m512i sums) {
  const __m512i v = _mm512_srai_epi32(_mm512_add_epi32(sums, _mm512_set1_epi32(1 << (kWeightBits - 1))), kWeightBits);
  return _mm512_cvtusepi32_epi8(_mm512_max_epi32(v, _mm512_setzero_si512()));
}

template <int Steps>
VNNI_TARGET void HorizontalStepsVnni(const uint8_t* in, const SpreadKernel& k, uint8_t* out, int width) {
  static const __m512i index = PixelPairIndex();
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m512i sums = AddLanes(PixelSums<Steps>(in, k, x, index), PixelSums<Steps>(in, k, x + 1, index),
                                  PixelSums<Steps>(in, k, x + 2, index), PixelSums<Steps>(in, k, x + 3, index));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(x)), PackPixels(sums));
  }
  if (x == width) return;
  const int n = width - x;  // one to three pixels
  const __m512i zero = _mm512_setzero_si512();
  const __m512i sums = AddLanes(PixelSums<Steps>(in, k, x, index), n > 1 ? PixelSums<Steps>(in, k, x + 1, index) : zero,
                                n > 2 ? PixelSums<Steps>(in, k, x + 2, index) : zero, zero);
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), PackPixels(sums));
  std::memcpy(out + 4 * static_cast<size_t>(x), last, 4 * static_cast<size_t>(n));
}

}  // namespace

__attribute__((target("avx2"))) void VerticalAvx2(const uint8_t* const* rows, const int16_t* w, const Taps& taps,
                                                  const RowsAhead& ahead, uint8_t* out, int bytes) {
  if (taps.padded > kMaxPairedTaps) return VerticalFixed(rows, w, taps.padded, out, bytes);
  int32_t pairs[kMaxPairedTaps / 2];
  PairWeights(w, taps.padded, pairs);
  VerticalFromAvx2(rows, w, pairs, taps.padded, ahead, out, bytes, 0);
}

__attribute__((target("avx2"))) void HorizontalAvx2(const uint8_t* in, const HorizontalWeights& weights, uint8_t* out,
                                                    int width) {
  const Kernel& k = weights.kernel;
  for (int x = 0; x < width; ++x) {
    const Taps& t = k.taps[x];
    const int16_t* w = &k.fixed[t.offset];
    const uint8_t* p = in + static_cast<size_t>(t.start) * 4;
    __m256i acc = _mm256_setzero_si256();
    for (int j = 0; j < t.padded; j += 4) acc = FourTapsAvx2(p + 4 * j, w + j, acc);
    StorePixelAvx2(acc, out + 4 * x);
  }
}

// 64 bytes a step, then one block of 32; the rest as AVX2 does it.
__attribute__((target("avx512f,avx512bw"))) void VerticalAvx512(const uint8_t* const* rows, const int16_t* w,
                                                                const Taps& taps, const RowsAhead& ahead, uint8_t* out,
                                                                int bytes) {
  if (taps.padded > kMaxPairedTaps) return VerticalFixed(rows, w, taps.padded, out, bytes);
  int32_t pairs[kMaxPairedTaps / 2];
  PairWeights(w, taps.padded, pairs);
  int x = 0;
  for (; x + 64 <= bytes; x += 64) {
    Prefetch(ahead, static_cast<size_t>(x));
    VerticalBlocksAvx512<2>(rows, pairs, taps.padded, out, static_cast<size_t>(x));
  }
  for (; x + 32 <= bytes; x += 32) VerticalBlocksAvx512<1>(rows, pairs, taps.padded, out, static_cast<size_t>(x));
  VerticalFromAvx2(rows, w, pairs, taps.padded, ahead, out, bytes, x);
}

// Eight taps per step in 512-bit lanes, the same sums as the AVX2 loop; a last group of four
// taps takes the 256-bit step.
__attribute__((target("avx512f,avx512bw"))) void HorizontalAvx512(const uint8_t* in, const HorizontalWeights& weights,
                                                                  uint8_t* out, int width) {
  const Kernel& k = weights.kernel;
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                         0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  for (int x = 0; x < width; ++x) {
    const Taps& t = k.taps[x];
    const int16_t* w = &k.fixed[t.offset];
    const uint8_t* p = in + static_cast<size_t>(t.start) * 4;
    __m512i wide = _mm512_setzero_si512();
    int j = 0;
    for (; j + 8 <= t.padded; j += 8) {
      const __m256i px = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * j)), pairs);
      const __m512i ww = _mm512_permutexvar_epi32(
          spread, _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j))));
      wide = _mm512_add_epi32(wide, _mm512_madd_epi16(_mm512_cvtepu8_epi16(px), ww));
    }
    __m256i acc = _mm256_add_epi32(_mm512_castsi512_si256(wide), _mm512_extracti64x4_epi64(wide, 1));
    if (j < t.padded) acc = FourTapsAvx2(p + 4 * j, w + j, acc);
    StorePixelAvx2(acc, out + 4 * x);
  }
}

// Reductions up to about 10 × take one to four steps; those unroll.
VNNI_TARGET void HorizontalAvx512Vnni(const uint8_t* in, const HorizontalWeights& weights, uint8_t* out, int width) {
  const SpreadKernel& k = weights.spread;
  switch (k.steps) {
    case 1:
      return HorizontalStepsVnni<1>(in, k, out, width);
    case 2:
      return HorizontalStepsVnni<2>(in, k, out, width);
    case 3:
      return HorizontalStepsVnni<3>(in, k, out, width);
    case 4:
      return HorizontalStepsVnni<4>(in, k, out, width);
    default:
      return HorizontalStepsVnni<0>(in, k, out, width);
  }
}

}  // namespace imagecore::resampling
