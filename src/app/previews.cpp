// The preview service: the exact files an export would write, as data URLs, one call at a time.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "app/app.h"
#include "imagecore/base64.h"
#include "imagecore/load.h"
#include "imagecore/slug.h"
#include "imagecore/thumbnail.h"
#include "imagecore/versions.h"

namespace app {

using imagecore::Result;

namespace {

// The file's stamp, or nothing when it cannot tell one state from the next: file times tick
// in steps of a few milliseconds, so two writes within a step can leave the same stamp. A file
// changed in the last second is therefore not stamped.
std::optional<App::FileStamp> StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  constexpr int64_t kNs = 1'000'000'000;
  const App::FileStamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec,
                             st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec};
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec * kNs + now.tv_nsec - std::max(stamp.modified, stamp.changed) < kNs) return std::nullopt;
  return stamp;
}

}  // namespace

Result<imagecore::Preview> App::Preview(const std::string& id, const Options& options, const std::string& title) {
  std::scoped_lock previewLock(previewMu);
  auto path = source(id);
  if (!path) return std::unexpected(path.error());
  return imagecore::MakePreview(*path, title, sourceOptions(*path, options));
}

Result<PreviewSet> App::PreviewVariants(const std::string& id, const std::string& title,
                                        const std::vector<ExportVariant>& variants, bool includeOriginal) {
  // Checked before the lock so that a bad request fails at once while another preview runs.
  if (auto valid = validateVariants(variants); !valid) return std::unexpected(valid.error());
  std::scoped_lock previewLock(previewMu);
  auto path = source(id);
  if (!path) return std::unexpected(path.error());
  const auto before = StampOf(*path);
  auto image = imagecore::Load(*path);
  if (!image) return std::unexpected(image.error());
  // The file read is the one stamped when it looked the same before and after the read.
  const auto stamp = before && StampOf(*path) == before ? before : std::nullopt;

  PreviewSet set;
  // The original stays the same while the options change, so the last one is kept for as long
  // as its file does. Otherwise its PNG encode, which takes as long as all versions together
  // and needs no codec lock, runs beside them.
  std::optional<Result<imagecore::Preview>> original;
  std::jthread originalWorker;
  const bool kept =
      includeOriginal && stamp && keptOriginal && keptOriginal->path == *path && keptOriginal->stamp == *stamp;
  if (kept) {
    original = keptOriginal->preview;
  } else if (includeOriginal) {
    originalWorker = std::jthread([&] { original = imagecore::OriginalPreview(**image); });
  }
  std::vector<Options> options;
  options.reserve(variants.size());
  for (const ExportVariant& v : variants) options.push_back(sourceOptions(*path, v.Options));
  const std::string slug = imagecore::Slug(title);
  set.Variants.reserve(variants.size());
  std::optional<imagecore::Error> failure;
  imagecore::RenderVersions(*image, title, options, [&](size_t i, Result<imagecore::Rendered> rendered) {
    if (!rendered) {
      failure = std::move(rendered.error());
      return false;
    }
    const std::string& format = options[i].Format;
    imagecore::Preview preview;
    preview.URL = imagecore::DataUrl(format == "webp" ? "image/webp" : "image/jpeg", rendered->bytes);
    preview.Width = rendered->width;
    preview.Height = rendered->height;
    preview.Bytes = static_cast<int64_t>(rendered->bytes.size());
    preview.Filename = (variants[i].Key.empty() ? slug : slug + "-" + variants[i].Key) + "." + format;
    set.Variants.push_back(VariantPreview{variants[i].Key, std::move(preview)});
    return true;
  });
  if (originalWorker.joinable()) {
    originalWorker.join();
    if (original && *original && stamp) keptOriginal = KeptOriginal{*path, *stamp, **original};
  }
  if (original) {
    if (!*original) return std::unexpected(original->error());
    set.Original = std::move(**original);
  }
  if (failure) return std::unexpected(std::move(*failure));
  return set;
}

}  // namespace app
