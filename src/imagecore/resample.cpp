// Lanczos-3 resampling as two separable passes. Weights are computed once per output
// column/row. Opaque images take an integer path whose vertical pass vectorises over whole
// rows; images with transparency are resampled premultiplied (16-bit intermediate) so
// transparent pixels do not bleed their colour into the edges.
#include "imagecore/resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "imagecore/parallel.h"

namespace imagecore {
namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

double Lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct Taps {
  int start = 0;   // first source index
  int count = 0;   // number of source indices
  int offset = 0;  // into the weight arrays
};

// Per output index: the source span and its normalised weights, as float and fixed point.
struct Kernel {
  std::vector<Taps> taps;
  std::vector<float> real;
  std::vector<int32_t> fixed;
  double averageTaps = 0;
};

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
    if (w.empty() || sum == 0) {  // cannot happen with support ≥ 3, kept for safety
      w.assign(1, 1.0);
      sum = 1;
    }
    k.taps[i] = {lo, static_cast<int>(w.size()), static_cast<int>(k.real.size())};
    int32_t fixedSum = 0;
    size_t largest = k.fixed.size();
    for (double v : w) {
      k.real.push_back(static_cast<float>(v / sum));
      k.fixed.push_back(static_cast<int32_t>(std::lround(v / sum * kWeightOne)));
      fixedSum += k.fixed.back();
      if (std::abs(k.fixed.back()) > std::abs(k.fixed[largest])) largest = k.fixed.size() - 1;
    }
    k.fixed[largest] += kWeightOne - fixedSum;  // flat areas stay exactly flat
  }
  k.averageTaps = static_cast<double>(k.real.size()) / out;
  return k;
}

// A view of rows of 4-channel pixels.
template <class T>
struct Plane {
  T* data = nullptr;
  int width = 0;
  int height = 0;
  T* row(int y) const { return data + static_cast<size_t>(y) * width * 4; }
};

uint8_t ClampByte(int32_t fixed) {
  return static_cast<uint8_t>(std::clamp(fixed >> kWeightBits, 0, 255));
}

// Opaque, vertical: every byte of a row is an independent lane, so the inner loop vectorises.
void VerticalOpaque(Plane<const uint8_t> src, Plane<uint8_t> dst, const Kernel& k, int y0, int y1) {
  constexpr int kChunk = 2048;
  alignas(64) int32_t acc[kChunk];
  const int rowBytes = dst.width * 4;
  for (int y = y0; y < y1; ++y) {
    const Taps& t = k.taps[y];
    const int32_t* w = &k.fixed[t.offset];
    uint8_t* out = dst.row(y);
    for (int x0 = 0; x0 < rowBytes; x0 += kChunk) {
      const int n = std::min(kChunk, rowBytes - x0);
      std::fill(acc, acc + n, 1 << (kWeightBits - 1));
      for (int j = 0; j < t.count; ++j) {
        const uint8_t* in = src.row(t.start + j) + x0;
        const int32_t wj = w[j];
        for (int x = 0; x < n; ++x) acc[x] += wj * in[x];
      }
      for (int x = 0; x < n; ++x) out[x0 + x] = ClampByte(acc[x]);
    }
  }
}

// Opaque, horizontal: four channels per tap in fixed point.
void HorizontalOpaque(Plane<const uint8_t> src, Plane<uint8_t> dst, const Kernel& k, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const uint8_t* in = src.row(y);
    uint8_t* out = dst.row(y);
    for (int x = 0; x < dst.width; ++x) {
      const Taps& t = k.taps[x];
      const int32_t* w = &k.fixed[t.offset];
      const uint8_t* p = in + static_cast<size_t>(t.start) * 4;
      int32_t r = 1 << (kWeightBits - 1), g = r, b = r;
      for (int j = 0; j < t.count; ++j, p += 4) {
        r += w[j] * p[0];
        g += w[j] * p[1];
        b += w[j] * p[2];
      }
      out[4 * x] = ClampByte(r);
      out[4 * x + 1] = ClampByte(g);
      out[4 * x + 2] = ClampByte(b);
      out[4 * x + 3] = 255;
    }
  }
}

// Transparency: the first pass premultiplies into 16 bits (0..65535), the second divides back.
struct Premultiply {
  void operator()(const uint8_t* p, float* c) const {
    const float a = p[3] * (1.0f / 255.0f);
    c[0] = p[0] * a * 257.0f;
    c[1] = p[1] * a * 257.0f;
    c[2] = p[2] * a * 257.0f;
    c[3] = p[3] * 257.0f;
  }
};
struct Widen {
  void operator()(const uint16_t* p, float* c) const {
    for (int i = 0; i < 4; ++i) c[i] = p[i];
  }
};
struct StoreWide {
  void operator()(const float* c, uint16_t* out) const {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint16_t>(std::clamp(c[i] + 0.5f, 0.0f, 65535.0f));
  }
};
struct Unpremultiply {
  void operator()(const float* c, uint8_t* out) const {
    const float a = std::clamp(c[3], 0.0f, 65535.0f);
    if (a < 0.5f) {
      out[0] = out[1] = out[2] = out[3] = 0;
      return;
    }
    const float scale = 255.0f / a;
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(std::clamp(c[i], 0.0f, a) * scale + 0.5f);
    out[3] = static_cast<uint8_t>(a / 257.0f + 0.5f);
  }
};

