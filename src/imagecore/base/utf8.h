// Steps through UTF-8 text by utf8proc's rules: overlong forms, surrogates, values above
// U+10FFFF and cut-off sequences are not UTF-8.
#pragma once
#include <cstddef>
#include <string_view>

namespace imagecore {

// Length of the valid UTF-8 sequence at text[at] (1 to 4), or 0 when none starts there.
// `codePoint`, when given, receives its value.
size_t Utf8SequenceLength(std::string_view text, size_t at, char32_t* codePoint = nullptr);

}  // namespace imagecore
