// Orientation: every EXIF value moves pixels as defined, at every vector level alike.
#include "imagecore/orient/orientation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "images.h"

namespace {

using imagecore::Simd;
using namespace testfiles;
using testimages::SameBytes;

// The EXIF definitions, written out for a 3 x 2 picture  a b c / d e f.
TEST(Orientation, EachValueMovesPixelsAsExifDefines) {
  const std::vector<std::vector<std::string>> expected = {
      {"abc", "def"},      // 1
      {"cba", "fed"},      // 2 mirror left-right
      {"fed", "cba"},      // 3 rotate 180
      {"def", "abc"},      // 4 mirror top-bottom
      {"ad", "be", "cf"},  // 5 transpose
      {"da", "eb", "fc"},  // 6 rotate 90 clockwise
      {"fc", "eb", "da"},  // 7 transverse
      {"cf", "be", "ad"},  // 8 rotate 90 counter-clockwise
  };
  auto source = imagecore::NewImage(3, 2, true);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      std::memcpy(source->row(y) + x * 4, Rgba{uint8_t('a' + y * 3 + x), 0, 0, 255}.data(), 4);
  for (int o = 1; o <= 8; ++o) {
    const auto out = imagecore::Orient(source, o);
    std::vector<std::string> got;
    for (int y = 0; y < out->height; ++y) {
      got.emplace_back();
      for (int x = 0; x < out->width; ++x) got.back().push_back(static_cast<char>(At(*out, x, y)[0]));
    }
    EXPECT_EQ(got, expected[static_cast<size_t>(o - 1)]) << "orientation " << o;
  }
}

// Sizes that are not multiples of the 4 x 4 register blocks or of the row strips.
TEST(Orientation, LargeOddSizedRastersMatchThePixelMapping) {
  const int w = 37, h = 23;
  auto source = imagecore::NewImage(w, h, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(source->row(y) + x * 4, Rgba{uint8_t(x), uint8_t(y), 7, 255}.data(), 4);
  for (int o = 2; o <= 8; ++o) {
    const auto out = imagecore::Orient(source, o);
    const bool swaps = o >= 5;
    ASSERT_EQ(out->width, swaps ? h : w);
    ASSERT_EQ(out->height, swaps ? w : h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int dx = x, dy = y;
        switch (o) {
          case 2:
            dx = w - 1 - x;
            break;
          case 3:
            dx = w - 1 - x, dy = h - 1 - y;
            break;
          case 4:
            dy = h - 1 - y;
            break;
          case 5:
            dx = y, dy = x;
            break;
          case 6:
            dx = h - 1 - y, dy = x;
            break;
          case 7:
            dx = h - 1 - y, dy = w - 1 - x;
            break;
          case 8:
            dx = y, dy = w - 1 - x;
            break;
          default:  // not reached: o is 2..8
            break;
        }
        ASSERT_EQ(At(*out, dx, dy), (Rgba{uint8_t(x), uint8_t(y), 7, 255}))
            << "orientation " << o << " at " << x << "," << y;
      }
  }
}

// Distinct bytes in every pixel and channel, so any misplaced or half-moved pixel shows.
std::shared_ptr<imagecore::Image> Numbered(int w, int h) {
  auto image = imagecore::NewImage(w, h, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t n = static_cast<uint32_t>(y * w + x) * 2654435761u;
      std::memcpy(image->row(y) + x * 4, &n, 4);
    }
  return image;
}

// Sizes around the 4 x 4 blocks and the 16-row strips: no blocks at all, blocks with no tail,
// tails in one direction only, and a strip cut short.
TEST(Orientation, EveryLevelGivesThePortableBytes) {
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {4, 4}, {5, 4}, {4, 5}, {8, 16}, {17, 33}, {64, 3}, {2, 70}};
  for (int level = 1; level <= static_cast<int>(imagecore::BestSimd()); ++level) {
    const auto simd = static_cast<Simd>(level);
    for (const auto& [w, h] : sizes) {
      const auto source = Numbered(w, h);
      for (int o = 2; o <= 8; ++o)
        EXPECT_TRUE(SameBytes(*imagecore::Orient(source, o, simd), *imagecore::Orient(source, o, Simd::Portable)))
            << "level " << level << ", orientation " << o << ", " << w << "x" << h;
    }
  }
}

TEST(Orientation, MirrorRowReversesEveryWidthAtEveryLevel) {
  for (int level = 0; level <= static_cast<int>(imagecore::BestSimd()); ++level) {
    for (int width = 0; width <= 19; ++width) {
      std::vector<uint32_t> row(static_cast<size_t>(width));
      for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = 0x01020304u * static_cast<uint32_t>(x + 1);
      std::vector<uint32_t> expected(row.rbegin(), row.rend());
      imagecore::MirrorRow(reinterpret_cast<uint8_t*>(row.data()), width, static_cast<Simd>(level));
      EXPECT_EQ(row, expected) << "level " << level << ", width " << width;
    }
  }
}

}  // namespace
