// A fast hash of a source file's bytes: what tells one state of a file from the next where its
// times cannot (FAT keeps 2-second times and no change time; a copy can put a time back).
#pragma once
#include <cstdint>
#include <string>

#include "imagecore/base/error.h"
#include "imagecore/formats/probe.h"

namespace imagecore {

// The standard library's string hash (64 bits in libstdc++), taken over pieces of 64 KiB so
// that a file can be hashed as it is read, and chained. It guards against accidental change,
// not against someone who makes two files collide on purpose: a same-size rewrite that keeps
// every time still changes it but for a chance of one in 2^64.
uint64_t ContentHash(Bytes file);

// ContentHash of the file at `path` as it reads now, a piece at a time. Errors: file-system
// texts; "Only image files up to 80 MB are supported" for a file over the limit or not regular.
Result<uint64_t> HashFile(const std::string& path);

}  // namespace imagecore
