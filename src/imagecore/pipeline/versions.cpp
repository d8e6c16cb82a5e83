// One worker per core takes versions in order; each transforms and encodes its version. A
// WebP encode holds the codec lock, so another worker's transform runs beside it instead of
// after it; JPEG encodes simply run on all cores. The resamples of a source still being
// decoded are made together, following the decode.
#include "imagecore/pipeline/versions.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "imagecore/formats/output_formats.h"
#include "imagecore/pipeline/encode.h"
#include "imagecore/pipeline/load.h"
#include "imagecore/base/parallel.h"
#include "imagecore/pipeline/transform.h"

namespace imagecore {

namespace {

Result<Rendered> EncodeVersion(Result<ImagePtr> out, const std::string& title, const Options& options,
                               const std::stop_token& stop) try {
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

// The resamples of a raster still being decoded, made on a thread of their own in one pass
// that follows the decode. While the decoder keeps one core, the workers' own resamples could
// follow it only one at a time; this way every version's resample does, and the second core
// is not left idle.
class FollowedResamples {
 public:
  // Its rasters are leased beside `piece` (the decode's lease) if they fit at once; otherwise
  // the workers resample their versions themselves, each under its own lease.
  FollowedResamples(const ImagePtr& image, std::span<const Options> versions, const std::stop_token& stop,
                    const MemoryBudget::Lease& piece)
      : rasters_(versions.size()), planned_(versions.size(), false), bytes_(versions.size(), 0) {
    // Once every row is there, the workers' own resamples use both cores better.
    if (!image->opaque || RowsFinal(*image, 0, image->height)) return;
    std::vector<ResampleTarget> targets;
    std::vector<size_t> of;
    size_t all = 0;
    for (size_t i = 0; i < versions.size(); ++i) {
      if (auto plan = ResamplePlan(image->width, image->height, versions[i])) {
        targets.push_back(*plan);
        of.push_back(i);
        bytes_[i] = static_cast<size_t>(plan->width) * static_cast<size_t>(plan->height) * 4;
        all += bytes_[i];
      }
    }
    if (targets.empty()) return;
    lease_ = ProcessBudget().Spare(piece, all);
    if (!lease_) return;
    for (const size_t i : of) planned_[i] = true;
    thread_ = std::jthread([this, image, targets = std::move(targets), of = std::move(of), stop] {
      const std::stop_callback forward(stop, [this] { cancel_.request_stop(); });
      // One pass on this thread: the pool's CPUs may all be taken by workers waiting for it.
      const SerialRows alone;
      try {
        ResampleFollowing(
            *image, targets, [&](size_t k, ImagePtr raster) { Put(of[k], std::move(raster)); }, cancel_.get_token());
      } catch (const std::bad_alloc&) {
        for (const size_t i : of) Put(i, nullptr);  // those not made yet fail as incomplete
      }
    });
  }
  FollowedResamples(const FollowedResamples&) = delete;
  FollowedResamples& operator=(const FollowedResamples&) = delete;
  // Versions no longer wanted (a delivery declined) need no resample; the thread, declared
  // last, is joined first.
  ~FollowedResamples() { cancel_.request_stop(); }

  bool planned(size_t i) const { return planned_[i]; }
  // The bytes of version i's raster, which this lease holds when it is planned.
  size_t rasterBytes(size_t i) const { return planned_[i] ? bytes_[i] : 0; }

  // Waits for version i's resample; null when the decode failed or a stop came.
  ImagePtr Take(size_t i) {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return rasters_[i].has_value(); });
    ImagePtr raster = std::move(*rasters_[i]);  // NOLINT(bugprone-unchecked-optional-access): waited for
    rasters_[i] = nullptr;
    return raster;
  }

