// Lanczos-3 resampling, fused per output row: the vertical pass fills one row buffer, the
// horizontal pass reads it while it is still in cache. Weights are computed once per output
// column and row. Opaque images take a 14-bit fixed-point path, vectorised at the best level
// the processor has, every level giving the same bytes; images with transparency are filtered
// premultiplied in float so transparent pixels do not bleed their colour into the edges.
#include "imagecore/resample.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <vector>

#include "imagecore/parallel.h"

namespace imagecore {
namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
constexpr int kTapGroup = 4;  // fixed-point taps are padded to groups of four zero weights

double Lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct Taps {
  int start = 0;   // first source index
  int count = 0;   // source indices with a weight
  int padded = 0;  // count rounded up to kTapGroup; the extra weights are 0
  int offset = 0;  // into the weight arrays
};

// Per output index: the source span and its normalised weights, as float and fixed point.
struct Kernel {
  std::vector<Taps> taps;
  std::vector<float> real;
  std::vector<int16_t> fixed;
};

Kernel MakeKernel(int in, int out) {
  Kernel k;
  const double scale = static_cast<double>(out) / in;
  const double stretch = std::max(1.0, 1.0 / scale);  // widen the kernel when shrinking
  const double support = 3.0 * stretch;
  k.taps.resize(out);
  std::vector<double> w;
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) / scale;
    const int lo = std::max(0, static_cast<int>(centre - support + 0.5));
    const int hi = std::min(in, static_cast<int>(centre + support + 0.5));
    w.clear();
    double sum = 0;
    for (int s = lo; s < hi; ++s) {
      w.push_back(Lanczos3((s + 0.5 - centre) / stretch));
      sum += w.back();
    }
    const int count = static_cast<int>(w.size());
    const int padded = (count + kTapGroup - 1) / kTapGroup * kTapGroup;
    k.taps[i] = {lo, count, padded, static_cast<int>(k.real.size())};
    int fixedSum = 0;
    size_t largest = k.fixed.size();
    for (double v : w) {
      k.real.push_back(static_cast<float>(v / sum));
      k.fixed.push_back(static_cast<int16_t>(std::lround(v / sum * kWeightOne)));
      fixedSum += k.fixed.back();
      if (std::abs(k.fixed.back()) > std::abs(k.fixed[largest])) largest = k.fixed.size() - 1;
    }
    k.fixed[largest] = static_cast<int16_t>(k.fixed[largest] + kWeightOne - fixedSum);  // flat stays flat
    k.real.resize(k.real.size() + padded - count, 0.0f);
    k.fixed.resize(k.fixed.size() + padded - count, 0);
  }
  return k;
}

// Kernels of the last few pairs of sizes. Photos from one camera, and the previews and export
// of one photo, resample between the same sizes, and a kernel costs two sines a tap.
class KernelCache {
 public:
  std::shared_ptr<const Kernel> Get(int in, int out) {
    {
      std::scoped_lock lock(mu_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->in != in || it->out != out) continue;
        std::rotate(it, it + 1, kept_.end());  // most recently used last
        return kept_.back().kernel;
      }
    }
    auto kernel = std::make_shared<const Kernel>(MakeKernel(in, out));
    std::scoped_lock lock(mu_);
    kept_.push_back({in, out, kernel});
    if (kept_.size() > kMaxKept) kept_.erase(kept_.begin());
    return kernel;
  }

 private:
  static constexpr size_t kMaxKept = 16;  // a few hundred kilobytes each
  struct Entry {
    int in, out;
    std::shared_ptr<const Kernel> kernel;
  };
  std::mutex mu_;
  std::vector<Entry> kept_;
};

std::shared_ptr<const Kernel> KernelFor(int in, int out) {
  static auto* cache = new KernelCache;  // never destroyed: a resample may outlive static teardown
  return cache->Get(in, out);
}

uint8_t ClampFixed(int32_t v) { return static_cast<uint8_t>(std::clamp(v >> kWeightBits, 0, 255)); }

