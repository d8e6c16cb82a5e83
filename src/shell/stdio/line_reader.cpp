#include "shell/stdio/line_reader.h"

#include <cstring>

#include "platform/files.h"

namespace shell {

// read(), not fread(): a call is answered as soon as its line arrives, not once a buffer is full.
bool LineReader::Fill() {
  at_ = end_ = 0;
  const long got = platform::ReadSome(fd_, buffer_.data(), buffer_.size());
  if (got <= 0) return false;
  end_ = static_cast<size_t>(got);
  return true;
}

LineReader::Got LineReader::Next(std::string& line) {
  // A long line's room is not kept for the short ones after it.
  if (line.capacity() > (size_t{1} << 20)) std::string().swap(line);
  line.clear();
  bool tooLong = false, any = false;
  for (;;) {
    if (at_ == end_ && !Fill()) {
      if (tooLong) return Got::kTooLong;
      return any ? Got::kLine : Got::kEnd;
    }
    any = true;
    const char* start = buffer_.data() + at_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
    const size_t take = newline ? static_cast<size_t>(newline - start) : end_ - at_;
    if (!tooLong && line.size() + take > max_) {
      tooLong = true;
      std::string().swap(line);  // what was read of it goes back at once
    }
    if (!tooLong) line.append(start, take);
    at_ += take;
    if (newline) {
      ++at_;
      return tooLong ? Got::kTooLong : Got::kLine;
    }
  }
}

}  // namespace shell
