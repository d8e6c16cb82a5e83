// XMP title packet and its insertion into JPEG and WebP containers, on byte fixtures built here.
#include "imagecore/formats/xmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace imagecore {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kEmptyPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">"
    "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>";
constexpr size_t kHead = 223;

std::string packetWith(const std::string& escaped) {
  return kEmptyPacket.substr(0, kHead) + escaped + kEmptyPacket.substr(kHead);
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// One RIFF chunk with its pad byte.
Bytes chunk(std::string_view id, const Bytes& payload) {
  Bytes out = cat({bytesOf(id), le32(static_cast<uint32_t>(payload.size())), payload});
  if (payload.size() % 2 == 1) out.push_back(0);
  return out;
}

Bytes riff(std::initializer_list<Bytes> chunks) {
  const Bytes body = cat(chunks);
  return cat({bytesOf("RIFF"), le32(static_cast<uint32_t>(body.size() + 4)), bytesOf("WEBP"), body});
}

Bytes vp8x(uint8_t flags, Bytes canvas = {0, 0, 0, 0, 0, 0}) {
  return chunk("VP8X", cat({{flags, 0, 0, 0}, std::move(canvas)}));
}

Bytes xmpChunk(const std::string& title) { return chunk("XMP ", bytesOf(xmpTitle(title))); }

const Bytes kVp8 = chunk("VP8 ", {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x20, 0x03, 0x58, 0x02});

// The row named `format`. A name no row has gets the WebP row, so that a case with "JPG" shows
// that only the exact name picks the JPEG edit.
const OutputFormat& rowOf(const std::string& format) {
  const OutputFormat* row = FindOutputFormat(format);
  return row ? *row : *FindOutputFormat("webp");
}

Bytes embed(const Bytes& data, const std::string& format, const std::string& title = "T", int64_t w = 800,
            int64_t h = 600) {
  auto result = EmbedTitle(data, rowOf(format), title, w, h);
  EXPECT_TRUE(result.has_value()) << result.error().message;
  return result.value_or(Bytes{});
}

std::string errorOf(const Bytes& data, const std::string& format, const std::string& title = "T") {
  auto result = EmbedTitle(data, rowOf(format), title, 800, 600);
  return result ? std::string("(no error)") : result.error().message;
}

TEST(XmpTitle, EmptyTitleGivesEmptyElement) {
  ASSERT_EQ(kEmptyPacket.size(), 293u);
  EXPECT_EQ(xmpTitle(""), kEmptyPacket);
}

TEST(XmpTitle, Escaping) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string title;
    std::string escaped;
  };
  const Case cases[] = {
      {"a & b", "a &amp; b"},
      {"<b>", "&lt;b&gt;"},
      {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {std::string("x\0y", 3), "x" + fffd + "y"},
      {"\x01\x08\x0B\x0C\x0E\x1F", fffd + fffd + fffd + fffd + fffd + fffd},
      {"\x7F", "\x7F"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd},  // U+FFFE, U+FFFF
      {fffd, fffd},
      {"\xFF", fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},             // encoded surrogate: every byte replaced
      {"\xC0\xAF", fffd + fffd},                        // overlong "/"
      {"\xE0\x80\xA6", fffd + fffd + fffd},             // overlong "&" must not be escaped as "&amp;"
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"a\xE2\x82"
       "b",
       "a" + fffd + fffd + "b"},  // truncated sequence
      {"end\xC3", "end" + fffd},
      {"Ảnh đẹp 😀 \u0085", "Ảnh đẹp 😀 \u0085"},
      {"  two  spaces  ", "  two  spaces  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xmpTitle(c.title), packetWith(c.escaped)) << "title: " << c.title;
  }
}

TEST(EmbedTitleJpeg, SegmentGoesRightAfterSoi) {
  const Bytes input = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x07, 0xFF, 0xD9};
  const std::string packet = xmpTitle("Phố cổ");
  const Bytes out = embed(input, "jpg", "Phố cổ");

  const size_t length = 31 + packet.size();
  const Bytes expected = cat({{0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)},
                              bytesOf(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)),
                              bytesOf(packet),
                              Bytes(input.begin() + 2, input.end())});
  EXPECT_EQ(out, expected);
}

