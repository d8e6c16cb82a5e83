// EXIF lookups (Orientation, the Adobe RGB colour space), bounds-checked on every read.
#pragma once
#include <cstdint>
#include <span>

namespace imagecore {

// `tiff` starts at the TIFF header ("II*\0" or "MM\0*"). Returns the Orientation value when
// the tag is present with a value from 1 to 8, otherwise 0 (missing tag, malformed data).
// Reads only inside `tiff`; never loops over more entries than the data holds. Pure; thread-safe.
int ExifOrientation(std::span<const uint8_t> tiff);

// Payload of a JPEG APP1 segment: it must start with "Exif\0\0", otherwise 0.
int JpegApp1Orientation(std::span<const uint8_t> app1);

// Whether the EXIF data says Adobe RGB the way cameras do without a profile: ColorSpace
// "uncalibrated" (0xFFFF) and interoperability index "R03". False for anything malformed.
bool ExifSaysAdobeRgb(std::span<const uint8_t> tiff);
// The same for a JPEG APP1 payload starting with "Exif\0\0".
bool JpegApp1SaysAdobeRgb(std::span<const uint8_t> app1);

// Payload of a WebP "EXIF" chunk, which writers store with or without the "Exif\0\0" prefix.
int WebPExifOrientation(std::span<const uint8_t> chunk);

}  // namespace imagecore
