// The XMP title packet, put into an encoded file the way its format carries it.
#include "imagecore/formats/xmp.h"

#include <string_view>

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
