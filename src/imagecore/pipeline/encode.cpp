// Whole-file JPEG (libjpeg-turbo) and WebP (libwebp) encoding in memory, then the title.
#include "imagecore/pipeline/encode.h"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <webp/encode.h>

#include "imagecore/base/byte_order.h"
#include "imagecore/base/codec_lock.h"
#include "imagecore/formats/jpeg_errors.h"
#include "imagecore/formats/xmp.h"

namespace imagecore {
namespace {

constexpr uint8_t kDQT = 0xDB, kDHT = 0xC4, kSOS = 0xDA;

std::string TitleTooLong() { return "The title must not exceed " + std::to_string(kMaxTitleBytes) + " bytes"; }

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

Result<std::vector<uint8_t>> EncodeJpeg(const Image& image, int quality, const std::stop_token& stop) {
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

int AppendToVector(const uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

// libwebp gives up with VP8_ENC_ERROR_USER_ABORT when this returns 0.
int KeepGoing(int /*percent*/, const WebPPicture* picture) {
  return static_cast<const std::stop_token*>(picture->user_data)->stop_requested() ? 0 : 1;
}

// One WebP encode owning everything it touches, so that a stopped caller can leave it running.
struct WebPJob {
  WebPConfig config{};
  WebPPicture picture{};
  const Image* image = nullptr;
  ImagePtr keep;  // holds `image` while the job may outlive its caller
  std::vector<uint8_t> out;
  std::stop_token stop;
  std::mutex mu;
  std::condition_variable_any ended;
  bool done = false;  // with mu
  bool ok = false;    // with mu

  WebPJob() = default;
  WebPJob(const WebPJob&) = delete;
  WebPJob& operator=(const WebPJob&) = delete;
  ~WebPJob() { WebPPictureFree(&picture); }

  // An encode that had to wait for the lock does not start once a stop was requested.
  void Run() {
    bool encoded = false;
    {
      std::scoped_lock lock(WebPCodecLock());
      encoded = !stop.stop_requested() &&
                WebPPictureImportRGBA(&picture, image->pixels.get(), static_cast<int>(image->stride())) &&
                WebPEncode(&config, &picture);
      WebPPictureFree(&picture);
    }
    keep.reset();
    std::scoped_lock lock(mu);
    ok = encoded;
    done = true;
    ended.notify_all();
  }
};

// False when a stop came first. libwebp looks at the stop only when it reports progress, and
// a lossless encode of a 12 MP photo goes seconds without a report (the import of its pixels
// alone takes a tenth of a second on a busy machine), so the job runs on a thread of its own:
// the caller leaves at once, the abandoned job ends at libwebp's next report.
bool RunUnlessStopped(const std::shared_ptr<WebPJob>& job, const std::stop_token& stop) {
  if (!stop.stop_possible() || !job->keep) {
    job->Run();
    return true;
  }
  try {
    std::thread([job] { job->Run(); }).detach();
  } catch (const std::system_error&) {  // no thread to be had: encode here, stoppable at its reports
    job->Run();
  }
  std::unique_lock lock(job->mu);
  job->ended.wait(lock, stop, [&] { return job->done; });
  return job->done;
}

// `keep`, when set, owns `image`.
Result<std::vector<uint8_t>> EncodeWebP(const Image& image, ImagePtr keep, const Options& o,
                                        const std::stop_token& stop) {
  if (!RowsReady(image, image.height)) return Fail(kIncompleteImage);  // before taking the lock
  auto job = std::make_shared<WebPJob>();
  WebPConfig& config = job->config;
  WebPPicture& picture = job->picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return Fail("webp: encode failed");
  config.lossless = o.Lossless ? 1 : 0;
  config.quality = static_cast<float>(o.Quality);
  config.method = 4;
  config.exact = 0;
  // One helper thread: the transforms of the other versions leave the second core idle for
  // most of the encodes, which take over 90% of the work.
  config.thread_level = 1;
  job->out.reserve(image.byteSize() / 16);
  picture.use_argb = config.lossless;
  picture.width = image.width;
  picture.height = image.height;
  picture.writer = AppendToVector;
  picture.custom_ptr = &job->out;
  job->image = &image;
  job->keep = std::move(keep);
  if (stop.stop_possible()) {
    job->stop = stop;
    picture.progress_hook = KeepGoing;
    picture.user_data = &job->stop;
  }
  if (!RunUnlessStopped(job, stop)) return Fail(kStopped);
  if (!job->ok) return Fail(job->stop.stop_requested() ? kStopped : "webp: encode failed");
  return std::move(job->out);
}

// Validate, the title's length, then the codec; the title itself is not put in.
Result<std::vector<uint8_t>> EncodeBare(const Image& image, ImagePtr keep, const std::string& title, const Options& o,
                                        const std::stop_token& stop) try {
  const PixelWork working;
  if (auto valid = Validate(o); !valid) return std::unexpected(valid.error());
  if (title.size() > kMaxTitleBytes) return Fail(TitleTooLong());
  return o.Format == "jpg" ? EncodeJpeg(image, static_cast<int>(o.Quality), stop)
                           : EncodeWebP(image, std::move(keep), o, stop);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

Result<std::vector<uint8_t>> EncodeFile(const Image& image, ImagePtr keep, const std::string& title, const Options& o,
                                        const std::stop_token& stop) try {
  auto bytes = EncodeBare(image, std::move(keep), title, o, stop);
  if (!bytes || !o.Metadata) return bytes;
  return EmbedTitle(*bytes, o.Format, title, image.width, image.height);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

}  // namespace

Result<std::vector<uint8_t>> Encode(const Image& image, const std::string& title, const Options& o) {
  return EncodeFile(image, nullptr, title, o, {});
}

Result<std::vector<uint8_t>> Encode(const ImagePtr& image, const std::string& title, const Options& o,
                                    const std::stop_token& stop) {
  return EncodeFile(*image, image, title, o, stop);
}

Result<std::vector<uint8_t>> EncodePicture(const ImagePtr& image, const std::string& title, const Options& o,
                                           const std::stop_token& stop) {
  return EncodeBare(*image, image, title, o, stop);
}

Result<std::vector<uint8_t>> TitleFile(std::span<const uint8_t> picture, const std::string& title, const Options& o,
                                       int64_t width, int64_t height) try {
  if (title.size() > kMaxTitleBytes) return Fail(TitleTooLong());
  if (!o.Metadata) return std::vector<uint8_t>(picture.begin(), picture.end());
  return EmbedTitle(picture, o.Format, title, width, height);
} catch (const std::bad_alloc&) {
  return std::unexpected(OutOfMemory());
}

}  // namespace imagecore
