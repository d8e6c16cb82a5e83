#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/system_text.h"

namespace platform {
namespace {

int Descriptor(const File& file) { return static_cast<int>(file.native()); }

FileStatus StatusFrom(const struct stat& st) {
  constexpr int64_t kNs = 1'000'000'000;
  return FileStatus{.regular = S_ISREG(st.st_mode),
                    .folder = S_ISDIR(st.st_mode),
                    .size = st.st_size,
                    .device = st.st_dev,
                    .id = st.st_ino,
                    .modified = st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec,
                    .changed = st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec};
}

}  // namespace

File::~File() {
  if (valid()) ::close(Descriptor(*this));
}

Expected<FileStatus> StatusOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(ErrnoText(errno));
  return StatusFrom(st);
}

Expected<FileStatus> StatusOf(const File& file) {
  struct stat st {};
  if (::fstat(Descriptor(file), &st) != 0) return std::unexpected(ErrnoText(errno));
  return StatusFrom(st);
}

Expected<File> OpenForReading(const std::string& path) {
  // O_NONBLOCK: if the path was swapped for a pipe after the status check, opening must not hang.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ErrnoText(errno));
  return File(fd);
}

Expected<size_t> ReadAt(const File& file, uint8_t* to, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(Descriptor(file), to + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoText(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

long ReadSome(int descriptor, char* to, size_t length) {
  for (;;) {
    const ssize_t got = ::read(descriptor, to, length);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace platform
