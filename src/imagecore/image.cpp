// Raster allocation and the opacity scan.
#include "imagecore/image.h"

namespace imagecore {

std::shared_ptr<Image> NewImage(int width, int height, bool opaque) {
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->opaque = opaque;
  // Not zero-filled: every producer writes all pixels, and a 40 MP memset costs real time.
  image->pixels = std::make_unique_for_overwrite<uint8_t[]>(image->byteSize());
  return image;
}

bool AllOpaque(const Image& image) {
  const uint8_t* p = image.pixels.get();
  const size_t n = image.byteSize();
  uint8_t all = 255;
  for (size_t i = 3; i < n; i += 4) all &= p[i];
  return all == 255;
}

}  // namespace imagecore
