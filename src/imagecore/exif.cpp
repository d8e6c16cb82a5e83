// Finds the Orientation tag in EXIF data. Only IFD0 is read, so hostile offset chains and
// directory loops are never followed.
#include "imagecore/exif.h"

#include <cstring>

namespace imagecore {
namespace {

constexpr uint16_t kOrientationTag = 274;
// The standard says SHORT, but some cameras write other integer types (one Panasonic model
// writes SLONG); any of them holds the value in the first bytes of the entry's value field.
enum : uint16_t { kByte = 1, kShort = 3, kLong = 4, kSByte = 6, kSShort = 8, kSLong = 9 };
constexpr uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

struct Reader {
  std::span<const uint8_t> data;
  bool bigEndian;

  // Callers check bounds before reading.
  uint16_t U16(size_t at) const {
    const uint8_t* p = data.data() + at;
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t U32(size_t at) const {
    const uint8_t* p = data.data() + at;
    return bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                     : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  }
};

bool HasExifPrefix(std::span<const uint8_t> data) {
  return data.size() >= sizeof kExifPrefix && std::memcmp(data.data(), kExifPrefix, sizeof kExifPrefix) == 0;
}

}  // namespace

int ExifOrientation(std::span<const uint8_t> tiff) {
  if (tiff.size() < 8) return 0;
  Reader r{tiff, false};
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    r.bigEndian = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    r.bigEndian = true;
  } else {
    return 0;
  }
  if (r.U16(2) != 42) return 0;
  const uint64_t ifd = r.U32(4);
  if (ifd + 2 > tiff.size()) return 0;
  const uint64_t count = r.U16(ifd);
  const uint64_t first = ifd + 2;
  // A count larger than the data holds is cut to the entries that fit.
  const uint64_t fit = (tiff.size() - first) / 12;
  const uint64_t entries = count < fit ? count : fit;
  for (uint64_t i = 0; i < entries; ++i) {
    const size_t e = first + i * 12;
    if (r.U16(e) != kOrientationTag) continue;
    if (r.U32(e + 4) < 1) return 0;
    int64_t value = 0;
    switch (r.U16(e + 2)) {
      case kByte:
      case kSByte:
        value = tiff[e + 8];
        break;
      case kShort:
      case kSShort:
        value = r.U16(e + 8);
        break;
      case kLong:
      case kSLong:
        value = r.U32(e + 8);
        break;
      default:
        return 0;
    }
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
  }
  return 0;
}

int JpegApp1Orientation(std::span<const uint8_t> app1) {
  if (!HasExifPrefix(app1)) return 0;
  return ExifOrientation(app1.subspan(sizeof kExifPrefix));
}

int WebPExifOrientation(std::span<const uint8_t> chunk) {
  if (HasExifPrefix(chunk)) chunk = chunk.subspan(sizeof kExifPrefix);
  return ExifOrientation(chunk);
}

}  // namespace imagecore