TEST(EmbedTitleJpeg, ExistingXmpSegmentStaysBehindTheNewOne) {
  const Bytes old = embed({0xFF, 0xD8, 0xFF, 0xD9}, "jpg", "old");
  const Bytes out = embed(old, "jpg", "new");
  const Bytes fresh = embed({0xFF, 0xD8}, "jpg", "new");
  EXPECT_EQ(out, cat({fresh, Bytes(old.begin() + 2, old.end())}));
}

TEST(EmbedTitleJpeg, PacketSizeLimit) {
  // Escaped title of 65211 bytes gives the largest packet that fits: 65535 − 31 − 293.
  EXPECT_EQ(embed({0xFF, 0xD8}, "jpg", std::string(65211, 'a')).size(), 2 + 2 + 65535u);
  EXPECT_EQ(errorOf({0xFF, 0xD8}, "jpg", std::string(65212, 'a')), "Metadata is too long");
  // The limit applies to the escaped text, not to the title as given.
  EXPECT_EQ(errorOf({0xFF, 0xD8}, "jpg", std::string(13100, '&')), "Metadata is too long");
}

TEST(EmbedTitleJpeg, InvalidInput) {
  EXPECT_EQ(errorOf({}, "jpg"), "Invalid JPEG");
  EXPECT_EQ(errorOf({0xFF}, "jpg"), "Invalid JPEG");
  EXPECT_EQ(errorOf({0xD8, 0xFF, 0xD9}, "jpg"), "Invalid JPEG");
  EXPECT_EQ(errorOf(riff({kVp8}), "jpg"), "Invalid JPEG");
  // Only exactly "jpg" selects the JPEG edit.
  EXPECT_EQ(errorOf({0xFF, 0xD8, 0xFF, 0xD9}, "JPG"), "Invalid WebP");
}

TEST(EmbedTitleWebp, SimpleLossyGetsSynthesisedVp8x) {
  const Bytes out = embed(riff({kVp8}), "webp", "Hà Nội", 800, 600);
  EXPECT_EQ(out, riff({vp8x(0x04, {0x1F, 0x03, 0x00, 0x57, 0x02, 0x00}), kVp8, xmpChunk("Hà Nội")}));
}

TEST(EmbedTitleWebp, CanvasTakesLow24BitsOfSizeMinusOne) {
  struct Case {
    int64_t w, h;
    Bytes canvas;
  };
  const Case cases[] = {
      {1, 1, {0, 0, 0, 0, 0, 0}},
      {16383, 2, {0xFE, 0x3F, 0x00, 0x01, 0x00, 0x00}},
      {(int64_t{1} << 24) + 1, (int64_t{1} << 24), {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(embed(riff({kVp8}), "webp", "T", c.w, c.h), riff({vp8x(0x04, c.canvas), kVp8, xmpChunk("T")}))
        << c.w << "x" << c.h;
  }
}

TEST(EmbedTitleWebp, AlphaDetectionForSynthesisedVp8x) {
  struct Case {
    const char* what;
    Bytes chunks;
    uint8_t flags;
  };
  const Case cases[] = {
      {"lossless, alpha bit set", chunk("VP8L", {0x2F, 0x1F, 0xC0, 0x57, 0x10, 0x07}), 0x14},
      {"lossless, alpha bit clear", chunk("VP8L", {0x2F, 0x1F, 0xC0, 0x57, 0xEF, 0x07}), 0x04},
      {"no lossless signature", chunk("VP8L", {0x2E, 0x1F, 0xC0, 0x57, 0x10, 0x07}), 0x04},
      {"lossless header too short", chunk("VP8L", {0x2F, 0x1F, 0xC0, 0x10}), 0x04},
      {"ALPH chunk", cat({chunk("ALPH", {0x00, 0xAA, 0xBB}), kVp8}), 0x14},
  };
  for (const auto& c : cases) {
    const Bytes out = embed(riff({c.chunks}), "webp", "T", 800, 600);
    EXPECT_EQ(out, riff({vp8x(c.flags, {0x1F, 0x03, 0x00, 0x57, 0x02, 0x00}), c.chunks, xmpChunk("T")})) << c.what;
  }
}

TEST(EmbedTitleWebp, ExtendedKeepsItsVp8xInPlace) {
  const Bytes alph = chunk("ALPH", {0x00, 0x11, 0x22});  // odd size: pad byte copied too
  const Bytes canvas = {0x63, 0x00, 0x00, 0xC7, 0x00, 0x00};
  // The size arguments must not overwrite the canvas of an existing VP8X.
  const Bytes out = embed(riff({vp8x(0x10, canvas), alph, kVp8}), "webp", "T", 800, 600);
  EXPECT_EQ(out, riff({vp8x(0x14, canvas), alph, kVp8, xmpChunk("T")}));
}

TEST(EmbedTitleWebp, EveryOldXmpChunkIsReplacedByOneAtTheEnd) {
  const Bytes exif = chunk("EXIF", {'I', 'I', '*', 0x00, 0x08});
  const Bytes input = riff({vp8x(0x0C), kVp8, xmpChunk("old one"), exif, xmpChunk("old two")});
  EXPECT_EQ(embed(input, "webp", "new"), riff({vp8x(0x0C), kVp8, exif, xmpChunk("new")}));
}

TEST(EmbedTitleWebp, OddPacketIsPadded) {
  const Bytes out = embed(riff({kVp8}), "webp", "");  // 293-byte packet
  ASSERT_GE(out.size(), 8u + 293 + 1);
  const size_t xmpAt = out.size() - 1 - 293 - 8;
  EXPECT_EQ(std::string(out.begin() + xmpAt, out.begin() + xmpAt + 4), "XMP ");
  EXPECT_EQ(Bytes(out.begin() + xmpAt + 4, out.begin() + xmpAt + 8), le32(293));
  EXPECT_EQ(out.back(), 0);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), le32(static_cast<uint32_t>(out.size() - 8)));
  EXPECT_EQ(out.size() % 2, 0u);
}

