// Title → file base name: lower-case ASCII letters and digits joined by single hyphens.
#pragma once
#include <string>
#include <string_view>

namespace imagecore {

inline constexpr size_t kMaxSlugBytes = 160;

// Pure and total: 1..160 bytes of [a-z0-9-], never a reserved device name.
std::string Slug(const std::string& text);

// The base name of a version's file: the title's slug, then "-" + key for a named version.
std::string FileBase(const std::string& title, const std::string& key);
// FileBase + "." + extension: the file an export into a folder without it writes.
std::string FileName(const std::string& title, const std::string& key, std::string_view extension);

}  // namespace imagecore
