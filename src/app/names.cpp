// UTF-8 checks by utf8proc, the display form of any bytes, and the token form of a path.
#include "app/names.h"

#include "imagecore/base/ascii.h"
#include "imagecore/base/utf8.h"

namespace app {
namespace {

constexpr std::string_view kTokenPrefix{"\0raw:", 5};

}  // namespace

bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = imagecore::Utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string displayText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = imagecore::Utf8SequenceLength(text, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");  // U+FFFD for this one byte; the next byte starts afresh
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string pageSafePath(std::string_view path) {
  if (isUtf8(path)) return std::string(path);
  std::string token(kTokenPrefix);
  for (unsigned char c : path) {
    token.push_back(imagecore::kLowerHexDigits[c >> 4]);
    token.push_back(imagecore::kLowerHexDigits[c & 15]);
  }
  return token;
}

std::string pathFromPage(std::string_view given) {
  if (!given.starts_with(kTokenPrefix)) return std::string(given);
  const std::string_view hex = given.substr(kTokenPrefix.size());
  std::string path;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Tokens are written in lower case; any other spelling is not one of ours.
    const int high = imagecore::LowerHexValue(hex[i]), low = imagecore::LowerHexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::string(given);  // not ours: refused later for its NUL
    path.push_back(static_cast<char>(high << 4 | low));
  }
  if (hex.size() % 2 != 0) return std::string(given);
  return path;
}

}  // namespace app
