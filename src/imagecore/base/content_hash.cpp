// ContentHash over bytes in memory and over a file read piece by piece: the same pieces, so
// the same value.
#include "imagecore/base/content_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <system_error>

#include "imagecore/pipeline/load.h"

namespace imagecore {
namespace {

// Small enough to read into a buffer on the stack: a fresh heap block would cost its page
// faults at every call, as long again as the read.
constexpr size_t kPiece = size_t{64} << 10;
// Odd, so that multiplying by it loses nothing of a piece's hash.
constexpr uint64_t kChain = 0x9E3779B97F4A7C15;

uint64_t Chain(uint64_t hash, Bytes piece) {
  const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
  return (hash ^ std::hash<std::string_view>{}(text)) * kChain;
}

uint64_t Finish(uint64_t hash, uint64_t size) { return (hash ^ size) * kChain; }

std::unexpected<Error> SystemFailure(int code) {
  return Fail(std::error_code(code, std::generic_category()).message());
}

}  // namespace

uint64_t ContentHash(Bytes file) {
  uint64_t hash = 0;
  for (size_t at = 0; at < file.size(); at += kPiece) hash = Chain(hash, file.subspan(at, std::min(kPiece, file.size() - at)));
  return Finish(hash, file.size());
}

Result<uint64_t> HashFile(const std::string& path) {
  // O_NONBLOCK: a path swapped for a pipe must not hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return SystemFailure(errno);
  const struct Closing {
    int fd;
    ~Closing() { ::close(fd); }
  } closing{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SystemFailure(errno);
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) return Fail(kTooLargeMessage);
  uint8_t piece[kPiece];
  uint64_t hash = 0, size = 0;
  for (bool end = false; !end;) {
    // Whole pieces, as ContentHash cuts them, however the reads come back.
    size_t filled = 0;
    while (filled < kPiece) {
      const ssize_t n = ::pread(fd, piece + filled, kPiece - filled, static_cast<off_t>(size + filled));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SystemFailure(errno);
      if (n == 0) {
        end = true;
        break;
      }
      filled += static_cast<size_t>(n);
    }
    if (filled > 0) hash = Chain(hash, {piece, filled});
    size += filled;
    if (size > static_cast<uint64_t>(kMaxFileBytes)) return Fail(kTooLargeMessage);
  }
  return Finish(hash, size);
}

}  // namespace imagecore
