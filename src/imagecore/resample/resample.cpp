// Lanczos-3 resampling, both passes fused: the vertical pass fills a buffer (opaque: a band of 8
// output rows; with transparency: one row), the horizontal pass reads it while it is still in
// cache. Weights are computed once per output column and row. Opaque images take a 14-bit fixed-point path, vectorised at the
// level BestSimd() chose (resample_x86.cpp), every level giving the same bytes; images with transparency are filtered
// premultiplied in float so transparent pixels do not bleed their colour into the edges.
#include "imagecore/resample/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "imagecore/base/parallel.h"
#include "imagecore/resample/resample_kernels.h"

namespace imagecore {
namespace resampling {
namespace {

uint8_t ClampFixed(int32_t v) { return static_cast<uint8_t>(std::clamp(v >> kWeightBits, 0, 255)); }

}  // namespace

void VerticalFixed(const uint8_t* const* rows, const int16_t* w, int taps, uint8_t* out, int bytes, int from) {
  for (int x = from; x < bytes; ++x) {
    int32_t acc = 1 << (kWeightBits - 1);
    for (int j = 0; j < taps; ++j) acc += w[j] * rows[j][x];
    out[x] = ClampFixed(acc);
  }
}

void VerticalPortable(const uint8_t* const* rows, const int16_t* w, const Taps& taps, const RowsAhead& /*ahead*/,
                      uint8_t* out, int bytes) {
  VerticalFixed(rows, w, taps.count, out, bytes);
}

void HorizontalPortable(const uint8_t* in, const HorizontalWeights& weights, uint8_t* out, int width) {
  const Kernel& k = weights.kernel;
  for (int x = 0; x < width; ++x) {
    const Taps& t = k.taps[x];
    const int16_t* w = &k.fixed[t.offset];
    const uint8_t* p = in + static_cast<size_t>(t.start) * 4;
    int32_t acc[4] = {1 << (kWeightBits - 1), 1 << (kWeightBits - 1), 1 << (kWeightBits - 1), 1 << (kWeightBits - 1)};
    for (int j = 0; j < t.count; ++j, p += 4)
      for (int c = 0; c < 4; ++c) acc[c] += w[j] * p[c];
    for (int c = 0; c < 4; ++c) out[4 * x + c] = ClampFixed(acc[c]);
  }
}

}  // namespace resampling

namespace {

using namespace resampling;

double Lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Where output index i of a resize from `in` to `out` reads: the same sums for a table made
// whole and one made in pieces.
struct Reach {
  double scale, stretch, support;
  Reach(int in, int out)
      : scale(static_cast<double>(out) / in),
        stretch(std::max(1.0, 1.0 / scale)),  // widen the kernel when shrinking
        support(3.0 * stretch) {}
  double centre(int i) const { return (i + 0.5) / scale; }
};

Taps SpanOf(const Reach& r, int in, int i) {
  const double centre = r.centre(i);
  const int lo = std::max(0, static_cast<int>(centre - r.support + 0.5));
  const int hi = std::min(in, static_cast<int>(centre + r.support + 0.5));
  const int count = std::max(0, hi - lo);
  return {lo, count, (count + kTapGroup - 1) / kTapGroup * kTapGroup, 0};
}

// The taps of output indices [first, end) into `k`, reusing its memory; float weights when
// `real`, fixed-point ones when `fixed`.
void MakeTaps(Kernel& k, int in, int out, int first, int end, bool real, bool fixed) {
  const Reach r(in, out);
  k.first = first;
  k.taps.clear();
  k.real.clear();
  k.fixed.clear();
  size_t total = 0;
  for (int i = first; i < end; ++i) total += static_cast<size_t>(SpanOf(r, in, i).padded);
  k.taps.reserve(static_cast<size_t>(end - first));
  if (real) k.real.reserve(total);
  if (fixed) k.fixed.reserve(total);
  std::vector<double> w;
  size_t offset = 0;
  for (int i = first; i < end; ++i) {
    const double centre = r.centre(i);
    Taps t = SpanOf(r, in, i);
    w.clear();
    double sum = 0;
    for (int s = t.start; s < t.start + t.count; ++s) {
      w.push_back(Lanczos3((s + 0.5 - centre) / r.stretch));
      sum += w.back();
    }
    t.offset = static_cast<int>(offset);
    k.taps.push_back(t);
    offset += static_cast<size_t>(t.padded);
    if (real) {
      for (double v : w) k.real.push_back(static_cast<float>(v / sum));
      k.real.resize(offset, 0.0f);
    }
    if (fixed) {
      const size_t from = k.fixed.size();
      int fixedSum = 0;
      size_t largest = from;
      for (double v : w) {
        k.fixed.push_back(static_cast<int16_t>(std::lround(v / sum * kWeightOne)));
        fixedSum += k.fixed.back();
        if (std::abs(k.fixed.back()) > std::abs(k.fixed[largest])) largest = k.fixed.size() - 1;
      }
      k.fixed[largest] = static_cast<int16_t>(k.fixed[largest] + kWeightOne - fixedSum);  // flat stays flat
      k.fixed.resize(offset, 0);
    }
  }
}

Kernel MakeKernel(int in, int out) {
  Kernel k;
  MakeTaps(k, in, out, 0, out, true, true);
  return k;
}

// What a whole table of a resize from `in` to `out` costs, about: reductions take six taps
// (a float and an int16 each) per *input* index, whatever the output.
size_t WholeKernelBytes(int in, int out) {
  const Reach r(in, out);
  const double taps = static_cast<double>(out) * (2 * r.support + kTapGroup + 1);
  return static_cast<size_t>(taps * (sizeof(float) + sizeof(int16_t)) + static_cast<double>(out) * sizeof(Taps));
}

// Whole tables of at most this many bytes are kept for the next resample between the same
// sizes; the cache keeps at most kKeptBytes in all.
constexpr size_t kKeepableBytes = size_t{1} << 20;
constexpr size_t kKeptBytes = size_t{4} << 20;

// Kernels of the last few pairs of sizes. Photos from one camera, and the previews and export
// of one photo, resample between the same sizes, and a kernel costs two sines a tap.
class KernelCache {
 public:
  std::shared_ptr<const Kernel> Get(int in, int out) {
    {
      std::scoped_lock lock(mu_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->in != in || it->out != out) continue;
        std::rotate(it, it + 1, kept_.end());  // most recently used last
        return kept_.back().kernel;
      }
    }
    auto kernel = std::make_shared<const Kernel>(MakeKernel(in, out));
    if (kernel->bytes() > kKeepableBytes) return kernel;
    std::scoped_lock lock(mu_);
    kept_.push_back({in, out, kernel});
    bytes_ += kernel->bytes();
    while (bytes_ > kKeptBytes) {
      bytes_ -= kept_.front().kernel->bytes();
      kept_.erase(kept_.begin());
    }
    return kernel;
  }

