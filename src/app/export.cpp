// Batch export: the version-list check, per-source options, the never-overwriting writer and
// Export itself with its cancellation; also the two folder operations of the page.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <stop_token>
#include <system_error>

#include "app/app.h"
#include "app/names.h"
#include "imagecore/encode.h"
#include "imagecore/slug.h"
#include "imagecore/versions.h"

namespace app {
namespace {

using imagecore::Fail;
using imagecore::Result;
using imagecore::Status;

std::string SystemMessage(int code) { return std::error_code(code, std::generic_category()).message(); }

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPng(const std::string& path) {
  std::string ext = extensionOf(path);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".png";
}

}  // namespace

Status validateVariants(const std::vector<ExportVariant>& variants) {
  if (variants.empty() || variants.size() > kMaxVariants) return Fail("Select between 1 and 20 image versions");
  std::set<std::string> seen;
  for (const ExportVariant& v : variants) {
    if (v.Key.size() > kMaxVersionKeyBytes) return Fail("Invalid version name");
    if (!v.Key.empty() && imagecore::Slug(v.Key) != v.Key) return Fail("Invalid version name");
    if (!seen.insert(v.Key).second) return Fail("Duplicate image version");
    if (auto valid = imagecore::Validate(v.Options); !valid) return valid;
  }
  return {};
}

Options sourceOptions(const std::string& path, const Options& options) {
  if (IsPng(path)) return options;
  Options copy = options;
  copy.Background = "#ffffff";
  copy.Flatten = false;
  return copy;
}

// ---- The writer: a file appears under its final name whole and flushed, or not at all, and
// never replaces one. Three ways, each tried only when the file system refuses the one before:
//   1. an unnamed file (O_TMPFILE) in the folder, written, flushed, then linked under the name;
//   2. a hidden temporary name (".base-<random>.tmp"), written, flushed, then given the name
//      by link + unlink, or, where hard links are refused (FAT, exFAT), by a rename that does
//      not replace (renameat2 RENAME_NOREPLACE); a crash may leave the hidden file, nothing else;
//   3. where even that rename is refused: the name created exclusively, then filled (a crash
//      may leave it cut off).
// A refusal costs one failed call per file, so nothing is remembered between files.

namespace {

constexpr mode_t kFileMode = 0644;

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string FinalName(const std::string& dir, const std::string& base, const std::string& ext, int n) {
  std::string path = dir + base;
  if (n > 1) path.append("-").append(std::to_string(n));
  return path.append(".").append(ext);
}

// 0, or the errno of writing all of `bytes` or of flushing them to the disk.
int WriteAndFlush(int fd, const std::vector<uint8_t>& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  // EINVAL: a file system that cannot flush, so there is nothing to wait for.
  if (saveSeamsForTesting.flush && ::fdatasync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

// The process's umask, read without setting it (umask(2) would race with other threads).
std::optional<mode_t> CurrentUmask() {
  Descriptor status{::open("/proc/self/status", O_RDONLY | O_CLOEXEC)};
  if (status.fd < 0) return std::nullopt;
  char text[4096];
  const ssize_t n = ::read(status.fd, text, sizeof text - 1);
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
using Attempt = std::optional<Result<std::string>>;

Attempt SaveUnnamed(const std::string& dir, const std::string& base, const std::string& ext,
                    const std::vector<uint8_t>& bytes) {
  // O_TMPFILE unknown to the kernel opens the folder itself: EISDIR.
  Descriptor file{::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode)};
  if (file.fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) return std::nullopt;
    return Fail(SystemMessage(errno));
  }
  MatchCreateMode(file.fd, dir);
  // A failed write leaves nothing: the unnamed file goes with its descriptor.
  if (const int error = WriteAndFlush(file.fd, bytes)) return Fail(SystemMessage(error));
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    std::string path = FinalName(dir, base, ext, n);
    int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc: the descriptor itself, where the kernel lets this process link it.
    if (linked != 0 && errno == ENOENT) linked = ::linkat(file.fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    if (linked == 0) {
      saveSeamsForTesting.lastWay = SaveWay::UnnamedTemporary;
      return path;
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
      return std::nullopt;
    return Fail(SystemMessage(errno));
  }
  return Fail("Too many files share this name");
}

Attempt SaveHidden(const std::string& dir, const std::string& base, const std::string& ext,
                   const std::vector<uint8_t>& bytes, bool link) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    // Short enough for any final name's folder: a slug and key take at most 221 bytes.
    temp = dir + "." + base.substr(0, 200) + "-" + RandomHex() + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0 && errno != EEXIST) return Fail(SystemMessage(errno));
  }
  if (fd < 0) return Fail(SystemMessage(EEXIST));
  int error = WriteAndFlush(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  const auto failWith = [&](int code) {
    ::unlink(temp.c_str());
    return Fail(SystemMessage(code));
  };
  if (error != 0) return failWith(error);
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    std::string path = FinalName(dir, base, ext, n);
    if (link) {
      if (::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        saveSeamsForTesting.lastWay = SaveWay::HiddenTemporaryLink;
        return path;
      }
      if (errno == EEXIST) continue;
      if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return failWith(errno);
      link = false;  // no hard links here: rename instead, this name and the next ones
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      saveSeamsForTesting.lastWay = SaveWay::HiddenTemporaryRename;
      return path;
    }
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      ::unlink(temp.c_str());
      return std::nullopt;
    }
    return failWith(errno);
  }
  ::unlink(temp.c_str());
  return Fail("Too many files share this name");
}

