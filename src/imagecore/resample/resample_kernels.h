// The row kernels of the opaque resampling path, one vertical and one horizontal per level,
// and the weight layouts they read; internal to resample.cpp and resample_x86.cpp.
#pragma once
#include <cstdint>
#include <vector>

#include "imagecore/resample/resample.h"

namespace imagecore::resampling {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
constexpr int kTapGroup = 4;  // fixed-point taps are padded to groups of four zero weights

struct Taps {
  int start = 0;   // first source index
  int count = 0;   // source indices with a weight
  int padded = 0;  // count rounded up to kTapGroup; the extra weights are 0
  int offset = 0;  // into the weight arrays
};

// Per output index: the source span and its normalised weights, as float and fixed point
// (either may be left empty when a pass reads only the other). A piece of a table holds the
// output indices from `first` on; taps[0] is index `first`.
struct Kernel {
  int first = 0;
  std::vector<Taps> taps;
  std::vector<float> real;
  std::vector<int16_t> fixed;

  const Taps& at(int index) const { return taps[static_cast<size_t>(index - first)]; }
  size_t bytes() const {
    return taps.capacity() * sizeof(Taps) + real.capacity() * sizeof(float) + fixed.capacity() * sizeof(int16_t);
  }
};

// Horizontal weights laid out for eight taps a step: lane k of a step holds the pair of taps
// 2k, 2k+1 once per channel. Every pixel takes the same number of steps, its last taps padded
// under zero weights, so that the loops over steps unroll.
struct SpreadKernel {
  static constexpr int kStep = 8;
  int steps = 0;
  std::vector<int32_t> start;  // first source pixel
  std::vector<int16_t> weights;
};

// Source rows that the next output row adds to the window. Each is read by that row for the
// first time, straight from memory at a stride the hardware prefetcher does not follow; fetching
// them a row ahead, where this row reads the same columns, keeps the vertical pass in cache.
struct RowsAhead {
  static constexpr int kMax = 8;
  const uint8_t* rows[kMax] = {};
  int count = 0;
};

// The weights of one output column, in the layouts a level may read.
struct HorizontalWeights {
  const Kernel& kernel;
  const SpreadKernel& spread;  // filled only for levels that ask for it
};

// Output bytes [0, bytes) of one row from the source rows of `taps` (padded with the last row).
using VerticalKernel = void (*)(const uint8_t* const* rows, const int16_t* w, const Taps& taps,
                                const RowsAhead& ahead, uint8_t* out, int bytes);
// `width` output pixels of one row from the vertical pass's row `in`.
using HorizontalKernel = void (*)(const uint8_t* in, const HorizontalWeights& k, uint8_t* out, int width);

struct LevelKernels {
  VerticalKernel vertical;
  HorizontalKernel horizontal;
  bool spread = false;  // the horizontal kernel reads SpreadKernel
};

// Portable, and the tails of the vector kernels. VerticalFixed does bytes [from, bytes).
void VerticalFixed(const uint8_t* const* rows, const int16_t* w, int taps, uint8_t* out, int bytes, int from = 0);
void VerticalPortable(const uint8_t* const* rows, const int16_t* w, const Taps& taps, const RowsAhead& ahead,
                      uint8_t* out, int bytes);
void HorizontalPortable(const uint8_t* in, const HorizontalWeights& k, uint8_t* out, int width);

#if PICTAVO_SIMD_X86
// resample_x86.cpp. The VNNI level adds only a horizontal kernel; its vertical is VerticalAvx512.
void VerticalAvx2(const uint8_t* const* rows, const int16_t* w, const Taps& taps, const RowsAhead& ahead,
                  uint8_t* out, int bytes);
void HorizontalAvx2(const uint8_t* in, const HorizontalWeights& k, uint8_t* out, int width);
void VerticalAvx512(const uint8_t* const* rows, const int16_t* w, const Taps& taps, const RowsAhead& ahead,
                    uint8_t* out, int bytes);
void HorizontalAvx512(const uint8_t* in, const HorizontalWeights& k, uint8_t* out, int width);
void HorizontalAvx512Vnni(const uint8_t* in, const HorizontalWeights& k, uint8_t* out, int width);
#endif

}  // namespace imagecore::resampling
