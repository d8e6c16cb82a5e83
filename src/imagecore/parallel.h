// Splitting row ranges and lists of items over the cores.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "imagecore/usable_cpus.h"

namespace imagecore {

// Runs body(begin, end) over [0, count) in row chunks spread over the cores, and waits.
// Small counts run on the calling thread.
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

// Runs produce(i) for i in [0, count) on one worker per core, items started in order, and
// hands each result to deliver(i, result) on the calling thread in index order. Once deliver
// declines or `stop` is requested, no further item starts; after a stop nothing more is
// delivered. The call returns when the started items have ended. `produce` must not throw.
template <class T>
void InOrderOnCores(size_t count, const std::function<T(size_t)>& produce,
                    const std::function<bool(size_t, T)>& deliver, std::stop_token stop = {}) {
  std::mutex mu;
  std::condition_variable_any ready;
  std::vector<std::optional<T>> results(count);
  size_t next = 0;
  bool stopped = false;
  auto work = [&] {
    for (;;) {
      size_t i = 0;
      {
        std::scoped_lock lock(mu);
        if (stopped || next == count || stop.stop_requested()) return;
        i = next++;
      }
      T result = produce(i);
      std::scoped_lock lock(mu);
      results[i] = std::move(result);
      ready.notify_all();
    }
  };
  const size_t workers = std::min<size_t>(count, static_cast<unsigned>(UsableCpus()));
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (size_t w = 0; w < workers; ++w) pool.emplace_back(work);

  for (size_t i = 0; i < count; ++i) {
    std::unique_lock lock(mu);
    ready.wait(lock, stop, [&] { return results[i].has_value(); });
    if (stop.stop_requested()) break;
    T result = std::move(*results[i]);  // NOLINT(bugprone-unchecked-optional-access): the wait saw it set
    results[i].reset();
    lock.unlock();
    if (!deliver(i, std::move(result))) {
      std::scoped_lock declined(mu);
      stopped = true;
      break;
    }
  }
}

}  // namespace imagecore
