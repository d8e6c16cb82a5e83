// A private temporary folder per fuzzing process, removed when the process exits normally.
// Crashing runs leave theirs behind under $TMPDIR for a look.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fuzzsupport {

inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::string name = (std::filesystem::temp_directory_path() / "pictavo-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return std::filesystem::path(name);
  }();
  return dir;
}

}  // namespace fuzzsupport
