// The portable steps of a matrix-and-curves conversion, and the choice of mix kernel.
#include "imagecore/colour/colour_kernels.h"

#include <algorithm>

namespace imagecore {

// Restricted pointers: the byte accesses would otherwise make the compiler assume any store
// changes the tables and the block, and reload everything.
void LookUpLight(const MatrixShaperTables& t, const uint8_t* pixels, int count, ColourBlock& light) {
  const uint8_t* __restrict p = pixels;
  int32_t* __restrict r = light.channel[0];
  int32_t* __restrict g = light.channel[1];
  int32_t* __restrict b = light.channel[2];
  const int32_t* __restrict tr = t.light[0];
  const int32_t* __restrict tg = t.light[1];
  const int32_t* __restrict tb = t.light[2];
  for (int i = 0; i < count; ++i, p += 4) {
    r[i] = tr[p[0]];
    g[i] = tg[p[1]];
    b[i] = tb[p[2]];
  }
}

void MixPortable(const MatrixShaperTables& t, const ColourBlock& light, ColourBlock& positions) {
  for (int row = 0; row < 3; ++row) {
    const int32_t* m = t.matrix + row * 3;
    for (int i = 0; i < kColourBlock; ++i) {
      const int32_t sum = m[0] * light.channel[0][i] + m[1] * light.channel[1][i] + m[2] * light.channel[2][i];
      positions.channel[row][i] = std::clamp((sum + kLightOne / 2) >> kLightShift, 0, kLightOne);
    }
  }
}

void EncodeSrgb(const MatrixShaperTables& t, const ColourBlock& positions, uint8_t* pixels, int count) {
  uint8_t* __restrict p = pixels;
  const uint8_t* __restrict encode = t.encode;
  const int32_t* __restrict r = positions.channel[0];
  const int32_t* __restrict g = positions.channel[1];
  const int32_t* __restrict b = positions.channel[2];
  for (int i = 0; i < count; ++i, p += 4) {
    p[0] = encode[r[i]];
    p[1] = encode[g[i]];
    p[2] = encode[b[i]];
  }
}

MixKernel MixKernelFor(Simd simd) {
  // In the order of Simd; a build without vector kernels has the first only.
  static constexpr MixKernel kLevels[] = {
      MixPortable,
#if PICTAVO_SIMD_X86
      MixPortable,
      MixAvx2,
#endif
  };
  return ForLevel(kLevels, simd);
}

void ApplyMatrixShaper(const MatrixShaperTables& t, MixKernel mix, uint8_t* pixels, size_t count) {
  ColourBlock light{};
  ColourBlock positions{};
  for (size_t done = 0; done < count; done += kColourBlock) {
    const int n = static_cast<int>(std::min<size_t>(kColourBlock, count - done));
    uint8_t* p = pixels + done * 4;
    LookUpLight(t, p, n, light);
    mix(t, light, positions);  // a short block's unused lanes hold earlier values: harmless
    EncodeSrgb(t, positions, p, n);
  }
}

}  // namespace imagecore
