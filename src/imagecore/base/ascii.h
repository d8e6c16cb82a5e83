// ASCII-only character steps for file extensions, colours and path tokens: the same on every
// locale, and bytes above 127 (parts of UTF-8) pass unchanged.
#pragma once
#include <string>

namespace imagecore {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLowered(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

// 0 to 15 for 0-9 and a-f, else -1.
inline int LowerHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The same, A-F accepted too.
inline int HexValue(char c) { return LowerHexValue(AsciiLower(c)); }

}  // namespace imagecore
