// libFuzzer entry for the hand-written parsers of outside bytes in Load: the EXIF Orientation
// and colour-space lookups and the RIFF chunk walk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "imagecore/formats/exif.h"
#include "imagecore/formats/webp_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const int orientations[] = {imagecore::ExifOrientation(bytes), imagecore::JpegApp1Orientation(bytes),
                              imagecore::WebPExifOrientation(bytes)};
  for (int o : orientations)
    if (o < 0 || o > 8) __builtin_trap();
  // The APP1 form is the EXIF form behind its prefix; every read stays inside the input.
  const bool prefixed = size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0;
  if (imagecore::JpegApp1SaysAdobeRgb(bytes) != (prefixed && imagecore::ExifSaysAdobeRgb(bytes.subspan(6))))
    __builtin_trap();
  // A chunk's payload lies inside the input, past the 12-byte file header.
  auto check = [&](std::optional<std::span<const uint8_t>> chunk) {
    if (chunk && (chunk->data() < data + 12 || chunk->data() + chunk->size() > data + size)) __builtin_trap();
  };
  check(imagecore::FindWebPChunk(bytes, "ANIM"));
  check(imagecore::FindWebPChunk(bytes, "EXIF"));
  check(imagecore::FindWebPChunk(bytes, "ICCP"));
  return 0;
}
