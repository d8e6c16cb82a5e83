// One worker per core takes versions in order; each transforms and encodes its version. A
// WebP encode holds the codec lock, so another worker's transform runs beside it instead of
// after it; JPEG encodes simply run on all cores.
#include "imagecore/versions.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "imagecore/encode.h"
#include "imagecore/load.h"
#include "imagecore/parallel.h"
#include "imagecore/transform.h"

namespace imagecore {

Result<Rendered> RenderVersion(const ImagePtr& image, const std::string& title, const Options& options) try {
  auto out = Transform(image, options);
  if (!out) return std::unexpected(out.error());
  auto bytes = Encode(**out, title, options);
  if (!bytes) return std::unexpected(bytes.error());
  return Rendered{std::move(*bytes), (*out)->width, (*out)->height};
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

void RenderVersions(const ImagePtr& image, const std::string& title, std::span<const Options> versions,
                    const std::function<bool(size_t, Result<Rendered>)>& deliver) {
  std::mutex mu;
  std::condition_variable ready;
  std::vector<std::optional<Result<Rendered>>> results(versions.size());
  size_t next = 0;
  bool stopped = false;

  auto work = [&] {
    const SerialRows oneCoreEach;  // the workers already fill the cores; split rows would only contend
    for (;;) {
      size_t i = 0;
      {
        std::scoped_lock lock(mu);
        if (stopped || next == versions.size()) return;
        i = next++;
      }
      auto result = RenderVersion(image, title, versions[i]);
      std::scoped_lock lock(mu);
      results[i] = std::move(result);
      ready.notify_all();
    }
  };

  // One worker a core: more only made the decode and the WebP encodes, which are on every
  // version's path, wait for the processor.
  const size_t workers = std::min<size_t>(versions.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> pool;
  for (size_t w = 0; w < workers; ++w) pool.emplace_back(work);

  for (size_t i = 0; i < versions.size(); ++i) {
    std::unique_lock lock(mu);
    ready.wait(lock, [&] { return results[i].has_value(); });
    Result<Rendered> result = std::move(*results[i]);
    results[i].reset();
    lock.unlock();
    if (!deliver(i, std::move(result))) {
      std::scoped_lock stop(mu);
      stopped = true;
      break;
    }
  }
}

Status RenderFile(const std::string& path, const std::string& title, std::span<const Options> versions,
                  const std::function<bool(size_t, Result<Rendered>)>& deliver) {
  std::mutex mu;
  std::condition_variable changed;
  ImagePtr early;
  std::optional<Result<ImagePtr>> loaded;
  std::jthread loader([&] {
    auto result = Load(path, [&](ImagePtr raster) {
      std::scoped_lock lock(mu);
      early = std::move(raster);
      changed.notify_all();
    });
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
    image = **loaded;
  }
  Status outcome;
  bool checked = false;
  RenderVersions(image, title, versions, [&](size_t i, Result<Rendered> rendered) {
    if (!checked) {  // a version may finish before the decode does; hold it until the file is known good
      checked = true;
      outcome = loadEnded();
      if (!outcome) return false;
    }
    return deliver(i, std::move(rendered));
  });
  if (!checked && versions.empty()) outcome = loadEnded();
  return outcome;
}

}  // namespace imagecore
