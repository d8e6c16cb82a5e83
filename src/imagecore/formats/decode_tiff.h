// TIFF (both byte orders) through libtiff: header probe, and the first image decoded to RGBA.
#pragma once
#include "imagecore/base/image.h"
#include "imagecore/formats/probe.h"

namespace imagecore {

// Size from the first image directory. Error: libtiff's first error message for this file.
Result<Dimensions> ProbeTiff(Bytes file);

// The first image as stored (the TIFF Orientation tag is not applied), through libtiff's RGBA
// interface, with alpha made straight again. Errors: libtiff's first error message. Thread-safe:
// messages are captured per handle, nothing goes to libtiff's process-wide handlers.
Result<std::shared_ptr<Image>> DecodeTiff(Bytes file);

}  // namespace imagecore
