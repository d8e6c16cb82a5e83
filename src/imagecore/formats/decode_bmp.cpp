// stb_image for BMP only. The implementation comes from the system libstb; reading goes through
// callbacks so a read past the end of the data can be told apart from real pixels.
#include "imagecore/formats/decode_bmp.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace imagecore {
namespace {

struct Source {
  Bytes file;
  size_t at = 0;
  bool readPastEnd = false;
};

int Read(void* user, char* to, int size) {
  auto* s = static_cast<Source*>(user);
  if (s->at >= s->file.size()) {
    // stb_image asks again only when it needs bytes the file does not have.
    s->readPastEnd = true;
    return 0;
  }
  const size_t n = std::min(static_cast<size_t>(std::max(size, 0)), s->file.size() - s->at);
  std::memcpy(to, s->file.data() + s->at, n);
  s->at += n;
  return static_cast<int>(n);
}

void Skip(void* user, int n) {
  auto* s = static_cast<Source*>(user);
  if (n < 0) {
    s->at -= std::min(s->at, static_cast<size_t>(-static_cast<int64_t>(n)));
  } else {
    s->at = std::min(s->file.size(), s->at + static_cast<size_t>(n));
  }
}

int AtEnd(void* user) {
  auto* s = static_cast<Source*>(user);
  return s->at >= s->file.size();
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

const char* FailureReason() {
  const char* reason = stbi_failure_reason();
  return reason ? reason : "BMP decoding failed";
}

}  // namespace

Result<Dimensions> ProbeBmp(Bytes file) {
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels))
    return Fail(FailureReason());
  // The header's height is negative for rows stored top down; stb_image's probe passes it on
  // as it is, while its decoder takes the magnitude. The codec decodes into a raster of its own.
  const int64_t rows = std::abs(static_cast<int64_t>(h));
  return Dimensions{w, rows, PixelBytes(w, rows, 4)};
}

Result<std::shared_ptr<Image>> DecodeBmp(Bytes file) {
  Source source{file};
  const stbi_io_callbacks callbacks{Read, Skip, AtEnd};
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_callbacks(&callbacks, &source, &w, &h, &channels, 4));
  if (!pixels) return Fail(FailureReason());
  if (source.readPastEnd) return Fail("Premature end of BMP file");
  // stb_image allocates its own buffer, so this one copy cannot be avoided.
  auto image = NewImage(w, h, channels != 2 && channels != 4);
  std::memcpy(image->pixels.get(), pixels.get(), image->byteSize());
  return image;
}

}  // namespace imagecore
