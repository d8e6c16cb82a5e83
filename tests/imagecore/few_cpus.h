// Tests that need the process limited to a few CPUs, as a container or `taskset` limits it.
#pragma once
#include <sched.h>

namespace testing_cpus {

// Restricts this thread, and the threads it starts, to its first `n` allowed CPUs while alive
// (as `taskset -c 0,1` does for two).
class FewCpus {
 public:
  explicit FewCpus(int n) {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t few;
    CPU_ZERO(&few);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &few);
        ++taken;
      }
    }
    applied_ = CPU_COUNT(&few) == n && sched_setaffinity(0, sizeof(few), &few) == 0;
  }
  ~FewCpus() {
    if (applied_) sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  FewCpus(const FewCpus&) = delete;
  FewCpus& operator=(const FewCpus&) = delete;
  bool Applied() const { return applied_; }

 private:
  cpu_set_t saved_{};
  bool applied_ = false;
};

class TwoCpus : public FewCpus {
 public:
  TwoCpus() : FewCpus(2) {}
};

}  // namespace testing_cpus