  size_t bytes() const {
    std::scoped_lock lock(mu_);
    return bytes_;
  }

 private:
  struct Entry {
    int in, out;
    std::shared_ptr<const Kernel> kernel;
  };
  mutable std::mutex mu_;
  std::vector<Entry> kept_;
  size_t bytes_ = 0;
};

KernelCache& Kernels() {
  static auto* cache = new KernelCache;  // never destroyed: a resample may outlive static teardown
  return *cache;
}

// The weights of one direction of a resample. A table costing more than a few MB and more
// than an eighth of the pixels it reads (a source of 1 × 40,000,000 made into 1 × 900 would
// need 1.4 GB) is never made whole: each band of output makes the piece it reads.
class Axis {
 public:
  Axis(int in, int out, size_t sourceBytes) : in_(in), out_(out), reach_(in, out) {
    const size_t whole = WholeKernelBytes(in, out);
    if (whole <= kKeepableBytes || whole <= sourceBytes / 8) {
      whole_ = Kernels().Get(in, out);
      return;
    }
    for (int i = 0; i < out; ++i) widest_ = std::max(widest_, SpanOf(reach_, in, i).padded);
  }

  int in() const { return in_; }
  int out() const { return out_; }
  // Null when the table is made in pieces.
  const Kernel* whole() const { return whole_.get(); }
  // Where output index i reads, without its weights.
  Taps span(int i) const { return whole_ ? whole_->taps[i] : SpanOf(reach_, in_, i); }
  // The most taps of any index.
  int widest() const { return widest_; }
  // Output indices [first, end) with their weights: the whole table, or a piece made into `piece`.
  const Kernel& taps(int first, int end, Kernel& piece, bool real, bool fixed) const {
    if (whole_) return *whole_;
    MakeTaps(piece, in_, out_, first, end, real, fixed);
    return piece;
  }

