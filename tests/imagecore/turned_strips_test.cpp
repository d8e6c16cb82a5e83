// Strips placed on the second thread: the same raster as converting and orienting the whole
// source at once, however the strips are cut; dropped strips neither hang nor crash.
#include "imagecore/orient/turned_strips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imagecore/orient/orientation.h"
#include "images.h"

namespace imagecore {
namespace {

using testimages::Noise;
using testimages::SameBytes;

// Feeds `source` strip by strip, as the decoder does, into a raster of the turned size.
std::shared_ptr<Image> Turned(const Image& source, int stripRows, int orientation, const ToSrgbPtr& colour) {
  auto out = NewImage(source.height, source.width, true);
  TurnedStrips strips(*out, source.width, source.height, stripRows, orientation, colour);
  for (int y0 = 0; y0 < source.height; y0 += stripRows) {
    const int rows = std::min(stripRows, source.height - y0);
    uint8_t* buffer = strips.Take();
    for (int k = 0; k < rows; ++k) std::memcpy(buffer + k * source.width * 4, source.row(y0 + k), source.width * 4);
    strips.Give(buffer, y0, rows);
  }
  strips.Finish();
  return out;
}

// Many more strips than the two buffers, a last strip cut short, a single strip, one-row strips.
TEST(TurnedStrips, GiveTheRasterOfConvertingAndOrientingTheWhole) {
  const struct {
    int width, height, stripRows;
  } cuts[] = {{37, 150, 16}, {40, 16, 16}, {9, 7, 1}};
  for (const ToSrgbPtr& colour : {ToSrgbPtr{}, AdobeRgbToSrgb()}) {
    for (const auto& cut : cuts) {
      const auto source = Noise(cut.width, cut.height);
      auto converted = Noise(cut.width, cut.height);
      if (colour) ConvertToSrgb(*converted, *colour);
      for (int o = 5; o <= 8; ++o)
        EXPECT_TRUE(SameBytes(*Turned(*source, cut.stripRows, o, colour), *Orient(converted, o)))
            << (colour ? "converted" : "plain") << ", orientation " << o << ", " << cut.width << "x" << cut.height
            << " in strips of " << cut.stripRows;
    }
  }
}

// A decode that fails half-way drops its TurnedStrips without Finish.
TEST(TurnedStrips, DroppingStripsNotYetPlacedEndsTheThread) {
  const auto source = Noise(64, 64);
  for (int given = 0; given <= 2; ++given) {
    auto out = NewImage(64, 64, true);
    TurnedStrips strips(*out, 64, 64, 16, 6, AdobeRgbToSrgb());
    for (int i = 0; i < given; ++i) {
      uint8_t* buffer = strips.Take();
      std::memcpy(buffer, source->row(i * 16), size_t{64} * 4 * 16);
      strips.Give(buffer, i * 16, 16);
    }
  }
}

}  // namespace
}  // namespace imagecore
