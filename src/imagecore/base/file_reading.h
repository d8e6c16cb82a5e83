// Opening a file to read and reading it whole-heartedly: every byte asked for up to its end,
// however the system splits the reads.
#pragma once
#include <cstdint>
#include <string>

#include "imagecore/base/error.h"
#include "imagecore/base/unique_fd.h"

namespace imagecore {

// Opens `path` read-only. Error: the system's text ("No such file or directory").
Result<UniqueFd> OpenForReading(const std::string& path);

// Reads up to `length` bytes from `offset` on; fewer only at the end of the file.
Result<size_t> ReadAt(int fd, uint8_t* to, size_t length, uint64_t offset = 0);

}  // namespace imagecore