 private:
  int in_, out_;
  Reach reach_;
  std::shared_ptr<const Kernel> whole_;
  int widest_ = 0;
};

// A piece of a horizontal table made in pieces holds about this many taps.
constexpr int kPieceTaps = 1 << 18;

// The horizontal kernel in the layout of eight taps a step.
SpreadKernel Spread(const Kernel& k) {
  SpreadKernel s;
  for (const Taps& t : k.taps) s.steps = std::max(s.steps, (t.count + SpreadKernel::kStep - 1) / SpreadKernel::kStep);
  s.start.reserve(k.taps.size());
  s.weights.reserve(k.taps.size() * s.steps * SpreadKernel::kStep * 4);
  for (const Taps& t : k.taps) {
    s.start.push_back(t.start);
    for (int j = 0; j < s.steps * SpreadKernel::kStep; j += 2) {
      const int16_t a = j < t.count ? k.fixed[t.offset + j] : 0;
      const int16_t b = j + 1 < t.count ? k.fixed[t.offset + j + 1] : 0;
      for (int c = 0; c < 4; ++c) s.weights.insert(s.weights.end(), {a, b});
    }
  }
  return s;
}

// Every level's kernels, in the order of Simd; a build without vector kernels has the first only.
// There are no kernels for SSE2 alone: that level runs the portable ones.
constexpr LevelKernels kLevels[] = {
    {.vertical = VerticalPortable, .horizontal = HorizontalPortable},
#if PICTAVO_SIMD_X86
    {.vertical = VerticalPortable, .horizontal = HorizontalPortable},
    {.vertical = VerticalAvx2, .horizontal = HorizontalAvx2},
    {.vertical = VerticalAvx512, .horizontal = HorizontalAvx512},
    {.vertical = VerticalAvx512, .horizontal = HorizontalAvx512Vnni, .spread = true},
#endif
};

const LevelKernels& KernelsOf(Simd simd) { return ForLevel(kLevels, simd); }

// ---- Transparency: premultiplied float -------------------------------------------------

void VerticalPremultiplied(const uint8_t* const* rows, const float* w, int taps, float* out, int width) {
  for (int x = 0; x < width; ++x) {
    float acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < taps; ++j) {
      const uint8_t* p = rows[j] + 4 * x;
      const float wa = w[j] * p[3];
      acc[0] += wa * p[0];
      acc[1] += wa * p[1];
      acc[2] += wa * p[2];
      acc[3] += wa * 255.0f;
    }
    std::memcpy(out + 4 * x, acc, sizeof acc);  // colour × alpha × 255 and alpha × 255 × 255
  }
}

void HorizontalUnpremultiply(const float* in, const Kernel* k, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    float acc[4] = {0, 0, 0, 0};
    if (k) {
      const Taps& t = k->taps[x];
      const float* w = &k->real[t.offset];
      const float* p = in + static_cast<size_t>(t.start) * 4;
      for (int j = 0; j < t.count; ++j, p += 4)
        for (int c = 0; c < 4; ++c) acc[c] += w[j] * p[c];
    } else {
      std::memcpy(acc, in + 4 * x, sizeof acc);
    }
    const float a = std::clamp(acc[3], 0.0f, 65025.0f);
    if (a < 127.5f) {  // rounds to alpha 0
      std::memset(out + 4 * x, 0, 4);
      continue;
    }
    for (int c = 0; c < 3; ++c) out[4 * x + c] = static_cast<uint8_t>(std::clamp(acc[c], 0.0f, a) * 255.0f / a + 0.5f);
    out[4 * x + 3] = static_cast<uint8_t>(a / 255.0f + 0.5f);
  }
}

// The part of the source being resampled; rows are read in place, so a crop needs no copy.
struct Window {
  const Image& image;
  Region region;
  std::stop_token stop;  // a 40 MP source takes a second on a busy machine
  int width() const { return region.width; }
  int height() const { return region.height; }
  const uint8_t* row(int y) const { return image.row(region.y + y) + static_cast<size_t>(region.x) * 4; }
  // False once the work is to be given up: its decode failed, or a stop was requested.
  bool ready(int first, int end) const {
    return !stop.stop_requested() && RowsReady(image, region.y + first, region.y + end);
  }
  // Whether they are final now, without waiting.
  bool final(int first, int end) const { return RowsFinal(image, region.y + first, region.y + end); }
  // Output rows go in the order the decoder writes the source's rows.
  bool upwards() const { return image.gate && image.gate->fromBottom(); }
};

