// The transform pipeline: worked examples, limits, the step order and identity.
#include "imagecore/pipeline/transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stop_token>

#include "images.h"

using imagecore::Color;
using imagecore::Options;
using imagecore::Transform;
using testimages::At;
using testimages::Valid;

namespace {

// Pixel (x, y) encodes its position, so the crop window's origin can be read back.
std::shared_ptr<imagecore::Image> Coordinates(int w, int h) {
  return testimages::Make(w, h, [](int x, int y) {
    return Color{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>((x >> 8) + (y >> 8) * 16), 255};
  });
}

struct Example {
  int sw, sh;
  std::function<void(Options&)> options;
  int wx, wy, ww, wh;  // crop window (ww = 0: no crop)
  int ow, oh;          // output, 0 × 0 = refused
  const char* refusal;
};

void CropRatio(Options& o, int w, int h) { o.Crop = true, o.CropWidth = w, o.CropHeight = h; }

const Example kExamples[] = {
    {4000, 3000, [](Options& o) { CropRatio(o, 1, 1), o.Width = o.Height = 800, o.Upscale = true; }, 500, 0, 3000, 3000,
     800, 800, ""},
    {4000, 3000, [](Options& o) { CropRatio(o, 4, 5), o.Width = 1080, o.Height = 1350, o.Upscale = true; }, 800, 0,
     2400, 3000, 1080, 1350, ""},
    {4000, 3000, [](Options& o) { CropRatio(o, 1200, 630), o.Width = 1200, o.Height = 630, o.Anchor = "top-center"; },
     0, 0, 4000, 2100, 1200, 630, ""},
    {4000, 3000, [](Options& o) { CropRatio(o, 1200, 630), o.Width = 1200, o.Height = 630; }, 0, 450, 4000, 2100, 1200,
     630, ""},
    {4000, 3000,
     [](Options& o) { CropRatio(o, 1200, 630), o.Width = 1200, o.Height = 630, o.Anchor = "bottom-center"; }, 0, 900,
     4000, 2100, 1200, 630, ""},
    {4001, 3000, [](Options& o) { CropRatio(o, 1, 1); }, 500, 0, 3000, 3000, 3000, 3000, ""},
    {3000, 2000, [](Options& o) { CropRatio(o, 16000, 1); }, 0, 999, 3000, 1, 3000, 1, ""},
    {4000, 3000, [](Options& o) { o.Width = 1200; }, 0, 0, 0, 0, 1200, 900, ""},
    {1000, 665, [](Options& o) { o.Width = 300; }, 0, 0, 0, 0, 300, 200, ""},
    {3001, 2000, [](Options& o) { o.Width = o.Height = 1000; }, 0, 0, 0, 0, 1000, 666, ""},
    {600, 400, [](Options& o) { o.Width = 1200; }, 0, 0, 0, 0, 600, 400, ""},
    {600, 400, [](Options& o) { o.Width = 1200, o.Upscale = true; }, 0, 0, 0, 0, 1200, 800, ""},
    {8000, 5000, [](Options& o) { o.Width = 8001, o.Upscale = true; }, 0, 0, 0, 0, 0, 0,
     "The output exceeds 40 megapixels"},
    {800, 800, [](Options& o) { o.Padding = 20; }, 0, 0, 0, 0, 840, 840, ""},
    {7000, 5700, [](Options& o) { o.Padding = 10; }, 0, 0, 0, 0, 0, 0,
     "The padded image exceeds 16000 px or 40 megapixels"},
    {100, 10000, [](Options& o) { o.Width = 200, o.Upscale = true; }, 0, 0, 0, 0, 200, 20000, ""},
    {100, 10000, [](Options& o) { o.Width = 200, o.Upscale = true, o.Padding = 1; }, 0, 0, 0, 0, 0, 0,
     "The padded image exceeds 16000 px or 40 megapixels"},
    {8000, 5000, [](Options& o) { o.Width = 8000, o.Upscale = true; }, 0, 0, 0, 0, 8000, 5000, ""},  // exactly 40 MP
};

TEST(Transform, WorkedExamples) {
  for (const Example& e : kExamples) {
    SCOPED_TRACE(testing::Message() << e.sw << "x" << e.sh << " -> " << e.ow << "x" << e.oh);
    const auto source = e.ww ? Coordinates(e.sw, e.sh) : imagecore::NewImage(e.sw, e.sh, true);
    if (!e.ww) std::fill_n(source->pixels.get(), source->byteSize(), uint8_t{200});
    Options o = Valid();
    e.options(o);
    const auto out = Transform(source, o);
    if (*e.refusal) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message, e.refusal);
      continue;
    }
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ((*out)->width, e.ow);
    EXPECT_EQ((*out)->height, e.oh);
    if (e.ww) {  // the same crop without bounds shows the window
      o.Width = o.Height = 0;
      const auto window = Transform(source, o);
      ASSERT_TRUE(window.has_value());
      EXPECT_EQ((*window)->width, e.ww);
      EXPECT_EQ((*window)->height, e.wh);
      EXPECT_EQ(At(**window, 0, 0), At(*source, e.wx, e.wy));
      EXPECT_EQ(At(**window, e.ww - 1, e.wh - 1), At(*source, e.wx + e.ww - 1, e.wy + e.wh - 1));
    }
  }
}

