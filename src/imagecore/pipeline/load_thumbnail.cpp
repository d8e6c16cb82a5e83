#include "imagecore/pipeline/load_thumbnail.h"

#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "imagecore/base/parallel.h"
#include "imagecore/pipeline/load.h"
#include "imagecore/pipeline/thumbnail.h"
#include "imagecore/resample/resample.h"

namespace imagecore {
namespace {

// The thumbnail's resample of a raster still being decoded, on a thread of its own: the
// decoder keeps its worker, and the pool's CPUs may all be taken by other decodes.
class FollowedFit {
 public:
  FollowedFit(ImagePtr raster, bool discard) {
    const Size size = ThumbnailSize(raster->width, raster->height);
    if (size == Size{raster->width, raster->height}) return;  // copied as it is: nothing to follow
    try {
      thread_ = std::jthread([this, raster = std::move(raster), size, discard] { Fit(raster, size, discard); });
    } catch (const std::system_error&) {
      return;  // no thread to be had: the raster stays whole and is fitted after its decode
    }
    started_ = true;
  }
  bool started() const { return started_; }
  // Waits for the thread; null when the decode failed or memory ran out.
  ImagePtr Take() {
    if (thread_.joinable()) thread_.join();
    return std::move(fitted_);
  }

 private:
  void Fit(const ImagePtr& raster, Size size, bool discard) {
    const SerialRows alone;
    const ResampleTarget target{{0, 0, raster->width, raster->height}, size.width, size.height};
    PassedListener passed;
    if (discard) passed = [&](int first, int end) { DiscardRows(*raster, first, end); };
    try {
      ResampleFollowing(
          *raster, {&target, 1}, [&](size_t, ImagePtr fitted) { fitted_ = std::move(fitted); }, {}, passed);
    } catch (const std::bad_alloc&) {
      fitted_ = nullptr;
    }
  }

  bool started_ = false;
  ImagePtr fitted_;
  std::jthread thread_;  // declared last: joined before the members it writes go
};

}  // namespace

Result<LoadedThumbnail> LoadForThumbnail(const std::string& path, MemoryBudget::Lease& lease, bool keepRaster,
                                         uint64_t* content) try {
  std::optional<FollowedFit> follower;
  auto image = Load(
      path, lease, [&](ImagePtr raster) { follower.emplace(std::move(raster), !keepRaster); }, {}, content);
  ImagePtr followed = follower && follower->started() ? follower->Take() : nullptr;
  if (!image) return std::unexpected(image.error());
  LoadedThumbnail loaded{(*image)->width, (*image)->height, nullptr, std::move(followed)};
  if (!loaded.fitted) {
    if (follower && follower->started() && !keepRaster) return Fail(kIncompleteImage);
    loaded.fitted = FitThumbnail(*image);
    if (!loaded.fitted) return Fail(kIncompleteImage);
  }
  if (keepRaster) loaded.raster = *std::move(image);
  return loaded;
} catch (const std::bad_alloc&) {
  lease.Release();
  return std::unexpected(OutOfMemory());
}

}  // namespace imagecore
