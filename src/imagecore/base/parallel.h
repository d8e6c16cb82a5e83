// Splitting row ranges and lists of items over the cores, on the one pool of workers.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "imagecore/base/worker_pool.h"

namespace imagecore {

// Runs body(begin, end) over [0, count) in row chunks spread over the cores, and waits. The
// calling thread takes chunks too, so a call made inside other pooled work (a resample inside
// an import) finishes even when every CPU is busy. Small counts run on the calling thread. An
// exception from `body` is thrown here once the chunks already started have ended.
void ParallelRows(int count, const std::function<void(int, int)>& body);

// While alive, ParallelRows on this thread runs on this thread alone: for callers that already
// keep every core busy with work of their own.
class SerialRows {
 public:
  SerialRows();
  ~SerialRows();
  SerialRows(const SerialRows&) = delete;
  SerialRows& operator=(const SerialRows&) = delete;

 private:
  bool previous_;
};

// Runs produce(i) for i in [0, count) on the pool's workers, items started in order, and
// hands each result to deliver(i, result) on the calling thread in index order. Once deliver
// declines or `stop` is requested, no further item starts; after a stop nothing more is
// delivered. The call returns when the started items have ended. `produce` must not throw.
// The calling thread only delivers: it never waits inside an item for what it must deliver.
template <class T>
void InOrderOnCores(size_t count, const std::function<T(size_t)>& produce,
                    const std::function<bool(size_t, T)>& deliver, const std::stop_token& stop = {}) {
  struct Items final : PoolJob {
    size_t count;
    const std::function<T(size_t)>& produce;
    std::stop_token stop;
    std::mutex mu;
    std::condition_variable_any ready;
    std::vector<std::optional<T>> results;
    std::atomic<size_t> next{0};
    std::atomic<bool> declined{false};

    Items(size_t n, const std::function<T(size_t)>& p, const std::stop_token& s)
        : count(n), produce(p), stop(s), results(n) {}
    bool HasWork() const override {
      return !declined.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < count &&
             !stop.stop_requested();
    }
    bool RunOne() override {
      size_t i = 0;
      {
        std::scoped_lock lock(mu);  // claimed under the lock, so a declined call starts nothing more
        if (declined || next == count || stop.stop_requested()) return false;
        i = next++;
      }
      T result = produce(i);
      std::scoped_lock lock(mu);
      results[i] = std::move(result);
      ready.notify_all();
      return true;
    }
  } items(count, produce, stop);

  const OffCore waiting;  // a caller inside pooled work only waits and delivers here
  // Declared after `items`, so the job is withdrawn, and its running items end, first.
  struct Offer {
    Items& items;
    Offered offered{items};
    ~Offer() { items.declined = true; }  // nothing starts after the call, whatever ended it
  } offer{items};
  for (size_t i = 0; i < count; ++i) {
    std::unique_lock lock(items.mu);
    items.ready.wait(lock, stop, [&] { return items.results[i].has_value(); });
    if (stop.stop_requested()) break;
    T result = std::move(*items.results[i]);  // NOLINT(bugprone-unchecked-optional-access): the wait saw it set
    items.results[i].reset();
    lock.unlock();
    if (!deliver(i, std::move(result))) {
      std::scoped_lock declined(items.mu);
      items.declined = true;
      break;
    }
  }
}

}  // namespace imagecore
