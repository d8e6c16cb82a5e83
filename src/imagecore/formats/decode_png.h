// PNG through libspng: header probe, and decode to 8-bit RGBA (16-bit, palette, grey, tRNS,
// interlaced). The eXIf chunk is not applied.
#pragma once
#include "imagecore/base/image.h"
#include "imagecore/formats/probe.h"

namespace imagecore {

// Size from IHDR. Error: libspng's message.
Result<Dimensions> ProbePng(Bytes file);

// Any PNG colour type and depth to 8-bit straight RGBA, tRNS applied. Error: libspng's message.
Result<std::shared_ptr<Image>> DecodePng(Bytes file);

}  // namespace imagecore
