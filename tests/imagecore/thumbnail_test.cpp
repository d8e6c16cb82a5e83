// List thumbnails and original previews: sizes, PNG output, data URLs.
#include "imagecore/pipeline/thumbnail.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imagecore/formats/decode.h"
#include "images.h"

using imagecore::Size;
using imagecore::ThumbnailSize;

namespace {

TEST(ThumbnailSize, FitsWithin1200By900) {
  const struct {
    Size source, thumb;
  } cases[] = {
      {{4000, 3000}, {1200, 900}}, {{1920, 1080}, {1200, 675}}, {{1080, 1920}, {506, 900}},
      {{1201, 900}, {1200, 899}},  {{5000, 3333}, {1200, 799}}, {{1200, 900}, {1200, 900}},
      {{1, 40000}, {1, 900}},      {{40000, 1}, {1200, 1}},     {{640, 480}, {640, 480}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThumbnailSize(c.source.width, c.source.height), c.thumb) << c.source.width << "x" << c.source.height;
  }
}

Size PngSize(const std::string& base64Png) {
  // IHDR width and height sit at bytes 16..23; 24 bytes are 32 Base64 characters.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 4 <= 32; i += 4) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 6 | static_cast<uint32_t>(alphabet.find(base64Png[i + k]));
    b.insert(b.end(), {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  }
  auto be32 = [&](int at) { return int(b[at]) << 24 | int(b[at + 1]) << 16 | int(b[at + 2]) << 8 | int(b[at + 3]); };
  return {be32(16), be32(20)};
}

TEST(Thumbnail, IsAPngDataUrlOfTheFittedSize) {
  const std::string prefix = "data:image/png;base64,";
  const auto wide = Thumbnail(*testimages::Gradient(1920, 1080));
  ASSERT_TRUE(wide.has_value());
  ASSERT_EQ(wide->rfind(prefix, 0), 0u);
  EXPECT_EQ(PngSize(wide->substr(prefix.size())), (Size{1200, 675}));
  const auto small = Thumbnail(*testimages::Solid(30, 20, {1, 2, 3, 4}));
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(PngSize(small->substr(prefix.size())), (Size{30, 20}));
}

TEST(OriginalPreview, IsTheUnscaledImageWithoutBytesOrName) {
  const auto preview = OriginalPreview(*testimages::Gradient(1600, 1000));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->Width, 1600);
  EXPECT_EQ(preview->Height, 1000);
  EXPECT_EQ(preview->Bytes, 0);
  EXPECT_EQ(preview->Filename, "");
  ASSERT_EQ(preview->URL.rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(PngSize(preview->URL.substr(22)), (Size{1600, 1000}));
}

// The encoder's filter and match settings are ours, so its output is checked pixel for pixel.
TEST(EncodePng, DecodesToTheSamePixels) {
  uint32_t seed = 7;
  auto noise = [&] { return static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24); };
  auto opaque = [&](int x, int y) { return imagecore::Color{noise(), uint8_t(x), uint8_t(y), 255}; };
  auto translucent = [&](int x, int) { return imagecore::Color{noise(), noise(), uint8_t(x), noise()}; };
  const std::shared_ptr<imagecore::Image> cases[] = {
      testimages::Make(301, 97, opaque),
      testimages::Make(97, 301, translucent),
      testimages::Solid(1, 1, {9, 8, 7, 0}),
  };
  for (const auto& source : cases) {
    const auto png = imagecore::EncodePng(*source);
    ASSERT_TRUE(png.has_value());
    const auto back = imagecore::DecodeByContent(*png);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    ASSERT_EQ((*back)->width, source->width);
    ASSERT_EQ((*back)->height, source->height);
    EXPECT_EQ((*back)->opaque, source->opaque);
    for (int y = 0; y < source->height; ++y)
      ASSERT_EQ(std::memcmp((*back)->row(y), source->row(y), 4 * source->width), 0) << "row " << y;
  }
}

// A picture red on its left half and blue on its right, encoded as PNG.
std::vector<uint8_t> HalvesPng(int w, int h) {
  return *imagecore::EncodePng(*testimages::Make(w, h, [w](int x, int) {
    return x < w / 2 ? imagecore::Color{255, 0, 0, 255} : imagecore::Color{0, 0, 255, 255};
  }));
}

TEST(FittedRendition, ScalesToTheWidthKeepingTheRatioAndThePicture) {
  const struct {
    Size source;
    int width;
    Size fitted;
  } cases[] = {
      {{400, 300}, 37, {37, 27}},  // the height truncated, as for thumbnails
      {{100, 1000}, 10, {10, 100}},
      {{1000, 2}, 10, {10, 1}},  // never 0 rows high
  };
  for (const auto& c : cases) {
    const auto png = imagecore::FittedRendition(HalvesPng(c.source.width, c.source.height), c.width);
    ASSERT_TRUE(png.has_value()) << png.error().message;
    const auto back = imagecore::DecodeByContent(*png);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ((Size{(*back)->width, (*back)->height}), c.fitted) << c.source.width << "x" << c.source.height;
    // Not mirrored or turned: red stays left, blue right.
    EXPECT_GT(testimages::At(**back, 0, 0).r, 200);
    EXPECT_GT(testimages::At(**back, (*back)->width - 1, 0).b, 200);
  }
}

TEST(FittedRendition, IsEmptyForAPictureNoWiderAndAnErrorForOtherBytes) {
  for (const int width : {30, 37}) {
    const auto same = imagecore::FittedRendition(HalvesPng(30, 20), width);
    ASSERT_TRUE(same.has_value()) << same.error().message;
    EXPECT_TRUE(same->empty()) << width;
  }
  const std::string text = "not a picture";
  EXPECT_FALSE(imagecore::FittedRendition({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 37));
  EXPECT_FALSE(imagecore::FittedRendition(HalvesPng(30, 20), 0));
}

}  // namespace