 private:
  void Put(size_t i, ImagePtr raster) {
    {
      std::scoped_lock lock(mu_);
      if (!rasters_[i]) rasters_[i] = std::move(raster);
    }
    ready_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<std::optional<ImagePtr>> rasters_;
  std::vector<bool> planned_;
  std::vector<size_t> bytes_;
  MemoryBudget::Lease lease_;  // given back after the thread, declared last, has ended
  std::stop_source cancel_;
  std::jthread thread_;
};

// Versions take their leases in list order. Taken out of order, a later version could hold
// the last of the budget, finished but not delivered, while the one before it waits.
class InTurn {
 public:
  // Waits until every version before i has leased (or given up); false at a stop.
  bool Wait(size_t i, const std::stop_token& stop) {
    {
      std::scoped_lock lock(mu_);
      if (next_ == i) return true;
    }
    const OffCore waiting;  // taken back after the lock is released
    std::unique_lock lock(mu_);
    return turn_.wait(lock, stop, [&] { return next_ == i; });
  }
  void Next() {
    {
      std::scoped_lock lock(mu_);
      ++next_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any turn_;
  size_t next_ = 0;
};

// Version i's lease, in turn.
MemoryBudget::Lease LeaseInTurn(InTurn& turns, size_t i, const MemoryBudget::Lease& of, size_t bytes,
                                const std::stop_token& stop) {
  MemoryBudget::Lease lease;
  if (turns.Wait(i, stop)) lease = ProcessBudget().Extend(of, bytes, stop);
  turns.Next();  // also after a stop: the versions after it give up in their turn
  return lease;
}

}  // namespace

Result<Rendered> RenderVersion(const ImagePtr& image, const std::string& title, const Options& options,
                               const std::stop_token& stop) {
  return EncodeVersion(Transform(image, options, stop), title, options, stop);
}

size_t VersionNeedFor(int width, int height, const Options& o) {
  const Extent out = TransformedSize(width, height, o);
  const double pixels = static_cast<double>(out.width) * static_cast<double>(out.height);
  // Bytes a pixel, as measured on photos: each step that makes a raster; then the encoder's
  // own buffers and the file: libwebp's lossy picture and tokens grow with the quality, its
  // lossless search keeps about 28.
  double perPixel = 0;
  if (out.width != width || out.height != height) perPixel += 4;  // resampled, or cropped
  if (o.Padding > 0) perPixel += 4;
  const OutputFormat* format = FindOutputFormat(o.Format);  // none for a record Transform refuses
  if (o.Flatten || (format && format->flattens)) perPixel += 4;  // a transparent source is flattened
  double fixed = 2 << 20;
  if (format) {
    const EncoderNeed encoder = format->need(o);
    perPixel += encoder.perPixel;
    fixed += encoder.fixed;
  }
  return static_cast<size_t>(pixels * perPixel + fixed);
}

void RenderVersions(const ImagePtr& image, const std::string& title, std::span<const Options> versions,
                    const std::function<bool(size_t, Result<Rendered>)>& deliver, std::stop_token stop,
                    const MemoryBudget::Lease* piece) {
  const PixelWork working;
  static const MemoryBudget::Lease kNone;
  const MemoryBudget::Lease& of = piece ? *piece : kNone;
  FollowedResamples followed(image, versions, stop, of);
  InTurn turns;
  // A version's memory is held until it is delivered.
  struct Leased {
    Result<Rendered> rendered;
    MemoryBudget::Lease lease;
  };
  // One worker a core: more only made the decode and the WebP encodes, which are on every
  // version's path, wait for the processor.
  InOrderOnCores<Leased>(
      versions.size(),
      [&](size_t i) -> Leased {
        const SerialRows oneCoreEach;  // the workers already fill the cores; split rows would only contend
        const size_t need = VersionNeedFor(image->width, image->height, versions[i]);
        MemoryBudget::Lease lease = LeaseInTurn(turns, i, of, need - std::min(need, followed.rasterBytes(i)), stop);
        if (!lease) return {Fail(kStopped), {}};
        if (!followed.planned(i)) return {RenderVersion(image, title, versions[i], stop), std::move(lease)};
        const ImagePtr resampled = followed.Take(i);
        if (!resampled) return {Fail(stop.stop_requested() ? kStopped : kIncompleteImage), std::move(lease)};
        return {EncodeVersion(TransformResampled(resampled, versions[i]), title, versions[i], stop), std::move(lease)};
      },
      [&](size_t i, Leased leased) { return deliver(i, std::move(leased.rendered)); }, stop);
}

Status RenderFile(const std::string& path, const std::string& title, std::span<const Options> versions,
                  const std::function<bool(size_t, Result<Rendered>)>& deliver, std::stop_token stop,
                  uint64_t* content) {
  const PixelWork working;
  std::mutex mu;
  std::condition_variable changed;
  ImagePtr early;
  std::optional<Result<ImagePtr>> loaded;
  MemoryBudget::Lease piece;
  std::jthread loader([&] {
    auto result = Load(
        path, piece,
        [&](ImagePtr raster) {
          std::scoped_lock lock(mu);
          early = std::move(raster);
          changed.notify_all();
        },
        stop, content);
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
      stop, &piece);
  if (!checked && versions.empty()) outcome = loadEnded();
  return outcome;
}

}  // namespace imagecore
