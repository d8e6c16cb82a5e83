#include "imagecore/base/utf8.h"

#include <utf8proc.h>

namespace imagecore {

size_t Utf8SequenceLength(std::string_view text, size_t at, char32_t* codePoint) {
  if (at >= text.size()) return 0;
  utf8proc_int32_t value = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &value);
  if (n <= 0) return 0;
  if (codePoint) *codePoint = static_cast<char32_t>(value);
  return static_cast<size_t>(n);
}

}  // namespace imagecore
