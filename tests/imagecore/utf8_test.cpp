// UTF-8 sequences: what is one, how long, and its value; everything else is 0.
#include "imagecore/base/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(Utf8, SequenceLengthsAndValues) {
  const struct {
    std::string_view text;
    size_t length;
    char32_t value;
  } valid[] = {
      {"A", 1, 'A'},
      {std::string_view("\0", 1), 1, 0},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},  // a non-character is still UTF-8
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC3\xA9x", 2, 0xE9},  // only the first sequence counts
  };
  for (const auto& c : valid) {
    char32_t value = 0xDEAD;
    EXPECT_EQ(imagecore::Utf8SequenceLength(c.text, 0, &value), c.length) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  const std::string_view invalid[] = {
      "\x80",              // a continuation byte first
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong
      "\xE0\x9F\xBF",      // overlong
      "\xF0\x8F\xBF\xBF",  // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xED\xBF\xBF",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  // no such lead byte
      "\xFF",
      "\xC3",              // cut off
      "\xE2\x82",          // cut off
      "\xF0\x9F\x98",      // cut off
      "\xC3(",             // not continued
      "\xE2(\xAC",         // not continued
  };
  for (const std::string_view text : invalid) EXPECT_EQ(imagecore::Utf8SequenceLength(text, 0), 0u) << text;
  // From a position inside the text, and at or past its end.
  EXPECT_EQ(imagecore::Utf8SequenceLength("a\xE2\x82\xAC", 1), 3u);
  EXPECT_EQ(imagecore::Utf8SequenceLength("a\xE2\x82\xAC", 2), 0u);
  EXPECT_EQ(imagecore::Utf8SequenceLength("ab", 2), 0u);
}

}  // namespace
