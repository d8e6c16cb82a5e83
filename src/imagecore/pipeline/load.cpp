// Load: the file-system steps (status, size limit, open, name rule, reads) around the two decode
// paths, and the WebP codec lock for ".webp" names.
#include "imagecore/pipeline/load.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "imagecore/base/ascii.h"
#include "imagecore/base/codec_lock.h"
#include "imagecore/base/content_hash.h"
#include "imagecore/base/file_reading.h"
#include "imagecore/formats/decode.h"
#include "imagecore/formats/decode_webp.h"
#include "imagecore/formats/probe.h"

namespace imagecore {
namespace {

// Enough for the RIFF header plus a VP8X, VP8 or VP8L header.
constexpr size_t kWebPProbeBytes = 32;
// Enough for the header of nearly every file, a camera JPEG's EXIF and profile included.
constexpr size_t kHeadProbeBytes = 256 << 10;

// Regular file within the size limit, for the status taken before opening and after.
bool Acceptable(const FileStatus& st) { return st.regular && st.size <= kMaxFileBytes; }

struct Contents {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  Bytes bytes() const { return {data.get(), size}; }
};

Result<Contents> ReadWhole(const File& file) {
  auto st = FileStatusOf(file);
  if (!st) return std::unexpected(st.error());
  if (!Acceptable(*st)) return Fail(kTooLargeMessage);
  Contents c;
  c.data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(st->size));
  auto n = ReadFileAt(file, c.data.get(), static_cast<size_t>(st->size));
  if (!n) return std::unexpected(n.error());
  c.size = *n;
  return c;
}

bool HasWebPExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
  if (path.size() - dot != 5) return false;
  static constexpr char kWebP[] = ".webp";
  for (size_t i = 0; i < 5; ++i) {
    if (AsciiLower(path[dot + i]) != kWebP[i]) return false;
  }
  return true;
}

Result<ImagePtr> LoadWebP(const std::string& path, const File& file, size_t fileBytes, MemoryBudget::Lease* lease,
                          const std::stop_token& stop, uint64_t* content) {
  Dimensions probed;
  {
    std::scoped_lock lock(WebPCodecLock());
    uint8_t head[kWebPProbeBytes];
    auto n = ReadFileAt(file, head, sizeof head);
    if (!n) return std::unexpected(Error::Wrap("Unable to read image: ", n.error()));
    auto size = ProbeWebP({head, *n});
    if (!size) return std::unexpected(Error::Wrap("Unable to read image: ", size.error()));
    if (!WithinPixelLimit(*size)) return Fail(kPixelLimitMessage);
    probed = *size;
  }
  // Never wait for the budget under the codec lock: the work holding the budget may need it.
  if (lease)
    if (auto leased = LeaseDecode(probed, fileBytes, *lease, stop); !leased)
      return std::unexpected(leased.error());
  // Other WebP work may run in this gap; the file is read again, whole, under the lock.
  Result<Contents> contents;
  Result<std::shared_ptr<Image>> image;
  {
    std::scoped_lock lock(WebPCodecLock());
    auto again = OpenForReading(path);
    if (!again) return std::unexpected(again.error());
    contents = ReadWhole(*again);
    if (!contents) return std::unexpected(contents.error());
    image = DecodeWebPFile(contents->bytes());
    if (!image) return std::unexpected(image.error());
  }
  // The colour conversion needs no codec and keeps the lock free for other WebP work.
  ApplyWebPProfile(contents->bytes(), **image);
  if (content) *content = ContentHash(contents->bytes());
  return *std::move(image);
}

// Leases the decode into `lease` from the header in the file's first bytes, so that a file
// waiting for memory does not hold its contents meanwhile. A head that does not probe, or an
// image over the limit, leases nothing here: the decode of the whole file says why, or
// leases then. kStopped when `stop` came first.
Status LeaseFromHead(const File& file, MemoryBudget::Lease& lease, const std::stop_token& stop) {
  auto st = FileStatusOf(file);
  if (!st || !Acceptable(*st)) return {};
  const size_t limit = std::min(kHeadProbeBytes, static_cast<size_t>(st->size));
  auto head = std::make_unique_for_overwrite<uint8_t[]>(limit);
  auto n = ReadFileAt(file, head.get(), limit);
  if (!n) return {};
  const Bytes bytes{head.get(), *n};
  auto size = ProbeDimensions(SniffFormat(bytes), bytes);
  if (!size || !WithinPixelLimit(*size)) return {};
  return LeaseDecode(*size, static_cast<size_t>(st->size), lease, stop);
}

Result<ImagePtr> LoadFile(const std::string& path, const RasterListener& onRaster, const std::stop_token& stop,
                          MemoryBudget::Lease* lease, uint64_t* content) {
  auto st = FileStatusOf(path);
  if (!st) return std::unexpected(st.error());
  if (!Acceptable(*st)) return Fail(kTooLargeMessage);
  auto file = OpenForReading(path);
  if (!file) return std::unexpected(file.error());
  if (HasWebPExtension(path)) {
    auto opened = FileStatusOf(*file);
    if (!opened) return std::unexpected(opened.error());
    if (!Acceptable(*opened)) return Fail(kTooLargeMessage);
    return LoadWebP(path, *file, static_cast<size_t>(opened->size), lease, stop, content);
  }
  if (lease)
    if (auto leased = LeaseFromHead(*file, *lease, stop); !leased) return std::unexpected(leased.error());
  // One read of the whole file (at most 80 MB); the probe and the decoder work on that copy.
  auto contents = ReadWhole(*file);
  if (!contents) return std::unexpected(contents.error());
  auto image = DecodeByContent(contents->bytes(), onRaster, stop, lease);
  // After the decode: work following its rows need not wait for the hash.
  if (image && content) *content = ContentHash(contents->bytes());
  return image;
}

}  // namespace

Result<ImagePtr> Load(const std::string& path) { return Load(path, nullptr); }

Result<ImagePtr> Load(const std::string& path, const RasterListener& onRaster, const std::stop_token& stop,
                      uint64_t* content) {
  const PixelWork working;
  try {
    return LoadFile(path, onRaster, stop, nullptr, content);
  } catch (const std::bad_alloc&) {
    return std::unexpected(OutOfMemory());
  }
}

Result<ImagePtr> Load(const std::string& path, MemoryBudget::Lease& lease, const RasterListener& onRaster,
                      const std::stop_token& stop, uint64_t* content) {
  const PixelWork working;
  Result<ImagePtr> image;
  try {
    image = LoadFile(path, onRaster, stop, &lease, content);
  } catch (const std::bad_alloc&) {
    image = std::unexpected(OutOfMemory());
  }
  if (!image) lease.Release();  // a failed load holds nothing
  return image;
}

}  // namespace imagecore
