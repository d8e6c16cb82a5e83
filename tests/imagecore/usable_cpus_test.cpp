// The CPUs the process may use: the affinity mask, lowered to a cgroup quota.
#include "imagecore/base/usable_cpus.h"

#include <gtest/gtest.h>

#include <vector>

#include "imagecore/few_cpus.h"

namespace imagecore {
namespace {

using testing_cpus::TwoCpus;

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

}  // namespace
}  // namespace imagecore
