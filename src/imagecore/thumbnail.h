// PNG previews of sources: the list thumbnail (fit within 1200 × 900) and the full-size original.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/error.h"
#include "imagecore/image.h"
#include "imagecore/preview.h"

namespace imagecore {

// Size of the thumbnail of a width × height source (fit within 1200 × 900, never enlarged).
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
Size ThumbnailSize(int width, int height);

// PNG at the encoder's default compression level (Paeth filter, run-length matches); RGB when
// the image is opaque, else RGBA.
Result<std::vector<uint8_t>> EncodePng(const Image& image);

// Scales `image` to fit within 1200 × 900 and appends the PNG bytes to `writer`.
Status pngPreview(std::vector<uint8_t>& writer, const Image& image);
// "data:image/png;base64,…" of pngPreview.
Result<std::string> Thumbnail(const Image& image);
// The whole image as a PNG data URL; Bytes 0, Filename empty.
Result<Preview> OriginalPreview(const Image& image);

}  // namespace imagecore
