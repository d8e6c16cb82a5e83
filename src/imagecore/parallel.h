// Splitting row ranges over the cores.
#pragma once
#include <functional>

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

}  // namespace imagecore
