// Option validation order and messages, and the colour parser.
#include "imagecore/pipeline/options.h"

#include <gtest/gtest.h>

#include <functional>

#include "images.h"

using imagecore::Options;
using testimages::Valid;

namespace {

struct Case {
  const char* name;
  std::function<void(Options&)> change;
  const char* message;  // "" = valid
};

const Case kCases[] = {
    {"padding -1 beats png format", [](Options& o) { o.Padding = -1, o.Format = "png"; },
     "Padding must be between 0 and 2000 px per edge"},
    {"padding 2000", [](Options& o) { o.Padding = 2000; }, ""},
    {"padding 2001", [](Options& o) { o.Padding = 2001; }, "Padding must be between 0 and 2000 px per edge"},
    {"padding 0 ignores its colour", [](Options& o) { o.PaddingColor = ""; }, ""},
    {"padding colour checked before format", [](Options& o) { o.Padding = 1, o.PaddingColor = "", o.Format = "png"; },
     "Color must use the #RRGGBB format"},
    {"format JPG", [](Options& o) { o.Format = "JPG"; }, "Only JPG and WebP exports are supported"},
    {"format jpeg", [](Options& o) { o.Format = "jpeg"; }, "Only JPG and WebP exports are supported"},
    {"format png", [](Options& o) { o.Format = "png"; }, "Only JPG and WebP exports are supported"},
    {"format empty", [](Options& o) { o.Format = ""; }, "Only JPG and WebP exports are supported"},
    {"format jpg", [](Options& o) { o.Format = "jpg"; }, ""},
    {"quality 0 lossless", [](Options& o) { o.Quality = 0, o.Lossless = true; }, "Quality must be between 1 and 100"},
    {"quality 101", [](Options& o) { o.Quality = 101; }, "Quality must be between 1 and 100"},
    {"quality 1", [](Options& o) { o.Quality = 1; }, ""},
    {"quality 100", [](Options& o) { o.Quality = 100; }, ""},
    {"width 16000 height 0", [](Options& o) { o.Width = 16000; }, ""},
    {"width 16001", [](Options& o) { o.Width = 16001; }, "Dimensions must be between 0 and 16000 px"},
    {"height -1", [](Options& o) { o.Height = -1; }, "Dimensions must be between 0 and 16000 px"},
    {"crop off ignores ratio", [](Options& o) { o.CropWidth = 0, o.CropHeight = -5; }, ""},
    {"crop 0:1", [](Options& o) { o.Crop = true, o.CropWidth = 0, o.CropHeight = 1; }, "Invalid crop ratio"},
    {"crop 16001:1", [](Options& o) { o.Crop = true, o.CropWidth = 16001, o.CropHeight = 1; }, "Invalid crop ratio"},
    {"crop 16000:1", [](Options& o) { o.Crop = true, o.CropWidth = 16000, o.CropHeight = 1; }, ""},
    {"anchor Center", [](Options& o) { o.Anchor = "Center"; }, "Invalid crop position"},
    {"anchor middle", [](Options& o) { o.Anchor = "middle"; }, "Invalid crop position"},
    {"anchor empty, crop off", [](Options& o) { o.Anchor = ""; }, "Invalid crop position"},
    {"anchor bottom-right", [](Options& o) { o.Anchor = "bottom-right"; }, ""},
    {"background short form", [](Options& o) { o.Background = "#fff"; }, "Color must use the #RRGGBB format"},
    {"background leading blank", [](Options& o) { o.Background = " #ffffff"; }, "Color must use the #RRGGBB format"},
    {"background letter beyond f", [](Options& o) { o.Background = "#ffffgf"; }, "Invalid color"},
    {"background plus sign", [](Options& o) { o.Background = "#+fffff"; }, "Invalid color"},
    {"background checked for webp without flatten", [](Options& o) { o.Background = "red"; },
     "Color must use the #RRGGBB format"},
    {"bad padding colour with padding 0", [](Options& o) { o.PaddingColor = "nope"; }, ""},
};

TEST(Validate, ChecksInOrderWithFixedMessages) {
  for (const Case& c : kCases) {
    Options o = Valid();
    c.change(o);
    const auto result = imagecore::Validate(o);
    if (*c.message == '\0') {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }
}

TEST(ParseColor, ReadsMixedCaseDigitsAsOpaqueColour) {
  const auto c = imagecore::ParseColor("#00ff7F");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (imagecore::Color{0, 255, 127, 255}));
  EXPECT_FALSE(imagecore::ParseColor("#-12345").has_value());
  EXPECT_FALSE(imagecore::ParseColor("#0x1234").has_value());
  EXPECT_FALSE(imagecore::ParseColor("#ffffff00").has_value());
}

}  // namespace
