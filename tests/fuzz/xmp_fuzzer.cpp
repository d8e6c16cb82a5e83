// libFuzzer entry for EmbedTitle on arbitrary file bytes and an arbitrary title.
// Input layout: byte 0 bit 0 picks "jpg" (1) or "webp" (0); bytes 1-2 the title's length
// (little-endian); bytes 3-5 and 6-8 width - 1 and height - 1 (little-endian); then the
// title; the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imagecore/formats/xmp.h"
#include "utf8.h"

namespace {

using Bytes = std::span<const uint8_t>;

constexpr size_t kHeaderBytes = 9;
constexpr std::string_view kJpegXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};

uint32_t LittleEndian(Bytes d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | d[at + static_cast<size_t>(k)];
  return v;
}

bool Equal(Bytes a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}
bool Equal(Bytes a, Bytes b) { return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0; }

struct Chunk {
  std::string_view tag;
  Bytes whole;  // header, payload and pad byte
  Bytes payload;
};

// The chunks after the 12-byte header the way EmbedTitle walks them: a short tail is dropped,
// a chunk running past the end makes the walk fail.
bool WalkChunks(Bytes d, std::vector<Chunk>& chunks) {
  for (size_t pos = 12; d.size() - pos >= 8;) {
    const uint32_t size = LittleEndian(d, pos + 4, 4);
    const size_t end = pos + 8 + size_t{size} + (size & 1);
    if (end > d.size()) return false;
    chunks.push_back({std::string_view(reinterpret_cast<const char*>(d.data() + pos), 4), d.subspan(pos, end - pos),
                      d.subspan(pos + 8, size)});
    pos = end;
  }
  return true;
}

// APP1 right after SOI holding the signature and the packet, then the input after its SOI.
bool JpegOk(Bytes out, Bytes in, const std::string& packet) {
  const size_t length = 2 + kJpegXmpId.size() + packet.size();
  return out.size() == 2 + length + in.size() && out[0] == 0xFF && out[1] == 0xD8 && out[2] == 0xFF && out[3] == 0xE1 &&
         (size_t{out[4]} << 8 | out[5]) == length && Equal(out.subspan(6, 29), kJpegXmpId) &&
         Equal(out.subspan(35, packet.size()), packet) && Equal(out.subspan(35 + packet.size()), in.subspan(2));
}

// A whole RIFF file: a VP8X chunk in front when the input had none, the input's chunks except
// its XMP ones in their order (every VP8X with the XMP flag set), then one XMP chunk holding the
// packet.
bool WebpOk(Bytes out, Bytes in, const std::string& packet) {
  std::vector<Chunk> got, given;
  if (out.size() % 2 != 0 || !Equal(out.first(4), "RIFF") || !Equal(out.subspan(8, 4), "WEBP") ||
      LittleEndian(out, 4, 4) != out.size() - 8 || !WalkChunks(out, got) || !WalkChunks(in, given))
    return false;
  if (got.size() < 2 || got.back().tag != "XMP " || !Equal(got.back().payload, packet)) return false;
  std::erase_if(given, [](const Chunk& c) { return c.tag == "XMP "; });
  const bool hadVp8x = std::ranges::any_of(given, [](const Chunk& c) { return c.tag == "VP8X"; });
  const size_t first = hadVp8x ? 0 : 1;
  if (got.size() - 1 - first != given.size()) return false;
  for (size_t i = 0; i < got.size() - 1; ++i) {
    const Chunk& g = got[i];
    if (g.tag == "VP8X") {
      if (g.payload.size() != 10 || (g.payload[0] & 0x04) == 0) return false;
      if (i < first) continue;
      // Only the XMP flag may change.
      const Bytes before = given[i - first].whole;
      if (g.whole.size() != before.size() || !Equal(g.whole.first(8), before.first(8)) ||
          (g.payload[0] & ~0x04) != (before[8] & ~0x04) || !Equal(g.whole.subspan(9), before.subspan(9)))
        return false;
    } else if (i < first || !Equal(g.whole, given[i - first].whole)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, size);
  if (size < kHeaderBytes) return -1;
  const bool jpeg = (data[0] & 1) != 0;
  const size_t titleBytes = LittleEndian(input, 1, 2);
  const int64_t width = int64_t{LittleEndian(input, 3, 3)} + 1;
  const int64_t height = int64_t{LittleEndian(input, 6, 3)} + 1;
  if (size - kHeaderBytes < titleBytes) return -1;
  const std::string title(reinterpret_cast<const char*>(data + kHeaderBytes), titleBytes);
  const Bytes file = input.subspan(kHeaderBytes + titleBytes);

  // The packet is written into files and shown back in the page: always well-formed UTF-8.
  const std::string packet = imagecore::xmpTitle(title);
  if (!fuzzsupport::Serialises(packet)) __builtin_trap();

  auto out = imagecore::EmbedTitle(file, *imagecore::FindOutputFormat(jpeg ? "jpg" : "webp"), title, width, height);
  if (!out) {
    if (!fuzzsupport::Serialises(out.error().message)) __builtin_trap();
    return 0;
  }
  if (!(jpeg ? JpegOk(*out, file, packet) : WebpOk(*out, file, packet))) __builtin_trap();
  return 0;
}
