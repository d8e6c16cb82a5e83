// libFuzzer entry for Load on one source format, then the list thumbnail of what it loaded.
// The build names the format and the file name (Load reads a path, and ".webp" names take their
// own way: the codec lock, the animation refusal, the EXIF chunk's orientation):
//   PICTAVO_FUZZ_FORMAT     imagecore::SourceFormat enumerator the input must sniff as
//   PICTAVO_FUZZ_FILE_NAME  name of the file the input is written to
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "imagecore/pipeline/load.h"
#include "imagecore/base/parallel.h"
#include "imagecore/formats/probe.h"
#include "imagecore/pipeline/thumbnail.h"
#include "scratch.h"
#include "utf8.h"

namespace {

const std::string& InputPath() {
  static const std::string path = (fuzzsupport::ScratchDir() / PICTAVO_FUZZ_FILE_NAME).string();
  return path;
}

void WriteInput(const uint8_t* data, size_t size) {
  const int fd = ::open(InputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) __builtin_trap();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) __builtin_trap();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

bool Loadable(const imagecore::Image& image) {
  return image.width >= 1 && image.height >= 1 &&
         static_cast<int64_t>(image.width) * image.height <= imagecore::kMaxPixels && image.pixels && !image.gate;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs of another format belong to that format's target; keeping them out of this corpus
  // keeps the mutations on this decoder.
  if (imagecore::SniffFormat(std::span(data, size)) != imagecore::SourceFormat::PICTAVO_FUZZ_FORMAT) return -1;
  WriteInput(data, size);
  // One core per fuzzing process: rows spread over threads only cost time here.
  const imagecore::SerialRows serial;
  auto image = imagecore::Load(InputPath());
  if (!image) {
    // Every refusal reaches the page as text in a JSON answer.
    if (image.error().message.empty() || !fuzzsupport::Serialises(image.error().message)) __builtin_trap();
    return 0;
  }
  if (!*image || !Loadable(**image)) __builtin_trap();
  // A loaded image always has a thumbnail.
  auto thumbnail = imagecore::Thumbnail(**image);
  if (!thumbnail || !thumbnail->starts_with("data:image/png;base64,")) __builtin_trap();
  return 0;
}
