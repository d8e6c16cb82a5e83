// libjpeg-turbo decoding straight into the RGBA raster. libjpeg reports errors by longjmp, so
// every libjpeg call sits in a small function whose frame holds nothing with a destructor.
#include "imagecore/formats/decode_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stop_token>

#include "imagecore/colour/colour.h"
#include "imagecore/colour/colour_following.h"
#include "imagecore/formats/exif.h"
#include "imagecore/formats/jpeg_errors.h"
#include "imagecore/orient/orientation.h"
#include "imagecore/orient/turned_strips.h"

namespace imagecore {
namespace {

// Cameras and encoders write about ten scans; crafted files with thousands make a progressive
// decode take minutes.
constexpr int kMaxScans = 500;
// Coefficient buffers of a 40 MP four-component progressive file need about 330 MB; anything
// beyond that is not a real photo.
constexpr long kMaxDecoderMemory = 512L << 20;
// Rows handed to libjpeg per call and oriented together.
constexpr int kStripRows = 16;

void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  // libjpeg only warns when the file ends early or the compressed data is damaged, and fills the
  // rest with grey or garbage; such a file must fail. Harmless warnings (extraneous bytes between
  // segments, unknown JFIF revision, odd ICC or Adobe markers) stay silent.
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      OnJpegError(cinfo);
    default:
      return;
  }
}

void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    std::snprintf(errors->message, sizeof errors->message, "JPEG file has more than %d scans", kMaxScans);
    std::longjmp(errors->jump, 1);
  }
}

struct Session {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  jpeg_progress_mgr progress{};

  Session() {
    cinfo.err = UseJpegErrors(errors);
    errors.mgr.emit_message = OnMessage;
    progress.progress_monitor = OnProgress;
  }
  // Safe on a struct that jpeg_create_decompress never finished: it frees only what exists.
  ~Session() { jpeg_destroy_decompress(&cinfo); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// `keepMarkers`: keep the APP1 (EXIF) and APP2 (ICC profile) segments for the decode.
bool ReadHeader(Session& s, Bytes file, bool keepMarkers) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_decompress(&s.cinfo);
  s.cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  s.cinfo.progress = &s.progress;
  jpeg_mem_src(&s.cinfo, file.data(), file.size());
  if (keepMarkers) {
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(&s.cinfo, TRUE);
  return true;
}

struct FreeIcc {
  void operator()(JOCTET* p) const { std::free(p); }  // NOLINT: libjpeg allocates it with malloc
};

// libjpeg joins the "ICC_PROFILE" segments in their sequence order and refuses a broken
// sequence; only the out-of-memory case jumps.
bool ReadIcc(Session& s, JOCTET** data, unsigned* size) {
  if (setjmp(s.errors.jump)) return false;
  return jpeg_read_icc_profile(&s.cinfo, data, size);
}

PixelKind KindOf(const jpeg_decompress_struct& c) {
  switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
      return PixelKind::kGrey;
    case JCS_CMYK:
    case JCS_YCCK:
      return c.saw_Adobe_marker ? PixelKind::kCmykInverted : PixelKind::kCmyk;
    default:
      return PixelKind::kRgb;
  }
}

bool SaysAdobeRgb(const jpeg_decompress_struct& c) {
  for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1) return JpegApp1SaysAdobeRgb({m->data, m->data_length});
  return false;
}

// The embedded profile's conversion; without one, Adobe RGB when the camera's EXIF says so.
ToSrgbPtr SourceColour(Session& s) {
  JOCTET* data = nullptr;
  unsigned size = 0;
  if (ReadIcc(s, &data, &size) && data) {
    const std::unique_ptr<JOCTET, FreeIcc> icc(data);
    return ConversionToSrgb({icc.get(), size}, KindOf(s.cinfo));
  }
  if (KindOf(s.cinfo) == PixelKind::kRgb && SaysAdobeRgb(s.cinfo)) return AdobeRgbToSrgb();
  return nullptr;
}

bool Start(Session& s) {
  if (setjmp(s.errors.jump)) return false;
  const bool cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK comes out four bytes a pixel too, so it is converted in place in the raster.
  s.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&s.cinfo);
  return true;
}

inline uint8_t Scale255(unsigned a, unsigned b) {
  const unsigned x = a * b + 128;
  return static_cast<uint8_t>((x + (x >> 8)) >> 8);  // a * b / 255, rounded
}

void CmykToRgba(uint8_t* p, size_t pixels, bool inverted) {
  // Adobe writes CMYK inverted (255 = no ink); that is the common case in practice.
  const unsigned flip = inverted ? 0 : 255;
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    const unsigned k = p[3] ^ flip;
    p[0] = Scale255(p[0] ^ flip, k);
    p[1] = Scale255(p[1] ^ flip, k);
    p[2] = Scale255(p[2] ^ flip, k);
    p[3] = 255;
  }
}

// Where rows go: straight into their final place in `image` when the orientation keeps rows
// as rows (1 to 4; mirrored in place while still in cache), otherwise through `strip`, or
// through the buffers of `turned` when a second thread places them.
struct RowTarget {
  uint8_t* strip = nullptr;
  TurnedStrips* turned = nullptr;
  bool cmykWithoutProfile = false;  // today's plain ink arithmetic, in the decoding thread
};

