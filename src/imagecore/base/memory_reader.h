// A read position in bytes held in memory, for decoders that pull their input through a callback.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace imagecore {

struct MemoryReader {
  std::span<const uint8_t> file;
  uint64_t at = 0;  // may lie past the end after a seek; reads there give nothing

  // Copies up to `length` bytes from the position on and moves past them; answers how many.
  size_t Read(void* to, size_t length) {
    if (at >= file.size()) return 0;
    const size_t n = std::min<uint64_t>(length, file.size() - at);
    std::memcpy(to, file.data() + at, n);
    at += n;
    return n;
  }
};

}  // namespace imagecore
