// Import's load: the thumbnail that follows a decode and gives rows back is the thumbnail of the
// whole raster, and the rows it gives back are really gone.
#include "imagecore/pipeline/load_thumbnail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "files.h"
#include "images.h"
#include "imagecore/pipeline/load.h"
#include "imagecore/resample/resample.h"
#include "imagecore/pipeline/thumbnail.h"

namespace imagecore {
namespace {

using namespace testfiles;
using Bytes = testfiles::Bytes;

bool SamePixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && std::memcmp(a.row(0), b.row(0), a.byteSize()) == 0;
}

Rgba Pattern(int x, int y) {
  return {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), static_cast<uint8_t>((x ^ y) * 3), 255};
}

Bytes Jpeg(int w, int h, int orientation) {
  JpegFixture f;
  f.width = w, f.height = h, f.quality = 90;
  if (orientation) f.app1 = ExifOrientationBlock(static_cast<uint32_t>(orientation), true);
  return JpegFile(f, Pattern);
}

// Markers a decoder skips, between the start of the file and the rest.
Bytes WithApplicationSegments(const Bytes& jpeg, int count) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (int i = 0; i < count; ++i) {
    out.push_back(0xFF), out.push_back(0xE9);
    Be16(out, 65535);
    out.insert(out.end(), 65533, static_cast<uint8_t>(i));
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(LoadForThumbnail, GivesTheThumbnailOfTheWholeRasterForEveryKindOfFile) {
  ScratchDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"top-down.jpg", Jpeg(2000, 1500, 0)},       // followed, rows given back from the top
      {"upside-down.jpg", Jpeg(1500, 2100, 3)},    // followed from the bottom
      {"mirrored.jpg", Jpeg(1900, 1300, 2)},       // followed, rows mirrored in place
      {"turned.jpg", Jpeg(1600, 1250, 6)},         // turned a quarter: fitted after the decode
      {"small.jpg", Jpeg(800, 600, 0)},            // copied as it is
      {"far-header.jpg", WithApplicationSegments(Jpeg(1300, 1000, 0), 5)},  // header past the head
      {"wide.png", EncodePng(*testimages::Gradient(1700, 900)).value()},    // not followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, c.bytes);
    const ImagePtr whole = Load(path).value();
    const ImagePtr expected = FitThumbnail(whole);
    for (const bool keep : {false, true}) {
      MemoryBudget::Lease lease;
      uint64_t content = 0;
      auto loaded = LoadForThumbnail(path, lease, keep, &content);
      ASSERT_TRUE(loaded) << loaded.error().message;
      EXPECT_TRUE(lease);
      EXPECT_NE(content, 0U);
      EXPECT_EQ(loaded->width, whole->width);
      EXPECT_EQ(loaded->height, whole->height);
      ASSERT_TRUE(loaded->fitted);
      EXPECT_TRUE(SamePixels(*loaded->fitted, *expected));
      ASSERT_EQ(loaded->raster != nullptr, keep);
      if (keep) {
        EXPECT_TRUE(SamePixels(*loaded->raster, *whole));
      }
    }
  }
  EXPECT_EQ(ProcessBudget().held(), 0U);
}

TEST(LoadForThumbnail, AFileThatDoesNotDecodeHoldsNoLease) {
  ScratchDir dir;
  const Bytes jpeg = Jpeg(1800, 1200, 0);
  const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  for (const std::string& path : {dir.Write("cut.jpg", cut), dir.Write("empty.jpg", {}), dir.Path("missing.jpg")}) {
    SCOPED_TRACE(path);
    MemoryBudget::Lease lease;
    EXPECT_FALSE(LoadForThumbnail(path, lease, false));
    EXPECT_FALSE(lease);
    EXPECT_FALSE(Load(path, lease));
    EXPECT_FALSE(lease);
  }
  EXPECT_EQ(ProcessBudget().held(), 0U);
}

TEST(DiscardRows, GivesBackThePagesInsideTheRowsAndKeepsTheRest) {
  // 4 MB: a raster of huge pages, which the rows do not cover whole.
  auto image = NewImage(1000, 1000, true);
  std::memset(image->row(0), 0xAB, image->byteSize());
  DiscardRows(*image, 100, 900);
  const auto rowIs = [&](int y, uint8_t value) {
    const uint8_t* r = image->row(y);
    for (size_t i = 0; i < image->stride(); ++i)
      if (r[i] != value) return false;
    return true;
  };
  for (int y = 0; y < 100; ++y) ASSERT_TRUE(rowIs(y, 0xAB)) << y;
  for (int y = 900; y < 1000; ++y) ASSERT_TRUE(rowIs(y, 0xAB)) << y;
  // Given-back pages read as zeros; all but the two partial pages at the ends are.
  for (int y = 102; y < 898; ++y) ASSERT_TRUE(rowIs(y, 0)) << y;
}

// A raster "decoded" on a thread a few rows at a time; rows reported as passed are overwritten,
// so a band that read one of them again would come out different.
TEST(ResampleFollowing, RowsReportedPassedAreNeverReadAgain) {
  for (const bool upwards : {false, true}) {
    SCOPED_TRACE(upwards ? "upwards" : "downwards");
    const ImagePtr pristine = testimages::Gradient(640, 1800);
    auto decoding = NewImage(640, 1800, true);
    decoding->gate = std::make_shared<RowGate>(upwards);
    const std::vector<ResampleTarget> targets = {{{0, 0, 640, 1800}, 160, 450}, {{0, 300, 640, 1200}, 300, 500}};
    std::vector<ImagePtr> made(targets.size());
    std::vector<std::pair<int, int>> passed;
    std::jthread decoder([&] {
      for (int done = 0; done < 1800;) {
        const int n = std::min(37, 1800 - done);
        for (int i = 0; i < n; ++i) {
          const int y = upwards ? 1799 - done - i : done + i;
          std::memcpy(decoding->row(y), pristine->row(y), pristine->stride());
        }
        done += n;
        decoding->gate->Publish(done);
      }
    });
    ResampleFollowing(
        *decoding, targets, [&](size_t i, ImagePtr raster) { made[i] = std::move(raster); }, {},
        [&](int first, int end) {
          passed.emplace_back(first, end);
          std::memset(decoding->row(first), 0x5A, decoding->stride() * static_cast<size_t>(end - first));
        });
    decoder.join();
    ASSERT_FALSE(passed.empty());
    for (size_t k = 1; k < passed.size(); ++k)  // contiguous, in the decoder's order
      EXPECT_EQ(upwards ? passed[k].second : passed[k].first, upwards ? passed[k - 1].first : passed[k - 1].second);
    for (size_t i = 0; i < targets.size(); ++i) {
      const ImagePtr expected = Resample(*pristine, targets[i].region, targets[i].width, targets[i].height);
      ASSERT_TRUE(made[i]);
      EXPECT_TRUE(SamePixels(*made[i], *expected)) << i;
    }
  }
}

}  // namespace
}  // namespace imagecore
