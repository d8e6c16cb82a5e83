// The RIFF chunk walk: the exact payload of the first whole chunk with the tag, nothing from a
// chunk cut off by the end of the file.
#include "imagecore/formats/webp_container.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "files.h"

namespace {

using namespace testfiles;

// A chunk header claiming `size` bytes, followed by `present` of them.
Bytes ChunkClaiming(std::string_view tag, uint32_t size, size_t present) {
  Bytes b;
  Put(b, tag);
  Le32(b, size);
  Put(b, Bytes(present, 0x5A));
  return b;
}

Bytes With(Bytes file, const Bytes& tail) {
  Put(file, tail);
  return file;
}

TEST(WebPContainer, FindsThePayloadOfTheFirstWholeChunkWithTheTag) {
  const Bytes first = {1, 2, 3, 4, 5};
  const Bytes second = {9, 9};
  struct Case {
    std::string label;
    Bytes file;
    std::optional<Bytes> payload;  // none: not found
  };
  const std::vector<Case> cases = {
      {"first of two", Riff({Chunk("VP8X", Bytes(10, 0)), Chunk("EXIF", first), Chunk("EXIF", second)}), first},
      {"after an odd chunk and its pad byte", Riff({Chunk("ODD ", {7, 7, 7}), Chunk("EXIF", second)}), second},
      {"empty payload", Riff({Chunk("EXIF", {})}), Bytes{}},
      {"ending exactly at the end", With(Riff({}), Chunk("EXIF", first)), first},
      {"tag absent", Riff({Chunk("VP8L", first)}), std::nullopt},
      {"tags compare case and all", Riff({Chunk("exif", first), Chunk("EXI ", first)}), std::nullopt},
      {"running past the end", With(Riff({}), ChunkClaiming("EXIF", 10, 9)), std::nullopt},
      {"odd, missing its pad byte", With(Riff({}), ChunkClaiming("EXIF", 5, 5)), std::nullopt},
      {"size near 4 GB", With(Riff({}), ChunkClaiming("EXIF", 0xFFFFFFFF, 4)), std::nullopt},
      // The walk stops at the first chunk that is not whole, even when the tag's bytes follow.
      {"behind a cut-off chunk", With(Riff({}), With(ChunkClaiming("JUNK", 20, 0), Chunk("EXIF", first))),
       std::nullopt},
      {"header only", Riff({}), std::nullopt},
      {"fewer than 8 bytes after the header", With(Riff({}), {'E', 'X', 'I', 'F', 0, 0, 0}), std::nullopt},
      {"shorter than the header", Bytes{'R', 'I', 'F', 'F'}, std::nullopt},
      {"nothing", Bytes{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = imagecore::FindWebPChunk(c.file, "EXIF");
    ASSERT_EQ(found.has_value(), c.payload.has_value()) << c.label;
    if (!found || !c.payload) continue;
    EXPECT_EQ(Bytes(found->begin(), found->end()), *c.payload) << c.label;
    // A view into the file itself, not a copy.
    EXPECT_GE(found->data(), c.file.data()) << c.label;
    EXPECT_LE(found->data() + found->size(), c.file.data() + c.file.size()) << c.label;
  }
}

}  // namespace
