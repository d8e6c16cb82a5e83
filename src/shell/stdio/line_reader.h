// The input lines of pictavo-bridge, each within a bound: a longer line is read to its end and
// dropped as it comes, never held whole, so a stream of garbage costs the bound at most.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace shell {

// The largest real call, an ImportPaths of 200 paths of 4,095 bytes with every byte escaped
// (\u001f), is about 5 MB of JSON; an Export of 200 items is under 1 MB.
inline constexpr size_t kMaxLineBytes = size_t{64} << 20;

class LineReader {
 public:
  enum class Got { kLine, kTooLong, kEnd };

  explicit LineReader(int fd, size_t maxBytes = kMaxLineBytes) : fd_(fd), max_(maxBytes), buffer_(64 << 10) {}

  // The next line without its newline (a last line without one counts too), or kTooLong once a
  // line past the bound has been read to its end, or kEnd.
  Got Next(std::string& line);

 private:
  bool Fill();  // false at the end of input

  int fd_;
  size_t max_;
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
};

}  // namespace shell
