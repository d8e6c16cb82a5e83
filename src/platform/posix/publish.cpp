// Three ways, each tried only when the file system refuses the one before:
//   1. an unnamed file (O_TMPFILE) in the folder, written, flushed, then linked under the name;
//   2. a hidden temporary name (".stem-<random>.tmp"), written, flushed, then given the name
//      by link + unlink, or, where hard links are refused (FAT, exFAT), by a rename that does
//      not replace (renameat2 RENAME_NOREPLACE); a crash may leave the hidden file, nothing else;
//   3. where even that rename is refused: the name created exclusively, then filled (a crash
//      may leave it cut off).
// A refusal costs one failed call per file, so nothing is remembered between files.
#include "platform/publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/files.h"
#include "platform/posix/system_text.h"
#include "platform/random.h"

namespace platform {
namespace {

constexpr mode_t kFileMode = 0644;

using Outcome = std::expected<Published, PublishFailure>;

std::unexpected<PublishFailure> Fail(int code) { return std::unexpected(PublishFailure{.text = ErrnoText(code)}); }
std::unexpected<PublishFailure> AllNamesTaken() { return std::unexpected(PublishFailure{.text = {}, .namesTaken = true}); }

// 0, or the errno of writing all of `bytes` or of flushing them to the disk.
int WriteAndFlush(int fd, std::span<const uint8_t> bytes, bool flush) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  // EINVAL: a file system that cannot flush, so there is nothing to wait for.
  if (flush && ::fdatasync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

// The process's umask, read without setting it (umask(2) would race with other threads).
std::optional<mode_t> CurrentUmask() {
  const File status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (status.native() < 0) return std::nullopt;
  char text[4096];
  const ssize_t n = ::read(static_cast<int>(status.native()), text, sizeof text - 1);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  if (!line) return std::nullopt;
  return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
}

// An unnamed file takes its mode as an exclusive create would (0644 less the umask), but before
// Linux 6.0 file systems without ACLs ignored the umask for it: the bits the umask forbids are
// taken away, unless a default ACL of the folder sets the mode, as it does for any new file.
void MatchCreateMode(int fd, const std::string& dir) {
  struct stat st;
  const auto mask = CurrentUmask();
  if (!mask || ::fstat(fd, &st) != 0) return;
  const mode_t wanted = kFileMode & ~*mask;
  if ((st.st_mode & 07777 & ~wanted) == 0) return;
  if (::getxattr(dir.c_str(), "system.posix_acl_default", nullptr, 0) >= 0) return;
  ::fchmod(fd, st.st_mode & wanted);
}

std::string RandomHex() {
  uint64_t value = 0;
  if (!FillRandom(&value, sizeof value))
    value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            static_cast<uint64_t>(::getpid());
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Each way answers the published path, an error, or nothing when the file system refuses it.
using Attempt = std::optional<Outcome>;

Attempt PublishUnnamed(const PublishRequest& r) {
  // O_TMPFILE unknown to the kernel opens the folder itself: EISDIR.
  const File file(::open(r.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode));
  const int fd = static_cast<int>(file.native());
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) return std::nullopt;
    return Fail(errno);
  }
  MatchCreateMode(fd, r.folder);
  // A failed write leaves nothing: the unnamed file goes with its descriptor.
  if (const int error = WriteAndFlush(fd, r.bytes, r.flush)) return Fail(error);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int n = 1; n <= r.names; ++n) {
    std::string path = r.nameAt(n);
    int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc: the descriptor itself, where the kernel lets this process link it.
    if (linked != 0 && errno == ENOENT) linked = ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    if (linked == 0) return Published{.path = std::move(path), .way = PublishWay::UnnamedTemporary};
    if (errno == EEXIST) continue;
    if (errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
      return std::nullopt;
    return Fail(errno);
  }
  return AllNamesTaken();
}

Attempt PublishHidden(const PublishRequest& r, bool link) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    // Short enough for any final name's folder: a slug and key take at most 221 bytes.
    temp = r.folder + "." + r.stem.substr(0, 200) + "-" + RandomHex() + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0 && errno != EEXIST) return Fail(errno);
  }
  if (fd < 0) return Fail(EEXIST);
  int error = WriteAndFlush(fd, r.bytes, r.flush);
  if (::close(fd) != 0 && error == 0) error = errno;
  const auto failWith = [&](int code) {
    ::unlink(temp.c_str());
    return Fail(code);
  };
  if (error != 0) return failWith(error);
  for (int n = 1; n <= r.names; ++n) {
    std::string path = r.nameAt(n);
    if (link) {
      if (::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return Published{.path = std::move(path), .way = PublishWay::HiddenTemporaryLink};
      }
      if (errno == EEXIST) continue;
      if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return failWith(errno);
      link = false;  // no hard links here: rename instead, this name and the next ones
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return Published{.path = std::move(path), .way = PublishWay::HiddenTemporaryRename};
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      ::unlink(temp.c_str());
      return std::nullopt;
    }
    return failWith(errno);
  }
  ::unlink(temp.c_str());
  return AllNamesTaken();
}

Outcome PublishExclusive(const PublishRequest& r) {
  for (int n = 1; n <= r.names; ++n) {
    std::string path = r.nameAt(n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(errno);
    }
    int error = WriteAndFlush(fd, r.bytes, r.flush);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      ::unlink(path.c_str());
      return Fail(error);
    }
    return Published{.path = std::move(path), .way = PublishWay::ExclusiveCreate};
  }
  return AllNamesTaken();
}

}  // namespace

std::expected<Published, PublishFailure> Publish(const PublishRequest& request) {
  if (request.first <= PublishWay::UnnamedTemporary)
    if (Attempt published = PublishUnnamed(request)) return std::move(*published);
  if (request.first <= PublishWay::HiddenTemporaryRename)
    if (Attempt published = PublishHidden(request, request.first <= PublishWay::HiddenTemporaryLink))
      return std::move(*published);
  return PublishExclusive(request);
}

void FlushFolder(const std::string& folder) {
  const File dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(static_cast<int>(dir.native()));
}

}  // namespace platform
