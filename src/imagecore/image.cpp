// Raster allocation and the opacity scan.
#include "imagecore/image.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace imagecore {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Large rasters are backed by huge pages where the kernel allows it: first-touch page faults
// of a fresh 48 MB raster otherwise cost more than decoding into it on some machines.
uint8_t* AllocatePixels(size_t bytes) {
  void* p = nullptr;
  if (bytes >= kHugePage) {
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);  // a hint; failure only costs speed
  } else {
    p = std::malloc(bytes ? bytes : 1);
  }
  if (!p) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

}  // namespace

void FreePixels::operator()(uint8_t* p) const { std::free(p); }

void RowGate::Publish(int rows) {
  {
    std::scoped_lock lock(mu_);
    ready_.store(rows, std::memory_order_release);
  }
  changed_.notify_all();
}

void RowGate::Abandon() {
  {
    std::scoped_lock lock(mu_);
    abandoned_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

bool RowGate::WaitFor(int rows) {
  if (ready_.load(std::memory_order_acquire) >= rows) return true;
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return ready_.load(std::memory_order_acquire) >= rows || abandoned_.load(); });
  return ready_.load(std::memory_order_acquire) >= rows;
}

bool RowsReady(const Image& image, int rows) { return !image.gate || image.gate->WaitFor(rows); }

std::shared_ptr<Image> NewImage(int width, int height, bool opaque) {
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->opaque = opaque;
  // Not zero-filled: every producer writes all pixels, and a 40 MP memset costs real time.
  image->pixels.reset(AllocatePixels(image->byteSize()));
  return image;
}

bool AllOpaque(const Image& image) {
  if (!RowsReady(image, image.height)) return false;
  const uint8_t* p = image.pixels.get();
  const size_t n = image.byteSize();
  uint8_t all = 255;
  for (size_t i = 3; i < n; i += 4) all &= p[i];
  return all == 255;
}

}  // namespace imagecore
