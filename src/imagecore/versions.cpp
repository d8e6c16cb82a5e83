// One worker per core takes versions in order; each transforms and encodes its version. A
// WebP encode holds the codec lock, so another worker's transform runs beside it instead of
// after it; JPEG encodes simply run on all cores.
#include "imagecore/versions.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "imagecore/encode.h"
#include "imagecore/load.h"
#include "imagecore/parallel.h"
#include "imagecore/transform.h"

namespace imagecore {

Result<Rendered> RenderVersion(const ImagePtr& image, const std::string& title, const Options& options,
                               const std::stop_token& stop) try {
  auto out = Transform(image, options, stop);
  if (!out) return std::unexpected(out.error());
  if (stop.stop_requested()) return Fail(kStopped);
  const int width = (*out)->width, height = (*out)->height;
  auto picture = EncodePicture(*out, title, options, stop);
  if (!picture) return std::unexpected(picture.error());
  if (!options.Metadata) return Rendered{std::move(*picture), width, height, {}};
  // The picture is kept beside the file, so that a store can title it again for another title.
  auto file = TitleFile(*picture, title, options, width, height);
  if (!file) return std::unexpected(file.error());
  return Rendered{std::move(*file), width, height, std::move(*picture)};
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

void RenderVersions(const ImagePtr& image, const std::string& title, std::span<const Options> versions,
                    const std::function<bool(size_t, Result<Rendered>)>& deliver, std::stop_token stop) {
  // One worker a core: more only made the decode and the WebP encodes, which are on every
  // version's path, wait for the processor.
  InOrderOnCores<Result<Rendered>>(
      versions.size(),
      [&](size_t i) {
        const SerialRows oneCoreEach;  // the workers already fill the cores; split rows would only contend
        return RenderVersion(image, title, versions[i], stop);
      },
      deliver, stop);
}

Status RenderFile(const std::string& path, const std::string& title, std::span<const Options> versions,
                  const std::function<bool(size_t, Result<Rendered>)>& deliver, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable changed;
  ImagePtr early;
  std::optional<Result<ImagePtr>> loaded;
  std::jthread loader([&] {
    auto result = Load(
        path,
        [&](ImagePtr raster) {
          std::scoped_lock lock(mu);
          early = std::move(raster);
          changed.notify_all();
        },
        stop);
    std::scoped_lock lock(mu);
    loaded = std::move(result);
    changed.notify_all();
  });
  const auto loadEnded = [&] {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return loaded.has_value(); });
    return loaded->has_value() ? Status{} : Status(std::unexpected(loaded->error()));
  };

  ImagePtr image;
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return early || loaded.has_value(); });
    image = early;
  }
  if (!image) {
    if (auto ok = loadEnded(); !ok) return ok;
    image = **loaded;  // NOLINT(bugprone-unchecked-optional-access): loadEnded() waited for it
  }
  Status outcome;
  bool checked = false;
  RenderVersions(
      image, title, versions,
      [&](size_t i, Result<Rendered> rendered) {
        if (!checked) {  // a version may finish before the decode does; hold it until the file is known good
          checked = true;
          outcome = loadEnded();
          if (!outcome) return false;
        }
        return deliver(i, std::move(rendered));
      },
      stop);
  if (!checked && versions.empty()) outcome = loadEnded();
  return outcome;
}

}  // namespace imagecore
