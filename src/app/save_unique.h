// The export's writer: a file appears under a free name whole and flushed, or not at all, and
// never replaces one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/base/error.h"
#include "platform/publish.h"

namespace app {

inline constexpr int kMaxNameAttempts = 10'000;

// The ways saveUnique writes a file, in the order it tries them.
using SaveWay = platform::PublishWay;

// How saveUnique may write. The program keeps the defaults; tests start at a later way, as a
// file system that refuses the ones before would, and benchmarks leave the flushing out.
struct SaveWays {
  SaveWay first = SaveWay::UnnamedTemporary;
  bool flush = true;  // fdatasync of each file
};

struct Saved {
  std::string path;
  SaveWay way = SaveWay::UnnamedTemporary;  // the one that wrote it
};

// Writes `bytes` to folder/base.ext, or base-2.ext … base-10000.ext, never replacing a file.
// The file is written and flushed (fdatasync) before it gets its name, atomically: a crash
// leaves it whole under its name or not at all (at most a hidden ".base-<random>.tmp" stays),
// except on a file system that refuses unnamed files, hard links and renames without
// replacing alike, where the name is created first. A failed write leaves no file. Mode 0644
// less the umask, as with an ordinary create. Flushing the folder is the caller's
// (flushFolder, once after a batch).
imagecore::Result<Saved> saveUnique(const std::string& folder, const std::string& base, const std::string& ext,
                                    const std::vector<uint8_t>& bytes, const SaveWays& ways = {});

// Makes the names given in `folder` durable: one fsync of the folder; failures are ignored,
// since the files are written either way.
void flushFolder(const std::string& folder);

}  // namespace app
