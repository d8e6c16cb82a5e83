#include "imagecore/base/memory_budget.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "imagecore/base/image.h"
#include "imagecore/base/worker_pool.h"
#include "platform/memory.h"

namespace imagecore {

MemoryBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      piece_(other.piece_),
      bytes_(std::exchange(other.bytes_, 0)),
      extension_(other.extension_) {}

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    piece_ = other.piece_;
    bytes_ = std::exchange(other.bytes_, 0);
    extension_ = other.extension_;
  }
  return *this;
}

void MemoryBudget::Lease::Release() {
  if (!budget_) return;
  budget_->Give(*this);
  budget_ = nullptr;
  bytes_ = 0;
}

MemoryBudget::MemoryBudget(size_t capacity) : capacity_(capacity) {}

size_t MemoryBudget::held() const {
  std::scoped_lock lock(mu_);
  return held_;
}

MemoryBudget::Lease MemoryBudget::Grant(uint64_t piece, size_t bytes, bool extension) {
  Piece& p = pieces_[piece];
  ++p.leases;
  if (extension) ++p.extensions;
  held_ += bytes;
  Lease lease;
  lease.budget_ = this;
  lease.piece_ = piece;
  lease.bytes_ = bytes;
  lease.extension_ = extension;
  return lease;
}

void MemoryBudget::Give(Lease& lease) {
  NoteMemoryUse();  // the work that held it may have left free pages behind
  {
    std::scoped_lock lock(mu_);
    held_ -= lease.bytes_;
    auto it = pieces_.find(lease.piece_);
    if (lease.extension_) --it->second.extensions;
    if (--it->second.leases == 0) pieces_.erase(it);
  }
  changed_.notify_all();
}

MemoryBudget::Lease MemoryBudget::Acquire(size_t bytes, const std::stop_token& stop) {
  if (stop.stop_requested()) return {};
  std::optional<OffCore> waiting;  // before the lock: the CPU is taken back once it is released
  std::unique_lock lock(mu_);
  const uint64_t ticket = nextTicket_++;
  queue_.insert(ticket);
  const auto turn = [&] { return *queue_.begin() == ticket && (FitsBeside(bytes) || held_ == 0); };
  if (!turn()) {
    lock.unlock();
    waiting.emplace();  // a worker waiting for memory leaves its CPU to work that frees some
    lock.lock();
  }
  const bool granted = changed_.wait(lock, stop, turn);
  queue_.erase(ticket);
  Lease lease;
  if (granted) lease = Grant(nextPiece_++, bytes, false);
  lock.unlock();
  changed_.notify_all();  // the next in the queue may fit too, or be first now
  return lease;
}

MemoryBudget::Lease MemoryBudget::Extend(const Lease& of, size_t bytes, const std::stop_token& stop) {
  if (!of) return Acquire(bytes, stop);
  if (stop.stop_requested()) return {};
  std::optional<OffCore> waiting;
  std::unique_lock lock(mu_);
  const uint64_t piece = of.piece_;
  const auto fits = [&] {
    if (FitsBeside(bytes)) return true;
    // The oldest piece goes on one extension at a time, so that held memory is always freed.
    return pieces_.begin()->first == piece && pieces_.begin()->second.extensions == 0;
  };
  if (!fits()) {
    lock.unlock();
    waiting.emplace();
    lock.lock();
  }
  const bool granted = changed_.wait(lock, stop, fits);
  if (!granted) return {};
  return Grant(piece, bytes, true);
}

MemoryBudget::Lease MemoryBudget::Spare(const Lease& of, size_t bytes) {
  if (!of) return {};
  std::scoped_lock lock(mu_);
  if (!FitsBeside(bytes)) return {};
  return Grant(of.piece_, bytes, false);
}

size_t BudgetForMemory(uint64_t physical) {
  constexpr uint64_t kLeast = uint64_t{256} << 20, kMost = uint64_t{768} << 20;
  return static_cast<size_t>(std::clamp(physical / 4, kLeast, kMost));
}

MemoryBudget& ProcessBudget() {
  static auto* budget = [] {
    return new MemoryBudget(BudgetForMemory(platform::PhysicalMemory()));
  }();  // never destroyed: leases may end during static teardown
  return *budget;
}

size_t DecodeNeed(int64_t width, int64_t height) {
  // The raster, half as much again for the decoder (a progressive JPEG of 4:2:0 keeps three
  // bytes a pixel, most files far less), and a thumbnail with its tables.
  const auto pixels = static_cast<size_t>(std::max<int64_t>(0, width) * std::max<int64_t>(0, height));
  return pixels * 6 + (size_t{8} << 20);
}

size_t VersionNeed(int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height) {
  // A resampled raster, one more step's copy, and a lossy encoder's picture and file; the
  // tables of a resize are a few MB at most, whatever the source.
  (void)sourceWidth;
  (void)sourceHeight;
  const auto pixels = static_cast<size_t>(std::max<int64_t>(0, width) * std::max<int64_t>(0, height));
  return pixels * 11 + (size_t{4} << 20);
}

}  // namespace imagecore