// ---- Opaque path, portable -------------------------------------------------------------

// Output bytes [from, bytes) of one row.
void VerticalFixed(const uint8_t* const* rows, const int16_t* w, int taps, uint8_t* out, int bytes, int from = 0) {
  for (int x = from; x < bytes; ++x) {
    int32_t acc = 1 << (kWeightBits - 1);
    for (int j = 0; j < taps; ++j) acc += w[j] * rows[j][x];
    out[x] = ClampFixed(acc);
  }
}

void HorizontalFixed(const uint8_t* in, const Kernel& k, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const Taps& t = k.taps[x];
    const int16_t* w = &k.fixed[t.offset];
    const uint8_t* p = in + static_cast<size_t>(t.start) * 4;
    int32_t acc[4] = {1 << (kWeightBits - 1), 1 << (kWeightBits - 1), 1 << (kWeightBits - 1), 1 << (kWeightBits - 1)};
    for (int j = 0; j < t.count; ++j, p += 4)
      for (int c = 0; c < 4; ++c) acc[c] += w[j] * p[c];
    for (int c = 0; c < 4; ++c) out[4 * x + c] = ClampFixed(acc[c]);
  }
}

// ---- Opaque path, AVX2: pairs of taps through one multiply-add of 16-bit lanes -----------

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

// 32 × Blocks output bytes from pairs of rows, where the processor has 512-bit integer lanes.
// Two blocks share each weight and keep more multiply-adds in flight than one.
// Source rows that the next output row adds to the window. Each is read by that row for the
// first time, straight from memory at a stride the hardware prefetcher does not follow; fetching
// them a row ahead, where this row reads the same columns, keeps the vertical pass in cache.
struct RowsAhead {
  static constexpr int kMax = 8;
  const uint8_t* rows[kMax] = {};
  int count = 0;
};

inline void Prefetch(const RowsAhead& ahead, size_t x) {
  for (int k = 0; k < ahead.count; ++k) _mm_prefetch(reinterpret_cast<const char*>(ahead.rows[k] + x), _MM_HINT_T0);
}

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

__attribute__((target("avx512f,avx512bw"))) void VerticalRowsAvx512(const uint8_t* const* rows, const int32_t* pairs,
                                                                    int taps, const RowsAhead& ahead, uint8_t* out,
                                                                    int bytes, int* done) {
  int x = 0;
  for (; x + 64 <= bytes; x += 64) {
    Prefetch(ahead, static_cast<size_t>(x));
    VerticalBlocksAvx512<2>(rows, pairs, taps, out, static_cast<size_t>(x));
  }
  for (; x + 32 <= bytes; x += 32) VerticalBlocksAvx512<1>(rows, pairs, taps, out, static_cast<size_t>(x));
  *done = x;
}

__attribute__((target("avx2"))) void VerticalFixedAvx2(const uint8_t* const* rows, const int16_t* w, int taps,
                                                       const RowsAhead& ahead, Simd simd, uint8_t* out, int bytes) {
  // Very wide kernels (extreme reductions) do not fit the weight table and stay portable.
  if (taps > 512) return VerticalFixed(rows, w, taps, out, bytes);
  int32_t pairs[256];  // taps is even (padded); a 16-bit weight pair per 32-bit lane
  for (int j = 0; j < taps; j += 2)
    pairs[j / 2] = static_cast<int32_t>(static_cast<uint16_t>(w[j]) |
                                        static_cast<uint32_t>(static_cast<uint16_t>(w[j + 1])) << 16);
  int x = 0;
  if (simd >= Simd::Avx512) {
    VerticalRowsAvx512(rows, pairs, taps, ahead, out, bytes, &x);
  }
  for (; x + 16 <= bytes; x += 16) {
    if (x % 64 == 0) Prefetch(ahead, static_cast<size_t>(x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), VerticalBlockAvx2(rows, pairs, taps, static_cast<size_t>(x)));
  }
  VerticalFixed(rows, w, taps, out, bytes, x);
}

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