bool ReadRows(Session& s, Image& image, RowTarget target, int orientation, RowGate* gate, const std::stop_token& stop) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_decompress_struct& c = s.cinfo;
  const int w = static_cast<int>(c.output_width);
  const int h = static_cast<int>(c.output_height);
  const size_t stride = static_cast<size_t>(w) * 4;
  const bool inverted = c.saw_Adobe_marker;
  const bool flip = KeepsRows(orientation);
  JSAMPROW rows[kStripRows];
  while (c.output_scanline < c.output_height) {
    if (stop.stop_requested()) {  // a 40 MP decode takes about a second
      std::strcpy(s.errors.message, kStopped);
      return false;
    }
    const int y0 = static_cast<int>(c.output_scanline);
    const int n = std::min(kStripRows, h - y0);
    uint8_t* strip = target.turned ? target.turned->Take() : target.strip;
    for (int i = 0; i < n; ++i) {
      rows[i] = strip ? strip + stride * static_cast<size_t>(i)
                      : image.row(flip ? FlippedRow(orientation, y0 + i, h) : y0 + i);
    }
    for (int done = 0; done < n;) {
      const JDIMENSION got = jpeg_read_scanlines(&c, rows + done, static_cast<JDIMENSION>(n - done));
      if (got == 0) ERREXIT(&c, JERR_INPUT_EMPTY);  // a memory source never suspends; do not spin
      // Finish the rows just written while they are still in cache.
      for (int i = done; i < done + static_cast<int>(got); ++i) {
        if (target.cmykWithoutProfile) CmykToRgba(rows[i], static_cast<size_t>(w), inverted);
        if (MirrorsRows(orientation)) MirrorRow(rows[i], w);
      }
      done += static_cast<int>(got);
    }
    if (target.turned) {
      target.turned->Give(strip, y0, n);
    } else if (strip) {
      PlaceOrientedRows(strip, stride, w, h, y0, n, orientation, image);
    }
    if (gate) gate->Publish(y0 + n);
  }
  jpeg_finish_decompress(&c);
  return true;
}

int FirstApp1Orientation(const jpeg_decompress_struct& c) {
  for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1) return JpegApp1Orientation({m->data, m->data_length});
  return 0;
}

}  // namespace

Result<Dimensions> ProbeJpeg(Bytes file) {
  Session s;
  if (!ReadHeader(s, file, false)) return Fail(s.errors.message);
  int64_t coefficients = 0;  // kept whole for a progressive file, one row of blocks otherwise
  if (jpeg_has_multiple_scans(&s.cinfo))
    for (int c = 0; c < s.cinfo.num_components; ++c) {
      const jpeg_component_info& comp = s.cinfo.comp_info[c];
      const int64_t rows = (int64_t{comp.height_in_blocks} + comp.v_samp_factor - 1) / comp.v_samp_factor * comp.v_samp_factor;
      coefficients += int64_t{comp.width_in_blocks} * rows * DCTSIZE2 * static_cast<int64_t>(sizeof(JCOEF));
    }
  return Dimensions{s.cinfo.image_width, s.cinfo.image_height, coefficients};
}

Result<std::shared_ptr<Image>> DecodeJpeg(Bytes file, const RasterListener& onRaster, const std::stop_token& stop) {
  Session s;
  if (!ReadHeader(s, file, true)) return Fail(s.errors.message);
  const int orientation = FirstApp1Orientation(s.cinfo);
  const ToSrgbPtr colour = SourceColour(s);
  if (!Start(s)) return Fail(s.errors.message);
  const int w = static_cast<int>(s.cinfo.output_width);
  const int h = static_cast<int>(s.cinfo.output_height);
  auto image = SwapsAxes(orientation) ? NewImage(h, w, true) : NewImage(w, h, true);
  // Rows land in order, from the top or (turned upside down) from the bottom, unless the
  // orientation turns rows into columns.
  const bool fromBottom = orientation == 3 || orientation == 4;
  if (onRaster && !SwapsAxes(orientation)) {
    image->gate = std::make_shared<RowGate>(fromBottom);
    onRaster(image);
  }
  // Colours are converted on a second thread beside the decode: rows that stay rows as they
  // become final, turned strips before they are scattered into columns.
  RowTarget target{.cmykWithoutProfile = !colour && s.cinfo.out_color_space == JCS_CMYK};
  std::unique_ptr<uint8_t[]> strip;
  std::optional<TurnedStrips> turned;
  std::optional<ConversionFollowing> following;
  if (SwapsAxes(orientation) && colour) {
    target.turned = &turned.emplace(*image, w, h, kStripRows, orientation, colour);
  } else if (SwapsAxes(orientation)) {
    strip = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(w) * 4 * kStripRows);
    target.strip = strip.get();
  } else if (colour) {
    following.emplace(*image, colour, fromBottom);
  }
  RowGate* published = following ? &following->decoded() : image->gate.get();
  if (!ReadRows(s, *image, target, orientation, published, stop)) {
    if (published) published->Abandon();
    return Fail(s.errors.message);
  }
  if (turned) turned->Finish();
  if (following) following->Finish();
  return image;
}

}  // namespace imagecore
