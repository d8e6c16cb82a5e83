// GIF through giflib: logical screen size, and the first frame decoded onto that screen.
#pragma once
#include "imagecore/base/image.h"
#include "imagecore/formats/probe.h"

namespace imagecore {

// Size of the logical screen. Error: giflib's message.
Result<Dimensions> ProbeGif(Bytes file);

// The first frame composited onto a transparent logical screen (pixels outside the frame and of
// the transparent index stay transparent); interlaced frames are de-interlaced. Later frames are
// not read. Errors: giflib's message; a first frame over the pixel limit gives the limit message.
Result<std::shared_ptr<Image>> DecodeGif(Bytes file);

}  // namespace imagecore
