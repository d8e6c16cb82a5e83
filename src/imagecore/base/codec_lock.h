// The process-wide WebP codec lock: every WebP encode and the ".webp" probe and decode run
// under it. Always the innermost lock; not re-entrant.
#pragma once
#include <mutex>

namespace imagecore {

std::mutex& WebPCodecLock();

}  // namespace imagecore