__attribute__((target("avx2"))) void HorizontalFixedAvx2(const uint8_t* in, const Kernel& k, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const Taps& t = k.taps[x];
    const int16_t* w = &k.fixed[t.offset];
    const uint8_t* p = in + static_cast<size_t>(t.start) * 4;
    __m256i acc = _mm256_setzero_si256();
    for (int j = 0; j < t.padded; j += 4) acc = FourTapsAvx2(p + 4 * j, w + j, acc);
    StorePixelAvx2(acc, out + 4 * x);
  }
}

// Eight taps per step in 512-bit lanes, the same sums as the AVX2 loop; a last group of four
// taps takes the 256-bit step.
__attribute__((target("avx512f,avx512bw"))) void HorizontalFixedAvx512(const uint8_t* in, const Kernel& k, uint8_t* out,
                                                                       int width) {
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

// ---- Opaque path, horizontal, AVX-512 with byte permutes and fused multiply-adds ----------

#define VNNI_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

// Byte permutes zero-extend into the 16-bit lanes a multiply-add of pairs wants by masking
// the odd (high) bytes to zero.
constexpr __mmask64 kLowBytes = 0x5555555555555555ULL;

// Horizontal weights laid out for eight taps a step: lane k of a step holds the pair of taps
// 2k, 2k+1 once per channel. Every pixel takes the same number of steps, its last taps padded
// under zero weights, so that the loops over steps unroll.
struct SpreadKernel {
  static constexpr int kStep = 8;
  int steps = 0;
  std::vector<int32_t> start;  // first source pixel
  std::vector<int16_t> weights;
};

SpreadKernel Spread(const Kernel& k) {
  SpreadKernel s;
  for (const Taps& t : k.taps) s.steps = std::max(s.steps, (t.count + SpreadKernel::kStep - 1) / SpreadKernel::kStep);
  s.start.reserve(k.taps.size());
  s.weights.reserve(k.taps.size() * s.steps * SpreadKernel::kStep * 4);
  for (const Taps& t : k.taps) {
    s.start.push_back(t.start);
    for (int j = 0; j < s.steps * SpreadKernel::kStep; j += 2) {
      const int16_t a = j < t.count ? k.fixed[t.offset + j] : 0;
      const int16_t b = j + 1 < t.count ? k.fixed[t.offset + j + 1] : 0;
      for (int c = 0; c < 4; ++c) s.weights.insert(s.weights.end(), {a, b});
    }
  }
  return s;
}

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

// Reductions up to about 10 × take one to four steps; those unroll.
VNNI_TARGET void HorizontalFixedVnni(const uint8_t* in, const SpreadKernel& k, uint8_t* out, int width) {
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

// ---- Transparency: premultiplied float -------------------------------------------------

void VerticalPremultiplied(const uint8_t* const* rows, const float* w, int taps, float* out, int width) {
  for (int x = 0; x < width; ++x) {
    float acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < taps; ++j) {
      const uint8_t* p = rows[j] + 4 * x;
      const float wa = w[j] * p[3];
      acc[0] += wa * p[0];
      acc[1] += wa * p[1];
      acc[2] += wa * p[2];
      acc[3] += wa * 255.0f;
    }
    std::memcpy(out + 4 * x, acc, sizeof acc);  // colour × alpha × 255 and alpha × 255 × 255
  }
}

void HorizontalUnpremultiply(const float* in, const Kernel* k, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    float acc[4] = {0, 0, 0, 0};
    if (k) {
      const Taps& t = k->taps[x];
      const float* w = &k->real[t.offset];
      const float* p = in + static_cast<size_t>(t.start) * 4;
      for (int j = 0; j < t.count; ++j, p += 4)
        for (int c = 0; c < 4; ++c) acc[c] += w[j] * p[c];
    } else {
      std::memcpy(acc, in + 4 * x, sizeof acc);
    }
    const float a = std::clamp(acc[3], 0.0f, 65025.0f);
    if (a < 127.5f) {  // rounds to alpha 0
      std::memset(out + 4 * x, 0, 4);
      continue;
    }
    for (int c = 0; c < 3; ++c) out[4 * x + c] = static_cast<uint8_t>(std::clamp(acc[c], 0.0f, a) * 255.0f / a + 0.5f);
    out[4 * x + 3] = static_cast<uint8_t>(a / 255.0f + 0.5f);
  }
}

