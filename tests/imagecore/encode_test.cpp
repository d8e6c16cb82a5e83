// Encoding: the JPEG stream layout and tables, WebP modes, the title limit and metadata, stops.
#include "imagecore/pipeline/encode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "imagecore/base/codec_lock.h"
#include "imagecore/formats/xmp.h"
#include "images.h"

using imagecore::Encode;
using imagecore::Options;
using testimages::Valid;

namespace {

struct Segment {
  uint8_t marker;
  std::vector<uint8_t> payload;
};

// Markers up to and including SOS, then whether the file ends with EOI.
std::vector<Segment> JpegSegments(const std::vector<uint8_t>& f) {
  std::vector<Segment> out;
  EXPECT_GE(f.size(), 4u);
  EXPECT_EQ(f[0], 0xFF);
  EXPECT_EQ(f[1], 0xD8);
  size_t pos = 2;
  while (pos + 4 <= f.size() && f[pos] == 0xFF) {
    const size_t len = size_t{f[pos + 2]} << 8 | f[pos + 3];
    out.push_back({f[pos + 1], std::vector<uint8_t>(f.begin() + pos + 4, f.begin() + pos + 2 + len)});
    if (f[pos + 1] == 0xDA) break;
    pos += 2 + len;
  }
  EXPECT_EQ(f[f.size() - 2], 0xFF);
  EXPECT_EQ(f[f.size() - 1], 0xD9);
  return out;
}

Options Jpg(int quality) {
  Options o = Valid();
  o.Format = "jpg";
  o.Quality = quality;
  return o;
}

TEST(EncodeJpeg, StreamHasOneDqtSof0OneDhtAndNoApplicationSegments) {
  const auto image = testimages::Gradient(37, 21);
  const auto bytes = Encode(*image, "title", Jpg(80));
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  const auto segs = JpegSegments(*bytes);
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0].marker, 0xDB);
  EXPECT_EQ(segs[1].marker, 0xC0);
  EXPECT_EQ(segs[2].marker, 0xC4);
  EXPECT_EQ(segs[3].marker, 0xDA);
  // SOF0: 8-bit, 21 × 37, Y 2×2 table 0, Cb and Cr 1×1 table 1.
  const std::vector<uint8_t> sof = {8, 0, 21, 0, 37, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  EXPECT_EQ(segs[1].payload, sof);
  // DQT: two 8-bit tables (0 and 1) of 64 entries; DHT: four standard tables.
  ASSERT_EQ(segs[0].payload.size(), 130u);
  EXPECT_EQ(segs[0].payload[0], 0x00);
  EXPECT_EQ(segs[0].payload[65], 0x01);
  EXPECT_EQ(segs[2].payload.size(), 416u);
}

TEST(EncodeJpeg, QuantisationFollowsTheQualityScaling) {
  // First two zig-zag entries of the example tables: luminance 16, 11; chrominance 17, 18.
  const struct {
    int quality;
    uint8_t luma0, luma1, chroma0, chroma1;
  } cases[] = {
      {80, 6, 4, 7, 7}, {50, 16, 11, 17, 18}, {30, 27, 18, 28, 30}, {1, 255, 255, 255, 255}, {100, 1, 1, 1, 1}};
  const auto image = testimages::Gradient(16, 16);
  for (const auto& c : cases) {
    const auto bytes = Encode(*image, "", Jpg(c.quality));
    ASSERT_TRUE(bytes.has_value());
    const auto dqt = JpegSegments(*bytes)[0].payload;
    EXPECT_EQ(dqt[1], c.luma0) << c.quality;
    EXPECT_EQ(dqt[2], c.luma1) << c.quality;
    EXPECT_EQ(dqt[66], c.chroma0) << c.quality;
    EXPECT_EQ(dqt[67], c.chroma1) << c.quality;
  }
}

