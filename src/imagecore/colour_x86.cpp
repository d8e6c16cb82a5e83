// The matrix-and-curves step with AVX2: eight pixels a step, the tables read by gathers.
#include "imagecore/colour_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace imagecore {
namespace {

// One output channel: a row of the matrix, rounding, the table lookup.
__attribute__((target("avx2"))) inline __m256i Channel(const __m256i* row, __m256i r, __m256i g, __m256i b,
                                                       const int* encode) {
  const __m256i half = _mm256_set1_epi32(kLightOne / 2);
  __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(row[0], r), _mm256_mullo_epi32(row[1], g));
  sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_mullo_epi32(row[2], b), half));
  const __m256i at = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sum, kLightShift), _mm256_setzero_si256()),
                                      _mm256_set1_epi32(kLightOne));
  return _mm256_and_si256(_mm256_i32gather_epi32(encode, at, 1), _mm256_set1_epi32(0xFF));
}

}  // namespace

__attribute__((target("avx2"))) void MatrixShaperAvx2(const MatrixShaperTables& t, uint8_t* pixels, size_t count) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  __m256i m[9];
  for (int i = 0; i < 9; ++i) m[i] = _mm256_set1_epi32(t.matrix[i]);
  const auto* encode = reinterpret_cast<const int*>(t.encode);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* p = reinterpret_cast<__m256i*>(pixels + i * 4);
    const __m256i v = _mm256_loadu_si256(p);
    const __m256i r = _mm256_i32gather_epi32(t.light[0], _mm256_and_si256(v, byte), 4);
    const __m256i g = _mm256_i32gather_epi32(t.light[1], _mm256_and_si256(_mm256_srli_epi32(v, 8), byte), 4);
    const __m256i b = _mm256_i32gather_epi32(t.light[2], _mm256_and_si256(_mm256_srli_epi32(v, 16), byte), 4);
    __m256i rgba = _mm256_or_si256(Channel(m, r, g, b, encode), _mm256_slli_epi32(Channel(m + 3, r, g, b, encode), 8));
    rgba = _mm256_or_si256(rgba, _mm256_slli_epi32(Channel(m + 6, r, g, b, encode), 16));
    _mm256_storeu_si256(p, _mm256_or_si256(rgba, _mm256_and_si256(v, alpha)));
  }
  MatrixShaperPortable(t, pixels + i * 4, count - i);
}

}  // namespace imagecore
#endif
