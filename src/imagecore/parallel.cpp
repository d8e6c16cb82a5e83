// Row ranges on short-lived threads: the work per call is tens of milliseconds, far above
// the cost of starting a thread, and nothing stays behind between calls.
#include "imagecore/parallel.h"
#include "imagecore/usable_cpus.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace imagecore {
namespace {

thread_local bool serial = false;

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
  // Chunks are taken top to bottom, so every thread stays close to rows a decoder has just
  // finished, and a slow chunk does not leave the other cores idle.
  const int chunk = std::max(kMinRowsPerChunk, count / (threads * 8));
  std::atomic<int> next{0};
  auto work = [&] {
    for (int begin; (begin = next.fetch_add(chunk)) < count;) body(begin, std::min(count, begin + chunk));
  };
  std::vector<std::jthread> workers;
  workers.reserve(threads - 1);
  for (int t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
}

}  // namespace imagecore
