// The formats a source is read in, told by content: per format its signature, header probe and
// decoder. SniffFormat, ProbeDimensions and DecodeByContent read this one table.
#pragma once
#include <memory>
#include <span>
#include <stop_token>

#include "imagecore/base/image.h"
#include "imagecore/formats/probe.h"

namespace imagecore {

struct SourceFormatRow {
  SourceFormat format;
  bool (*matches)(Bytes file);  // the content signature; looks at the first bytes only
  Result<Dimensions> (*probe)(Bytes file);
  // Only JPEG hands its raster out early and stops midway; the others decode to the end.
  Result<std::shared_ptr<Image>> (*decode)(Bytes file, const RasterListener& onRaster, const std::stop_token& stop);
};

// In the order the signatures are tried.
std::span<const SourceFormatRow> SourceFormats();

// The row of `format`; nullptr for kUnknown.
const SourceFormatRow* SourceFormatOf(SourceFormat format);

}  // namespace imagecore
