// The RIFF chunk walk over a whole ".webp" file: finds the "ANIM" and "EXIF" chunks.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace imagecore {

// Walks the chunks from byte offset 12 (after "RIFF", size, "WEBP") and returns the payload of
// the first chunk tagged `tag` (4 characters). A chunk counts only when it lies wholly, with its
// pad byte after an odd size, inside `file`; the walk stops at the first chunk that does not, or
// when fewer than 8 bytes remain. The RIFF header itself is not checked. Pure; thread-safe.
std::optional<std::span<const uint8_t>> FindWebPChunk(std::span<const uint8_t> file, const char (&tag)[5]);

}  // namespace imagecore
