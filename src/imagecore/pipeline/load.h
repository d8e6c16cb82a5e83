// Loading a source file under the size and pixel limits, with EXIF orientation applied.
// Thread-safe; ".webp" names are read and decoded under the WebP codec lock.
#pragma once
#include <cstdint>
#include <stop_token>
#include <string>

#include "imagecore/base/error.h"
#include "imagecore/base/image.h"
#include "imagecore/base/memory_budget.h"

namespace imagecore {

inline constexpr int64_t kMaxFileBytes = 83'886'080;
inline constexpr int64_t kMaxPixels = 40'000'000;
inline constexpr char kTooLargeMessage[] = "Only image files up to 80 MB are supported";

// Errors: file-system texts unchanged; "Only image files up to 80 MB are supported";
// "Unable to read image: " + cause (probe); "The image exceeds the 40 megapixel limit";
// "Animated WebP is not supported; please use a still image"; decoder messages unchanged.
Result<ImagePtr> Load(const std::string& path);

// The same, and when the decoder writes whole rows in order (a JPEG not turned a quarter; an
// upside-down one fills from the bottom), `onRaster` receives the raster as soon as it
// exists, on this thread, while its rows are still being decoded; Image::gate tells readers
// which rows are final. On failure the gate is abandoned and the error returned as above. A
// request on `stop` abandons a JPEG decode with kStopped; other formats load to the end. A
// successful load sets `*content`, when given, to the ContentHash of the bytes it decoded.
Result<ImagePtr> Load(const std::string& path, const RasterListener& onRaster, const std::stop_token& stop = {},
                      uint64_t* content = nullptr);

// The same, drawing the decode from ProcessBudget(): once the header has given the size, and
// before any pixel memory is taken, `lease` (empty on entry) becomes a new piece of work
// holding DecodeNeed(width, height), waiting while the budget is spent. The caller keeps it
// for as long as it works on the raster (its thumbnail; its versions, leased through Extend).
// A request on `stop` ends that wait with kStopped. An error leaves the lease empty. The
// header is read from the file's head where it can be, so that the whole file is read only
// once its decode is leased. `content` as above.
Result<ImagePtr> Load(const std::string& path, MemoryBudget::Lease& lease, const RasterListener& onRaster = nullptr,
                      const std::stop_token& stop = {}, uint64_t* content = nullptr);

}  // namespace imagecore
