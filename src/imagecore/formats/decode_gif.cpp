// giflib decoding of the first frame, record by record, so the rest of an animation is never read.
#include "imagecore/formats/decode_gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imagecore/base/memory_reader.h"
#include "imagecore/pipeline/load.h"

namespace imagecore {
namespace {

using Source = MemoryReader;

// giflib's input callback: UserData is the Source pointer that Open hands to DGifOpen. A negative
// length is read as zero, because the cast to size_t would otherwise turn it into a huge count.
int Read(GifFileType* gif, GifByteType* to, int length) {
  return static_cast<int>(static_cast<Source*>(gif->UserData)->Read(to, static_cast<size_t>(std::max(length, 0))));
}

struct CloseGif {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifHandle = std::unique_ptr<GifFileType, CloseGif>;

// giflib keeps its error state in the handle, so nothing is shared between calls.
Result<GifHandle> Open(Source& source) {
  // A failed open leaves no handle to ask, so the error code comes back through err. The handle
  // keeps a pointer to source, so source must outlive it; both callers declare it first.
  int err = 0;
  GifHandle gif(DGifOpen(&source, Read, &err));
  if (!gif) return Fail(GifErrorString(err));
  return gif;
}

// GifErrorString returns null for a code it does not know, hence the fallback text.
std::unexpected<Error> GifFailure(const GifFileType* gif) {
  const char* text = GifErrorString(gif->Error);
  return Fail(text ? text : "GIF decoding failed");
}

}  // namespace

Result<Dimensions> ProbeGif(Bytes file) {
  Source source{file};
  auto gif = Open(source);
  if (!gif) return std::unexpected(gif.error());
  // DGifOpen has already read the screen descriptor, so no record needs to be walked.
  return Dimensions{(*gif)->SWidth, (*gif)->SHeight};
}

Result<std::shared_ptr<Image>> DecodeGif(Bytes file) {
  Source source{file};
  auto opened = Open(source);
  if (!opened) return std::unexpected(opened.error());
  GifFileType* gif = opened->get();

  // This value is -1, which no pixel index from 0 to 255 can equal.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifFailure(gif);
    if (type == TERMINATE_RECORD_TYPE) return Fail(GifErrorString(D_GIF_ERR_NO_IMAG_DSCR));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return GifFailure(gif);
      // The last graphic control block before the frame holds its transparent index.
      GraphicsControlBlock gcb{};
      // block[0] is the length byte and the data starts after it. A later control block without a
      // transparent index resets the value to NO_TRANSPARENT_COLOR.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
        transparent = gcb.TransparentColor;
      // Every sub-block has to be consumed, or the next DGifGetRecordType would start in the
      // middle of the extension.
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifFailure(gif);
      }
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) return GifFailure(gif);

  const GifImageDesc& frame = gif->Image;
  // The frame's own colour map takes precedence over the screen's.
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || !map->Colors) return Fail(GifErrorString(D_GIF_ERR_NO_COLOR_MAP));
  // A frame may claim up to 65535 x 65535 whatever the screen size; decoding all of it would take
  // minutes even though only the part on the screen is kept.
  if (static_cast<int64_t>(frame.Width) * frame.Height > kMaxPixels) return Fail(kPixelLimitMessage);

  // Indices beyond a short palette show as opaque black.
  uint8_t palette[256][4];
  // All 256 entries are filled, so any index byte can be looked up without a range check.
  for (int i = 0; i < 256; ++i) {
    if (i < map->ColorCount) {
      palette[i][0] = map->Colors[i].Red, palette[i][1] = map->Colors[i].Green, palette[i][2] = map->Colors[i].Blue;
    } else {
      palette[i][0] = palette[i][1] = palette[i][2] = 0;
    }
    palette[i][3] = i == transparent ? 0 : 255;
  }

  const int sw = gif->SWidth;
  const int sh = gif->SHeight;
  // Opaque only if the frame reaches all four screen edges and has no transparent index; a frame
  // with Left 10 leaves ten columns clear.
  const bool covers =
      frame.Left <= 0 && frame.Top <= 0 && frame.Left + frame.Width >= sw && frame.Top + frame.Height >= sh;
  auto image = NewImage(sw, sh, covers && transparent == NO_TRANSPARENT_COLOR);
  std::memset(image->pixels.get(), 0, image->byteSize());
  if (frame.Width <= 0 || frame.Height <= 0) return image;

  auto line = std::make_unique_for_overwrite<GifPixelType[]>(static_cast<size_t>(frame.Width));
  // Clips columns to the screen: with sw 100, Left 90 and Width 30, x runs from 90 to 99 and reads
  // line[0] to line[9].
  const int x0 = std::max(frame.Left, 0);
  const int x1 = std::min(frame.Left + frame.Width, sw);
  auto drawRow = [&](int y) {
    const int sy = frame.Top + y;
    // Only drawing is skipped here; the loops below still read off-screen rows, since the
    // compressed rows come in sequence.
    if (sy < 0 || sy >= sh) return;
    uint8_t* out = image->row(sy);
    for (int x = x0; x < x1; ++x) {
      const GifPixelType index = line[static_cast<size_t>(x - frame.Left)];
      if (static_cast<int>(index) != transparent) std::memcpy(out + static_cast<size_t>(x) * 4, palette[index], 4);
    }
  };
  if (frame.Interlace) {
    // Rows are stored in four passes; for height 10 they arrive as 0, 8, then 4, then 2, 6, then
    // 1, 3, 5, 7, 9.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < frame.Height; y += kStep[pass]) {
        if (DGifGetLine(gif, line.get(), frame.Width) == GIF_ERROR) return GifFailure(gif);
        drawRow(y);
      }
  } else {
    for (int y = 0; y < frame.Height; ++y) {
      if (DGifGetLine(gif, line.get(), frame.Width) == GIF_ERROR) return GifFailure(gif);
      drawRow(y);
    }
  }
  return image;
}

}  // namespace imagecore
