// Rendering several output versions of one loaded image: transform + encode per version,
// overlapped across the cores, delivered in list order.
#pragma once
#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "imagecore/base/error.h"
#include "imagecore/base/image.h"
#include "imagecore/base/memory_budget.h"
#include "imagecore/pipeline/options.h"

namespace imagecore {

struct Rendered {
  std::vector<uint8_t> bytes;  // the whole file
  int width = 0;               // of the transformed image
  int height = 0;
  // The encoded picture before the title went in (EncodePicture); empty when no title was put
  // in, and `bytes` is the picture itself. TitleFile makes `bytes` from it for any title.
  std::vector<uint8_t> picture;

  const std::vector<uint8_t>& untitled() const { return picture.empty() ? bytes : picture; }
};

// Transform then Encode for versions[i], exactly as a single call would do them. A stop
// request gives kStopped: from either step, or between them.
Result<Rendered> RenderVersion(const ImagePtr& image, const std::string& title, const Options& options,
                               const std::stop_token& stop = {});

// What rendering `options` from a width × height image holds beside it (VersionNeed, told
// from the steps and the encoder the options ask for).
size_t VersionNeedFor(int width, int height, const Options& options);

// Renders every version, calling deliver(i, result) on the calling thread in index order.
// While one version encodes (WebP encodes hold the codec lock), the next is transformed on
// another core. When deliver returns false no further version is started; versions already
// running finish and are discarded. After a request on `stop` no version starts, nothing more
// is delivered and the running ones are abandoned. Blocks until the started work has ended or
// been abandoned.
// Each version leases VersionNeed from ProcessBudget() before it starts and holds it until it
// is delivered: as an Extend of `piece` (the lease the caller holds for `image`, e.g. from
// Load) when given, else as a piece of its own. A stop ends a wait for the budget at once.
void RenderVersions(const ImagePtr& image, const std::string& title, std::span<const Options> versions,
                    const std::function<bool(size_t, Result<Rendered>)>& deliver, std::stop_token stop = {},
                    const MemoryBudget::Lease* piece = nullptr);

// Loads `path` and renders its versions as RenderVersions does. When the decoder hands its
// raster out early, the versions start on rows already decoded while the rest of the file is
// still being decoded. Nothing is delivered unless the load succeeds: a load error is returned
// unchanged, with no call of deliver. A stop also abandons a JPEG decode (other formats decode
// to the end); the call then returns kStopped or no error, and delivers nothing more. A load
// that succeeds sets `*content`, when given, as Load does.
// The decode and the versions draw on ProcessBudget() as Load and RenderVersions say.
Status RenderFile(const std::string& path, const std::string& title, std::span<const Options> versions,
                  const std::function<bool(size_t, Result<Rendered>)>& deliver, std::stop_token stop = {},
                  uint64_t* content = nullptr);

}  // namespace imagecore