struct Pass {
  Window source;
  Image& out;
  const Axis* horizontal;        // null: width unchanged
  const Axis* vertical;          // null: height unchanged
  const SpreadKernel* spread;    // the whole horizontal table for levels that read it
  const LevelKernels& kernels;   // the opaque path's, at the level asked for
};

// Zeroed pixels after a row of the horizontal pass's input, which padded taps read.
int PaddingPixels(const Pass& pass) {
  int steps = pass.spread->steps;
  if (pass.horizontal && !pass.horizontal->whole() && pass.kernels.spread)
    steps = (pass.horizontal->widest() + SpreadKernel::kStep - 1) / SpreadKernel::kStep;
  return std::max(kTapGroup, steps * SpreadKernel::kStep);
}

// Output columns [x0, x1) of a horizontal table made in pieces, with the source columns
// [lo, hi) they read; their taps count from `lo`, so they read a copy of just those columns.
struct ColumnPiece {
  Kernel taps;
  int x0 = 0, x1 = 0, lo = 0, hi = 0;
  std::vector<uint8_t> bytes;  // room for the columns a piece reads, kept from piece to piece
  std::vector<float> floats;
  std::vector<const uint8_t*> rows;
};

// fn(piece) for every piece of output columns of a horizontal table made in pieces, spread
// over the cores: such a table belongs to a source of a few rows, which leave them idle.
template <class Fn>
void ForEachColumnPiece(const Axis& axis, bool real, bool fixed, const Fn& fn) {
  const int columns = std::max(1, kPieceTaps / std::max(1, axis.widest()));
  const int pieces = (axis.out() + columns - 1) / columns;
  ParallelRows(pieces, [&](int p0, int p1) {
    ColumnPiece piece;
    for (int p = p0; p < p1; ++p) {
      piece.x0 = p * columns;
      piece.x1 = std::min(axis.out(), piece.x0 + columns);
      axis.taps(piece.x0, piece.x1, piece.taps, real, fixed);
      const Taps& last = piece.taps.taps.back();
      piece.lo = piece.taps.taps.front().start;
      piece.hi = last.start + last.count;
      for (Taps& t : piece.taps.taps) t.start -= piece.lo;
      fn(piece);
    }
  });
}

// The rows output row y + 1 adds to the window, from byte `from` on.
RowsAhead RowsAddedNext(const Pass& pass, int y, int from) {
  RowsAhead ahead;
  if (y + 1 >= pass.vertical->out()) return ahead;
  const Taps now = pass.vertical->span(y);
  const Taps next = pass.vertical->span(y + 1);
  for (int r = std::max(now.start + now.count, next.start); r < next.start + next.count && ahead.count < RowsAhead::kMax; ++r)
    ahead.rows[ahead.count++] = pass.source.row(r) + from;
  return ahead;
}

// Bytes [from, to) of output row y's vertical pass, to `at` on; `k` holds row y.
void VerticalSpan(const Pass& pass, const Kernel& k, int y, int from, int to, uint8_t* at,
                  std::vector<const uint8_t*>& rows) {
  const Taps& t = k.at(y);
  rows.clear();  // padded taps repeat the last row under a zero weight
  for (int j = 0; j < t.padded; ++j) rows.push_back(pass.source.row(t.start + std::min(j, t.count - 1)) + from);
  const int16_t* w = &k.fixed[t.offset];
  pass.kernels.vertical(rows.data(), w, t, RowsAddedNext(pass, y, from), at, to - from);
}

void Horizontal(const Pass& pass, const uint8_t* in, int y) {
  pass.kernels.horizontal(in, {*pass.horizontal->whole(), *pass.spread}, pass.out.row(y), pass.out.width);
}

// Output rows go in bands, and each band's vertical pass in strips of columns: the source rows
// a strip needs stay in cache from one output row to the next instead of being read again from
// memory when a whole wide row no longer fits.
constexpr int kBandRows = 8;
constexpr int kStripBytes = 4096;

