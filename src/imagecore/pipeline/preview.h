// The Preview record and result previews: the exact bytes an export would write, as a data URL.
#pragma once
#include <cstdint>
#include <string>

#include "imagecore/base/error.h"
#include "imagecore/base/image.h"
#include "imagecore/pipeline/options.h"

namespace imagecore {

// Every field has an initialiser, so that g++ 12 takes a designated initialiser's omissions as meant.
struct Preview {
  std::string URL{};       // "url"
  int64_t Width = 0;       // "width"
  int64_t Height = 0;      // "height"
  int64_t Bytes = 0;       // "bytes": encoded size, 0 for the original preview
  std::string Filename{};  // "filename": empty for the original preview
};

// Load + MakePreviewFromImage; every error is passed on unchanged.
Result<Preview> MakePreview(const std::string& path, const std::string& title, const Options& options);
// Transform + Encode of an already loaded image; the image is only read.
Result<Preview> MakePreviewFromImage(const ImagePtr& image, const std::string& title, const Options& options);

}  // namespace imagecore
