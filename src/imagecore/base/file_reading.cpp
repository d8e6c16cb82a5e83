#include "imagecore/base/file_reading.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "imagecore/base/system_error.h"

namespace imagecore {

Result<UniqueFd> OpenForReading(const std::string& path) {
  // O_NONBLOCK: if the path was swapped for a pipe after the status check, opening must not hang.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return SystemFailure(errno);
  return UniqueFd(fd);
}

Result<size_t> ReadAt(int fd, uint8_t* to, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, to + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemFailure(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace imagecore
