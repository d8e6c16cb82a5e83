// ContentHash: one value for the same bytes whether hashed in memory, read from the file piece
// by piece or decoded by Load (else every look-up in the store would miss), and another for
// other bytes.
#include "imagecore/base/content_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "imagecore/pipeline/load.h"
#include "testdata.h"

namespace {

using imagecore::ContentHash;
using imagecore::HashFile;
using namespace testfiles;

constexpr size_t kPiece = size_t{64} << 10;

Bytes Noise(size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(ContentHash, TheFileReadInPiecesHashesAsItsBytesAndAnyChangeShows) {
  ScratchDir dir;
  for (const size_t size : {size_t{0}, size_t{1}, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece + 5}) {
    SCOPED_TRACE(size);
    Bytes bytes = Noise(size);
    const uint64_t hash = ContentHash(bytes);
    EXPECT_EQ(HashFile(dir.Write("f", bytes)).value(), hash);
    bytes.push_back(0);
    EXPECT_NE(ContentHash(bytes), hash) << "a longer file";
    bytes.pop_back();
    if (size == 0) continue;
    for (const size_t at : {size_t{0}, size / 2, size - 1}) {
      bytes[at] ^= 1;
      EXPECT_NE(HashFile(dir.Write("f", bytes)).value(), hash) << at;
      bytes[at] ^= 1;
    }
  }
  // Pieces moved about are another file.
  Bytes swapped = Noise(2 * kPiece);
  const uint64_t hash = ContentHash(swapped);
  std::swap_ranges(swapped.begin(), swapped.begin() + kPiece, swapped.begin() + kPiece);
  EXPECT_NE(ContentHash(swapped), hash);
}

TEST(ContentHash, ALoadGivesTheHashOfTheFileItDecoded) {
  REQUIRE_TESTDATA("photos/lomiri_Kleiber_by_Lukas_Baubkus.jpg");
  ScratchDir dir;
  const std::string webp = dir.Write("lossless.webp", LosslessWebP(9, 7, [](int x, int y) {
                                       return Rgba{static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 30), 7, 255};
                                     }));
  for (const std::string& path : {TestData("photos/lomiri_Kleiber_by_Lukas_Baubkus.jpg"), webp}) {
    SCOPED_TRACE(path);
    uint64_t content = 0;
    ASSERT_TRUE(imagecore::Load(path, nullptr, {}, &content));
    EXPECT_EQ(content, ContentHash(ReadFile(path)));
    EXPECT_EQ(content, HashFile(path).value());
  }
}

TEST(ContentHash, AFileOverTheLimitOrNotAFileIsRefused) {
  ScratchDir dir;
  const std::string large = dir.Write("large", {});
  std::filesystem::resize_file(large, imagecore::kMaxFileBytes + 1);
  EXPECT_EQ(HashFile(large).error().message, imagecore::kTooLargeMessage);
  EXPECT_EQ(HashFile(dir.Path("")).error().message, imagecore::kTooLargeMessage);
  EXPECT_EQ(HashFile(dir.Path("missing")).error().message, "No such file or directory");
}

}  // namespace
