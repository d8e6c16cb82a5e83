// Option validation in its fixed check order, the colour parser and the anchor table.
#include "imagecore/pipeline/options.h"

#include <array>
#include <string_view>

#include "imagecore/base/ascii.h"
#include "imagecore/formats/output_formats.h"

namespace imagecore {
namespace {

// Turns the text fields of an options record into values and rejects records outside their limits.
// Validate stops at the first check that fails and uses ParseColor and LookupAnchor as tests,
// dropping the values they produce. The transform calls both again for the values and dereferences
// ParseColor's result unchecked, so Validate has to pass first.
struct AnchorRow {
  std::string_view name;
  Placement placement;
};

constexpr std::array<AnchorRow, 9> kAnchors{{
    {"top-left", {Place::Start, Place::Start}},
    {"top-center", {Place::Centre, Place::Start}},
    {"top-right", {Place::End, Place::Start}},
    {"center-left", {Place::Start, Place::Centre}},
    {"center", {Place::Centre, Place::Centre}},
    {"center-right", {Place::End, Place::Centre}},
    {"bottom-left", {Place::Start, Place::End}},
    {"bottom-center", {Place::Centre, Place::End}},
    {"bottom-right", {Place::End, Place::End}},
}};

}  // namespace

bool LookupAnchor(const std::string& name, Placement* placement) {
  for (const auto& row : kAnchors) {
    if (row.name == name) {
      if (placement) *placement = row.placement;
      return true;
    }
  }
  // CropWindow ignores the return value, so an unknown name must still leave a defined placement,
  // not what the caller had there.
  if (placement) *placement = Placement{};
  return false;
}

Result<Color> ParseColor(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return Fail("Color must use the #RRGGBB format");
  uint32_t value = 0;
  for (size_t i = 1; i < 7; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return Fail("Invalid color");
    // Each digit pushes the earlier ones up four bits: "#1A2B3C" ends as 0x1A2B3C, and the
    // narrowing casts below pick out 0x1A, 0x2B and 0x3C.
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return Color{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value), 255};
}

Status Validate(const Options& o) {
  if (o.Padding < 0 || o.Padding > 2000) return Fail("Padding must be between 0 and 2000 px per edge");
  // With no padding the colour is never used, so it may be empty or malformed.
  if (o.Padding > 0) {
    if (auto c = ParseColor(o.PaddingColor); !c) return std::unexpected(c.error());
  }
  if (!FindOutputFormat(o.Format)) return Fail(UnsupportedFormatMessage());
  if (o.Quality < 1 || o.Quality > 100) return Fail("Quality must be between 1 and 100");
  if (o.Width < 0 || o.Height < 0 || o.Width > 16000 || o.Height > 16000)
    return Fail("Dimensions must be between 0 and 16000 px");
  if (o.Crop) {
    // CropWindow divides by one of these two, so neither may be zero.
    if (o.CropWidth <= 0 || o.CropHeight <= 0) return Fail("Invalid crop ratio");
    if (o.CropWidth > 16000 || o.CropHeight > 16000) return Fail("Invalid crop ratio");
  }
  // Checked even when Crop is off; null asks only whether the name exists.
  if (!LookupAnchor(o.Anchor, nullptr)) return Fail("Invalid crop position");
  if (auto c = ParseColor(o.Background); !c) return std::unexpected(c.error());
  return {};
}

}  // namespace imagecore
