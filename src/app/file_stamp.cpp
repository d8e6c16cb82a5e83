// File stamps from the file's status and the real-time clock; states from the file's bytes.
#include "app/file_stamp.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "imagecore/base/content_hash.h"

namespace app {

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  constexpr int64_t kNs = 1'000'000'000;
  const FileStamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec,
                        st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec};
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec * kNs + now.tv_nsec - std::max(stamp.modified, stamp.changed) < kNs) return std::nullopt;
  return stamp;
}

std::optional<FileState> StateOf(const std::string& path, const FileStamp& stamp) {
  auto content = imagecore::HashFile(path);
  if (!content) return std::nullopt;
  return FileState{stamp, *content};
}

}  // namespace app
