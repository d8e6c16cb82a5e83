// Title → file base name: lower-case ASCII letters and digits joined by single hyphens.
#pragma once
#include <string>

namespace imagecore {

inline constexpr size_t kMaxSlugBytes = 160;

// Pure and total: 1..160 bytes of [a-z0-9-], never a reserved device name.
std::string Slug(const std::string& text);

}  // namespace imagecore
