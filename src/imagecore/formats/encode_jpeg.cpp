// Whole-file JPEG encoding in memory (libjpeg-turbo) and the title's APP1 segment.
#include "imagecore/formats/encode_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "imagecore/base/byte_order.h"
#include "imagecore/formats/jpeg_errors.h"

namespace imagecore {
namespace {

constexpr uint8_t kDQT = 0xDB, kDHT = 0xC4, kSOS = 0xDA;

// Destination that grows a pixel block: large ones are kept for reuse, where a fresh buffer
// would be faulted in page by page for every original. term_destination records how much of
// it the file takes.
struct BlockDestination {
  jpeg_destination_mgr mgr;
  PixelBlock* out;
  size_t written = 0;
};

size_t Capacity(const PixelBlock& block) { return block.get_deleter().capacity; }

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<BlockDestination*>(cinfo->dest);
  d->mgr.next_output_byte = d->out->get();
  d->mgr.free_in_buffer = Capacity(*d->out);
}

boolean GrowDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<BlockDestination*>(cinfo->dest);
  const size_t used = Capacity(*d->out);
  bool grown = true;
  try {
    PixelBlock bigger = NewBlock(used * 2);
    std::memcpy(bigger.get(), d->out->get(), used);
    *d->out = std::move(bigger);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);  // leaves through libjpeg's own error path
  d->mgr.next_output_byte = d->out->get() + used;
  d->mgr.free_in_buffer = Capacity(*d->out) - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<BlockDestination*>(cinfo->dest);
  d->written = Capacity(*d->out) - d->mgr.free_in_buffer;
}

// Runs libjpeg; no C++ object with a destructor lives in this frame, so longjmp is safe.
bool CompressJpeg(const Image& image, int quality, const std::stop_token& stop, PixelBlock* out, size_t* written,
                  char* message) {
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  BlockDestination dest;
  cinfo.err = UseJpegErrors(errors);
  if (setjmp(errors.jump)) {
    std::strcpy(message, errors.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.out = out;
  dest.mgr.init_destination = InitDestination;
  dest.mgr.empty_output_buffer = GrowDestination;
  dest.mgr.term_destination = TermDestination;
  cinfo.dest = &dest.mgr;

  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);  // YCbCr, ids 1-3, 4:2:0, standard Huffman tables
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.write_JFIF_header = FALSE;
  cinfo.write_Adobe_marker = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[16];
  while (cinfo.next_scanline < cinfo.image_height) {
    JDIMENSION n = 0;
    for (; n < 16 && cinfo.next_scanline + n < cinfo.image_height; ++n) {
      rows[n] = const_cast<JSAMPROW>(image.row(static_cast<int>(cinfo.next_scanline + n)));
    }
    // A raster still being decoded is compressed as its rows arrive.
    const bool ready = RowsReady(image, static_cast<int>(cinfo.next_scanline + n));
    if (!ready || stop.stop_requested()) {
      std::strcpy(message, ready ? kStopped : kIncompleteImage);
      jpeg_destroy_compress(&cinfo);
      return false;
    }
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  *written = dest.written;
  return true;
}

// libjpeg writes one DQT per quantisation table and one DHT per Huffman table; the file
// carries each kind in a single segment. Rewrites the header in place.
void MergeTableSegments(std::vector<uint8_t>& jpeg) {
  struct Segment {
    size_t start, length;
    uint8_t marker;
  };
  std::vector<Segment> segments;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos + 1] != kSOS) {
    const size_t length = 2 + size_t{ReadBe16(&jpeg[pos + 2])};
    segments.push_back({pos, length, jpeg[pos + 1]});
    pos += length;
  }
  const size_t scanStart = pos;

  auto payloads = [&](uint8_t marker) {
    std::vector<uint8_t> all;
    for (const auto& s : segments)
      if (s.marker == marker) all.insert(all.end(), jpeg.begin() + s.start + 4, jpeg.begin() + s.start + s.length);
    return all;
  };
  const std::vector<uint8_t> tables[2] = {payloads(kDQT), payloads(kDHT)};

  std::vector<uint8_t> header = {0xFF, 0xD8};
  bool written[2] = {false, false};
  for (const auto& s : segments) {
    const int kind = s.marker == kDQT ? 0 : s.marker == kDHT ? 1 : -1;
    if (kind < 0) {
      header.insert(header.end(), jpeg.begin() + s.start, jpeg.begin() + s.start + s.length);
    } else if (!written[kind]) {
      const size_t length = tables[kind].size() + 2;
      header.insert(header.end(), {0xFF, s.marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
      header.insert(header.end(), tables[kind].begin(), tables[kind].end());
      written[kind] = true;
    }
  }
  const size_t rest = jpeg.size() - scanStart;
  std::memmove(jpeg.data() + header.size(), jpeg.data() + scanStart, rest);
  std::memcpy(jpeg.data(), header.data(), header.size());
  jpeg.resize(header.size() + rest);
}

// Signature of a standard XMP APP1 segment, including its terminating 00 byte.
constexpr std::string_view kJpegXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};

}  // namespace

Result<std::vector<uint8_t>> EncodeJpeg(const Image& image, ImagePtr&& /*keep*/, const Options& o,
                                        const std::stop_token& stop) {
  const int quality = static_cast<int>(o.Quality);
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
    return Fail("jpeg: image is too large to encode");
  PixelBlock buffer = NewBlock(std::max<size_t>(65536, image.byteSize() / 8));
  char message[JMSG_LENGTH_MAX] = {};
  size_t written = 0;
  if (!CompressJpeg(image, quality, stop, &buffer, &written, message)) return Fail(message);
  std::vector<uint8_t> out(buffer.get(), buffer.get() + written);  // the file at its size
  MergeTableSegments(out);
  return out;
}

EncoderNeed JpegEncoderNeed(const Options& /*options*/) { return {.perPixel = 2, .fixed = 0}; }

Result<std::vector<uint8_t>> EmbedJpegXmp(std::span<const uint8_t> data, std::string_view packet, int64_t /*width*/,
                                          int64_t /*height*/) {
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return Fail("Invalid JPEG");
  const size_t length = 2 + kJpegXmpId.size() + packet.size();
  if (length > 65535) return Fail("Metadata is too long");

  std::vector<uint8_t> out;
  out.reserve(4 + length + data.size());
  out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), kJpegXmpId.begin(), kJpegXmpId.end());
  out.insert(out.end(), packet.begin(), packet.end());
  // Segments already present, an older XMP one included, stay behind the new segment untouched.
  out.insert(out.end(), data.begin() + 2, data.end());
  return out;
}

}  // namespace imagecore
