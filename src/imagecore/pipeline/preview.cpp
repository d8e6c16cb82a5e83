// Result previews: transform and encode exactly as an export would, then a data URL.
#include "imagecore/pipeline/preview.h"

#include "imagecore/base/base64.h"
#include "imagecore/formats/output_formats.h"
#include "imagecore/pipeline/encode.h"
#include "imagecore/pipeline/load.h"
#include "imagecore/pipeline/slug.h"
#include "imagecore/pipeline/transform.h"

namespace imagecore {

// Renders one version of an image in memory and describes it as a Preview. MakePreview loads the
// path and hands the raster to MakePreviewFromImage, which transforms, encodes and wraps the
// bytes. The first step to fail ends the chain with its own error.
Result<Preview> MakePreviewFromImage(const ImagePtr& image, const std::string& title, const Options& options) try {
  auto result = Transform(image, options);
  if (!result) return std::unexpected(result.error());
  const ImagePtr& out = *result;
  auto bytes = Encode(*out, title, options);
  if (!bytes) return std::unexpected(bytes.error());
  // Transform has already validated the options, so the format name is known to exist here.
  const OutputFormat& format = OutputFormatOf(options);
  // The size is that of the transformed raster, border included; Bytes counts the encoded file
  // before base64 lengthens it.
  return Preview{.URL = DataUrl(format.mime, *bytes),
                 .Width = out->width,
                 .Height = out->height,
                 .Bytes = static_cast<int64_t>(bytes->size()),
                 .Filename = FileName(title, "", format.extension)};
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

Result<Preview> MakePreview(const std::string& path, const std::string& title, const Options& options) {
  auto image = Load(path);
  if (!image) return std::unexpected(image.error());
  return MakePreviewFromImage(*image, title, options);
}

}  // namespace imagecore
