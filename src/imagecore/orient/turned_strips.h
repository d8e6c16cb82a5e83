// Strips of a decode whose orientation turns rows into columns, converted to sRGB and placed
// into the turned raster on a second thread while the decoder goes on with the next strip.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imagecore/colour/colour.h"
#include "imagecore/base/image.h"

namespace imagecore {

class TurnedStrips {
 public:
  // `dst` has the turned size; the source is srcWidth x srcHeight; strips hold up to
  // `stripRows` rows.
  TurnedStrips(Image& dst, int srcWidth, int srcHeight, int stripRows, int orientation, ToSrgbPtr colour);
  ~TurnedStrips();  // drops the strips not yet placed and waits for the thread
  TurnedStrips(const TurnedStrips&) = delete;
  TurnedStrips& operator=(const TurnedStrips&) = delete;

  // A buffer for the next strip; waits while every buffer is still being placed.
  uint8_t* Take();
  // The buffer from Take now holds source rows [y0, y0 + rows).
  void Give(uint8_t* buffer, int y0, int rows);
  // Waits until every strip given is placed.
  void Finish();

 private:
  struct Strip {
    uint8_t* buffer;
    int y0, rows;
  };
  void Run();

  Image& dst_;
  const int width_, height_, orientation_;
  const ToSrgbPtr colour_;
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Strip> given_;
  std::vector<uint8_t*> free_;
  bool closing_ = false;
  std::jthread thread_;
};

}  // namespace imagecore