TEST(EncodeJpeg, LosslessIsIgnoredAndMetadataAddsOneApp1Segment) {
  const auto image = testimages::Gradient(40, 30);
  Options o = Jpg(90);
  o.Lossless = true;
  const auto plain = Encode(*image, "A & B", o);
  o.Metadata = true;
  const auto tagged = Encode(*image, "A & B", o);
  ASSERT_TRUE(plain.has_value() && tagged.has_value());
  const size_t packet = imagecore::xmpTitle("A & B").size();
  ASSERT_EQ(tagged->size(), plain->size() + 4 + 29 + packet);
  EXPECT_EQ((*tagged)[2], 0xFF);
  EXPECT_EQ((*tagged)[3], 0xE1);
  EXPECT_EQ(size_t{(*tagged)[4]} << 8 | (*tagged)[5], 31 + packet);
  EXPECT_TRUE(std::equal(plain->begin() + 2, plain->end(), tagged->begin() + 4 + 2 + 29 + packet));
}

std::string Fourcc(const std::vector<uint8_t>& f, size_t at) { return std::string(f.begin() + at, f.begin() + at + 4); }

std::vector<std::string> Chunks(const std::vector<uint8_t>& f) {
  std::vector<std::string> ids;
  for (size_t pos = 12; pos + 8 <= f.size();) {
    const uint32_t size = f[pos + 4] | f[pos + 5] << 8 | f[pos + 6] << 16 | uint32_t{f[pos + 7]} << 24;
    ids.push_back(Fourcc(f, pos));
    pos += 8 + size + (size & 1);
  }
  return ids;
}

TEST(EncodeWebp, ModesAndMetadataShapeTheContainer) {
  const auto opaque = testimages::Gradient(64, 48);
  const auto clear = testimages::Make(64, 48, [](int x, int) {
    return imagecore::Color{9, 9, 9, static_cast<uint8_t>(x * 4)};
  });
  const struct {
    const char* name;
    std::shared_ptr<imagecore::Image> image;
    bool lossless;
    int quality;
    bool metadata;
    std::vector<std::string> chunks;
  } cases[] = {
      {"lossy q100 stays lossy", opaque, false, 100, false, {"VP8 "}},
      {"lossless q1", opaque, true, 1, false, {"VP8L"}},
      {"lossy with alpha", clear, false, 80, false, {"VP8X", "ALPH", "VP8 "}},
      {"metadata on opaque lossy", opaque, false, 80, true, {"VP8X", "VP8 ", "XMP "}},
      {"metadata on lossless alpha", clear, true, 80, true, {"VP8X", "VP8L", "XMP "}},
  };
  for (const auto& c : cases) {
    Options o = Valid();
    o.Lossless = c.lossless, o.Quality = c.quality, o.Metadata = c.metadata;
    const auto bytes = Encode(*c.image, "", o);
    ASSERT_TRUE(bytes.has_value()) << c.name;
    EXPECT_EQ(Fourcc(*bytes, 0), "RIFF");
    EXPECT_EQ(Fourcc(*bytes, 8), "WEBP");
    EXPECT_EQ(Chunks(*bytes), c.chunks) << c.name;
  }
}

TEST(Encode, TitleLimitCountsBytesAndComesAfterValidation) {
  const auto image = testimages::Gradient(8, 8);
  Options o = Valid();
  EXPECT_TRUE(Encode(*image, std::string(2048, 'a'), o).has_value());
  EXPECT_EQ(Encode(*image, std::string(2049, 'a'), o).error().message, "The title must not exceed 2048 bytes");
  std::string vietnamese;
  for (int i = 0; i < 683; ++i) vietnamese += "\xe1\xba\xa3";  // "ả", three bytes each
  EXPECT_EQ(Encode(*image, vietnamese, o).error().message, "The title must not exceed 2048 bytes");
  o.Format = "png";
  EXPECT_EQ(Encode(*image, vietnamese, o).error().message, "Only JPG and WebP exports are supported");
}

