// Lanczos-3 resampling, fused per output row: the vertical pass fills one row buffer, the
// horizontal pass reads it while it is still in cache. Weights are computed once per output
// column and row. Opaque images take a 14-bit fixed-point path, vectorised at the best level
// the processor has (resample_x86.cpp), every level giving the same bytes; images with transparency are filtered
// premultiplied in float so transparent pixels do not bleed their colour into the edges.
#include "imagecore/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <vector>

#include "imagecore/parallel.h"
#include "imagecore/resample_kernels.h"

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

Kernel MakeKernel(int in, int out) {
  Kernel k;
  const double scale = static_cast<double>(out) / in;
  const double stretch = std::max(1.0, 1.0 / scale);  // widen the kernel when shrinking
  const double support = 3.0 * stretch;
  k.taps.resize(out);
  std::vector<double> w;
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) / scale;
    const int lo = std::max(0, static_cast<int>(centre - support + 0.5));
    const int hi = std::min(in, static_cast<int>(centre + support + 0.5));
    w.clear();
    double sum = 0;
    for (int s = lo; s < hi; ++s) {
      w.push_back(Lanczos3((s + 0.5 - centre) / stretch));
      sum += w.back();
    }
    const int count = static_cast<int>(w.size());
    const int padded = (count + kTapGroup - 1) / kTapGroup * kTapGroup;
    k.taps[i] = {lo, count, padded, static_cast<int>(k.real.size())};
    int fixedSum = 0;
    size_t largest = k.fixed.size();
    for (double v : w) {
      k.real.push_back(static_cast<float>(v / sum));
      k.fixed.push_back(static_cast<int16_t>(std::lround(v / sum * kWeightOne)));
      fixedSum += k.fixed.back();
      if (std::abs(k.fixed.back()) > std::abs(k.fixed[largest])) largest = k.fixed.size() - 1;
    }
    k.fixed[largest] = static_cast<int16_t>(k.fixed[largest] + kWeightOne - fixedSum);  // flat stays flat
    k.real.resize(k.real.size() + padded - count, 0.0f);
    k.fixed.resize(k.fixed.size() + padded - count, 0);
  }
  return k;
}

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
    std::scoped_lock lock(mu_);
    kept_.push_back({in, out, kernel});
    if (kept_.size() > kMaxKept) kept_.erase(kept_.begin());
    return kernel;
  }

 private:
  static constexpr size_t kMaxKept = 16;  // a few hundred kilobytes each
  struct Entry {
    int in, out;
    std::shared_ptr<const Kernel> kernel;
  };
  std::mutex mu_;
  std::vector<Entry> kept_;
};

std::shared_ptr<const Kernel> KernelFor(int in, int out) {
  static auto* cache = new KernelCache;  // never destroyed: a resample may outlive static teardown
  return cache->Get(in, out);
}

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
constexpr LevelKernels kLevels[] = {
    {.vertical = VerticalPortable, .horizontal = HorizontalPortable},
#if PICTAVO_SIMD_X86
    {.vertical = VerticalAvx2, .horizontal = HorizontalAvx2},
    {.vertical = VerticalAvx512, .horizontal = HorizontalAvx512},
    {.vertical = VerticalAvx512, .horizontal = HorizontalAvx512Vnni, .spread = true},
#endif
};

const LevelKernels& KernelsOf(Simd simd) {
  const auto level = static_cast<size_t>(simd);
  return level < std::size(kLevels) ? kLevels[level] : kLevels[0];
}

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
  const Kernel* horizontal;      // null: width unchanged
  const Kernel* vertical;        // null: height unchanged
  const SpreadKernel* spread;    // the horizontal kernel for levels that read it
  const LevelKernels& kernels;   // the opaque path's, at the level asked for
};

// The rows output row y + 1 adds to the window, from byte `from` on.
RowsAhead RowsAddedNext(const Pass& pass, int y, int from) {
  RowsAhead ahead;
  const auto& taps = pass.vertical->taps;
  if (static_cast<size_t>(y) + 1 >= taps.size()) return ahead;
  const Taps& now = taps[y];
  const Taps& next = taps[y + 1];
  for (int r = std::max(now.start + now.count, next.start); r < next.start + next.count && ahead.count < RowsAhead::kMax; ++r)
    ahead.rows[ahead.count++] = pass.source.row(r) + from;
  return ahead;
}

// Bytes [from, to) of output row y's vertical pass, into target + from.
void VerticalSpan(const Pass& pass, int y, int from, int to, uint8_t* target, std::vector<const uint8_t*>& rows) {
  const Taps& t = pass.vertical->taps[y];
  rows.clear();  // padded taps repeat the last row under a zero weight
  for (int j = 0; j < t.padded; ++j) rows.push_back(pass.source.row(t.start + std::min(j, t.count - 1)) + from);
  const int16_t* w = &pass.vertical->fixed[t.offset];
  pass.kernels.vertical(rows.data(), w, t, RowsAddedNext(pass, y, from), target + from, to - from);
}

