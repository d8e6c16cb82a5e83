// Storage of the WebP codec lock.
#include "imagecore/base/codec_lock.h"

namespace imagecore {

std::mutex& WebPCodecLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace imagecore
