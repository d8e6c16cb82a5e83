// The per-pixel step of a matrix-and-curves conversion to sRGB, portable and per instruction set.
// Pixels go in blocks: table look-ups one by one (vector gathers are slower than plain loads on
// the processors seen here), the matrix over the whole block at once. Every level gives
// identical bytes: all of them compute in the same integers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "imagecore/base/simd.h"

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
  uint8_t encode[kLightOne + 1];  // light -> sRGB value
};

// Pixels per block: the block's light and results stay in the first-level cache.
inline constexpr int kColourBlock = 64;

// One block's channels, in and out of the matrix.
struct ColourBlock {
  alignas(32) int32_t channel[3][kColourBlock];
};

// Light of each channel of pixels [0, count) of `pixels`, count <= kColourBlock.
void LookUpLight(const MatrixShaperTables& t, const uint8_t* pixels, int count, ColourBlock& light);
// sRGB light to table positions, clamped to [0, kLightOne], for the whole block.
using MixKernel = void (*)(const MatrixShaperTables& t, const ColourBlock& light, ColourBlock& positions);
void MixPortable(const MatrixShaperTables& t, const ColourBlock& light, ColourBlock& positions);
#if PICTAVO_SIMD_X86
void MixAvx2(const MatrixShaperTables& t, const ColourBlock& light, ColourBlock& positions);
#endif
// Writes the sRGB values at `positions` into pixels [0, count); alpha is kept.
void EncodeSrgb(const MatrixShaperTables& t, const ColourBlock& positions, uint8_t* pixels, int count);

// The mix of a level (Portable and Sse2: MixPortable; Avx2 and above: MixAvx2).
MixKernel MixKernelFor(Simd simd);

// Converts `count` RGBA pixels in place with `mix`; alpha is kept.
void ApplyMatrixShaper(const MatrixShaperTables& t, MixKernel mix, uint8_t* pixels, size_t count);

}  // namespace imagecore