void Horizontal(const Pass& pass, const uint8_t* in, int y) {
  pass.kernels.horizontal(in, {*pass.horizontal, *pass.spread}, pass.out.row(y), pass.out.width);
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
        stride_((static_cast<size_t>(pass.source.width()) +
                 std::max(kTapGroup, pass.spread->steps * SpreadKernel::kStep)) * 4),
        band_(stride_ * kBandRows, 0) {}

  int count() const { return (y1_ - y0_ + kBandRows - 1) / kBandRows; }
  // The band to make k-th: in the order the decoder writes the source's rows.
  int inOrder(int k) const { return pass_.source.upwards() ? count() - 1 - k : k; }

  // The source rows band i reads.
  std::pair<int, int> sourceRows(int i) const {
    const int b0 = y0_ + i * kBandRows, b1 = std::min(y1_, b0 + kBandRows);
    if (!pass_.vertical) return {b0, b1};
    const Taps& last = pass_.vertical->taps[b1 - 1];
    return {pass_.vertical->taps[b0].start, last.start + last.count};
  }

  void make(int i) {
    const Window& s = pass_.source;
    const int rowBytes = s.width() * 4;
    const int b0 = y0_ + i * kBandRows, b1 = std::min(y1_, b0 + kBandRows);
    const auto target = [&](int y) { return pass_.horizontal ? &band_[stride_ * (y - b0)] : pass_.out.row(y); };
    if (pass_.vertical) {
      for (int from = 0; from < rowBytes; from += kStripBytes)
        for (int y = b0; y < b1; ++y)
          VerticalSpan(pass_, y, from, std::min(rowBytes, from + kStripBytes), target(y), rows_);
    } else {
      for (int y = b0; y < b1; ++y) std::memcpy(target(y), s.row(y), static_cast<size_t>(rowBytes));
    }
    if (pass_.horizontal)
      for (int y = b0; y < b1; ++y) Horizontal(pass_, target(y), y);
  }

 private:
  const Pass& pass_;
  int y0_, y1_;
  size_t stride_;
  std::vector<uint8_t> band_;
  std::vector<const uint8_t*> rows_;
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
  std::vector<float> buffer(static_cast<size_t>(s.width()) * 4);
  std::vector<const uint8_t*> rows;
  const float one = 1.0f;
  for (int i = y0; i < y1; ++i) {
    const int y = s.upwards() ? y0 + y1 - 1 - i : i;
    const Taps t = pass.vertical ? pass.vertical->taps[y] : Taps{y, 1, 1, 0};
    if (!s.ready(t.start, t.start + t.count)) return;
    const float* w = pass.vertical ? &pass.vertical->real[t.offset] : &one;
    rows.clear();
    for (int j = 0; j < t.count; ++j) rows.push_back(s.row(t.start + j));
    VerticalPremultiplied(rows.data(), w, t.count, buffer.data(), s.width());
    HorizontalUnpremultiply(buffer.data(), pass.horizontal, pass.out.row(y), pass.out.width);
  }
}

}  // namespace

Simd BestSimd() {
#if PICTAVO_SIMD_X86
  static const Simd best = BestX86Simd();
  return best;
#else
  return Simd::Portable;
#endif
}

ImagePtr Resample(const Image& source, int width, int height) {
  return ResampleWith(source, {0, 0, source.width, source.height}, width, height, BestSimd());
}

ImagePtr Resample(const Image& source, const Region& region, int width, int height, std::stop_token stop) {
  return ResampleWith(source, region, width, height, BestSimd(), std::move(stop));
}

ImagePtr ResampleWith(const Image& source, const Region& region, int width, int height, Simd simd,
                      std::stop_token stop) {
  const bool resizeH = width != region.width, resizeV = height != region.height;
  const auto kh = resizeH ? KernelFor(region.width, width) : nullptr;
  const auto kv = resizeV ? KernelFor(region.height, height) : nullptr;
  const LevelKernels& kernels = KernelsOf(simd);
  const SpreadKernel spread = kh && kernels.spread ? Spread(*kh) : SpreadKernel{};
  auto out = NewImage(width, height, source.opaque);
  const Pass pass{{source, region, std::move(stop)}, *out, kh.get(), kv.get(), &spread, kernels};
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
      : horizontal(t.width != t.region.width ? KernelFor(t.region.width, t.width) : nullptr),
        vertical(t.height != t.region.height ? KernelFor(t.region.height, t.height) : nullptr),
        spread(horizontal && kernels.spread ? Spread(*horizontal) : SpreadKernel{}),
        out(NewImage(t.width, t.height, true)),
        pass{{source, t.region, std::move(stop)}, *out, horizontal.get(), vertical.get(), &spread, kernels},
        bands(pass, 0, t.height) {}

  // The rows of the next band: [first, end), and how far into the decode they lie.
  std::pair<int, int> nextRows() const { return bands.sourceRows(bands.inOrder(made)); }
  int64_t decodedBy() const {
    const auto [first, end] = nextRows();
    return pass.source.upwards() ? -int64_t{first} - pass.source.region.y : int64_t{end} + pass.source.region.y;
  }
  bool finished() const { return made == bands.count(); }

  std::shared_ptr<const Kernel> horizontal, vertical;
  SpreadKernel spread;
  std::shared_ptr<Image> out;
  Pass pass;
  OpaqueBands bands;
  int made = 0;
};

}  // namespace

void ResampleFollowing(const Image& source, std::span<const ResampleTarget> targets,
                       const std::function<void(size_t, ImagePtr)>& done, const std::stop_token& stop) {
  std::vector<std::unique_ptr<FollowingJob>> jobs;
  for (const ResampleTarget& t : targets) jobs.push_back(std::make_unique<FollowingJob>(source, t, KernelsOf(BestSimd()), stop));
  size_t left = jobs.size();
  while (left > 0) {
    bool madeSome = false;
    for (size_t j = 0; j < jobs.size(); ++j) {
      FollowingJob* job = jobs[j].get();
      if (!job) continue;
      for (; !job->finished() && !stop.stop_requested(); ++job->made, madeSome = true) {
        const auto [first, end] = job->nextRows();
        if (!job->pass.source.final(first, end)) break;
        job->bands.make(job->bands.inOrder(job->made));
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