// Recognising a source by its content signature and reading its size from the header alone.
#pragma once
#include <cstdint>
#include <span>

#include "imagecore/base/error.h"

namespace imagecore {

using Bytes = std::span<const uint8_t>;

// Each has its row (signature, probe, decoder) in source_formats.cpp.
enum class SourceFormat { kUnknown, kJpeg, kPng, kGif, kBmp, kTiff, kWebP };

struct Dimensions {
  int64_t width = 0;
  int64_t height = 0;
  // What the decoder holds beside the raster, as far as the header tells (a progressive
  // JPEG's coefficients, a PNG's rows, a codec's own copy of the pixels).
  int64_t working = 0;
};

inline constexpr char kPixelLimitMessage[] = "The image exceeds the 40 megapixel limit";

// Looks at the first bytes only; kUnknown when no signature matches (also for empty data).
SourceFormat SniffFormat(Bytes file);

// Width and height from the header of a file of the given format, through the codec's own header
// reader; no pixel memory is allocated. Errors carry the codec's message; kUnknown gives
// "unknown image format". Thread-safe.
Result<Dimensions> ProbeDimensions(SourceFormat format, Bytes file);

// Both sides at least 1 and at most 40,000,000 pixels in all.
bool WithinPixelLimit(Dimensions size);

// Bytes of width × height pixels at `perPixel` bytes each, for Dimensions::working; 0 for a
// size beyond the pixel limit, which is refused before any of it is decoded (and whose
// product may not even fit in 64 bits).
int64_t PixelBytes(int64_t width, int64_t height, int64_t perPixel);

}  // namespace imagecore
