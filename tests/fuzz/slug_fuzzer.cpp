// libFuzzer entry for Slug: any bytes in, a portable file base name out, and a version key check
// that accepts every slug (validateVariants takes a key when it is its own slug).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imagecore/pipeline/slug.h"

namespace {

bool IsSlugChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool IsDeviceName(std::string_view s) {
  for (std::string_view name : {"aux", "con", "nul", "prn"})
    if (s == name) return true;
  return s.size() == 4 && (s.starts_with("com") || s.starts_with("lpt")) && s[3] >= '1' && s[3] <= '9';
}

bool WellFormed(std::string_view slug) {
  if (slug.empty() || slug.size() > imagecore::kMaxSlugBytes) return false;
  for (char c : slug)
    if (!IsSlugChar(c)) return false;
  return slug.front() != '-' && slug.back() != '-' && slug.find("--") == std::string_view::npos && !IsDeviceName(slug);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string slug = imagecore::Slug(text);
  if (!WellFormed(slug) || imagecore::Slug(slug) != slug) __builtin_trap();
  return 0;
}
