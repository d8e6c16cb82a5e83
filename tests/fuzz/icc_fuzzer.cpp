// libFuzzer entry for ICC profiles from outside files: Little CMS reads them, the conversion to
// sRGB is built (or refused) for every kind of pixel and run over a row of every byte value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imagecore/colour/colour.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using imagecore::PixelKind;
  uint8_t row[256 * 4];
  for (const PixelKind kind : {PixelKind::kRgb, PixelKind::kGrey, PixelKind::kCmyk, PixelKind::kCmykInverted}) {
    const imagecore::ToSrgbPtr conversion = imagecore::ConversionToSrgb(std::span(data, size), kind);
    if (!conversion) continue;
    for (int i = 0; i < 256 * 4; ++i) row[i] = static_cast<uint8_t>(i * 7 + (i >> 2));
    conversion->Apply(row, 256);
    // RGB keeps its alpha; CMYK comes out opaque.
    const bool cmyk = kind == PixelKind::kCmyk || kind == PixelKind::kCmykInverted;
    for (int i = 0; i < 256; ++i)
      if (row[i * 4 + 3] != (cmyk ? 255 : static_cast<uint8_t>((i * 4 + 3) * 7 + ((i * 4 + 3) >> 2)))) __builtin_trap();
  }
  return 0;
}
