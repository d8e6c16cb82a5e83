// The processors the process may use, and a lowered priority that stays with its thread.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

TEST(Threads, AffinityMaskCountsAtLeastOneCpu) {
  const int cpus = platform::CpusInAffinityMask();
  EXPECT_GE(cpus, 1);
  EXPECT_LE(cpus, static_cast<int>(std::thread::hardware_concurrency()));
}

#ifndef _WIN32
int OwnNiceness() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(Threads, LoweringTakesTheCallingThreadOnlyAndStopsAtTheLowest) {
  const int main = OwnNiceness();
  int lowered = 0, lowest = 0;
  std::thread([&] {
    platform::LowerThisThread(3);
    lowered = OwnNiceness();
    platform::LowerThisThread(40);
    lowest = OwnNiceness();
  }).join();
  EXPECT_EQ(lowered, std::min(19, main + 3));
  EXPECT_EQ(lowest, 19);
  EXPECT_EQ(OwnNiceness(), main);
}
#endif

}  // namespace