TEST(EmbedTitleWebp, StrayTailIsDroppedAndSizeFieldIgnored) {
  const Bytes expected = riff({vp8x(0x04, {0x1F, 0x03, 0x00, 0x57, 0x02, 0x00}), kVp8, xmpChunk("T")});
  for (size_t stray = 1; stray <= 7; ++stray) {
    Bytes input = riff({kVp8});
    input.insert(input.end(), stray, 0xAB);
    EXPECT_EQ(embed(input, "webp"), expected) << stray << " stray bytes";
  }
  // A size field that stops short of the data: the chunks behind it are still walked.
  Bytes shortSize = riff({kVp8});
  shortSize[4] = 4;
  shortSize[5] = shortSize[6] = shortSize[7] = 0;
  EXPECT_EQ(embed(shortSize, "webp"), expected);
  // Nothing but the header is still a container.
  EXPECT_EQ(embed(riff({}), "webp"), riff({vp8x(0x04, {0x1F, 0x03, 0x00, 0x57, 0x02, 0x00}), xmpChunk("T")}));
}

TEST(EmbedTitleWebp, InvalidInput) {
  Bytes badTag = riff({kVp8});
  badTag[11] = 'Q';
  Bytes notRiff = riff({kVp8});
  notRiff[3] = 'X';
  Bytes missingPad = riff({chunk("ALPH", {1, 2, 3})});
  missingPad.pop_back();
  struct Case {
    const char* what;
    Bytes data;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, "Invalid WebP"},
      {"11 bytes", bytesOf("RIFF\x04\0\0\0WEB"), "Invalid WebP"},
      {"RIFX", notRiff, "Invalid WebP"},
      {"WEBQ", badTag, "Invalid WebP"},
      {"JPEG bytes", {0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0, 0, 0, 0, 0}, "Invalid WebP"},
      {"VP8X of size 12", riff({chunk("VP8X", Bytes(12, 0)), kVp8}), "Invalid VP8X"},
      {"size past the end", riff({cat({bytesOf("VP8 "), le32(100), Bytes(10, 0)})}), "Invalid WebP chunk"},
      {"size 0xFFFFFFFF", riff({cat({bytesOf("VP8 "), le32(0xFFFFFFFF)})}), "Invalid WebP chunk"},
      {"odd chunk without its pad byte", missingPad, "Invalid WebP chunk"},
      {"bad chunk after a good VP8X", riff({vp8x(0x10), cat({bytesOf("VP8 "), le32(64), Bytes(8, 0)})}),
       "Invalid WebP chunk"},
      // Checks run in file order: the early bad VP8X wins over the broken chunk behind it.
      {"bad VP8X before a bad chunk", riff({chunk("VP8X", Bytes(8, 0)), cat({bytesOf("VP8 "), le32(64)})}),
       "Invalid VP8X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(c.data, "webp"), c.message) << c.what;
  }
}

}  // namespace
}  // namespace imagecore
