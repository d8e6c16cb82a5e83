// PNG previews of sources: the list thumbnail (fit within 1200 × 900), the full-size original
// and renditions of an encoded picture fitted to a width.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/base/error.h"
#include "imagecore/base/image.h"
#include "imagecore/pipeline/preview.h"
#include "imagecore/formats/probe.h"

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
// Thumbnail in two steps, for a caller that frees the source between them: the source fitted
// within 1200 × 900 (`image` itself when it fits), then the data URL of that fitted picture.
ImagePtr FitThumbnail(const ImagePtr& image);
Result<std::string> ThumbnailOfFitted(const Image& fitted);
// The whole image as a PNG data URL; Bytes 0, Filename empty.
Result<Preview> OriginalPreview(const Image& image);

// The encoded picture `encoded` scaled to `width` pixels wide, keeping its aspect ratio, as PNG;
// empty when the picture is no wider than that (it is never enlarged: show `encoded` itself).
// Errors: the decoder's when the bytes are not a picture; a width below 1. Thread-safe.
Result<std::vector<uint8_t>> FittedRendition(Bytes encoded, int width);

}  // namespace imagecore