// The part of the source being resampled; rows are read in place, so a crop needs no copy.
struct Window {
  const Image& image;
  Region region;
  std::stop_token stop;  // a 40 MP source takes a second on a busy machine
  int width() const { return region.width; }
  int height() const { return region.height; }
  const uint8_t* row(int y) const { return image.row(region.y + y) + static_cast<size_t>(region.x) * 4; }
  // False once the work is to be given up: its decode failed, or a stop was requested.
  bool ready(int first, int end) const {
    return !stop.stop_requested() && RowsReady(image, region.y + first, region.y + end);
  }
  // Whether they are final now, without waiting.
  bool final(int first, int end) const { return RowsFinal(image, region.y + first, region.y + end); }
  // Output rows go in the order the decoder writes the source's rows.
  bool upwards() const { return image.gate && image.gate->fromBottom(); }
};

struct Pass {
  Window source;
  Image& out;
  const Kernel* horizontal;      // null: width unchanged
  const Kernel* vertical;        // null: height unchanged
  const SpreadKernel* spread;    // the horizontal kernel for Simd::Avx512Vnni
};

// The rows output row y + 1 adds to the window, from byte `from` on.
RowsAhead RowsAddedNext(const Pass& pass, int y, int from) {
  RowsAhead ahead;
  const auto& taps = pass.vertical->taps;
  if (static_cast<size_t>(y) + 1 >= taps.size()) return ahead;
  const Taps& now = taps[y];
  const Taps& next = taps[y + 1];
  for (int r = std::max(now.start + now.count, next.start); r < next.start + next.count && ahead.count < RowsAhead::kMax; ++r)
    ahead.rows[ahead.count++] = pass.source.row(r) + from;
  return ahead;
}

// Bytes [from, to) of output row y's vertical pass, into target + from.
void VerticalSpan(const Pass& pass, int y, int from, int to, Simd simd, uint8_t* target,
                  std::vector<const uint8_t*>& rows) {
  const Taps& t = pass.vertical->taps[y];
  rows.clear();  // padded taps repeat the last row under a zero weight
  for (int j = 0; j < t.padded; ++j) rows.push_back(pass.source.row(t.start + std::min(j, t.count - 1)) + from);
  const int16_t* w = &pass.vertical->fixed[t.offset];
  if (simd != Simd::Portable) {
    VerticalFixedAvx2(rows.data(), w, t.padded, RowsAddedNext(pass, y, from), simd, target + from, to - from);
  } else {
    VerticalFixed(rows.data(), w, t.count, target + from, to - from);
  }
}

void Horizontal(const Pass& pass, const uint8_t* in, int y, Simd simd) {
  switch (simd) {
    case Simd::Avx512Vnni:
      return HorizontalFixedVnni(in, *pass.spread, pass.out.row(y), pass.out.width);
    case Simd::Avx512:
      return HorizontalFixedAvx512(in, *pass.horizontal, pass.out.row(y), pass.out.width);
    case Simd::Avx2:
      return HorizontalFixedAvx2(in, *pass.horizontal, pass.out.row(y), pass.out.width);
    case Simd::Portable:
      return HorizontalFixed(in, *pass.horizontal, pass.out.row(y), pass.out.width);
  }
}

// Output rows go in bands, and each band's vertical pass in strips of columns: the source rows
// a strip needs stay in cache from one output row to the next instead of being read again from
// memory when a whole wide row no longer fits.
constexpr int kBandRows = 8;
constexpr int kStripBytes = 4096;

