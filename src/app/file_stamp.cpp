// File stamps from the file's status and the real-time clock; states from the file's bytes.
#include "app/file_stamp.h"

#include <algorithm>
#include <chrono>

#include "imagecore/base/content_hash.h"
#include "platform/files.h"

namespace app {

std::optional<FileStamp> StampOf(const std::string& path) {
  const auto st = platform::StatusOf(path);
  if (!st) return std::nullopt;
  constexpr int64_t kNs = 1'000'000'000;
  const FileStamp stamp{st->device, st->id, st->size, st->modified, st->changed};
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  if (now - std::max(stamp.modified, stamp.changed) < kNs) return std::nullopt;
  return stamp;
}

std::optional<FileState> StateOf(const std::string& path, const FileStamp& stamp) {
  auto content = imagecore::HashFile(path);
  if (!content) return std::nullopt;
  return FileState{stamp, *content};
}

}  // namespace app
