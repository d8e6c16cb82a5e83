// ContentHash over bytes in memory and over a file read piece by piece: the same pieces, so
// the same value.
#include "imagecore/base/content_hash.h"


#include <algorithm>
#include <functional>
#include <string_view>

#include "imagecore/base/file_reading.h"
#include "imagecore/pipeline/load.h"

namespace imagecore {
namespace {

// Small enough to read into a buffer on the stack: a fresh heap block would cost its page
// faults at every call, as long again as the read.
constexpr size_t kPiece = size_t{64} << 10;
// Odd, so that multiplying by it loses nothing of a piece's hash.
constexpr uint64_t kChain = 0x9E3779B97F4A7C15;

uint64_t Chain(uint64_t hash, Bytes piece) {
  const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
  return (hash ^ std::hash<std::string_view>{}(text)) * kChain;
}

uint64_t Finish(uint64_t hash, uint64_t size) { return (hash ^ size) * kChain; }

}  // namespace

uint64_t ContentHash(Bytes file) {
  uint64_t hash = 0;
  for (size_t at = 0; at < file.size(); at += kPiece) hash = Chain(hash, file.subspan(at, std::min(kPiece, file.size() - at)));
  return Finish(hash, file.size());
}

Result<uint64_t> HashFile(const std::string& path) {
  auto file = OpenForReading(path);
  if (!file) return std::unexpected(file.error());
  auto st = FileStatusOf(*file);
  if (!st) return std::unexpected(st.error());
  if (!st->regular || st->size > kMaxFileBytes) return Fail(kTooLargeMessage);
  uint8_t piece[kPiece];
  uint64_t hash = 0, size = 0;
  for (bool end = false; !end;) {
    // Whole pieces, as ContentHash cuts them, however the reads come back.
    auto read = ReadFileAt(*file, piece, kPiece, size);
    if (!read) return std::unexpected(read.error());
    const size_t filled = *read;
    end = filled < kPiece;
    if (filled > 0) hash = Chain(hash, {piece, filled});
    size += filled;
    if (size > static_cast<uint64_t>(kMaxFileBytes)) return Fail(kTooLargeMessage);
  }
  return Finish(hash, size);
}

}  // namespace imagecore