TEST(Transform, AnchorsPlaceTheWindow) {
  const auto source = Coordinates(300, 100);
  const struct {
    const char* anchor;
    int x, y;
  } anchors[] = {{"top-left", 0, 0},    {"top-center", 100, 0},    {"top-right", 200, 0},
                 {"center-left", 0, 0}, {"center", 100, 0},        {"center-right", 200, 0},
                 {"bottom-left", 0, 0}, {"bottom-center", 100, 0}, {"bottom-right", 200, 0}};
  const auto tall = Coordinates(100, 301);
  const int tallY[] = {0, 0, 0, 100, 100, 100, 201, 201, 201};
  for (int i = 0; i < 9; ++i) {
    Options o = Valid();
    o.Crop = true, o.CropWidth = 1, o.CropHeight = 1, o.Anchor = anchors[i].anchor;
    const auto wide = Transform(source, o);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(At(**wide, 0, 0), At(*source, anchors[i].x, anchors[i].y)) << anchors[i].anchor;
    const auto high = Transform(tall, o);
    ASSERT_TRUE(high.has_value());
    EXPECT_EQ(At(**high, 0, 0), At(*tall, 0, tallY[i])) << anchors[i].anchor;
  }
}

TEST(Transform, ReturnsTheVeryImageWhenNoStepApplies) {
  const auto source = testimages::Gradient(64, 48);
  Options o = Valid();
  o.Upscale = true;  // no bounds: nothing is resized, no area check
  const auto out = Transform(source, o);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->get(), source.get());

  o.Crop = true, o.CropWidth = 4, o.CropHeight = 3;  // equal ratio keeps the whole image
  const auto same = Transform(source, o);
  ASSERT_TRUE(same.has_value());
  EXPECT_NE(same->get(), source.get());
  EXPECT_EQ(0, std::memcmp((*same)->pixels.get(), source->pixels.get(), source->byteSize()));
}

TEST(Transform, ValidationComesFirstAndTheSourceIsNeverWritten) {
  const auto source = testimages::Solid(10, 10, {1, 2, 3, 0});
  Options o = Valid();
  o.Quality = 0;
  EXPECT_EQ(Transform(source, o).error().message, "Quality must be between 1 and 100");
  o = Valid();
  o.Format = "jpg", o.Padding = 3, o.Width = 20, o.Upscale = true;
  ASSERT_TRUE(Transform(source, o).has_value());
  EXPECT_EQ(At(*source, 5, 5), (Color{1, 2, 3, 0}));
}

