// Processing options of one output version, their validation and the colour parser.
// Validate and ParseColor are pure and thread-safe; the anchor table is read-only.
#pragma once
#include <compare>
#include <cstdint>
#include <string>

#include "imagecore/base/error.h"

namespace imagecore {

struct Options {
  std::string Format;     // the name of an output format (formats/output_formats.h)
  int64_t Quality = 0;    // 1..100
  bool Lossless = false;  // WebP lossless mode
  int64_t Width = 0;      // 0..16000, 0 = unbounded
  int64_t Height = 0;     // 0..16000, 0 = unbounded
  bool Upscale = false;
  bool Crop = false;
  int64_t CropWidth = 0;  // 1..16000 when Crop
  int64_t CropHeight = 0;
  std::string Anchor;      // one of the nine anchor names
  std::string Background;  // "#RRGGBB", always checked
  bool Flatten = false;
  bool Metadata = false;
  int64_t Padding = 0;       // 0..2000
  std::string PaddingColor;  // "#RRGGBB", checked when Padding > 0

  // Field by field: two records that compare equal make the same bytes from the same image.
  auto operator<=>(const Options&) const = default;
};

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
};

// Where a crop window sits along one axis.
enum class Place { Start, Centre, End };
struct Placement {
  Place horizontal = Place::Centre;
  Place vertical = Place::Centre;
};

// Checks the record in the fixed order; the first failing check's message is returned.
Status Validate(const Options& options);

// "#RRGGBB" → opaque colour. Errors: "Color must use the #RRGGBB format", "Invalid color".
Result<Color> ParseColor(const std::string& text);

// The anchor table; names without a row map to the centre. Returns false for unknown names.
bool LookupAnchor(const std::string& name, Placement* placement);

}  // namespace imagecore
