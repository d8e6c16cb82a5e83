// Paths as the page may see them. Linux file names are any bytes, but the page speaks JSON,
// which carries only valid UTF-8: names are shown with U+FFFD for the bytes that are not
// UTF-8, and a path that must come back intact travels as a token of its bytes.
#pragma once
#include <string>
#include <string_view>

namespace app {

bool isUtf8(std::string_view text);
// `text` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string displayText(std::string_view text);
// A path the page can carry and give back to ImportPaths: the path itself when it is valid
// UTF-8, otherwise a token (NUL, "raw:", the bytes in hex) that no real path can equal.
std::string pageSafePath(std::string_view path);
// The path behind a token of pageSafePath; any other text unchanged.
std::string pathFromPage(std::string_view given);

}  // namespace app
