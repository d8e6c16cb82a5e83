// The transform pipeline: crop at an anchor, resize within bounds, flatten, border.
// Pure and thread-safe; never writes its input.
#pragma once
#include <optional>
#include <stop_token>

#include "imagecore/base/error.h"
#include "imagecore/base/image.h"
#include "imagecore/pipeline/options.h"
#include "imagecore/resample/resample.h"

namespace imagecore {

inline constexpr int64_t kMaxOutputPixels = 40'000'000;

// Returns `image` itself when no step applies. Errors: Validate's messages,
// "The output exceeds 40 megapixels", "The padded image exceeds 16000 px or 40 megapixels".
// A request on `stop` gives up a crop or resize within a few rows, with kStopped.
Result<ImagePtr> Transform(const ImagePtr& image, const Options& options, const std::stop_token& stop = {});

// The resample Transform makes of a width × height image, if it makes one without an error.
std::optional<ResampleTarget> ResamplePlan(int width, int height, const Options& options);

// The size of what Transform makes of a width × height image (the image's own size when the
// options are invalid).
struct Extent {
  int64_t width = 0, height = 0;
};
Extent TransformedSize(int width, int height, const Options& options);

// Transform's remaining steps for the raster its ResamplePlan made.
Result<ImagePtr> TransformResampled(const ImagePtr& resampled, const Options& options);

}  // namespace imagecore