// Output rows [y0, y1) of an opaque pass, band by band.
class OpaqueBands {
 public:
  OpaqueBands(const Pass& pass, int y0, int y1, Simd simd)
      : pass_(pass),
        y0_(y0),
        y1_(y1),
        simd_(simd),
        // Source rows plus zeroed pixels, so padded taps read harmless memory.
        stride_((static_cast<size_t>(pass.source.width()) +
                 std::max(kTapGroup, pass.spread->steps * SpreadKernel::kStep)) * 4),
        band_(stride_ * kBandRows, 0) {}

  int count() const { return (y1_ - y0_ + kBandRows - 1) / kBandRows; }
  // The band to make k-th: in the order the decoder writes the source's rows.
  int inOrder(int k) const { return pass_.source.upwards() ? count() - 1 - k : k; }

  // The source rows band i reads.
  std::pair<int, int> sourceRows(int i) const {
    const int b0 = y0_ + i * kBandRows, b1 = std::min(y1_, b0 + kBandRows);
    if (!pass_.vertical) return {b0, b1};
    const Taps& last = pass_.vertical->taps[b1 - 1];
    return {pass_.vertical->taps[b0].start, last.start + last.count};
  }

  void make(int i) {
    const Window& s = pass_.source;
    const int rowBytes = s.width() * 4;
    const int b0 = y0_ + i * kBandRows, b1 = std::min(y1_, b0 + kBandRows);
    const auto target = [&](int y) { return pass_.horizontal ? &band_[stride_ * (y - b0)] : pass_.out.row(y); };
    if (pass_.vertical) {
      for (int from = 0; from < rowBytes; from += kStripBytes)
        for (int y = b0; y < b1; ++y)
          VerticalSpan(pass_, y, from, std::min(rowBytes, from + kStripBytes), simd_, target(y), rows_);
    } else {
      for (int y = b0; y < b1; ++y) std::memcpy(target(y), s.row(y), static_cast<size_t>(rowBytes));
    }
    if (pass_.horizontal)
      for (int y = b0; y < b1; ++y) Horizontal(pass_, target(y), y, simd_);
  }

 private:
  const Pass& pass_;
  int y0_, y1_;
  Simd simd_;
  size_t stride_;
  std::vector<uint8_t> band_;
  std::vector<const uint8_t*> rows_;
};

void OpaqueRows(const Pass& pass, int y0, int y1, Simd simd) {
  OpaqueBands bands(pass, y0, y1, simd);
  for (int k = 0; k < bands.count(); ++k) {
    const int i = bands.inOrder(k);
    const auto [first, end] = bands.sourceRows(i);
    if (!pass.source.ready(first, end)) return;
    bands.make(i);
  }
}

void AlphaRows(const Pass& pass, int y0, int y1) {
  const Window& s = pass.source;
  std::vector<float> buffer(static_cast<size_t>(s.width()) * 4);
  std::vector<const uint8_t*> rows;
  const float one = 1.0f;
  for (int i = y0; i < y1; ++i) {
    const int y = s.upwards() ? y0 + y1 - 1 - i : i;
    const Taps t = pass.vertical ? pass.vertical->taps[y] : Taps{y, 1, 1, 0};
    if (!s.ready(t.start, t.start + t.count)) return;
    const float* w = pass.vertical ? &pass.vertical->real[t.offset] : &one;
    rows.clear();
    for (int j = 0; j < t.count; ++j) rows.push_back(s.row(t.start + j));
    VerticalPremultiplied(rows.data(), w, t.count, buffer.data(), s.width());
    HorizontalUnpremultiply(buffer.data(), pass.horizontal, pass.out.row(y), pass.out.width);
  }
}

}  // namespace

Simd BestSimd() {
  static const Simd best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vnni"))
      return Simd::Avx512Vnni;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return Simd::Avx512;
    if (__builtin_cpu_supports("avx2")) return Simd::Avx2;
    return Simd::Portable;
  }();
  return best;
}

ImagePtr Resample(const Image& source, int width, int height) {
  return ResampleWith(source, {0, 0, source.width, source.height}, width, height, BestSimd());
}

ImagePtr Resample(const Image& source, const Region& region, int width, int height, std::stop_token stop) {
  return ResampleWith(source, region, width, height, BestSimd(), std::move(stop));
}

