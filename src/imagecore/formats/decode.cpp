// The two decode paths of Load once the file is in memory: header probe and pixel limit first,
// so no pixel memory is spent on an oversized image.
#include "imagecore/formats/decode.h"

#include "imagecore/formats/decode_webp.h"
#include "imagecore/formats/exif.h"
#include "imagecore/formats/source_formats.h"
#include "imagecore/orient/orientation.h"
#include "imagecore/formats/webp_container.h"

namespace imagecore {

size_t DecodeNeed(Dimensions size, size_t fileBytes) {
  constexpr size_t kThumbnail = size_t{8} << 20;  // a thumbnail made from the raster, and its tables
  return static_cast<size_t>(size.width * size.height * 4 + size.working) + fileBytes + kThumbnail;
}

Status LeaseDecode(Dimensions size, size_t fileBytes, MemoryBudget::Lease& lease, const std::stop_token& stop) {
  lease = ProcessBudget().Acquire(DecodeNeed(size, fileBytes), stop);
  if (!lease) return Fail(kStopped);
  return {};
}

Result<ImagePtr> DecodeByContent(Bytes file, const RasterListener& onRaster, const std::stop_token& stop,
                                 MemoryBudget::Lease* lease) {
  const PixelWork working;
  const SourceFormat format = SniffFormat(file);
  auto size = ProbeDimensions(format, file);
  if (!size) return std::unexpected(Error::Wrap("Unable to read image: ", size.error()));
  if (!WithinPixelLimit(*size)) return Fail(kPixelLimitMessage);
  if (lease && !*lease)
    if (auto leased = LeaseDecode(*size, file.size(), *lease, stop); !leased) return std::unexpected(leased.error());
  const SourceFormatRow* row = SourceFormatOf(format);
  if (!row) return Fail("unknown image format");  // not reached: the probe refuses unknown content
  return row->decode(file, onRaster, stop);
}

Result<std::shared_ptr<Image>> DecodeWebPFile(Bytes file) {
  if (FindWebPChunk(file, "ANIM")) return Fail("Animated WebP is not supported; please use a still image");
  // The header was probed from an earlier read; the file may have changed since.
  auto size = ProbeWebP(file);
  if (!size) return std::unexpected(size.error());
  if (!WithinPixelLimit(*size)) return Fail(kPixelLimitMessage);
  auto image = DecodeWebPStill(file);
  if (!image) return std::unexpected(image.error());
  const auto exif = FindWebPChunk(file, "EXIF");
  return Orient(*image, exif ? WebPExifOrientation(*exif) : 0);
}

}  // namespace imagecore
