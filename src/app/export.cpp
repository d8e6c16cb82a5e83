// Batch export: the version-list check, per-source options, the never-overwriting writer and
// Export itself with its cancellation; also the two folder operations of the page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <stop_token>
#include <system_error>

#include "app/app.h"
#include "imagecore/slug.h"
#include "imagecore/versions.h"

namespace app {
namespace {

using imagecore::Fail;
using imagecore::Result;
using imagecore::Status;

std::string SystemMessage(int code) { return std::error_code(code, std::generic_category()).message(); }

bool Blank(const std::string& text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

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

Result<std::string> saveUnique(const std::string& folder, const std::string& base, const std::string& ext,
                               const std::vector<uint8_t>& bytes) {
  const std::string dir = folder.ends_with('/') ? folder : folder + "/";
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    std::string path = dir + base;
    if (n > 1) path.append("-").append(std::to_string(n));
    path.append(".").append(ext);
    // Exclusive create: a name taken by another program or a concurrent export is skipped,
    // never replaced.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(SystemMessage(errno));
    }
    int error = 0;
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      ::unlink(path.c_str());
      return Fail(SystemMessage(error));
    }
    return path;
  }
  return Fail("Too many files share this name");
}

Result<std::string> App::ChooseOutputDirectory() {
  Shell* shell = ctx.load();
  if (!shell) return Fail("The window is not ready");
  return shell->ChooseFolderDialog("Choose an output folder");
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

Result<std::vector<ExportResult>> App::Export(const ExportRequest& request) {
  std::vector<ExportVariant> versions = request.Variants;
  if (versions.empty()) versions.push_back(ExportVariant{"", request.Options});
  if (auto valid = validateVariants(versions); !valid) return std::unexpected(valid.error());
  if (request.Items.empty() || request.Items.size() > kMaxExportItems)
    return Fail("Select between 1 and 200 images to export");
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
      app.exportEnded_.notify_all();
    }
  } cleanUp{*this, stop};

  const auto cancelled = [&stop] { return stop.stop_requested(); };
  const int64_t total = static_cast<int64_t>(request.Items.size() * versions.size());
  std::vector<ExportResult> results;
  results.reserve(static_cast<size_t>(total));
  const auto record = [&](ExportResult result) {
    results.push_back(std::move(result));
    if (emitter) emitter(Progress{static_cast<int64_t>(results.size()), total, results.back()});
  };

  for (const ExportItem& item : request.Items) {
    if (cancelled()) break;
    const auto failAll = [&](const std::string& message) {
      for (const ExportVariant& v : versions) {
        if (cancelled()) break;
        record(ExportResult{item.ID, "", 0, message, v.Key});
      }
    };
    auto path = source(item.ID);
    if (!path) {
      failAll(path.error().message);
      continue;
    }
    std::vector<Options> options;
    options.reserve(versions.size());
    for (const ExportVariant& v : versions) options.push_back(sourceOptions(*path, v.Options));
    const std::string slug = imagecore::Slug(item.Title);
    // The source is decoded while the first versions already work on its finished rows, and
    // the next version is transformed while this one is encoded; results still arrive here
    // one by one in version order, and only once the whole file has decoded.
    auto loaded = imagecore::RenderFile(*path, item.Title, options, [&](size_t i, Result<imagecore::Rendered> rendered) {
      // A cancellation noticed after the encoding drops the version: no file, no result.
      if (cancelled()) return false;
      ExportResult result{item.ID, "", 0, "", versions[i].Key};
      if (!rendered) {
        result.Error = rendered.error().message;
      } else {
        const std::string base = versions[i].Key.empty() ? slug : slug + "-" + versions[i].Key;
        auto saved = saveUnique(*folder, base, options[i].Format, rendered->bytes);
        if (saved) {
          result.Path = std::move(*saved);
          result.Bytes = static_cast<int64_t>(rendered->bytes.size());
        } else {
          result.Error = saved.error().message;
        }
      }
      record(std::move(result));
      return !cancelled();
    }, stop.get_token());
    if (!loaded) failAll(loaded.error().message);
  }
  return results;
}

}  // namespace app
