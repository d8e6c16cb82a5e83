// Work spread over the cores: only as many workers as the CPUs the process may use, results in order.
#include "imagecore/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "imagecore/usable_cpus.h"

namespace imagecore {
namespace {

// Restricts the process to its first two allowed CPUs while alive (as `taskset -c 0,1` does).
class TwoCpus {
 public:
  TwoCpus() {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    applied_ = CPU_COUNT(&two) == 2 && sched_setaffinity(0, sizeof(two), &two) == 0;
  }
  ~TwoCpus() {
    if (applied_) sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  TwoCpus(const TwoCpus&) = delete;
  TwoCpus& operator=(const TwoCpus&) = delete;
  bool Applied() const { return applied_; }

 private:
  cpu_set_t saved_{};
  bool applied_ = false;
};

// Counts how many calls are inside at once.
class Overlap {
 public:
  void Enter() {
    const int now = ++inside_;
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside_;
  }
  int Most() const { return most_.load(); }

 private:
  std::atomic<int> inside_{0};
  std::atomic<int> most_{0};
};

TEST(UsableCpusTest, FollowsTheAffinityMask) {
  TwoCpus two;
  if (!two.Applied()) GTEST_SKIP() << "this machine gives the process fewer than two CPUs";
  EXPECT_LE(UsableCpus(), 2);
  EXPECT_GE(UsableCpus(), 1);
}

TEST(UsableCpusTest, ReadsACgroupQuota) {
  struct Case {
    const char* text;
    int cpus;
  };
  for (const Case& c : std::vector<Case>{{"max 100000\n", 0},
                                         {"200000 100000\n", 2},
                                         {"150000 100000\n", 2},
                                         {"50000 100000\n", 1},
                                         {"", 0},
                                         {"garbage", 0},
                                         {"-1 100000", 0}}) {
    EXPECT_EQ(CpusFromCgroupMax(c.text), c.cpus) << '"' << c.text << '"';
  }
}

TEST(ParallelTest, InOrderOnCoresStartsNoMoreWorkersThanUsableCpus) {
  TwoCpus two;
  if (!two.Applied()) GTEST_SKIP() << "this machine gives the process fewer than two CPUs";
  Overlap overlap;
  std::vector<size_t> delivered;
  InOrderOnCores<size_t>(
      20,
      [&](size_t i) {
        overlap.Enter();
        return i;
      },
      [&](size_t i, size_t value) {
        EXPECT_EQ(i, value);
        delivered.push_back(i);
        return true;
      });
  EXPECT_LE(overlap.Most(), 2);
  ASSERT_EQ(delivered.size(), 20U);
  EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
}

TEST(ParallelTest, ParallelRowsCoversEveryRowOnceOnUsableCpus) {
  TwoCpus two;
  if (!two.Applied()) GTEST_SKIP() << "this machine gives the process fewer than two CPUs";
  Overlap overlap;
  std::vector<std::atomic<int>> seen(1000);
  ParallelRows(1000, [&](int begin, int end) {
    overlap.Enter();
    for (int y = begin; y < end; ++y) ++seen[y];
  });
  EXPECT_LE(overlap.Most(), 2);
  for (const auto& count : seen) EXPECT_EQ(count.load(), 1);
}

TEST(ParallelTest, SerialRowsKeepsTheWorkOnTheCallingThread) {
  SerialRows serial;
  std::mutex mu;
  std::set<std::thread::id> threads;
  ParallelRows(1000, [&](int, int) {
    std::scoped_lock lock(mu);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace imagecore
