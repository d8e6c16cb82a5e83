// The XMP title packet and its insertion into encoded JPEG (APP1) and WebP ("XMP " chunk) bytes.
#include "imagecore/formats/xmp.h"

#include <cstring>
#include <string_view>

#include "imagecore/base/byte_order.h"
#include "imagecore/base/utf8.h"

namespace imagecore {
namespace {

// Tags are written without any whitespace between them, so these two texts are byte-exact.
constexpr std::string_view kPacketHead =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">";
constexpr std::string_view kPacketTail = "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>";
static_assert(kPacketHead.size() == 223 && kPacketTail.size() == 70);

// Signature of a standard XMP APP1 segment, including its terminating 00 byte.
constexpr std::string_view kJpegXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Control characters other than tab, LF and CR, and the two non-characters, cannot appear in XML.
bool outsideXml(char32_t cp) {
  return (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || cp == 0xFFFE || cp == 0xFFFF;
}

void appendEscaped(std::string& out, std::string_view title) {
  size_t i = 0;
  while (i < title.size()) {
    char32_t cp = 0;
    const size_t n = Utf8SequenceLength(title, i, &cp);
    if (n == 0) {
      out += kReplacement;  // one replacement per offending byte
      ++i;
      continue;
    }
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        if (outsideXml(cp)) {
          out += kReplacement;
        } else {
          out.append(title.substr(i, n));
        }
    }
    i += n;
  }
}

void appendLE24(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 3; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void appendBytes(std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

bool hasTag(std::span<const uint8_t> d, size_t at, std::string_view tag) {
  return std::memcmp(d.data() + at, tag.data(), 4) == 0;
}

Result<std::vector<uint8_t>> embedJpeg(std::span<const uint8_t> data, const std::string& packet) {
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return Fail("Invalid JPEG");
  const size_t length = 2 + kJpegXmpId.size() + packet.size();
  if (length > 65535) return Fail("Metadata is too long");

  std::vector<uint8_t> out;
  out.reserve(4 + length + data.size());
  out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  appendBytes(out, kJpegXmpId);
  appendBytes(out, packet);
  // Segments already present, an older XMP one included, stay behind the new segment untouched.
  out.insert(out.end(), data.begin() + 2, data.end());
  return out;
}

Result<std::vector<uint8_t>> embedWebp(std::span<const uint8_t> data, const std::string& packet, int64_t width,
                                       int64_t height) {
  if (data.size() < 12 || !hasTag(data, 0, "RIFF") || !hasTag(data, 8, "WEBP")) return Fail("Invalid WebP");

  // First pass checks every chunk and notes which ones are kept, so nothing is built for bad input.
  std::vector<std::span<const uint8_t>> kept;
  bool hasVp8x = false;
  bool hasAlpha = false;
  size_t pos = 12;
  // The RIFF size field is not trusted: the walk goes to the end of the data and drops a short tail.
  while (data.size() - pos >= 8) {
    const uint32_t size = ReadLe32(data.data() + pos + 4);
    const size_t end = pos + 8 + size_t{size} + (size & 1);
    if (end > data.size()) return Fail("Invalid WebP chunk");
    const auto chunk = data.subspan(pos, end - pos);
    const auto payload = chunk.subspan(8);
    pos = end;

    if (hasTag(chunk, 0, "VP8X")) {
      if (size != 10) return Fail("Invalid VP8X");
      hasVp8x = true;
    } else if (hasTag(chunk, 0, "ALPH")) {
      hasAlpha = true;
    } else if (hasTag(chunk, 0, "VP8L")) {
      // A lossless bitstream announces alpha in its header: signature 2F, then bit 4 of the fifth byte.
      if (size >= 5 && payload[0] == 0x2F && (payload[4] & 0x10) != 0) hasAlpha = true;
    } else if (hasTag(chunk, 0, "XMP ")) {
      continue;  // the new packet replaces every earlier one
    }
    kept.push_back(chunk);
  }

  size_t total = 12 + (hasVp8x ? 0 : 18) + 8 + packet.size() + packet.size() % 2;
  for (const auto& chunk : kept) total += chunk.size();

  std::vector<uint8_t> out;
  out.reserve(total);
  appendBytes(out, "RIFF");
  out.resize(8);
  WriteLe32(out.data() + 4, static_cast<uint32_t>(total - 8));
  appendBytes(out, "WEBP");

  if (!hasVp8x) {
    // Extended format is needed to announce the XMP chunk; the canvas is the encoded size.
    appendBytes(out, "VP8X");
    out.insert(out.end(), {10, 0, 0, 0, static_cast<uint8_t>(hasAlpha ? 0x14 : 0x04), 0, 0, 0});
    appendLE24(out, static_cast<uint32_t>(width - 1));
    appendLE24(out, static_cast<uint32_t>(height - 1));
  }
  for (const auto& chunk : kept) {
    const size_t at = out.size();
    out.insert(out.end(), chunk.begin(), chunk.end());
    if (hasTag(chunk, 0, "VP8X")) out[at + 8] |= 0x04;  // only the XMP flag changes
  }

  appendBytes(out, "XMP ");
  out.resize(out.size() + 4);
  WriteLe32(out.data() + out.size() - 4, static_cast<uint32_t>(packet.size()));
  appendBytes(out, packet);
  if (packet.size() % 2 == 1) out.push_back(0);
  return out;
}

}  // namespace

std::string xmpTitle(const std::string& title) {
  std::string packet;
  packet.reserve(kPacketHead.size() + title.size() + kPacketTail.size());
  packet += kPacketHead;
  appendEscaped(packet, title);
  packet += kPacketTail;
  return packet;
}

Result<std::vector<uint8_t>> EmbedTitle(std::span<const uint8_t> data, const std::string& format,
                                        const std::string& title, int64_t width, int64_t height) {
  const std::string packet = xmpTitle(title);
  if (format == "jpg") return embedJpeg(data, packet);
  return embedWebp(data, packet, width, height);
}

}  // namespace imagecore