Result<std::string> SaveExclusive(const std::string& dir, const std::string& base, const std::string& ext,
                                  const std::vector<uint8_t>& bytes) {
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    std::string path = FinalName(dir, base, ext, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(SystemMessage(errno));
    }
    int error = WriteAndFlush(fd, bytes);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      ::unlink(path.c_str());
      return Fail(SystemMessage(error));
    }
    saveSeamsForTesting.lastWay = SaveWay::ExclusiveCreate;
    return path;
  }
  return Fail("Too many files share this name");
}

// Makes the names given during an export durable: one flush of the folder.
void FlushFolder(const std::string& folder) {
  if (!saveSeamsForTesting.flush) return;
  Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) (void)::fsync(dir.fd);  // the files are written either way; nothing to report
}

}  // namespace

Result<std::string> saveUnique(const std::string& folder, const std::string& base, const std::string& ext,
                               const std::vector<uint8_t>& bytes) {
  const std::string dir = folder.ends_with('/') ? folder : folder + "/";
  const SaveWay first = saveSeamsForTesting.firstWay;
  if (first <= SaveWay::UnnamedTemporary)
    if (Attempt saved = SaveUnnamed(dir, base, ext, bytes)) return std::move(*saved);
  if (first <= SaveWay::HiddenTemporaryRename)
    if (Attempt saved = SaveHidden(dir, base, ext, bytes, first <= SaveWay::HiddenTemporaryLink))
      return std::move(*saved);
  return SaveExclusive(dir, base, ext, bytes);
}

Result<std::string> App::ChooseOutputDirectory() {
  Shell* shell = ctx.load();
  if (!shell) return Fail("The window is not ready");
  auto folder = shell->ChooseFolderDialog("Choose an output folder");
  // The page gives the folder back as JSON text, which cannot hold such a path intact.
  if (folder && !isUtf8(*folder)) return Fail("This folder's path is not valid UTF-8 text; choose another folder");
  return folder;
}

void App::CancelExport() {
  std::scoped_lock lock(mu);
  if (cancel) cancel();
}

Status App::OpenOutputFolder(const std::string& folder) {
  auto path = absolutePath(folder);
  if (!path) return std::unexpected(path.error());
  if (!IsFolder(*path)) return Fail("The output folder does not exist");
  Shell* shell = ctx.load();
  if (!shell) return Fail("The window is not ready");
  return shell->OpenFolder(*path);
}