template <class In, class Out, class Load, class Store>
void HorizontalAlpha(Plane<const In> src, Plane<Out> dst, const Kernel& k, int y0, int y1) {
  Load load;
  Store store;
  for (int y = y0; y < y1; ++y) {
    const In* in = src.row(y);
    Out* out = dst.row(y);
    for (int x = 0; x < dst.width; ++x) {
      const Taps& t = k.taps[x];
      const float* w = &k.real[t.offset];
      float acc[4] = {0, 0, 0, 0}, c[4];
      for (int j = 0; j < t.count; ++j) {
        load(in + static_cast<size_t>(t.start + j) * 4, c);
        for (int i = 0; i < 4; ++i) acc[i] += w[j] * c[i];
      }
      store(acc, out + 4 * x);
    }
  }
}

template <class In, class Out, class Load, class Store>
void VerticalAlpha(Plane<const In> src, Plane<Out> dst, const Kernel& k, int y0, int y1) {
  Load load;
  Store store;
  for (int y = y0; y < y1; ++y) {
    const Taps& t = k.taps[y];
    const float* w = &k.real[t.offset];
    Out* out = dst.row(y);
    for (int x = 0; x < dst.width; ++x) {
      float acc[4] = {0, 0, 0, 0}, c[4];
      for (int j = 0; j < t.count; ++j) {
        load(src.row(t.start + j) + 4 * x, c);
        for (int i = 0; i < 4; ++i) acc[i] += w[j] * c[i];
      }
      store(acc, out + 4 * x);
    }
  }
}

// Which pass goes first: the one that leaves less work for the other. A horizontal tap
// costs about four vertical ones on the opaque path, where the vertical pass vectorises.
bool VerticalFirst(const Image& s, int w, int h, const Kernel* kh, const Kernel* kv, double horizontalCost) {
  if (!kh || !kv) return kv != nullptr;
  const double v = kv->averageTaps, hz = kh->averageTaps * horizontalCost;
  const double verticalFirst = double(s.width) * h * v + double(w) * h * hz;
  const double horizontalFirst = double(w) * s.height * hz + double(w) * h * v;
  return verticalFirst <= horizontalFirst;
}

template <class T>
Plane<const T> ConstView(const Plane<T>& p) {
  return {p.data, p.width, p.height};
}

ImagePtr ResampleOpaque(const Image& source, int width, int height) {
  const bool resizeH = width != source.width, resizeV = height != source.height;
  const Kernel kh = resizeH ? MakeKernel(source.width, width) : Kernel{};
  const Kernel kv = resizeV ? MakeKernel(source.height, height) : Kernel{};
  const bool vFirst = VerticalFirst(source, width, height, resizeH ? &kh : nullptr, resizeV ? &kv : nullptr, 4.0);

  auto out = NewImage(width, height, true);
  Plane<const uint8_t> src{source.pixels.get(), source.width, source.height};
  const Plane<uint8_t> dst{out->pixels.get(), width, height};
  std::unique_ptr<uint8_t[]> middle;
  if (resizeH && resizeV) {
    const int mw = vFirst ? source.width : width, mh = vFirst ? height : source.height;
    middle = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(mw) * mh * 4);
    const Plane<uint8_t> mid{middle.get(), mw, mh};
    if (vFirst) {
      ParallelRows(mh, [&](int a, int b) { VerticalOpaque(src, mid, kv, a, b); });
    } else {
      ParallelRows(mh, [&](int a, int b) { HorizontalOpaque(src, mid, kh, a, b); });
    }
    src = ConstView(mid);
  }
  if (resizeV && !(resizeH && vFirst)) {
    ParallelRows(height, [&](int a, int b) { VerticalOpaque(src, dst, kv, a, b); });
  } else {
    ParallelRows(height, [&](int a, int b) { HorizontalOpaque(src, dst, kh, a, b); });
  }
  return out;
}

ImagePtr ResampleAlpha(const Image& source, int width, int height) {
  // Both passes always run: the first premultiplies, the second divides back. A kernel for
  // an unchanged side is the identity (Lanczos is zero at every other integer).
  const Kernel kh = MakeKernel(source.width, width);
  const Kernel kv = MakeKernel(source.height, height);
  const bool vFirst = VerticalFirst(source, width, height, &kh, &kv, 1.0);

  auto out = NewImage(width, height, false);
  const Plane<const uint8_t> src{source.pixels.get(), source.width, source.height};
  const Plane<uint8_t> dst{out->pixels.get(), width, height};
  const int mw = vFirst ? source.width : width, mh = vFirst ? height : source.height;
  auto middle = std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(mw) * mh * 4);
  const Plane<uint16_t> mid{middle.get(), mw, mh};
  if (vFirst) {
    ParallelRows(mh, [&](int a, int b) { VerticalAlpha<uint8_t, uint16_t, Premultiply, StoreWide>(src, mid, kv, a, b); });
    ParallelRows(height, [&](int a, int b) {
      HorizontalAlpha<uint16_t, uint8_t, Widen, Unpremultiply>(ConstView(mid), dst, kh, a, b);
    });
  } else {
    ParallelRows(mh, [&](int a, int b) { HorizontalAlpha<uint8_t, uint16_t, Premultiply, StoreWide>(src, mid, kh, a, b); });
    ParallelRows(height, [&](int a, int b) {
      VerticalAlpha<uint16_t, uint8_t, Widen, Unpremultiply>(ConstView(mid), dst, kv, a, b);
    });
  }
  return out;
}

}  // namespace

ImagePtr Resample(const Image& source, int width, int height) {
  if (width == source.width && height == source.height) {
    auto copy = NewImage(width, height, source.opaque);
    std::copy_n(source.pixels.get(), source.byteSize(), copy->pixels.get());
    return copy;
  }
  return source.opaque ? ResampleOpaque(source, width, height) : ResampleAlpha(source, width, height);
}

}  // namespace imagecore
