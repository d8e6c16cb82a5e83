// WebP through libwebp: feature probe, still decode, and the first frame of an animation.
#pragma once
#include "imagecore/base/image.h"
#include "imagecore/formats/probe.h"

namespace imagecore {

// Canvas size from the bitstream features (WebPGetFeatures); the first 30 bytes of a file are
// enough. Error: libwebp's status as text, e.g. "WebP: bitstream error".
Result<Dimensions> ProbeWebP(Bytes file);

// A still image decoded into RGBA. An animated file fails with libwebp's "unsupported feature".
Result<std::shared_ptr<Image>> DecodeWebPStill(Bytes file);

// A still image, or the first frame of an animation composited on its canvas (libwebpdemux),
// brought to sRGB through the file's "ICCP" profile.
Result<std::shared_ptr<Image>> DecodeWebP(Bytes file);

// Brings `image`, decoded from `file`, to sRGB through the file's "ICCP" chunk, if any.
void ApplyWebPProfile(Bytes file, Image& image);

}  // namespace imagecore
