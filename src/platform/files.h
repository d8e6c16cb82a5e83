// Files by path: open and read, status, identity and times. Paths are UTF-8; errors are the
// system's own text ("No such file or directory").
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace platform {

// A value, or the system's text of why there is none.
template <class T>
using Expected = std::expected<T, std::string>;

// The owner of an open file (a descriptor, or a handle on Windows): closed when the owner goes.
class File {
 public:
  using Native = intptr_t;
  static constexpr Native kNone = -1;

  File() = default;
  explicit File(Native native) : native_(native) {}
  ~File();
  File(File&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
  File& operator=(File&& other) noexcept {
    std::swap(native_, other.native_);
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Native native() const { return native_; }
  bool valid() const { return native_ != kNone; }

 private:
  Native native_ = kNone;
};

struct FileStatus {
  bool regular = false;
  bool folder = false;
  int64_t size = 0;
  // Identity: the same pair names the same file, a replaced file gets another.
  uint64_t device = 0;
  uint64_t id = 0;
  // Nanoseconds since 1970: the contents' last change, and the last change of anything.
  int64_t modified = 0;
  int64_t changed = 0;
};

// The status of what `path` names, following links.
Expected<FileStatus> StatusOf(const std::string& path);
Expected<FileStatus> StatusOf(const File& file);

// Opens `path` read-only; never waits on a pipe or device swapped in for the file.
Expected<File> OpenForReading(const std::string& path);

// Reads up to `length` bytes from `offset` on; fewer only at the end of the file.
Expected<size_t> ReadAt(const File& file, uint8_t* to, size_t length, uint64_t offset);

// Reads what standard input (or another descriptor) has, up to `length` bytes, as soon as some
// arrives: the count, 0 at its end, -1 on an error.
long ReadSome(int descriptor, char* to, size_t length);

}  // namespace platform
