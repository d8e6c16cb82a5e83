// The never-overwriting writer of exports: a file appears under its final name whole and
// flushed, or not at all. Three ways, each tried only when the file system refuses the one before:
//   1. an unnamed file (O_TMPFILE) in the folder, written, flushed, then linked under the name;
//   2. a hidden temporary name (".base-<random>.tmp"), written, flushed, then given the name
//      by link + unlink, or, where hard links are refused (FAT, exFAT), by a rename that does
//      not replace (renameat2 RENAME_NOREPLACE); a crash may leave the hidden file, nothing else;
//   3. where even that rename is refused: the name created exclusively, then filled (a crash
//      may leave it cut off).
// A refusal costs one failed call per file, so nothing is remembered between files.
#include "app/save_unique.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "imagecore/base/system_error.h"
#include "imagecore/base/unique_fd.h"

namespace app {
namespace {

using imagecore::Fail;
using imagecore::Result;

constexpr mode_t kFileMode = 0644;
constexpr char kAllNamesTaken[] = "Too many files share this name";

std::string FinalName(const std::string& dir, const std::string& base, const std::string& ext, int n) {
  std::string path = dir + base;
  if (n > 1) path.append("-").append(std::to_string(n));
  return path.append(".").append(ext);
}

// 0, or the errno of writing all of `bytes` or of flushing them to the disk.
int WriteAndFlush(int fd, const std::vector<uint8_t>& bytes, bool flush) {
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
  const imagecore::UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (status.get() < 0) return std::nullopt;
  char text[4096];
  const ssize_t n = ::read(status.get(), text, sizeof text - 1);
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
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value))
    value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            static_cast<uint64_t>(::getpid());
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Each way answers the saved path, an error, or nothing when the file system refuses it.
using Attempt = std::optional<Result<Saved>>;

Attempt SaveUnnamed(const std::string& dir, const std::string& base, const std::string& ext,
                    const std::vector<uint8_t>& bytes, bool flush) {
  // O_TMPFILE unknown to the kernel opens the folder itself: EISDIR.
  const imagecore::UniqueFd file(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode));
  if (file.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) return std::nullopt;
    return Fail(imagecore::ErrnoText(errno));
  }
  MatchCreateMode(file.get(), dir);
  // A failed write leaves nothing: the unnamed file goes with its descriptor.
  if (const int error = WriteAndFlush(file.get(), bytes, flush)) return Fail(imagecore::ErrnoText(error));
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    std::string path = FinalName(dir, base, ext, n);
    int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc: the descriptor itself, where the kernel lets this process link it.
    if (linked != 0 && errno == ENOENT) linked = ::linkat(file.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    if (linked == 0) return Saved{.path = std::move(path), .way = SaveWay::UnnamedTemporary};
    if (errno == EEXIST) continue;
    if (errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
      return std::nullopt;
    return Fail(imagecore::ErrnoText(errno));
  }
  return Fail(kAllNamesTaken);
}

Attempt SaveHidden(const std::string& dir, const std::string& base, const std::string& ext,
                   const std::vector<uint8_t>& bytes, bool flush, bool link) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    // Short enough for any final name's folder: a slug and key take at most 221 bytes.
    temp = dir + "." + base.substr(0, 200) + "-" + RandomHex() + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0 && errno != EEXIST) return Fail(imagecore::ErrnoText(errno));
  }
  if (fd < 0) return Fail(imagecore::ErrnoText(EEXIST));
  int error = WriteAndFlush(fd, bytes, flush);
  if (::close(fd) != 0 && error == 0) error = errno;
  const auto failWith = [&](int code) {
    ::unlink(temp.c_str());
    return Fail(imagecore::ErrnoText(code));
  };
  if (error != 0) return failWith(error);
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    std::string path = FinalName(dir, base, ext, n);
    if (link) {
      if (::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return Saved{.path = std::move(path), .way = SaveWay::HiddenTemporaryLink};
      }
      if (errno == EEXIST) continue;
      if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return failWith(errno);
      link = false;  // no hard links here: rename instead, this name and the next ones
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return Saved{.path = std::move(path), .way = SaveWay::HiddenTemporaryRename};
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      ::unlink(temp.c_str());
      return std::nullopt;
    }
    return failWith(errno);
  }
  ::unlink(temp.c_str());
  return Fail(kAllNamesTaken);
}

Result<Saved> SaveExclusive(const std::string& dir, const std::string& base, const std::string& ext,
                            const std::vector<uint8_t>& bytes, bool flush) {
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    std::string path = FinalName(dir, base, ext, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(imagecore::ErrnoText(errno));
    }
    int error = WriteAndFlush(fd, bytes, flush);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      ::unlink(path.c_str());
      return Fail(imagecore::ErrnoText(error));
    }
    return Saved{.path = std::move(path), .way = SaveWay::ExclusiveCreate};
  }
  return Fail(kAllNamesTaken);
}

}  // namespace

Result<Saved> saveUnique(const std::string& folder, const std::string& base, const std::string& ext,
                         const std::vector<uint8_t>& bytes, const SaveWays& ways) {
  const std::string dir = folder.ends_with('/') ? folder : folder + "/";
  if (ways.first <= SaveWay::UnnamedTemporary)
    if (Attempt saved = SaveUnnamed(dir, base, ext, bytes, ways.flush)) return std::move(*saved);
  if (ways.first <= SaveWay::HiddenTemporaryRename)
    if (Attempt saved = SaveHidden(dir, base, ext, bytes, ways.flush, ways.first <= SaveWay::HiddenTemporaryLink))
      return std::move(*saved);
  return SaveExclusive(dir, base, ext, bytes, ways.flush);
}

void flushFolder(const std::string& folder) {
  const imagecore::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

}  // namespace app

