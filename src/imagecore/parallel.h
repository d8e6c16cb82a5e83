// Splitting row ranges over the cores.
#pragma once
#include <functional>

namespace imagecore {

// Runs body(begin, end) over [0, count) in row chunks spread over the cores, and waits.
// Small counts run on the calling thread.
void ParallelRows(int count, const std::function<void(int, int)>& body);

}  // namespace imagecore
