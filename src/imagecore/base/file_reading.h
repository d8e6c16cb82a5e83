// Opening a file to read and reading it whole-heartedly: every byte asked for up to its end,
// however the system splits the reads. The platform's calls with the image core's errors.
#pragma once
#include <cstdint>
#include <string>

#include "imagecore/base/error.h"
#include "platform/files.h"

namespace imagecore {

using platform::File;
using platform::FileStatus;

// Opens `path` read-only. Error: the system's text ("No such file or directory").
Result<File> OpenForReading(const std::string& path);

// Reads up to `length` bytes from `offset` on; fewer only at the end of the file.
Result<size_t> ReadFileAt(const File& file, uint8_t* to, size_t length, uint64_t offset = 0);

Result<FileStatus> FileStatusOf(const std::string& path);
Result<FileStatus> FileStatusOf(const File& file);

}  // namespace imagecore