// Output rows [y0, y1) of an opaque pass, band by band.
class OpaqueBands {
 public:
  OpaqueBands(const Pass& pass, int y0, int y1)
      : pass_(pass),
        y0_(y0),
        y1_(y1),
        // Source rows plus zeroed pixels, so padded taps read harmless memory.
        stride_((static_cast<size_t>(pass.source.width()) + PaddingPixels(pass)) * 4),
        // A table made in pieces reads a copy of each piece's columns instead.
        band_(pass.horizontal && !pass.horizontal->whole() ? 0 : stride_ * std::min(kBandRows, y1 - y0), 0) {}

  int count() const { return (y1_ - y0_ + kBandRows - 1) / kBandRows; }
  // The band to make k-th: in the order the decoder writes the source's rows.
  int inOrder(int k) const { return pass_.source.upwards() ? count() - 1 - k : k; }

  // The source rows band i reads.
  std::pair<int, int> sourceRows(int i) const {
    const int b0 = y0_ + i * kBandRows, b1 = std::min(y1_, b0 + kBandRows);
    if (!pass_.vertical) return {b0, b1};
    const Taps last = pass_.vertical->span(b1 - 1);
    return {pass_.vertical->span(b0).start, last.start + last.count};
  }

  void make(int i) {
    const Window& s = pass_.source;
    const int rowBytes = s.width() * 4;
    const int b0 = y0_ + i * kBandRows, b1 = std::min(y1_, b0 + kBandRows);
    const bool wholeVertical = pass_.vertical && pass_.vertical->whole();
    const Kernel* k = wholeVertical ? pass_.vertical->whole() : nullptr;
    if (pass_.horizontal && !pass_.horizontal->whole()) return makeInPieces(b0, b1, k);
    const auto target = [&](int y) { return pass_.horizontal ? &band_[stride_ * (y - b0)] : pass_.out.row(y); };
    if (wholeVertical) {
      for (int from = 0; from < rowBytes; from += kStripBytes)
        for (int y = b0; y < b1; ++y)
          VerticalSpan(pass_, *k, y, from, std::min(rowBytes, from + kStripBytes), target(y) + from, rows_);
    } else if (pass_.vertical) {
      // Made in pieces only for sources a few dozen pixels wide: one strip, a row's taps at a time.
      for (int y = b0; y < b1; ++y)
        VerticalSpan(pass_, pass_.vertical->taps(y, y + 1, piece_, false, true), y, 0, rowBytes, target(y), rows_);
    } else {
      for (int y = b0; y < b1; ++y) std::memcpy(target(y), s.row(y), static_cast<size_t>(rowBytes));
    }
    if (pass_.horizontal)
      for (int y = b0; y < b1; ++y) Horizontal(pass_, target(y), y);
  }

 private:
  // Rows [b0, b1) a piece of output columns at a time: the vertical pass of the source
  // columns the piece reads, then the horizontal one.
  void makeInPieces(int b0, int b1, const Kernel* whole) {
    const Window& s = pass_.source;
    ForEachColumnPiece(*pass_.horizontal, false, true, [&](ColumnPiece& piece) {
      const SpreadKernel spread = pass_.kernels.spread ? Spread(piece.taps) : SpreadKernel{};
      const int from = piece.lo * 4, to = piece.hi * 4;
      piece.bytes.assign(static_cast<size_t>(piece.hi - piece.lo + PaddingPixels(pass_)) * 4, 0);
      Kernel rowTaps;
      for (int y = b0; y < b1; ++y) {
        if (pass_.vertical) {
          const Kernel& k = whole ? *whole : pass_.vertical->taps(y, y + 1, rowTaps, false, true);
          for (int at = from; at < to; at += kStripBytes)
            VerticalSpan(pass_, k, y, at, std::min(to, at + kStripBytes), &piece.bytes[at - from], piece.rows);
        } else {
          std::memcpy(piece.bytes.data(), s.row(y) + from, static_cast<size_t>(to - from));
        }
        pass_.kernels.horizontal(piece.bytes.data(), {piece.taps, spread},
                                 pass_.out.row(y) + static_cast<size_t>(piece.x0) * 4, piece.x1 - piece.x0);
      }
    });
  }

  const Pass& pass_;
  int y0_, y1_;
  size_t stride_;
  std::vector<uint8_t> band_;
  std::vector<const uint8_t*> rows_;
  Kernel piece_;  // a row of a vertical table made in pieces
};