namespace {

// One item of an export, its versions in order: those in the store are titled and written
// without touching the source; the others are rendered, from the kept raster of this state
// of the file or else from the file, and stored once the file is known unchanged. An item whose
// versions are all stored is not even read.
class ItemExport {
 public:
  ItemExport(EncodeStore& store, const std::string& folder, const ExportItem& item, const std::string& path,
             const std::vector<ExportVariant>& versions, const std::stop_source& stop,
             const std::function<void(ExportResult)>& record)
      : store_(store), folder_(folder), item_(item), path_(path), versions_(versions), stop_(stop), record_(record) {}

  void Run() {
    const auto stamp = StampOf(path_);
    store_.Restamp(path_, stamp);
    options_.reserve(versions_.size());
    for (const ExportVariant& v : versions_) options_.push_back(sourceOptions(path_, v.Options));
    slug_ = imagecore::Slug(item_.Title);
    // A title the encoder refuses takes the whole way, so that its error comes where it would.
    const bool storable = stamp && item_.Title.size() <= imagecore::kMaxTitleBytes;
    stored_.resize(versions_.size());
    std::vector<Options> missing;
    for (size_t i = 0; i < versions_.size(); ++i) {
      if (storable) stored_[i] = store_.Find(path_, *stamp, options_[i]);
      if (!stored_[i]) missing.push_back(options_[i]), missingAt_.push_back(i);
    }
    if (missing.empty()) {
      WriteStoredUpTo(versions_.size());
      return;
    }
    if (!WriteStoredUpTo(missingAt_[0])) return;
    std::vector<std::pair<size_t, StoredPtr>> made;  // stored once the file is known unchanged
    const auto deliver = [&](size_t k, Result<imagecore::Rendered> rendered) {
      // A cancellation noticed after the encoding drops the version: no file, no result.
      if (cancelled()) return false;
      const size_t i = missingAt_[k];
      if (!WriteStoredUpTo(i)) return false;
      ExportResult result{item_.ID, "", 0, "", versions_[i].Key};
      if (!rendered) {
        result.Error = rendered.error().message;
      } else {
        Save(i, rendered->bytes, result);
        made.emplace_back(i, Keepable(*rendered));
      }
      record_(std::move(result));
      next_ = i + 1;
      return !cancelled();
    };
    imagecore::Status loaded;
    bool trusted = true;
    if (auto kept = stamp ? store_.KeptSource(path_, *stamp) : nullptr) {
      imagecore::RenderVersions(kept, item_.Title, missing, deliver, stop_.get_token());
    } else {
      // The source is decoded while the first versions already work on its finished rows, and
      // the next version is transformed while this one is encoded; results still arrive here
      // one by one in version order, and only once the whole file has decoded.
      loaded = imagecore::RenderFile(path_, item_.Title, missing, deliver, stop_.get_token());
      trusted = stamp && StampOf(path_) == stamp;
    }
    if (!loaded) {
      FailUnstored(loaded.error().message);
      return;
    }
    if (trusted && storable)
      for (auto& [i, picture] : made) store_.Put(path_, *stamp, options_[i], std::move(picture));
    WriteStoredUpTo(versions_.size());
  }

 private:
  bool cancelled() const { return stop_.stop_requested(); }

  void Save(size_t i, const std::vector<uint8_t>& bytes, ExportResult& result) {
    const std::string base = versions_[i].Key.empty() ? slug_ : slug_ + "-" + versions_[i].Key;
    auto saved = saveUnique(folder_, base, options_[i].Format, bytes);
    if (saved) {
      result.Path = std::move(*saved);
      result.Bytes = static_cast<int64_t>(bytes.size());
    } else {
      result.Error = saved.error().message;
    }
  }

