// BMP through stb_image: header probe and decode to RGBA.
#pragma once
#include "imagecore/base/image.h"
#include "imagecore/formats/probe.h"

namespace imagecore {

// Size from the BMP header (stbi_info_from_memory). Error: stb_image's failure reason.
Result<Dimensions> ProbeBmp(Bytes file);

// Decodes uncompressed and bit-field BMPs (stb_image refuses RLE). Errors: stb_image's failure
// reason; pixel data cut short gives "Premature end of BMP file", because stb_image itself pads
// a short file with black. Thread-safe: the system libstb keeps its failure reason per thread.
Result<std::shared_ptr<Image>> DecodeBmp(Bytes file);

}  // namespace imagecore
