// The following thread: it waits for batches of decoded rows, converts them and passes them on.
#include "imagecore/colour/colour_following.h"

#include <algorithm>

namespace imagecore {

ConversionFollowing::ConversionFollowing(Image& image, ToSrgbPtr conversion, bool fromBottom)
    : image_(image), conversion_(std::move(conversion)), decoded_(fromBottom), thread_([this] { Run(); }) {}

ConversionFollowing::~ConversionFollowing() {
  if (thread_.joinable()) decoded_.Abandon();
}

void ConversionFollowing::Finish() { thread_.join(); }

void ConversionFollowing::Run() {
  // Batches of rows: a wake-up per decoder strip would cost more than it saves.
  constexpr int kBatchRows = 64;
  const int h = image_.height;
  const bool fromBottom = decoded_.fromBottom();
  for (int done = 0; done < h;) {
    const int counted = std::min(h, done + kBatchRows);
    const int first = fromBottom ? h - counted : done;
    const int end = fromBottom ? h - done : counted;
    if (!decoded_.WaitFor(first, end, h)) {
      if (image_.gate) image_.gate->Abandon();
      return;
    }
    conversion_->Apply(image_.row(first), static_cast<size_t>(end - first) * static_cast<size_t>(image_.width));
    if (image_.gate) image_.gate->Publish(counted);
    done = counted;
  }
}

}  // namespace imagecore