  // The file of stored version i, titled as the encoder titles it: the bytes its preview showed.
  void WriteStored(size_t i) {
    const StoredPicture& picture = *stored_[i];
    ExportResult result{item_.ID, "", 0, "", versions_[i].Key};
    auto file = imagecore::TitleFile(picture.bytes, item_.Title, options_[i], picture.width, picture.height);
    if (file)
      Save(i, *file, result);
    else
      result.Error = file.error().message;
    record_(std::move(result));
  }

  // Records the versions from the next one up to `end` (all stored); false once cancelled.
  bool WriteStoredUpTo(size_t end) {
    for (; next_ < end; ++next_) {
      if (cancelled()) return false;
      WriteStored(next_);
    }
    return true;
  }

  // The source did not load: the versions not yet recorded carry its error, except the stored
  // ones, which need no source.
  void FailUnstored(const std::string& message) {
    for (; next_ < versions_.size(); ++next_) {
      if (cancelled()) return;
      if (stored_[next_])
        WriteStored(next_);
      else
        record_(ExportResult{item_.ID, "", 0, message, versions_[next_].Key});
    }
  }

  EncodeStore& store_;
  const std::string& folder_;
  const ExportItem& item_;
  const std::string& path_;
  const std::vector<ExportVariant>& versions_;
  const std::stop_source& stop_;
  const std::function<void(ExportResult)>& record_;
  std::vector<Options> options_;
  std::string slug_;
  std::vector<StoredPtr> stored_;
  std::vector<size_t> missingAt_;
  size_t next_ = 0;  // the next version to record
};

}  // namespace

Result<std::vector<ExportResult>> App::Export(const ExportRequest& request) {
  std::vector<ExportVariant> versions = request.Variants;
  if (versions.empty()) versions.push_back(ExportVariant{"", request.Options});
  if (auto valid = validateVariants(versions); !valid) return std::unexpected(valid.error());
  if (request.Items.empty() || request.Items.size() > kMaxExportItems)
    return Fail("Select between 1 and 200 images to export");
  if (request.Directory.find('\0') != std::string::npos)
    return Fail("The output folder's path contains a NUL character");
  auto folder = absolutePath(request.Directory);
  if (!folder || Blank(request.Directory)) return Fail("Choose an output folder");
  if (!IsFolder(*folder)) return Fail("The output folder does not exist");

  std::stop_source stop;
  std::function<void(const Progress&)> emitter;
  {
    std::scoped_lock lock(mu);
    if (exporting) return Fail("An export is already running");
    cancel = [stop]() mutable { stop.request_stop(); };
    exporting = true;
    emitter = emit;
  }
  // The export's context derives from the program's: shutdown stops it too.
  std::stop_callback fromShutdown(shutdown_.get_token(), [&stop] { stop.request_stop(); });
  struct CleanUp {
    App& app;
    std::stop_source& stop;
    ~CleanUp() {
      stop.request_stop();
      std::scoped_lock lock(app.mu);
      app.cancel = nullptr;
      app.exporting = false;
      app.keptForExport_.clear();
      app.exportEnded_.notify_all();
    }
  } cleanUp{*this, stop};

  const auto cancelled = [&stop] { return stop.stop_requested(); };
  const int64_t total = static_cast<int64_t>(request.Items.size() * versions.size());
  std::vector<ExportResult> results;
  results.reserve(static_cast<size_t>(total));
  const std::function<void(ExportResult)> record = [&](ExportResult result) {
    results.push_back(std::move(result));
    if (emitter) emitter(Progress{static_cast<int64_t>(results.size()), total, results.back()});
  };

  for (const ExportItem& item : request.Items) {
    if (cancelled()) break;
    auto path = exportSource(item.ID);
    if (!path) {
      for (const ExportVariant& v : versions) {
        if (cancelled()) break;
        record(ExportResult{item.ID, "", 0, path.error().message, v.Key});
      }
      continue;
    }
    ItemExport{store, *folder, item, *path, versions, stop, record}.Run();
  }
  if (std::ranges::any_of(results, [](const ExportResult& r) { return !r.Path.empty(); })) FlushFolder(*folder);
  return results;
}

}  // namespace app
