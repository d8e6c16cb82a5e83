// Recognising a source and reading its header, through the table of source formats.
#include "imagecore/formats/probe.h"

#include "imagecore/formats/source_formats.h"
#include "imagecore/pipeline/load.h"

namespace imagecore {

SourceFormat SniffFormat(Bytes file) {
  for (const SourceFormatRow& row : SourceFormats())
    if (row.matches(file)) return row.format;
  return SourceFormat::kUnknown;
}

Result<Dimensions> ProbeDimensions(SourceFormat format, Bytes file) {
  if (const SourceFormatRow* row = SourceFormatOf(format)) return row->probe(file);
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
