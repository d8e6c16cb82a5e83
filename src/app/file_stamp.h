// What tells one state of a source file from the next, for what is kept of it between calls.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace app {

// Any write to a file changes its change time; a replaced file has another inode.
struct FileStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modified = 0, changed = 0;  // nanoseconds
  auto operator<=>(const FileStamp&) const = default;
};

// The file's stamp now, or nothing when it has none that can be trusted: it cannot be read,
// or it changed within the last second. File times tick in steps of a few milliseconds, so two
// writes within one step can leave the same stamp; a second later a write always shows.
std::optional<FileStamp> StampOf(const std::string& path);

// One state of a file as the store keeps it: the stamp is the quick test, and the hash of its
// bytes (imagecore::ContentHash) decides, where times stay the same over a rewrite: FAT keeps
// 2-second times and no change time, and copies put a time back (cp -p, rsync -t, touch -r).
struct FileState {
  FileStamp stamp;
  uint64_t content = 0;
  auto operator<=>(const FileState&) const = default;
};

// `stamp`, just taken of `path`, with the file's bytes read and hashed now; nothing when they
// cannot be read.
std::optional<FileState> StateOf(const std::string& path, const FileStamp& stamp);

}  // namespace app
