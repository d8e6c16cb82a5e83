#include "imagecore/base/simd.h"

namespace imagecore {
namespace {

#if PICTAVO_SIMD_X86
Simd BestX86Simd() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni"))
    return Simd::Avx512Vnni;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return Simd::Avx512;
  if (__builtin_cpu_supports("avx2")) return Simd::Avx2;
  return Simd::Sse2;  // every x86-64 processor has it
}
#endif

}  // namespace

Simd BestSimd() {
#if PICTAVO_SIMD_X86
  static const Simd best = BestX86Simd();
  return best;
#else
  return Simd::Portable;
#endif
}

}  // namespace imagecore
