// Content signatures of the accepted formats and the dispatch to each codec's header reader.
#include "imagecore/formats/probe.h"

#include <cstring>

#include "imagecore/formats/decode_bmp.h"
#include "imagecore/formats/decode_gif.h"
#include "imagecore/formats/decode_jpeg.h"
#include "imagecore/formats/decode_png.h"
#include "imagecore/formats/decode_tiff.h"
#include "imagecore/formats/decode_webp.h"
#include "imagecore/pipeline/load.h"

namespace imagecore {
namespace {

bool StartsWith(Bytes file, const char* magic, size_t length, size_t at = 0) {
  return file.size() >= at + length && std::memcmp(file.data() + at, magic, length) == 0;
}

}  // namespace

SourceFormat SniffFormat(Bytes file) {
  if (StartsWith(file, "\xFF\xD8", 2)) return SourceFormat::kJpeg;
  if (StartsWith(file, "\x89PNG\r\n\x1A\n", 8)) return SourceFormat::kPng;
  if (StartsWith(file, "GIF87a", 6) || StartsWith(file, "GIF89a", 6)) return SourceFormat::kGif;
  if (StartsWith(file, "BM", 2)) return SourceFormat::kBmp;
  if (StartsWith(file, "II*\0", 4) || StartsWith(file, "MM\0*", 4)) return SourceFormat::kTiff;
  if (StartsWith(file, "RIFF", 4) && StartsWith(file, "WEBP", 4, 8)) return SourceFormat::kWebP;
  return SourceFormat::kUnknown;
}

Result<Dimensions> ProbeDimensions(SourceFormat format, Bytes file) {
  switch (format) {
    case SourceFormat::kJpeg:
      return ProbeJpeg(file);
    case SourceFormat::kPng:
      return ProbePng(file);
    case SourceFormat::kGif:
      return ProbeGif(file);
    case SourceFormat::kBmp:
      return ProbeBmp(file);
    case SourceFormat::kTiff:
      return ProbeTiff(file);
    case SourceFormat::kWebP:
      return ProbeWebP(file);
    case SourceFormat::kUnknown:
      break;
  }
  return Fail("unknown image format");
}

bool WithinPixelLimit(Dimensions size) {
  // Each side is bounded first so the product cannot overflow.
  return size.width >= 1 && size.height >= 1 && size.width <= kMaxPixels && size.height <= kMaxPixels &&
         size.width * size.height <= kMaxPixels;
}

int64_t PixelBytes(int64_t width, int64_t height, int64_t perPixel) {
  return WithinPixelLimit({width, height}) ? width * height * perPixel : 0;
}

}  // namespace imagecore
