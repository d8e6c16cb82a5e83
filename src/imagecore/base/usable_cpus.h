// How many CPUs this process may run on: what pools are sized from, as `nproc` counts them.
#pragma once

namespace imagecore {

// The CPUs in the process's affinity mask, lowered to a cgroup CPU quota when one is set
// (a container's or a user's CPU limit); at least 1. The mask is read at every call (it is
// one system call and may change while the program runs), the quota once.
int UsableCpus();

// The quota part alone, from the text of a cgroup v2 `cpu.max` file ("max 100000" or
// "150000 100000"): CPUs rounded up, or 0 when unlimited or unreadable.
int CpusFromCgroupMax(const char* text);

}  // namespace imagecore
