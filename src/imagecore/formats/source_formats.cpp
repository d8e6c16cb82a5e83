// The table of source formats: one row per decoder.
#include "imagecore/formats/source_formats.h"

#include <cstring>

#include "imagecore/formats/decode_bmp.h"
#include "imagecore/formats/decode_gif.h"
#include "imagecore/formats/decode_jpeg.h"
#include "imagecore/formats/decode_png.h"
#include "imagecore/formats/decode_tiff.h"
#include "imagecore/formats/decode_webp.h"

namespace imagecore {
namespace {

// True when the `length` bytes at offset `at` equal `magic`. The length is passed rather than
// measured because the TIFF signatures contain a zero byte, where strlen would stop.
bool StartsWith(Bytes file, const char* magic, size_t length, size_t at = 0) {
  // The size test comes first so that memcmp never reads past a short or empty file: "WEBP" at
  // offset 8 needs at least 12 bytes.
  return file.size() >= at + length && std::memcmp(file.data() + at, magic, length) == 0;
}

// A decoder that takes the whole file and nothing else.
template <Result<std::shared_ptr<Image>> (*Decode)(Bytes)>
Result<std::shared_ptr<Image>> ToTheEnd(Bytes file, const RasterListener& /*onRaster*/,
                                        const std::stop_token& /*stop*/) {
  // Gives a one-argument decoder the signature the table's `decode` pointer needs; the listener is
  // never called and a stop request goes unnoticed.
  return Decode(file);
}

// No two rows share a first byte, so at most one can match and their order doesn't change the
// result. A new signature that overlaps an existing one would make the order matter. RIFF alone is
// not enough for WebP, since other kinds of file use that container too.
constexpr SourceFormatRow kSourceFormats[] = {
    {.format = SourceFormat::kJpeg,
     .matches = [](Bytes file) { return StartsWith(file, "\xFF\xD8", 2); },
     .probe = ProbeJpeg,
     .decode = DecodeJpeg},
    {.format = SourceFormat::kPng,
     .matches = [](Bytes file) { return StartsWith(file, "\x89PNG\r\n\x1A\n", 8); },
     .probe = ProbePng,
     .decode = ToTheEnd<DecodePng>},
    {.format = SourceFormat::kGif,
     .matches = [](Bytes file) { return StartsWith(file, "GIF87a", 6) || StartsWith(file, "GIF89a", 6); },
     .probe = ProbeGif,
     .decode = ToTheEnd<DecodeGif>},
    {.format = SourceFormat::kBmp,
     .matches = [](Bytes file) { return StartsWith(file, "BM", 2); },
     .probe = ProbeBmp,
     .decode = ToTheEnd<DecodeBmp>},
    {.format = SourceFormat::kTiff,
     .matches = [](Bytes file) { return StartsWith(file, "II*\0", 4) || StartsWith(file, "MM\0*", 4); },
     .probe = ProbeTiff,
     .decode = ToTheEnd<DecodeTiff>},
    {.format = SourceFormat::kWebP,
     .matches = [](Bytes file) { return StartsWith(file, "RIFF", 4) && StartsWith(file, "WEBP", 4, 8); },
     .probe = ProbeWebP,
     .decode = ToTheEnd<DecodeWebP>},
};

}  // namespace

std::span<const SourceFormatRow> SourceFormats() { return kSourceFormats; }

const SourceFormatRow* SourceFormatOf(SourceFormat format) {
  for (const SourceFormatRow& row : kSourceFormats)
    if (row.format == format) return &row;
  // Reached for kUnknown, which ProbeDimensions turns into its "unknown image format" error.
  return nullptr;
}

}  // namespace imagecore