ImagePtr ResampleWith(const Image& source, const Region& region, int width, int height, Simd simd,
                      std::stop_token stop) {
  const bool resizeH = width != region.width, resizeV = height != region.height;
  const auto kh = resizeH ? KernelFor(region.width, width) : nullptr;
  const auto kv = resizeV ? KernelFor(region.height, height) : nullptr;
  const SpreadKernel spread = kh && simd == Simd::Avx512Vnni ? Spread(*kh) : SpreadKernel{};
  auto out = NewImage(width, height, source.opaque);
  const Pass pass{{source, region, std::move(stop)}, *out, kh.get(), kv.get(), &spread};
  ParallelRows(height, [&](int y0, int y1) {
    if (source.opaque) {
      OpaqueRows(pass, y0, y1, simd);
    } else {
      AlphaRows(pass, y0, y1);
    }
  });
  if (!pass.source.ready(0, region.height)) return nullptr;  // its decode failed part-way, or a stop came
  return out;
}

namespace {

// One target of ResampleFollowing, made band by band as its rows become final.
struct FollowingJob {
  FollowingJob(const Image& source, const ResampleTarget& t, Simd simd, std::stop_token stop)
      : horizontal(t.width != t.region.width ? KernelFor(t.region.width, t.width) : nullptr),
        vertical(t.height != t.region.height ? KernelFor(t.region.height, t.height) : nullptr),
        spread(horizontal && simd == Simd::Avx512Vnni ? Spread(*horizontal) : SpreadKernel{}),
        out(NewImage(t.width, t.height, true)),
        pass{{source, t.region, std::move(stop)}, *out, horizontal.get(), vertical.get(), &spread},
        bands(pass, 0, t.height, simd) {}

  // The rows of the next band: [first, end), and how far into the decode they lie.
  std::pair<int, int> nextRows() const { return bands.sourceRows(bands.inOrder(made)); }
  int64_t decodedBy() const {
    const auto [first, end] = nextRows();
    return pass.source.upwards() ? -int64_t{first} - pass.source.region.y : int64_t{end} + pass.source.region.y;
  }
  bool finished() const { return made == bands.count(); }

  std::shared_ptr<const Kernel> horizontal, vertical;
  SpreadKernel spread;
  std::shared_ptr<Image> out;
  Pass pass;
  OpaqueBands bands;
  int made = 0;
};

}  // namespace

void ResampleFollowing(const Image& source, std::span<const ResampleTarget> targets,
                       const std::function<void(size_t, ImagePtr)>& done, const std::stop_token& stop) {
  std::vector<std::unique_ptr<FollowingJob>> jobs;
  for (const ResampleTarget& t : targets) jobs.push_back(std::make_unique<FollowingJob>(source, t, BestSimd(), stop));
  size_t left = jobs.size();
  while (left > 0) {
    bool madeSome = false;
    for (size_t j = 0; j < jobs.size(); ++j) {
      FollowingJob* job = jobs[j].get();
      if (!job) continue;
      for (; !job->finished() && !stop.stop_requested(); ++job->made, madeSome = true) {
        const auto [first, end] = job->nextRows();
        if (!job->pass.source.final(first, end)) break;
        job->bands.make(job->bands.inOrder(job->made));
      }
      if (!job->finished()) continue;
      done(j, job->out);
      jobs[j].reset();
      --left;
    }
    if (left == 0 || madeSome) continue;
    // Nothing could go on: wait for the rows the job nearest to them needs.
    const FollowingJob* nearest = nullptr;
    for (const auto& job : jobs)
      if (job && (!nearest || job->decodedBy() < nearest->decodedBy())) nearest = job.get();
    const auto [first, end] = nearest->nextRows();
    if (nearest->pass.source.ready(first, end)) continue;
    for (size_t j = 0; j < jobs.size(); ++j)  // the decode failed, or a stop came
      if (jobs[j]) done(j, nullptr);
    return;
  }
}

}  // namespace imagecore
