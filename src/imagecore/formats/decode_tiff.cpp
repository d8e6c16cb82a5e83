// libtiff reading from memory through client procedures, with per-handle error capture and an
// allocation cap for hostile headers.
#include "imagecore/formats/decode_tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imagecore/base/memory_reader.h"
#include "imagecore/colour/colour.h"

namespace imagecore {
namespace {

// One strip of a 40 MP image with four 16-bit samples is 320 MB; libtiff refuses larger blocks.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t{512} << 20;

struct Source : MemoryReader {
  char error[512] = {};  // the first error libtiff reports for this handle
};

Source& From(thandle_t handle) { return *static_cast<Source*>(handle); }

tmsize_t Read(thandle_t handle, void* to, tmsize_t length) {
  if (length < 0) return -1;
  return static_cast<tmsize_t>(From(handle).Read(to, static_cast<size_t>(length)));
}

tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  Source& s = From(handle);
  // libtiff passes negative SEEK_CUR/SEEK_END offsets as wrapped unsigned values.
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(s.at);
  if (whence == SEEK_END) base = static_cast<int64_t>(s.file.size());
  const int64_t to = base + static_cast<int64_t>(offset);
  if (to < 0) return static_cast<toff_t>(-1);
  s.at = static_cast<uint64_t>(to);
  return s.at;
}

int Close(thandle_t) { return 0; }
toff_t Size(thandle_t handle) { return From(handle).file.size(); }
int Map(thandle_t, void**, toff_t*) { return 0; }
void Unmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* s = static_cast<Source*>(user);
  if (s->error[0] == '\0') std::vsnprintf(s->error, sizeof s->error, format, args);
  return 1;  // handled: keeps libtiff's process-wide handler from printing
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct CloseTiff {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, CloseTiff>;

std::unexpected<Error> TiffFailure(const Source& s, const char* fallback) {
  return Fail(s.error[0] != '\0' ? s.error : fallback);
}

Result<TiffHandle> Open(Source& s) {
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                           &TIFFOpenOptionsFree);
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxSingleAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &s);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &s);
  // "m": no memory mapping; the data is already in memory and must stay read-only.
  TiffHandle tif(TIFFClientOpenExt("TIFF", "rm", &s, Read, Write, Seek, Close, Size, Map, Unmap, options.get()));
  if (!tif) return TiffFailure(s, "Not a readable TIFF file");
  return tif;
}

Result<Dimensions> ReadSize(TIFF* tif, const Source& s) {
  uint32_t width = 0;
  uint32_t height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    return TiffFailure(s, "TIFF image has no width or height");
  return Dimensions{width, height, PixelBytes(width, height, 4)};  // a strip may hold the whole image
}

// libtiff's RGBA interface premultiplies every kind of alpha; the raster is straight RGBA.
bool StraightenAlpha(Image& image) {
  bool opaque = true;
  uint8_t* p = image.pixels.get();
  const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  for (size_t i = 0; i < n; ++i, p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    opaque = false;
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
  }
  return opaque;
}

// The ICC tag's conversion for the pixels libtiff hands out: RGB and palette files as they
// are, grey ones as grey. CMYK files come out of libtiff already turned into RGB, so a CMYK
// profile no longer fits them.
ToSrgbPtr SourceColour(TIFF* tif) {
  uint32_t size = 0;
  void* data = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data) || !data) return nullptr;
  uint16_t photometric = 0;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return nullptr;
  PixelKind kind = PixelKind::kRgb;
  switch (photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_PALETTE:
      break;
    case PHOTOMETRIC_MINISBLACK:
      kind = PixelKind::kGrey;
      break;
    default:
      return nullptr;
  }
  return ConversionToSrgb({static_cast<const uint8_t*>(data), size}, kind);
}

}  // namespace

Result<Dimensions> ProbeTiff(Bytes file) {
  Source s{{file}};
  auto tif = Open(s);
  if (!tif) return std::unexpected(tif.error());
  return ReadSize(tif->get(), s);
}

Result<std::shared_ptr<Image>> DecodeTiff(Bytes file) {
  static_assert(std::endian::native == std::endian::little, "libtiff packs RGBA as R | G << 8 | B << 16 | A << 24");
  Source s{{file}};
  auto tif = Open(s);
  if (!tif) return std::unexpected(tif.error());
  auto size = ReadSize(tif->get(), s);
  if (!size) return std::unexpected(size.error());
  // Asking for the file's own orientation makes libtiff flip nothing: the image stays as stored.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif->get(), TIFFTAG_ORIENTATION, &orientation);
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;

  const auto w = static_cast<uint32_t>(size->width);
  const auto h = static_cast<uint32_t>(size->height);
  auto image = NewImage(static_cast<int>(w), static_cast<int>(h));
  if (!TIFFReadRGBAImageOriented(tif->get(), w, h, reinterpret_cast<uint32_t*>(image->pixels.get()), orientation, 1))
    return TiffFailure(s, "TIFF decoding failed");
  image->opaque = StraightenAlpha(*image);
  if (const ToSrgbPtr colour = SourceColour(tif->get())) ConvertToSrgb(*image, *colour);
  return image;
}

}  // namespace imagecore
