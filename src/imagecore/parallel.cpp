// Row slices on short-lived threads: the work per call is tens of milliseconds, far above
// the cost of starting a thread, and nothing stays behind between calls.
#include "imagecore/parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace imagecore {

void ParallelRows(int count, const std::function<void(int, int)>& body) {
  constexpr int kMinRowsPerSlice = 16;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int slices = std::clamp(count / kMinRowsPerSlice, 1, cores);
  if (slices == 1) {
    body(0, count);
    return;
  }
  std::vector<std::jthread> workers;
  workers.reserve(slices - 1);
  for (int s = 1; s < slices; ++s) {
    const int begin = static_cast<int>(static_cast<long long>(count) * s / slices);
    const int end = static_cast<int>(static_cast<long long>(count) * (s + 1) / slices);
    workers.emplace_back([&body, begin, end] { body(begin, end); });
  }
  body(0, static_cast<int>(static_cast<long long>(count) / slices));
}

}  // namespace imagecore