void OpaqueRows(const Pass& pass, int y0, int y1) {
  OpaqueBands bands(pass, y0, y1);
  for (int k = 0; k < bands.count(); ++k) {
    const int i = bands.inOrder(k);
    const auto [first, end] = bands.sourceRows(i);
    if (!pass.source.ready(first, end)) return;
    bands.make(i);
  }
}

void AlphaRows(const Pass& pass, int y0, int y1) {
  const Window& s = pass.source;
  const bool inPieces = pass.horizontal && !pass.horizontal->whole();
  std::vector<float> buffer(inPieces ? 0 : static_cast<size_t>(s.width()) * 4);
  std::vector<const uint8_t*> rows;
  Kernel piece;
  const float one = 1.0f;
  for (int i = y0; i < y1; ++i) {
    const int y = s.upwards() ? y0 + y1 - 1 - i : i;
    const Taps t = pass.vertical ? pass.vertical->span(y) : Taps{y, 1, 1, 0};
    if (!s.ready(t.start, t.start + t.count)) return;
    const float* w = &one;
    if (pass.vertical) {
      const Kernel& k = pass.vertical->taps(y, y + 1, piece, true, false);
      w = &k.real[k.at(y).offset];
    }
    rows.clear();
    for (int j = 0; j < t.count; ++j) rows.push_back(s.row(t.start + j));
    if (!inPieces) {
      VerticalPremultiplied(rows.data(), w, t.count, buffer.data(), s.width());
      HorizontalUnpremultiply(buffer.data(), pass.horizontal ? pass.horizontal->whole() : nullptr, pass.out.row(y),
                              pass.out.width);
      continue;
    }
    // The vertical pass of just the source columns each piece of output columns reads.
    ForEachColumnPiece(*pass.horizontal, true, false, [&](ColumnPiece& columns) {
      columns.rows.clear();
      for (const uint8_t* row : rows) columns.rows.push_back(row + static_cast<size_t>(columns.lo) * 4);
      columns.floats.resize(static_cast<size_t>(columns.hi - columns.lo) * 4);
      VerticalPremultiplied(columns.rows.data(), w, t.count, columns.floats.data(), columns.hi - columns.lo);
      HorizontalUnpremultiply(columns.floats.data(), &columns.taps, pass.out.row(y) + static_cast<size_t>(columns.x0) * 4,
                              columns.x1 - columns.x0);
    });
  }
}

// The two directions of a resample of `region` to width × height; unset where the size stays.
struct Axes {
  std::optional<Axis> horizontal, vertical;
  Axes(const Region& region, int width, int height) {
    const size_t sourceBytes = static_cast<size_t>(region.width) * static_cast<size_t>(region.height) * 4;
    if (width != region.width) horizontal.emplace(region.width, width, sourceBytes);
    if (height != region.height) vertical.emplace(region.height, height, sourceBytes);
  }
  const Axis* h() const { return horizontal ? &*horizontal : nullptr; }
  const Axis* v() const { return vertical ? &*vertical : nullptr; }
  SpreadKernel spread(const LevelKernels& kernels) const {
    return horizontal && horizontal->whole() && kernels.spread ? Spread(*horizontal->whole()) : SpreadKernel{};
  }
};

}  // namespace

ImagePtr Resample(const Image& source, int width, int height) {
  return ResampleWith(source, {0, 0, source.width, source.height}, width, height, BestSimd());
}

ImagePtr Resample(const Image& source, const Region& region, int width, int height, std::stop_token stop) {
  return ResampleWith(source, region, width, height, BestSimd(), std::move(stop));
}

ImagePtr ResampleWith(const Image& source, const Region& region, int width, int height, Simd simd,
                      std::stop_token stop) {
  const PixelWork working;
  const Axes axes(region, width, height);
  const LevelKernels& kernels = KernelsOf(simd);
  const SpreadKernel spread = axes.spread(kernels);
  auto out = NewImage(width, height, source.opaque);
  const Pass pass{{source, region, std::move(stop)}, *out, axes.h(), axes.v(), &spread, kernels};
  ParallelRows(height, [&](int y0, int y1) {
    if (source.opaque) {
      OpaqueRows(pass, y0, y1);
    } else {
      AlphaRows(pass, y0, y1);
    }
  });
  if (!pass.source.ready(0, region.height)) return nullptr;  // its decode failed part-way, or a stop came
  return out;
}

