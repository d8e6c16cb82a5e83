#include "imagecore/base/usable_cpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/threads.h"

namespace imagecore {
namespace {

int CpusInAffinityMask() {
  const int cpus = platform::CpusInAffinityMask();
  return cpus > 0 ? cpus : static_cast<int>(std::thread::hardware_concurrency());
}

std::string ReadSmallFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Quota and period in microseconds, each from its own file (cgroup v1).
int CpusFromCgroupV1() {
  const long long quota = std::atoll(ReadSmallFile("/sys/fs/cgroup/cpu/cpu.cfs_quota_us").c_str());
  const long long period = std::atoll(ReadSmallFile("/sys/fs/cgroup/cpu/cpu.cfs_period_us").c_str());
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<int>((quota + period - 1) / period);
}

// The process's own cgroup v2 folder, from "0::/path" in /proc/self/cgroup.
std::string OwnCgroupV2Folder() {
  std::istringstream lines(ReadSmallFile("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("0::")) return "/sys/fs/cgroup" + line.substr(3);
  }
  return "/sys/fs/cgroup";
}

// The tightest quota on the way from the process's cgroup up to the root: a limit set on a
// parent binds its children too.
int CpusFromCgroupV2() {
  int best = 0;
  for (std::string folder = OwnCgroupV2Folder(); folder.starts_with("/sys/fs/cgroup");) {
    const int cpus = CpusFromCgroupMax(ReadSmallFile((folder + "/cpu.max").c_str()).c_str());
    if (cpus > 0) best = best == 0 ? cpus : std::min(best, cpus);
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || folder == "/sys/fs/cgroup") break;
    folder.resize(slash);
  }
  return best;
}

int CpusFromQuota() {
  const int v2 = CpusFromCgroupV2();
  return v2 > 0 ? v2 : CpusFromCgroupV1();
}

}  // namespace

int CpusFromCgroupMax(const char* text) {
  long long quota = 0;
  long long period = 0;
  if (std::sscanf(text, "%lld %lld", &quota, &period) != 2 || quota <= 0 || period <= 0) return 0;
  return static_cast<int>((quota + period - 1) / period);
}

int UsableCpus() {
  static const int quota = CpusFromQuota();
  const int mask = CpusInAffinityMask();
  return std::max(1, quota > 0 ? std::min(mask, quota) : mask);
}

}  // namespace imagecore
