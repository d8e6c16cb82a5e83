// Bringing a source's pixels to sRGB through the ICC profile it carries. Every raster is sRGB
// once loaded; outputs never carry a profile, so a profile that is not applied here is lost.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "imagecore/base/image.h"

namespace imagecore {

// What the four bytes of a decoded pixel hold when the conversion runs.
enum class PixelKind {
  kRgb,           // R, G, B, alpha
  kGrey,          // a grey value copied to R, G and B, alpha
  kCmyk,          // C, M, Y, K (0 = no ink)
  kCmykInverted,  // C, M, Y, K as Adobe writes them (255 = no ink)
};

// Larger embedded profiles are not real ones (a CMYK profile with big tables is about 1 MB).
inline constexpr size_t kMaxProfileBytes = 4u << 20;

// A conversion to sRGB, made once per profile and shared by every load that needs it.
class ToSrgb {
 public:
  virtual ~ToSrgb() = default;
  // Converts `pixels` four-byte pixels in place; RGB kinds keep their alpha, CMYK pixels come
  // out opaque RGBA. Thread-safe.
  virtual void Apply(uint8_t* pixels, size_t count) const = 0;
  // The memory it holds, about.
  virtual size_t bytes() const = 0;
};
using ToSrgbPtr = std::shared_ptr<const ToSrgb>;

// The conversion for pixels of `kind` tagged with `profile`; null when there is nothing to do
// (the profile is sRGB) or nothing sound to do (a truncated, oversized, malformed or unusable
// profile, or one of another colour space than the pixels). Never fails otherwise; conversions
// of recent profiles are kept (at most 8, and 16 MB with their profiles), so photos of one
// camera pay for theirs once. Thread-safe.
ToSrgbPtr ConversionToSrgb(std::span<const uint8_t> profile, PixelKind kind);

// Adobe RGB (1998), for camera files that say so in EXIF instead of carrying a profile.
ToSrgbPtr AdobeRgbToSrgb();

// Applies `conversion` to every pixel of `image` over the cores.
void ConvertToSrgb(Image& image, const ToSrgb& conversion);

}  // namespace imagecore
