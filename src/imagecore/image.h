// The one raster type of the core: 8-bit straight (non-premultiplied) RGBA, rows packed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace imagecore {

struct FreePixels {
  void operator()(uint8_t* p) const;
};

struct Image {
  int width = 0;
  int height = 0;
  // True when every alpha byte is known to be 255; lets steps skip alpha work.
  // False only means "not known to be opaque".
  bool opaque = false;
  std::unique_ptr<uint8_t[], FreePixels> pixels;

  size_t stride() const { return static_cast<size_t>(width) * 4; }
  size_t byteSize() const { return stride() * static_cast<size_t>(height); }
  uint8_t* row(int y) { return pixels.get() + stride() * static_cast<size_t>(y); }
  const uint8_t* row(int y) const { return pixels.get() + stride() * static_cast<size_t>(y); }
};

using ImagePtr = std::shared_ptr<const Image>;

// A new raster with uninitialised pixels. Throws std::bad_alloc.
std::shared_ptr<Image> NewImage(int width, int height, bool opaque = false);

// Scans the alpha channel; for rasters whose opacity is not known from their source.
bool AllOpaque(const Image& image);

}  // namespace imagecore
