// The instruction-set levels of the vector kernels, and the one choice of level per process.
// Each module with vector kernels keeps a table of them in the order of Simd, one entry per
// level it has; ForLevel picks the entry for a level, and a level above the table's last entry
// runs that last entry. Every level gives the same bytes as Portable.
#pragma once
#include <algorithm>
#include <cstddef>

namespace imagecore {

enum class Simd { Portable, Sse2, Avx2, Avx512, Avx512Vnni };

// The best level this processor has and this build has kernels for, found once.
Simd BestSimd();

template <class Kernels, size_t N>
const Kernels& ForLevel(const Kernels (&levels)[N], Simd simd) {
  return levels[std::min(static_cast<size_t>(simd), N - 1)];
}

}  // namespace imagecore
