// Finds the Orientation tag and the Adobe RGB colour space in EXIF data. Only fixed directories
// are read (IFD0, its Exif directory, that one's interoperability directory), so hostile offset
// chains and directory loops are never followed.
#include "imagecore/formats/exif.h"

#include <cstring>

#include "imagecore/base/byte_order.h"

namespace imagecore {
namespace {

constexpr uint16_t kOrientationTag = 274;
constexpr uint16_t kExifIfdTag = 0x8769;
constexpr uint16_t kColorSpaceTag = 0xA001;
constexpr uint16_t kInteropIfdTag = 0xA005;
constexpr uint16_t kInteropIndexTag = 0x0001;
constexpr int64_t kUncalibrated = 0xFFFF;
// The standard says SHORT, but some cameras write other integer types (one Panasonic model
// writes SLONG); any of them holds the value in the first bytes of the entry's value field.
enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kSByte = 6, kSShort = 8, kSLong = 9 };
constexpr uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

struct Reader {
  std::span<const uint8_t> data;
  bool bigEndian;

  // Callers check bounds before reading.
  uint16_t U16(size_t at) const { return bigEndian ? ReadBe16(data.data() + at) : ReadLe16(data.data() + at); }
  uint32_t U32(size_t at) const { return bigEndian ? ReadBe32(data.data() + at) : ReadLe32(data.data() + at); }
};

bool HasExifPrefix(std::span<const uint8_t> data) {
  return data.size() >= sizeof kExifPrefix && std::memcmp(data.data(), kExifPrefix, sizeof kExifPrefix) == 0;
}

// Reads the TIFF header's byte order; false when it is not one.
bool OpenTiff(std::span<const uint8_t> tiff, Reader& r) {
  if (tiff.size() < 8) return false;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    r.bigEndian = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    r.bigEndian = true;
  } else {
    return false;
  }
  return r.U16(2) == 42;
}

// The offset of the 12-byte entry for `tag` in the directory at `ifd`, or 0. A count larger
// than the data holds is cut to the entries that fit.
size_t FindEntry(const Reader& r, uint64_t ifd, uint16_t tag) {
  const std::span<const uint8_t> tiff = r.data;
  if (ifd + 2 > tiff.size()) return 0;
  const uint64_t count = r.U16(ifd);
  const uint64_t first = ifd + 2;
  const uint64_t fit = (tiff.size() - first) / 12;
  const uint64_t entries = count < fit ? count : fit;
  for (uint64_t i = 0; i < entries; ++i) {
    const size_t e = first + i * 12;
    if (r.U16(e) == tag) return e;
  }
  return 0;
}

// An integer entry's first value, whatever integer type the writer chose; -1 otherwise.
int64_t IntegerValue(const Reader& r, size_t e) {
  if (r.U32(e + 4) < 1) return -1;
  switch (r.U16(e + 2)) {
    case kByte:
    case kSByte:
      return r.data[e + 8];
    case kShort:
    case kSShort:
      return r.U16(e + 8);
    case kLong:
    case kSLong:
      return r.U32(e + 8);
    default:
      return -1;
  }
}

}  // namespace

int ExifOrientation(std::span<const uint8_t> tiff) {
  Reader r{tiff, false};
  if (!OpenTiff(tiff, r)) return 0;
  const size_t e = FindEntry(r, r.U32(4), kOrientationTag);
  if (e == 0) return 0;
  const int64_t value = IntegerValue(r, e);
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
}

bool ExifSaysAdobeRgb(std::span<const uint8_t> tiff) {
  Reader r{tiff, false};
  if (!OpenTiff(tiff, r)) return false;
  // IFD0 -> Exif directory -> interoperability directory: two fixed steps, no chains followed.
  const size_t exifPointer = FindEntry(r, r.U32(4), kExifIfdTag);
  if (exifPointer == 0) return false;
  const uint64_t exifIfd = r.U32(exifPointer + 8);
  const size_t colourSpace = FindEntry(r, exifIfd, kColorSpaceTag);
  if (colourSpace == 0 || IntegerValue(r, colourSpace) != kUncalibrated) return false;
  const size_t interopPointer = FindEntry(r, exifIfd, kInteropIfdTag);
  if (interopPointer == 0) return false;
  const size_t index = FindEntry(r, r.U32(interopPointer + 8), kInteropIndexTag);
  // "R03" with its terminating zero fits in the entry's own value field.
  static constexpr uint8_t kR03[4] = {'R', '0', '3', 0};
  return index != 0 && r.U16(index + 2) == kAscii && r.U32(index + 4) == 4 &&
         std::memcmp(tiff.data() + index + 8, kR03, 4) == 0;
}

int JpegApp1Orientation(std::span<const uint8_t> app1) {
  if (!HasExifPrefix(app1)) return 0;
  return ExifOrientation(app1.subspan(sizeof kExifPrefix));
}

bool JpegApp1SaysAdobeRgb(std::span<const uint8_t> app1) {
  return HasExifPrefix(app1) && ExifSaysAdobeRgb(app1.subspan(sizeof kExifPrefix));
}

int WebPExifOrientation(std::span<const uint8_t> chunk) {
  if (HasExifPrefix(chunk)) chunk = chunk.subspan(sizeof kExifPrefix);
  return ExifOrientation(chunk);
}

}  // namespace imagecore
