// UTF-8 checks by utf8proc, the display form of any bytes, and the token form of a path.
#include "app/names.h"

#include <utf8proc.h>

namespace app {
namespace {

constexpr std::string_view kTokenPrefix{"\0raw:", 5};
constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one.
size_t ValidSequence(std::string_view text) {
  utf8proc_int32_t codepoint = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &codepoint);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = ValidSequence(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string displayText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = ValidSequence(text.substr(i));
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
    token.push_back(kHex[c >> 4]);
    token.push_back(kHex[c & 15]);
  }
  return token;
}

std::string pathFromPage(std::string_view given) {
  if (!given.starts_with(kTokenPrefix)) return std::string(given);
  const std::string_view hex = given.substr(kTokenPrefix.size());
  std::string path;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::string(given);  // not ours: refused later for its NUL
    path.push_back(static_cast<char>(high << 4 | low));
  }
  if (hex.size() % 2 != 0) return std::string(given);
  return path;
}

}  // namespace app