// A raster still being decoded: JPEG takes rows as they are published, WebP waits for all of
// them, and neither writes anything from a decode that stops part-way.
TEST(Encode, WaitsForTheRowsOfARasterStillBeingDecoded) {
  const auto complete = testimages::Gradient(64, 200);
  for (const char* format : {"jpg", "webp"}) {
    Options o = Valid();
    o.Format = format;
    for (const bool finishes : {true, false}) {
      auto decoding = testimages::Solid(64, 200, {0, 0, 0, 255});
      decoding->gate = std::make_shared<imagecore::RowGate>();
      std::jthread decoder([&] {
        for (int rows = 8; rows <= (finishes ? 200 : 96); rows += 8) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          std::memcpy(decoding->row(rows - 8), complete->row(rows - 8), 8 * complete->stride());
          decoding->gate->Publish(rows);
        }
        if (!finishes) decoding->gate->Abandon();
      });
      const auto bytes = Encode(*decoding, "t", o);
      if (finishes) {
        ASSERT_TRUE(bytes.has_value()) << format;
        EXPECT_EQ(*bytes, *Encode(*complete, "t", o)) << format;
      } else {
        ASSERT_FALSE(bytes.has_value()) << format;
        EXPECT_EQ(bytes.error().message, "The image could not be read completely") << format;
      }
    }
  }
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Until WebP work abandoned by an earlier test has let go of the codec lock.
void WaitForCodecLock() { std::scoped_lock lock(imagecore::WebPCodecLock()); }

std::string Outcome(const imagecore::Result<std::vector<uint8_t>>& bytes) {
  return bytes ? "encoded" : bytes.error().message;
}

TEST(Encode, AStopRequestedBeforehandEncodesNothing) {
  const auto image = testimages::Gradient(300, 200);
  std::stop_source stopped, running;
  stopped.request_stop();
  const struct {
    const char* format;
    bool lossless;
  } kinds[] = {{"jpg", false}, {"webp", false}, {"webp", true}};
  for (const auto& kind : kinds) {
    Options o = Valid();
    o.Format = kind.format;
    o.Lossless = kind.lossless;
    EXPECT_EQ(Outcome(Encode(image, "t", o, stopped.get_token())), imagecore::kStopped) << kind.format;
    // A token that is never stopped changes nothing in the file.
    EXPECT_EQ(Encode(image, "t", o, running.get_token()).value(), Encode(*image, "t", o).value()) << kind.format;
  }
}

TEST(Encode, AStopLeavesAWebPEncodeAtOnceAndLibwebpLetsGoSoonAfter) {
  // Lossy encodes report progress every few macroblock rows, so libwebp itself stops soon.
  const auto image = testimages::Noise(2000, 1500);
  Options o = Valid();
  o.Quality = 100;
  WaitForCodecLock();
  const auto start = Clock::now();
  ASSERT_TRUE(Encode(*image, "", o).has_value());
  const double whole = Seconds(Clock::now() - start);

  // While libwebp runs, that is while the encode holds the codec lock.
  std::stop_source stop;
  auto running = std::async(std::launch::async, [&] { return Outcome(Encode(image, "", o, stop.get_token())); });
  while (imagecore::WebPCodecLock().try_lock()) {
    imagecore::WebPCodecLock().unlock();
    std::this_thread::yield();
  }
  auto stoppedAt = Clock::now();
  stop.request_stop();
  EXPECT_EQ(running.get(), imagecore::kStopped);
  const double back = Seconds(Clock::now() - stoppedAt);
  WaitForCodecLock();
  const double libwebpGone = Seconds(Clock::now() - stoppedAt);
  EXPECT_LT(libwebpGone, whole / 2) << "a whole encode takes " << whole << " s";
  std::printf("[ measured ] lossy encode %.2f s; after a stop back in %.3f s, libwebp gone in %.3f s\n", whole, back,
              libwebpGone);

  // While it waits for the lock that other WebP work holds: it leaves, and never starts.
  std::stop_source stopWaiting;
  std::unique_lock held(imagecore::WebPCodecLock());
  auto waiting = std::async(std::launch::async, [&] { return Outcome(Encode(image, "", o, stopWaiting.get_token())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stopWaiting.request_stop();
  const bool leftWhileHeld = waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  held.unlock();
  EXPECT_TRUE(leftWhileHeld);
  EXPECT_EQ(waiting.get(), imagecore::kStopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the abandoned encode takes the lock
  stoppedAt = Clock::now();
  WaitForCodecLock();
  EXPECT_LT(Seconds(Clock::now() - stoppedAt), whole / 2);
}

}  // namespace
