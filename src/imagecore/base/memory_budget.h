// One budget, for the whole process, of the memory held by pixels in flight: rasters being
// decoded, resampled, transformed and encoded, and the files being encoded from them. Work
// draws on it per unit (one imported file, one rendered version), never per allocation: a
// wait for more in the middle of an allocation, while holding memory, is how two workers each
// holding half deadlock.
//
// How to draw on it:
// - Lease before allocating, for the whole unit, and hold the lease until that memory is
//   freed or handed on (a rendered version until it is delivered).
// - More for a unit already holding memory comes from Extend of its lease, never from a new
//   Acquire. Extensions that may wait are asked one at a time in a fixed order (RenderVersions
//   asks in list order): a later one granted first could hold the last of the budget,
//   finished but waiting for the earlier one to be delivered.
// - While holding a lease, never wait for the budget on behalf of another unit, nor for work
//   that does (a callback that delivers a version must not Acquire): the holder could then
//   never give its lease back.
// Threads of the worker pool give their CPU up while they wait here.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>

namespace imagecore {

class MemoryBudget {
 public:
  // A share of the budget, given back when the lease ends. Leases of one piece of work (the
  // first one acquired and every lease extended from it) count as one piece for the rule
  // that lets the oldest piece go on when the budget is spent (see Extend).
  class Lease {
   public:
    Lease() = default;  // holds nothing
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease() { Release(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // False for a default lease, a released one and a wait cut short by a stop.
    explicit operator bool() const { return budget_ != nullptr; }
    size_t bytes() const { return bytes_; }
    // Gives the bytes back now; the destructor does the same. Idempotent.
    void Release();

   private:
    friend class MemoryBudget;
    MemoryBudget* budget_ = nullptr;
    uint64_t piece_ = 0;
    size_t bytes_ = 0;
    bool extension_ = false;
  };

  explicit MemoryBudget(size_t capacity);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Starts a piece of work holding `bytes`. Waits (never fails) until they fit beside what is
  // held; requests are granted in the order they came, so a large one is not passed over for
  // ever by small ones. A request larger than the whole budget is granted once nothing at all
  // is held: one large image always goes through, alone. When `stop` is requested before or
  // during the wait, returns at once with an empty lease (false): the caller gives up.
  // Never call it while holding a lease of the same piece of work: use Extend.
  Lease Acquire(size_t bytes, const std::stop_token& stop = {});

  // More for the piece of work `of` belongs to (the versions of an image whose decode `of`
  // holds). Waits until the bytes fit, but not behind Acquire's queue: work already started
  // goes before work not started. When they do not fit, the oldest piece of work holding a
  // lease is still granted one extension at a time beyond the budget, so pieces that hold
  // memory and wait for more always finish; the budget is then exceeded by at most that one
  // extension. An empty `of` makes this Acquire. A stop returns an empty lease as Acquire does.
  Lease Extend(const Lease& of, size_t bytes, const std::stop_token& stop = {});

  // More for `of`'s piece only if it fits now, never waiting: for optional work that is done
  // another way without it, which needs no more memory once started and ends with its piece.
  // Such a lease does not count as an extension for the oldest piece's rule. Empty otherwise,
  // and when `of` is.
  Lease Spare(const Lease& of, size_t bytes);

  size_t capacity() const { return capacity_; }
  // Bytes leased now; above capacity() only by the grants beyond it described above.
  size_t held() const;

 private:
  struct Piece {
    int leases = 0;      // alive, of this piece
    int extensions = 0;  // of them, made by Extend
  };
  void Give(Lease& lease);
  Lease Grant(uint64_t piece, size_t bytes, bool extension);  // with mu_
  bool FitsBeside(size_t bytes) const { return held_ + bytes <= capacity_; }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  size_t held_ = 0;
  uint64_t nextTicket_ = 0;           // Acquire's queue, in the order requests came
  std::set<uint64_t> queue_;          // tickets waiting
  uint64_t nextPiece_ = 1;            // pieces are numbered in the order they started
  std::map<uint64_t, Piece> pieces_;  // those holding a lease; the first is the oldest
};

// The budget of this process: a quarter of the physical memory, at least 256 MB and at most
// 768 MB (BudgetForMemory), which leaves room for the encode store beside it. Created at first
// use.
MemoryBudget& ProcessBudget();

// The sizing rule of ProcessBudget for a machine of `physical` bytes.
size_t BudgetForMemory(uint64_t physical);

// What a decode of a width × height source holds at its peak: the RGBA raster and the
// decoder's own buffers (a progressive JPEG keeps its coefficients), and a thumbnail made from
// it. An estimate from the header, before any pixel is decoded.
size_t DecodeNeed(int64_t width, int64_t height);

// What rendering one version of a sourceWidth × sourceHeight image to width × height holds
// beside the source: the resampled and transformed rasters, the resampling tables, the
// encoder's picture and the encoded file, for a lossy encode. VersionNeedFor (versions.h)
// tells it from the version's options, which matter: a lossless WebP encode takes about
// 28 bytes a pixel, a JPEG one about 2.
size_t VersionNeed(int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height);

}  // namespace imagecore
