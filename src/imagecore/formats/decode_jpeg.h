// JPEG through libjpeg-turbo: header probe, and decode to RGBA with EXIF orientation applied.
#pragma once
#include <stop_token>

#include "imagecore/base/image.h"
#include "imagecore/formats/probe.h"

namespace imagecore {

// Size from the frame header (jpeg_read_header). Error: libjpeg's message.
Result<Dimensions> ProbeJpeg(Bytes file);

// Decodes greyscale, YCbCr, RGB, CMYK and YCCK files to an opaque RGBA raster, upright by the
// Orientation tag of the first APP1 segment when that segment is "Exif". Errors: libjpeg's
// message; the warnings libjpeg gives for a file that ends early ("Premature end of JPEG file")
// or for damaged compressed data ("Corrupt JPEG data: ...", except extraneous bytes between
// segments) are errors too, other warnings are ignored. The caller has checked the size against
// the pixel limit. Thread-safe.
// With `onRaster` set and an orientation that keeps rows as rows (1 to 4; 3 and 4 fill the
// raster from the bottom up), the raster is handed out with a gate before decoding its rows, and
// rows are published as they are finished.
// A request on `stop` ends the decode within 16 rows with kStopped (the gate is abandoned).
Result<std::shared_ptr<Image>> DecodeJpeg(Bytes file, const RasterListener& onRaster = nullptr,
                                          const std::stop_token& stop = {});

}  // namespace imagecore
