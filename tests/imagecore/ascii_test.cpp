// ASCII steps: only A-Z change case, whatever the locale; hex digits in both spellings.
#include "imagecore/base/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, LowersOnlyTheAsciiCapitals) {
  EXPECT_EQ(imagecore::AsciiLowered("IMG_0001.JPG"), "img_0001.jpg");
  // Bytes of UTF-8 (É is C3 89) and the characters beside A and Z stay as they are.
  EXPECT_EQ(imagecore::AsciiLowered("\xC3\x89@[`{"), "\xC3\x89@[`{");
  EXPECT_EQ(imagecore::AsciiLowered(""), "");
}

TEST(Ascii, HexValues) {
  const struct {
    char c;
    int lower, any;
  } cases[] = {{'0', 0, 0}, {'9', 9, 9},  {'a', 10, 10}, {'f', 15, 15}, {'A', -1, 10}, {'F', -1, 15},
               {'g', -1, -1}, {'G', -1, -1}, {'/', -1, -1}, {':', -1, -1}, {'`', -1, -1}, {'\xE6', -1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(imagecore::LowerHexValue(c.c), c.lower) << c.c;
    EXPECT_EQ(imagecore::HexValue(c.c), c.any) << c.c;
  }
  for (int v = 0; v < 16; ++v) EXPECT_EQ(imagecore::LowerHexValue(imagecore::kLowerHexDigits[v]), v);
}

}  // namespace
