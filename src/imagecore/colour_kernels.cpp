// The portable matrix-and-curves step and the choice of kernel.
#include "imagecore/colour_kernels.h"

#include <algorithm>
#include <iterator>

namespace imagecore {

void MatrixShaperPortable(const MatrixShaperTables& t, uint8_t* pixels, size_t count) {
  // Locals: stores through a byte pointer would otherwise make the compiler reload the tables.
  int32_t m[9];
  std::copy(std::begin(t.matrix), std::end(t.matrix), m);
  const uint8_t* encode = t.encode;
  auto out = [encode](int32_t sum) { return encode[std::clamp((sum + kLightOne / 2) >> kLightShift, 0, kLightOne)]; };
  for (uint8_t* p = pixels; p != pixels + count * 4; p += 4) {
    const int32_t r = t.light[0][p[0]], g = t.light[1][p[1]], b = t.light[2][p[2]];
    const uint8_t x = out(m[0] * r + m[1] * g + m[2] * b);
    const uint8_t y = out(m[3] * r + m[4] * g + m[5] * b);
    const uint8_t z = out(m[6] * r + m[7] * g + m[8] * b);
    p[0] = x, p[1] = y, p[2] = z;
  }
}

MatrixShaperKernel BestMatrixShaperKernel() {
#if defined(__x86_64__)
  static const MatrixShaperKernel best = __builtin_cpu_supports("avx2") ? MatrixShaperAvx2 : MatrixShaperPortable;
  return best;
#else
  return MatrixShaperPortable;
#endif
}

}  // namespace imagecore
