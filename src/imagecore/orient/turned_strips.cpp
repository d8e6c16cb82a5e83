// Two strip buffers handed between the decoder and the placing thread: one is filled while
// the other is converted and scattered into columns.
#include "imagecore/orient/turned_strips.h"

#include "imagecore/orient/orientation.h"

namespace imagecore {

// Each buffer goes round in a circle: Take hands it to the decoder, Give queues it, Run converts
// and places it, then returns it to the free list. One mutex and one condition guard both lists.
// The thread starts last, in the body, because Run uses the members at once.
TurnedStrips::TurnedStrips(Image& dst, int srcWidth, int srcHeight, int stripRows, int orientation, ToSrgbPtr colour)
    : dst_(dst), width_(srcWidth), height_(srcHeight), orientation_(orientation), colour_(std::move(colour)) {
  for (int i = 0; i < 2; ++i) {
    buffers_.push_back(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(srcWidth) * 4 * stripRows));
    free_.push_back(buffers_.back().get());
  }
  thread_ = std::jthread([this] { Run(); });
}

TurnedStrips::~TurnedStrips() {
  // After Finish the thread is already joined. Otherwise the queue is emptied, so Run ends after
  // at most the strip in hand, and thread_, declared last, is joined before the mutex and buffers
  // it uses are destroyed.
  if (!thread_.joinable()) return;
  {
    std::scoped_lock lock(mu_);
    given_.clear();
    closing_ = true;
  }
  changed_.notify_all();
}

uint8_t* TurnedStrips::Take() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !free_.empty(); });
  uint8_t* buffer = free_.back();
  free_.pop_back();
  return buffer;
}

void TurnedStrips::Give(uint8_t* buffer, int y0, int rows) {
  {
    std::scoped_lock lock(mu_);
    given_.push_back({buffer, y0, rows});
  }
  changed_.notify_all();
}

void TurnedStrips::Finish() {
  {
    std::scoped_lock lock(mu_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TurnedStrips::Run() {
  const size_t stride = static_cast<size_t>(width_) * 4;
  for (;;) {
    Strip strip{};
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return !given_.empty() || closing_; });
      if (given_.empty()) return;  // closing, and everything given is placed
      strip = given_.front();
      given_.pop_front();
    }
    // Done without the lock, so Take and Give need not wait for it; the buffer stays out of free_
    // until its pixels are placed.
    if (colour_) colour_->Apply(strip.buffer, static_cast<size_t>(width_) * static_cast<size_t>(strip.rows));
    PlaceOrientedRows(strip.buffer, stride, width_, height_, strip.y0, strip.rows, orientation_, dst_);
    {
      std::scoped_lock lock(mu_);
      free_.push_back(strip.buffer);
    }
    changed_.notify_all();
  }
}

}  // namespace imagecore
