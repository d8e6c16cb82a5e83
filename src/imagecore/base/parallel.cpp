// Row ranges on the pool: chunks are claimed top to bottom, so every thread stays close to
// rows a decoder has just finished, and a slow chunk does not leave the other cores idle.
#include "imagecore/base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "imagecore/base/usable_cpus.h"

namespace imagecore {
namespace {

thread_local bool serial = false;

class Rows final : public PoolJob {
 public:
  Rows(int count, int chunk, const std::function<void(int, int)>& body) : count_(count), chunk_(chunk), body_(body) {}

  bool HasWork() const override { return next_.load(std::memory_order_relaxed) < count_; }
  bool RunOne() override {
    const int begin = next_.fetch_add(chunk_);
    if (begin >= count_) return false;
    const int end = std::min(count_, begin + chunk_);
    try {
      if (!failed_.load(std::memory_order_relaxed)) body_(begin, end);
    } catch (...) {
      std::scoped_lock lock(mu_);
      if (!error_) error_ = std::current_exception();
      failed_ = true;
    }
    ended_.fetch_add(end - begin, std::memory_order_acq_rel);
    return true;
  }
  bool Done() const { return ended_.load(std::memory_order_acquire) == count_; }
  void RethrowAny() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  const int count_, chunk_;
  const std::function<void(int, int)>& body_;
  std::atomic<int> next_{0};
  std::atomic<int> ended_{0};
  std::atomic<bool> failed_{false};
  std::mutex mu_;
  std::exception_ptr error_;
};

}  // namespace

SerialRows::SerialRows() : previous_(serial) { serial = true; }
SerialRows::~SerialRows() { serial = previous_; }

void ParallelRows(int count, const std::function<void(int, int)>& body) {
  constexpr int kMinRowsPerChunk = 16;
  const int cores = serial ? 1 : UsableCpus();
  const int threads = std::clamp(count / kMinRowsPerChunk, 1, cores);
  if (threads == 1) {
    body(0, count);
    return;
  }
  Rows rows(count, std::max(kMinRowsPerChunk, count / (threads * 8)), body);
  {
    const Offered offered(rows);
    WorkerPool::Instance().Help(rows, [&] { return rows.Done(); });
  }
  rows.RethrowAny();
}

}  // namespace imagecore
