// The one raster type of the core: 8-bit straight (non-premultiplied) RGBA, rows packed.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace imagecore {

// Returns a raster's pixel block to the allocator (large blocks are kept for reuse).
struct FreePixels {
  size_t capacity = 0;  // bytes actually allocated
  void operator()(uint8_t* p) const;
};
using PixelBlock = std::unique_ptr<uint8_t[], FreePixels>;

// Rows of a raster that is still being decoded become final top to bottom, or bottom to top
// for a picture turned upside down; readers wait for the rows they need, so work on an image
// can start before its decode ends.
class RowGate {
 public:
  explicit RowGate(bool fromBottom = false) : fromBottom_(fromBottom) {}
  bool fromBottom() const { return fromBottom_; }
  void Publish(int rows);  // that many rows are final, counted from the top or the bottom
  void Abandon();          // the decode failed: every waiter gives up
  // Waits until rows [first, end) of a raster `height` rows high are final; false when the
  // decode was abandoned before.
  bool WaitFor(int first, int end, int height);
  // Whether they are final now.
  bool Has(int first, int end, int height) const;

 private:
  // The rows Publish must have counted for [first, end) to be final.
  int Counted(int first, int end, int height) const;

  const bool fromBottom_;
  std::atomic<int> ready_{0};
  std::atomic<bool> abandoned_{false};
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<int> wanted_;  // what each blocked reader waits for
};

struct Image {
  int width = 0;
  int height = 0;
  // True when every alpha byte is known to be 255; lets steps skip alpha work.
  // False only means "not known to be opaque".
  bool opaque = false;
  PixelBlock pixels;
  // Set only while a decoder is still writing rows; null means every row is final.
  std::shared_ptr<RowGate> gate;

  size_t stride() const { return static_cast<size_t>(width) * 4; }
  size_t byteSize() const { return stride() * static_cast<size_t>(height); }
  uint8_t* row(int y) { return pixels.get() + stride() * static_cast<size_t>(y); }
  const uint8_t* row(int y) const { return pixels.get() + stride() * static_cast<size_t>(y); }
};

using ImagePtr = std::shared_ptr<const Image>;

// Receives a raster whose rows are still being decoded (its gate is set).
using RasterListener = std::function<void(ImagePtr)>;

// An uninitialised block of at least `bytes`, its size in the deleter's capacity; large ones
// come from the blocks kept for reuse and go back there. Throws std::bad_alloc.
PixelBlock NewBlock(size_t bytes);

// A new raster with uninitialised pixels. Throws std::bad_alloc.
std::shared_ptr<Image> NewImage(int width, int height, bool opaque = false);

// Lets the C allocator reuse freed blocks of up to 128 MB (data URLs, encoded files, their JSON)
// instead of mapping fresh pages for each: mapping and zeroing them costs more than filling
// them. All threads share one arena for the same reason. Programs call it once at start.
void KeepLargeFreedMemory();

// Frees the blocks kept for reuse and hands the allocator's free pages back to the system: for
// the end of work whose blocks the next work will hardly fit, such as a picture of an import
// (every photo has a size of its own, and the kept blocks would hold hundreds of MB). Any thread.
void GiveBackKeptMemory();

// Work on pixels in flight while alive (the image core's calls hold one: loads, transforms,
// encodes, renders, previews). Once none is alive, and none has ended, no block was kept or
// handed out and nothing was noted for two seconds, GiveBackKeptMemory runs on a thread of its
// own: finished work leaves nothing behind in the kept blocks or the allocator's free pages.
class PixelWork {
 public:
  PixelWork();
  ~PixelWork();
  PixelWork(const PixelWork&) = delete;
  PixelWork& operator=(const PixelWork&) = delete;
};

// Marks memory as used by work just now (a call that freed large buffers of its own), so that
// it goes back two seconds after; a lease ending marks it too.
void NoteMemoryUse();

// Waits until rows [0, rows), or [first, end), of `image` are final; false when its decode
// failed. Work that reads rows in the order the decoder writes them can follow it.
bool RowsReady(const Image& image, int rows);
bool RowsReady(const Image& image, int first, int end);
// Whether rows [first, end) of `image` are final now, without waiting.
bool RowsFinal(const Image& image, int first, int end);
// What work on an image whose decode failed part-way reports; callers that loaded the file
// report the decoder's own error instead.
inline constexpr char kIncompleteImage[] = "The image could not be read completely";

// Gives the memory of rows [first, end) of `image` back to the system, in whole pages inside
// them; their pixels are garbage afterwards. Only for the raster's one reader, once it is past
// them (ResampleFollowing's passed rows), on a raster nobody else will read.
void DiscardRows(const Image& image, int first, int end);

// Scans the alpha channel; for rasters whose opacity is not known from their source.
bool AllOpaque(const Image& image);

}  // namespace imagecore
