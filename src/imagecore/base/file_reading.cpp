#include "imagecore/base/file_reading.h"

namespace imagecore {
namespace {

template <class T>
Result<T> WithError(platform::Expected<T>&& got) {
  if (!got) return Fail(std::move(got.error()));
  return std::move(*got);
}

}  // namespace

Result<File> OpenForReading(const std::string& path) { return WithError(platform::OpenForReading(path)); }

Result<size_t> ReadFileAt(const File& file, uint8_t* to, size_t length, uint64_t offset) {
  return WithError(platform::ReadAt(file, to, length, offset));
}

Result<FileStatus> FileStatusOf(const std::string& path) { return WithError(platform::StatusOf(path)); }

Result<FileStatus> FileStatusOf(const File& file) { return WithError(platform::StatusOf(file)); }

}  // namespace imagecore
