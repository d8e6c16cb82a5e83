// A conversion to sRGB that follows a decoder row by row on a second thread.
#pragma once
#include <thread>

#include "imagecore/colour/colour.h"
#include "imagecore/base/image.h"

namespace imagecore {

// Converts the rows of `image` on a thread of its own as its decoder makes them final on
// decoded(), then makes them final on the image's own gate, if it has one: the conversion
// runs beside the decode, on rows still in cache, instead of after it.
class ConversionFollowing {
 public:
  // `fromBottom`: the decoder fills the raster bottom up.
  ConversionFollowing(Image& image, ToSrgbPtr conversion, bool fromBottom);
  ~ConversionFollowing();  // abandons and waits, unless Finish ran
  ConversionFollowing(const ConversionFollowing&) = delete;
  ConversionFollowing& operator=(const ConversionFollowing&) = delete;

  // Where the decoder publishes its rows.
  RowGate& decoded() { return decoded_; }
  // Waits for the last row after the decoder published it.
  void Finish();

 private:
  void Run();

  Image& image_;
  const ToSrgbPtr conversion_;
  RowGate decoded_;
  std::jthread thread_;
};

}  // namespace imagecore
