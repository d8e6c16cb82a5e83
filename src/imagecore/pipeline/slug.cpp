// Title → file base name: strip accents, keep ASCII letters and digits, join the runs with hyphens.
#include "imagecore/pipeline/slug.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace imagecore {
namespace {

// Device names Windows refuses as file names whatever the extension; we keep names portable.
constexpr std::array<std::string_view, 22> kReserved{
    "aux",  "con",  "nul",  "prn",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

bool isReserved(std::string_view s) {
  for (auto name : kReserved) {
    if (s == name) return true;
  }
  return false;
}

bool isKept(utf8proc_int32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'); }

}  // namespace

std::string Slug(const std::string& text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxSlugBytes + 1));
  bool hyphenPending = false;

  // Lower-casing and decomposing one code point at a time gives the same kept letters as
  // normalising the whole text first: canonical reordering only moves combining marks, and
  // those are either skipped (Mn) or separators.
  std::vector<utf8proc_int32_t> parts(8);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  size_t i = 0;
  // Characters are only ever appended, so once the cut length is reached the rest cannot matter.
  while (i < text.size() && out.size() < kMaxSlugBytes) {
    utf8proc_int32_t cp = -1;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      // A byte that is not UTF-8 separates like punctuation.
      hyphenPending = true;
      ++i;
      continue;
    }
    i += static_cast<size_t>(n);

    // The stroke of đ/Đ is not a combining mark, so decomposition would leave these letters whole.
    if (cp == 0x0111) cp = 'd';
    if (cp == 0x0110) cp = 'D';
    cp = utf8proc_tolower(cp);

    utf8proc_ssize_t count = 0;
    for (;;) {
      int boundclass = 0;
      count = utf8proc_decompose_char(cp, parts.data(), static_cast<utf8proc_ssize_t>(parts.size()), UTF8PROC_DECOMPOSE,
                                      &boundclass);
      if (count <= static_cast<utf8proc_ssize_t>(parts.size())) break;
      parts.resize(static_cast<size_t>(count));
    }
    if (count < 0) {  // cannot happen for a valid scalar value; treat it like any other separator
      hyphenPending = true;
      continue;
    }

    for (utf8proc_ssize_t k = 0; k < count && out.size() < kMaxSlugBytes; ++k) {
      const utf8proc_int32_t part = parts[static_cast<size_t>(k)];
      // Accents between two letters must not split the word.
      if (utf8proc_category(part) == UTF8PROC_CATEGORY_MN) continue;
      if (!isKept(part)) {
        hyphenPending = true;
        continue;
      }
      if (hyphenPending && !out.empty()) out += '-';
      out += static_cast<char>(part);
      hyphenPending = false;
    }
  }

  if (out.size() > kMaxSlugBytes) {
    out.resize(kMaxSlugBytes);
    while (!out.empty() && out.back() == '-') out.pop_back();
  }
  if (out.empty()) return "anh";
  if (isReserved(out)) return "anh-" + out;
  return out;
}

std::string FileBase(const std::string& title, const std::string& key) {
  std::string base = Slug(title);
  if (!key.empty()) base.append("-").append(key);
  return base;
}

std::string FileName(const std::string& title, const std::string& key, std::string_view extension) {
  return FileBase(title, key).append(".").append(extension);
}

}  // namespace imagecore
