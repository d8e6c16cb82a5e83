// A private scratch folder per fuzzing process: PICTAVO_FUZZ_SCRATCH/<process id>, in the build
// folder. libFuzzer ends its processes with _Exit, so no folder can remove itself; instead each
// process first removes the folders of processes that are gone.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline bool ProcessGone(const std::string& name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    namespace fs = std::filesystem;
    const fs::path root = PICTAVO_FUZZ_SCRATCH;
    fs::create_directories(root);
    std::error_code ignored;  // another process may be removing the same folder
    for (const auto& entry : fs::directory_iterator(root))
      if (ProcessGone(entry.path().filename().string())) fs::remove_all(entry.path(), ignored);
    const fs::path mine = root / std::to_string(::getpid());
    fs::remove_all(mine, ignored);  // left by an earlier process with the same id
    fs::create_directory(mine);
    return mine;
  }();
  return dir;
}

}  // namespace fuzzsupport
