#include "app/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace app {

void LowerThisThread(int steps) {
  const auto self = static_cast<id_t>(::gettid());
  // errno tells a failing getpriority from a nice value of -1.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(19, current + steps));
}

}  // namespace app
