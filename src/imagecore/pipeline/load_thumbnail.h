// Import's load: a source decoded for its size and its list thumbnail, holding as little of
// its raster at once as the decoder allows.
#pragma once
#include <cstdint>
#include <string>

#include "imagecore/base/error.h"
#include "imagecore/base/image.h"
#include "imagecore/base/memory_budget.h"

namespace imagecore {

struct LoadedThumbnail {
  int width = 0, height = 0;  // the decoded image's
  ImagePtr raster;            // the decoded image, when asked to keep it; null otherwise
  ImagePtr fitted;            // the image fitted within 1200 × 900 (FitThumbnail)
};

// Load (leased as Load with a lease does), then FitThumbnail. When the decoder writes rows in
// order (a JPEG), the fitting follows the decode on a thread of its own, and unless
// `keepRaster` the rows it has passed are given back as it goes: a 20 MP photo then holds a few
// MB of rows at a time instead of 80 MB. Errors as Load's; kIncompleteImage when the fitting
// fails after rows were given back.
Result<LoadedThumbnail> LoadForThumbnail(const std::string& path, MemoryBudget::Lease& lease, bool keepRaster,
                                         uint64_t* content = nullptr);

}  // namespace imagecore
