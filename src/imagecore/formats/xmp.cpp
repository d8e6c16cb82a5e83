// The XMP title packet, put into an encoded file the way its format carries it.
#include "imagecore/formats/xmp.h"

#include <string_view>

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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at s[i], or 0 when s[i] does not start one.
// Overlong forms, surrogates and values above U+10FFFF are invalid.
size_t sequenceLength(std::string_view s, size_t i, char32_t& cp) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  const unsigned char b0 = at(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !isCont(at(1))) return 0;
    cp = (char32_t(b0 & 0x1F) << 6) | (at(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !isCont(at(1)) || !isCont(at(2))) return 0;
    if (b0 == 0xE0 && at(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && at(1) >= 0xA0) return 0;  // surrogate
    cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !isCont(at(1)) || !isCont(at(2)) || !isCont(at(3))) return 0;
    if (b0 == 0xF0 && at(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(at(1) & 0x3F) << 12) | (char32_t(at(2) & 0x3F) << 6) | (at(3) & 0x3F);
    return 4;
  }
  return 0;
}

// Control characters other than tab, LF and CR, and the two non-characters, cannot appear in XML.
bool outsideXml(char32_t cp) {
  return (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || cp == 0xFFFE || cp == 0xFFFF;
}

void appendEscaped(std::string& out, std::string_view title) {
  size_t i = 0;
  while (i < title.size()) {
    char32_t cp = 0;
    const size_t n = sequenceLength(title, i, cp);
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

}  // namespace

std::string xmpTitle(const std::string& title) {
  std::string packet;
  packet.reserve(kPacketHead.size() + title.size() + kPacketTail.size());
  packet += kPacketHead;
  appendEscaped(packet, title);
  packet += kPacketTail;
  return packet;
}

Result<std::vector<uint8_t>> EmbedTitle(std::span<const uint8_t> data, const OutputFormat& format,
                                        const std::string& title, int64_t width, int64_t height) {
  return format.embedXmp(data, xmpTitle(title), width, height);
}

}  // namespace imagecore
