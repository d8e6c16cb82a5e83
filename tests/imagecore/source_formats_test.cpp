// The table of source formats: which content each signature claims, and what no row claims.
#include "imagecore/formats/source_formats.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "imagecore/formats/decode.h"

namespace imagecore {
namespace {

Bytes BytesOf(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

TEST(SourceFormats, SignaturesAndTheirNearMisses) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view start;
    SourceFormat format;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0"sv, SourceFormat::kJpeg},
      {"\xFF\xD8"sv, SourceFormat::kJpeg},
      {"\xFF"sv, SourceFormat::kUnknown},
      {"\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"sv, SourceFormat::kPng},
      {"\x89PNG\r\n\x1A"sv, SourceFormat::kUnknown},
      {"GIF87a"sv, SourceFormat::kGif},
      {"GIF89a"sv, SourceFormat::kGif},
      {"GIF88a"sv, SourceFormat::kUnknown},
      {"BM"sv, SourceFormat::kBmp},
      {"II*\0"sv, SourceFormat::kTiff},
      {"MM\0*"sv, SourceFormat::kTiff},
      {"II\0*"sv, SourceFormat::kUnknown},
      {"RIFF\x10\0\0\0WEBPVP8 "sv, SourceFormat::kWebP},
      {"RIFF\x10\0\0\0WAVEfmt "sv, SourceFormat::kUnknown},
      {"RIFF\x10\0\0\0WEB"sv, SourceFormat::kUnknown},
      {"WEBP"sv, SourceFormat::kUnknown},
      {""sv, SourceFormat::kUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SniffFormat(BytesOf(c.start)), c.format) << testing::PrintToString(std::string(c.start));
}

TEST(SourceFormats, EachFormatHasOneRowAndUnknownNone) {
  std::set<SourceFormat> seen;
  for (const SourceFormatRow& row : SourceFormats()) {
    EXPECT_NE(row.format, SourceFormat::kUnknown);
    EXPECT_TRUE(seen.insert(row.format).second) << static_cast<int>(row.format);
    EXPECT_EQ(SourceFormatOf(row.format), &row);
  }
  EXPECT_EQ(SourceFormatOf(SourceFormat::kUnknown), nullptr);
}

TEST(SourceFormats, ContentNoRowClaimsIsRefusedBeforeDecoding) {
  const Bytes text = BytesOf("plain text, not an image");
  EXPECT_EQ(ProbeDimensions(SourceFormat::kUnknown, text).error().message, "unknown image format");
  const auto decoded = DecodeByContent(text);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message, "Unable to read image: unknown image format");
}

}  // namespace
}  // namespace imagecore