TEST(Transform, FlattensJpgAndKeepsTransparencyInsideAWebpBorder) {
  // Left half transparent red, right half opaque blue.
  const auto source = testimages::Make(20, 10, [](int x, int) {
    return x < 10 ? Color{255, 0, 0, 0} : Color{0, 0, 255, 255};
  });
  Options o = Valid();
  o.Format = "jpg", o.Background = "#000000", o.Padding = 2, o.PaddingColor = "#00ff00";
  const auto jpg = Transform(source, o);
  ASSERT_TRUE(jpg.has_value());
  EXPECT_EQ((*jpg)->width, 24);
  EXPECT_EQ(At(**jpg, 0, 0), (Color{0, 255, 0, 255}));  // border outside
  EXPECT_EQ(At(**jpg, 1, 5), (Color{0, 255, 0, 255}));  // exactly two pixels wide
  EXPECT_EQ(At(**jpg, 2, 5), (Color{0, 0, 0, 255}));    // background inside
  EXPECT_EQ(At(**jpg, 21, 5), (Color{0, 0, 255, 255}));

  o.Format = "webp";  // no flattening: transparent pixels stay transparent, the border is opaque
  const auto webp = Transform(source, o);
  ASSERT_TRUE(webp.has_value());
  EXPECT_EQ(At(**webp, 0, 0), (Color{0, 255, 0, 255}));
  EXPECT_EQ(At(**webp, 2, 5).a, 0);
  EXPECT_FALSE((*webp)->opaque);

  o.Flatten = true, o.Background = "#808080";  // half-transparent white over grey
  const auto half = testimages::Solid(4, 4, {255, 255, 255, 128});
  const auto flat = Transform(half, o);
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(At(**flat, 3, 3), (Color{192, 192, 192, 255}));
}

TEST(Transform, ResamplingKeepsFlatAreasAndTransparentEdgesClean) {
  // A white opaque square on fully transparent black: no dark fringe when shrunk or enlarged.
  const auto source = testimages::Make(90, 90, [](int x, int y) {
    const bool inside = x >= 30 && x < 60 && y >= 30 && y < 60;
    return inside ? Color{255, 255, 255, 255} : Color{0, 0, 0, 0};
  });
  for (int size : {31, 200}) {
    Options o = Valid();
    o.Width = size, o.Upscale = true;
    const auto out = Transform(source, o);
    ASSERT_TRUE(out.has_value());
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const Color c = At(**out, x, y);
        if (c.a > 0) {
          ASSERT_EQ(c.r, 255) << size << " at " << x << "," << y << " alpha " << int(c.a);
        }
      }
  }
  const auto grey = testimages::Solid(1000, 700, {77, 140, 201, 255});
  Options o = Valid();
  o.Width = 333;
  const auto out = Transform(grey, o);
  ASSERT_TRUE(out.has_value());
  for (int y = 0; y < (*out)->height; ++y)
    for (int x = 0; x < (*out)->width; ++x) ASSERT_EQ(At(**out, x, y), (Color{77, 140, 201, 255}));
}

TEST(Transform, AStopGivesUpACropOrResize) {
  const auto opaque = testimages::Gradient(400, 300);
  const auto clear = testimages::Make(400, 300, [](int x, int) { return Color{9, 9, 9, static_cast<uint8_t>(x)}; });
  Options resize = Valid(), crop = Valid();
  resize.Width = 150;
  crop.Crop = true, crop.CropWidth = 1, crop.CropHeight = 1;
  const struct {
    const char* name;
    std::shared_ptr<imagecore::Image> image;
    Options options;
  } cases[] = {{"resize", opaque, resize}, {"resize with alpha", clear, resize}, {"crop", opaque, crop}};
  std::stop_source stop;
  stop.request_stop();
  for (const auto& c : cases) {
    const auto out = Transform(c.image, c.options, stop.get_token());
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().message, imagecore::kStopped) << c.name;
  }
}

}  // namespace
