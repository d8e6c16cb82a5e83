// The transform pipeline: crop at an anchor, resize within bounds, flatten, border.
// Pure and thread-safe; never writes its input.
#pragma once
#include <stop_token>

#include "imagecore/error.h"
#include "imagecore/image.h"
#include "imagecore/options.h"

namespace imagecore {

inline constexpr int64_t kMaxOutputPixels = 40'000'000;

// Returns `image` itself when no step applies. Errors: Validate's messages,
// "The output exceeds 40 megapixels", "The padded image exceeds 16000 px or 40 megapixels".
// A request on `stop` gives up a crop or resize within a few rows, with kStopped.
Result<ImagePtr> Transform(const ImagePtr& image, const Options& options, const std::stop_token& stop = {});

}  // namespace imagecore
