// The matrix step of a conversion to sRGB with AVX2: eight pixels a row of the matrix at once.
#include <immintrin.h>

#include "imagecore/colour/colour_kernels.h"

namespace imagecore {

// Runs the matrix over a whole block, one output channel per pass, with the integer steps of
// MixPortable so both give the same positions. The aligned loads and stores rely on ColourBlock's
// 32-byte alignment, and the block's 64 lanes divide evenly into eights, so no tail is left.
__attribute__((target("avx2"))) void MixAvx2(const MatrixShaperTables& t, const ColourBlock& light,
                                             ColourBlock& positions) {
  const __m256i half = _mm256_set1_epi32(kLightOne / 2);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(kLightOne);
  for (int row = 0; row < 3; ++row) {
    const __m256i m0 = _mm256_set1_epi32(t.matrix[row * 3]);
    const __m256i m1 = _mm256_set1_epi32(t.matrix[row * 3 + 1]);
    const __m256i m2 = _mm256_set1_epi32(t.matrix[row * 3 + 2]);
    for (int i = 0; i < kColourBlock; i += 8) {
      const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(&light.channel[0][i]));
      const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(&light.channel[1][i]));
      const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(&light.channel[2][i]));
      __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(m0, r), _mm256_mullo_epi32(m1, g));
      sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_mullo_epi32(m2, b), half));
      // The arithmetic shift keeps the sign, so a negative sum clamps to 0: -20000 + 8192 = -11808
      // shifts to -1, then becomes 0.
      const __m256i at = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sum, kLightShift), zero), one);
      _mm256_store_si256(reinterpret_cast<__m256i*>(&positions.channel[row][i]), at);
    }
  }
}

}  // namespace imagecore