namespace {

// One target of ResampleFollowing, made band by band as its rows become final.
struct FollowingJob {
  FollowingJob(const Image& source, const ResampleTarget& t, const LevelKernels& kernels, std::stop_token stop)
      : axes(t.region, t.width, t.height),
        spread(axes.spread(kernels)),
        out(NewImage(t.width, t.height, true)),
        pass{{source, t.region, std::move(stop)}, *out, axes.h(), axes.v(), &spread, kernels},
        bands(pass, 0, t.height) {}

  // The rows of the next band: [first, end), and how far into the decode they lie.
  std::pair<int, int> nextRows() const { return bands.sourceRows(bands.inOrder(made)); }
  int64_t decodedBy() const {
    const auto [first, end] = nextRows();
    return pass.source.upwards() ? -int64_t{first} - pass.source.region.y : int64_t{end} + pass.source.region.y;
  }
  bool finished() const { return made == bands.count(); }

  Axes axes;
  SpreadKernel spread;
  std::shared_ptr<Image> out;
  Pass pass;
  OpaqueBands bands;
  int made = 0;
};

// The source rows no band left to make reads: all before the lowest row the jobs read next,
// or after the highest for a decode that goes upwards.
class PassedRows {
 public:
  PassedRows(const Image& source, PassedListener passed)
      : passed_(std::move(passed)), upwards_(source.gate && source.gate->fromBottom()), done_(upwards_ ? source.height : 0) {}

  void Update(const std::vector<std::unique_ptr<FollowingJob>>& jobs) {
    if (!passed_) return;
    int frontier = done_;
    bool any = false;
    for (const auto& job : jobs) {
      if (!job || job->finished()) continue;
      auto [first, end] = job->nextRows();
      first += job->pass.source.region.y;
      end += job->pass.source.region.y;
      frontier = !any ? (upwards_ ? end : first) : upwards_ ? std::max(frontier, end) : std::min(frontier, first);
      any = true;
    }
    if (!any) return;  // every target is done: the caller knows
    if (!upwards_ && frontier > done_) passed_(std::exchange(done_, frontier), frontier);
    if (upwards_ && frontier < done_) passed_(frontier, std::exchange(done_, frontier));
  }

 private:
  PassedListener passed_;
  bool upwards_;
  int done_;  // rows passed so far end (or, upwards, begin) here
};

}  // namespace

void ResampleFollowing(const Image& source, std::span<const ResampleTarget> targets,
                       const std::function<void(size_t, ImagePtr)>& done, const std::stop_token& stop,
                       PassedListener passed) {
  const PixelWork working;
  std::vector<std::unique_ptr<FollowingJob>> jobs;
  for (const ResampleTarget& t : targets) jobs.push_back(std::make_unique<FollowingJob>(source, t, KernelsOf(BestSimd()), stop));
  PassedRows passedRows(source, std::move(passed));
  size_t left = jobs.size();
  while (left > 0) {
    bool madeSome = false;
    for (size_t j = 0; j < jobs.size(); ++j) {
      FollowingJob* job = jobs[j].get();
      if (!job) continue;
      while (!job->finished() && !stop.stop_requested()) {
        const auto [first, end] = job->nextRows();
        if (!job->pass.source.final(first, end)) break;
        job->bands.make(job->bands.inOrder(job->made));
        ++job->made;
        madeSome = true;
        passedRows.Update(jobs);
      }
      if (!job->finished()) continue;
      done(j, job->out);
      jobs[j].reset();
      --left;
    }
    if (left == 0 || madeSome) continue;
    // Nothing could go on: wait for the rows the job nearest to them needs.
    const FollowingJob* nearest = nullptr;
    for (const auto& job : jobs)
      if (job && (!nearest || job->decodedBy() < nearest->decodedBy())) nearest = job.get();
    const auto [first, end] = nearest->nextRows();
    if (nearest->pass.source.ready(first, end)) continue;
    for (size_t j = 0; j < jobs.size(); ++j)  // the decode failed, or a stop came
      if (jobs[j]) done(j, nullptr);
    return;
  }
}

}  // namespace imagecore
namespace imagecore {

size_t KeptKernelBytes() { return Kernels().bytes(); }

}  // namespace imagecore
