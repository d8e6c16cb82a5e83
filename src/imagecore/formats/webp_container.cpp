// RIFF chunk walk for ".webp" sources. Written by hand because the rule (whole chunks only,
// sizes taken from the data, not from the RIFF header) is the program's own, not libwebp's.
#include "imagecore/formats/webp_container.h"

#include <cstring>

#include "imagecore/base/byte_order.h"

namespace imagecore {

std::optional<std::span<const uint8_t>> FindWebPChunk(std::span<const uint8_t> file, const char (&tag)[5]) {
  const uint64_t end = file.size();
  uint64_t offset = 12;
  while (offset <= end && end - offset >= 8) {
    const uint8_t* p = file.data() + offset;
    const uint64_t size = ReadLe32(p + 4);
    const uint64_t next = offset + 8 + size + (size & 1);
    if (next > end) break;
    if (std::memcmp(p, tag, 4) == 0) return file.subspan(offset + 8, size);
    offset = next;
  }
  return std::nullopt;
}

}  // namespace imagecore
