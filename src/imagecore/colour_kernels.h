// The per-pixel step of a matrix-and-curves conversion to sRGB, portable and per instruction set.
// Every level gives identical bytes: all of them compute in the same integers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace imagecore {

// Light in Q14 fixed point: 1.0 is 16384. One step moves an 8-bit sRGB value by at most 0.2,
// even in the steepest, darkest part of the curve.
inline constexpr int kLightShift = 14;
inline constexpr int kLightOne = 1 << kLightShift;

struct MatrixShaperTables {
  int32_t light[3][256];  // source value -> light, per channel
  // Row-major, source light -> sRGB light, Q14; the sum of each row's magnitudes stays below
  // 8, so no sum of products leaves 32 bits.
  int32_t matrix[9];
  uint8_t encode[kLightOne + 1 + 3];  // light -> sRGB value; 3 spare bytes for 4-byte reads
};

// Converts `count` RGBA pixels in place; alpha is kept.
void MatrixShaperPortable(const MatrixShaperTables& t, uint8_t* pixels, size_t count);
#if defined(__x86_64__)
void MatrixShaperAvx2(const MatrixShaperTables& t, uint8_t* pixels, size_t count);
#endif

// The fastest of the above that this processor runs, chosen once.
using MatrixShaperKernel = void (*)(const MatrixShaperTables&, uint8_t*, size_t);
MatrixShaperKernel BestMatrixShaperKernel();

}  // namespace imagecore
