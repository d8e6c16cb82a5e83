// The table of output formats: its rows say what each format's files are, and the encoders,
// previews and renditions do what the rows say.
#include "imagecore/formats/output_formats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "imagecore/base/codec_lock.h"
#include "imagecore/base/content_hash.h"
#include "imagecore/formats/decode.h"
#include "imagecore/pipeline/encode.h"
#include "imagecore/pipeline/preview.h"
#include "imagecore/pipeline/thumbnail.h"
#include "imagecore/pipeline/transform.h"
#include "images.h"

namespace imagecore {
namespace {

std::shared_ptr<Image> SeeThrough(int w, int h) {
  return testimages::Make(w, h, [](int x, int y) {
    return Color{static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8), 200, static_cast<uint8_t>(x * 6 + y)};
  });
}

Options Of(const OutputFormat& format) {
  Options o = testimages::Valid();
  o.Format = format.name;
  return o;
}

TEST(OutputFormats, RowsNameTheFormatsTheirFilesAndTheirTraits) {
  struct Row {
    std::string_view name, label, mime, extension;
    bool flattens, hasLossless, takesWebPCodecLock;
    SourceFormat readBack;
  };
  const Row expected[] = {
      {"jpg", "JPG", "image/jpeg", "jpg", true, false, false, SourceFormat::kJpeg},
      {"webp", "WebP", "image/webp", "webp", false, true, true, SourceFormat::kWebP},
  };
  ASSERT_EQ(OutputFormats().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const OutputFormat& f = OutputFormats()[i];
    const Row& e = expected[i];
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.label, e.label) << e.name;
    EXPECT_EQ(f.mime, e.mime) << e.name;
    EXPECT_EQ(f.extension, e.extension) << e.name;
    EXPECT_EQ(f.flattens, e.flattens) << e.name;
    EXPECT_EQ(f.hasLossless, e.hasLossless) << e.name;
    EXPECT_EQ(f.takesWebPCodecLock, e.takesWebPCodecLock) << e.name;
    EXPECT_EQ(f.readBack, e.readBack) << e.name;
    EXPECT_EQ(FindOutputFormat(e.name), &f);
    EXPECT_TRUE(Validate(Of(f))) << e.name;
  }
  for (const char* other : {"JPG", "jpeg", "png", "", "webp "}) EXPECT_EQ(FindOutputFormat(other), nullptr) << other;
  EXPECT_EQ(UnsupportedFormatMessage(), "Only JPG and WebP exports are supported");
}

// The files as the encoders made them before the table: size and ContentHash.
TEST(OutputFormats, EncodeTheSameBytesAsBefore) {
  const auto opaque = testimages::Gradient(61, 33);
  const auto clear = SeeThrough(40, 30);
  const struct {
    const char* format;
    bool transparent;
    int quality;
    bool lossless, metadata;
    size_t size;
    uint64_t hash;
  } cases[] = {
      {"jpg", false, 80, false, false, 737, 0x2e23a51222effce9ull},
      {"jpg", true, 90, true, true, 1165, 0xf4df4f71eff46b5bull},
      {"webp", false, 80, false, false, 148, 0x22946c322ed15e43ull},
      {"webp", true, 75, false, true, 546, 0x42ca32a19a6ff774ull},
      {"webp", true, 80, true, true, 440, 0xcf5752bd8fdd91c3ull},
  };
  for (const auto& c : cases) {
    Options o = testimages::Valid();
    o.Format = c.format, o.Quality = c.quality, o.Lossless = c.lossless, o.Metadata = c.metadata;
    const auto bytes = Encode(*(c.transparent ? clear : opaque), "Ảnh & <b>", o);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(bytes->size(), c.size) << c.format << " q" << c.quality;
    EXPECT_EQ(ContentHash(*bytes), c.hash) << c.format << " q" << c.quality;
  }
}

// A preview is labelled with the row's MIME type and named with its extension, and a fitted
// rendition of it decodes it again with the decoder the row names.
TEST(OutputFormats, PreviewsCarryTheRowsTypeAndNameAndDecodeBack) {
  const auto source = SeeThrough(40, 30);
  for (const OutputFormat& format : OutputFormats()) {
    Options o = Of(format);
    o.Metadata = true;
    const auto preview = MakePreviewFromImage(source, "Title", o);
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_TRUE(preview->URL.starts_with("data:" + std::string(format.mime) + ";base64,")) << format.name;
    EXPECT_EQ(preview->Filename, "title." + std::string(format.extension));

    const auto file = Encode(*source, "Title", o);
    ASSERT_TRUE(file);
    EXPECT_EQ(SniffFormat(*file), format.readBack) << format.name;
    const auto back = DecodeByContent(*file);
    ASSERT_TRUE(back) << format.name << ": " << back.error().message;
    EXPECT_EQ((*back)->width, 40);
    EXPECT_EQ((*back)->height, 30);
    const auto fitted = FittedRendition(*file, 20);
    ASSERT_TRUE(fitted) << format.name;
    EXPECT_FALSE(fitted->empty()) << format.name;
  }
}

TEST(OutputFormats, FlatteningAndTheLosslessModeAreTheRowsOwn) {
  const auto clear = SeeThrough(40, 30);
  for (const OutputFormat& format : OutputFormats()) {
    Options o = Of(format);
    o.Background = "#00ff00";
    const auto out = Transform(clear, o);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)->opaque, format.flattens) << format.name;
    EXPECT_EQ(testimages::At(**out, 0, 0).a, format.flattens ? 255 : 0) << format.name;

    o.Lossless = true;
    const auto lossless = Encode(*clear, "", o);
    o.Lossless = false;
    const auto lossy = Encode(*clear, "", o);
    ASSERT_TRUE(lossless && lossy);
    if (!format.hasLossless) {
      EXPECT_EQ(*lossless, *lossy) << format.name << ": Lossless is ignored";
      continue;
    }
    // Straight alpha: only the visible pixels must come back as they were.
    const auto back = DecodeByContent(*lossless);
    ASSERT_TRUE(back);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const Color want = testimages::At(*clear, x, y), got = testimages::At(**back, x, y);
        ASSERT_EQ(got.a, want.a) << format.name << " at " << x << "," << y;
        if (want.a > 0) {
          ASSERT_EQ(got, want) << format.name << " at " << x << "," << y;
        }
      }
  }
}

// Holding the lock holds up the encodes of exactly the formats whose rows say they take it.
TEST(OutputFormats, OnlyTheFormatsThatSaySoWaitForTheWebPCodecLock) {
  const auto image = testimages::Gradient(64, 48);
  for (const OutputFormat& format : OutputFormats()) {
    std::unique_lock held(WebPCodecLock());
    auto encode = std::async(std::launch::async, [&] { return Encode(*image, "", Of(format)).has_value(); });
    if (format.takesWebPCodecLock) {
      EXPECT_EQ(encode.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << format.name;
      held.unlock();
    }
    EXPECT_TRUE(encode.get()) << format.name;
  }
}

}  // namespace
}  // namespace imagecore
