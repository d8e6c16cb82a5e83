// Decoding a whole source file held in memory: by content signature, or as a ".webp" file.
#pragma once
#include <stop_token>

#include "imagecore/base/image.h"
#include "imagecore/base/memory_budget.h"
#include "imagecore/formats/probe.h"

namespace imagecore {

// The generic path: recognise the format by its signature, probe the header, check the pixel
// limit, then decode (GIF: first frame; WebP: still or first frame; JPEG: EXIF orientation
// applied). Errors: "Unable to read image: " + the probe's error (kept as cause); the pixel-limit
// message; the decoder's message unchanged. Thread-safe.
// A JPEG raster written row by row (top down, or bottom up when upside down) is handed to
// `onRaster` (when set) before its rows are decoded.
// `stop` abandons a JPEG decode (kStopped); other formats decode to the end.
// With `lease` empty, DecodeNeed is leased into it from ProcessBudget() between the probe and
// the decode; a stop during that wait gives kStopped. A lease already held is taken as the
// decode's.
Result<ImagePtr> DecodeByContent(Bytes file, const RasterListener& onRaster = nullptr,
                                 const std::stop_token& stop = {}, MemoryBudget::Lease* lease = nullptr);

// What decoding a file of `fileBytes` with this header holds at its peak: the raster, what
// the decoder keeps beside it, the file itself and a thumbnail made from the raster.
size_t DecodeNeed(Dimensions size, size_t fileBytes);

// Leases DecodeNeed into `lease` (empty) from ProcessBudget(); kStopped when `stop` came first.
Status LeaseDecode(Dimensions size, size_t fileBytes, MemoryBudget::Lease& lease, const std::stop_token& stop);

// The ".webp" path after the whole file is read: refuse a complete "ANIM" chunk, check the pixel
// limit, decode the still image with libwebp and apply the Orientation of the "EXIF" chunk.
// Errors: "Animated WebP is not supported; please use a still image"; the pixel-limit message;
// libwebp's status text. The caller holds the WebP codec lock. The colours are left as stored:
// the caller applies the file's profile (ApplyWebPProfile) once it has released the lock.
Result<std::shared_ptr<Image>> DecodeWebPFile(Bytes file);

}  // namespace imagecore
