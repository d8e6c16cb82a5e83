// Conversions to sRGB: Little CMS reads the profile and does the colour maths once; the common
// matrix-and-curves profiles are then applied from its curves and matrix as integer tables,
// which is several times faster per pixel than its own transform.
//
// Intent: relative colorimetric with black-point compensation. Colours inside sRGB keep their
// measured values (a photo's skin tones and greys do not shift), colours outside are clipped to
// the nearest sRGB edge, and a print profile's paper black becomes sRGB black instead of a
// washed-out grey. Matrix profiles carry no perceptual tables, so for them every intent is this.
#include "imagecore/colour/colour.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "imagecore/colour/colour_kernels.h"
#include "imagecore/colour/lcms_context.h"
#include "imagecore/base/parallel.h"

namespace imagecore {
namespace {

cmsColorSpaceSignature SpaceOf(PixelKind kind) {
  switch (kind) {
    case PixelKind::kRgb:
      return cmsSigRgbData;
    case PixelKind::kGrey:
      return cmsSigGrayData;
    case PixelKind::kCmyk:
    case PixelKind::kCmykInverted:
      return cmsSigCmykData;
  }
  return cmsSigRgbData;
}

// A profile that describes pixels of `kind` and can take them to the connection space.
LcmsProfile OpenSourceProfile(const Lcms& lcms, std::span<const uint8_t> bytes, PixelKind kind) {
  if (bytes.size() < 132 || bytes.size() > kMaxProfileBytes) return nullptr;
  LcmsProfile p(cmsOpenProfileFromMemTHR(lcms.get(), bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (!p) return nullptr;
  // Plain numbers: a hostile header holds values that are none of the enumerators.
  const uint32_t cls = cmsGetDeviceClass(p.get());
  const bool deviceClass =
      cls == cmsSigInputClass || cls == cmsSigDisplayClass || cls == cmsSigOutputClass || cls == cmsSigColorSpaceClass;
  const uint32_t pcs = cmsGetPCS(p.get());
  const uint32_t space = cmsGetColorSpace(p.get());
  if (!deviceClass || (pcs != cmsSigXYZData && pcs != cmsSigLabData) || space != SpaceOf(kind)) return nullptr;
  return p;
}

LcmsProfile Srgb(const Lcms& lcms) {
  LcmsProfile p(cmsCreate_sRGBProfileTHR(lcms.get()));
  if (!p) throw std::bad_alloc();
  return p;
}

// The sRGB encoding curve, as the standard defines it.
double LinearToSrgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Common sRGB profiles differ from each other in their last digits: rounded or differently
// adapted colorants, curves as 1024-entry tables or as parameters.
constexpr double kColorantTolerance = 0.002;

// The colorants as columns (red, green, blue) of an XYZ matrix; nullopt when a tag is missing
// or unreadable (a profile can name tags Little CMS then refuses to read).
std::optional<std::array<double, 9>> Colorants(void* profile) {
  std::array<double, 9> m{};
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  for (int c = 0; c < 3; ++c) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
    if (!xyz) return std::nullopt;
    m[0 * 3 + c] = xyz->X, m[1 * 3 + c] = xyz->Y, m[2 * 3 + c] = xyz->Z;
  }
  return m;
}

bool SameColorants(void* a, void* b) {
  const auto x = Colorants(a);
  const auto y = Colorants(b);
  if (!x || !y) return false;
  for (size_t i = 0; i < x->size(); ++i)
    if (std::abs((*x)[i] - (*y)[i]) > kColorantTolerance) return false;
  return true;
}

// Every 8-bit value decodes through the curve to a light that sRGB encodes back to the value.
bool SrgbCurve(const cmsToneCurve* curve) {
  for (int v = 0; v < 256; ++v) {
    const double back = LinearToSrgb(cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v / 255.0))) * 255;
    if (std::abs(back - v) >= 0.5) return false;
  }
  return true;
}

std::array<const cmsToneCurve*, 3> Curves(void* profile) {
  return {static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag)),
          static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGreenTRCTag)),
          static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigBlueTRCTag))};
}

bool IsSrgb(void* profile, void* srgb) {
  if (!cmsIsMatrixShaper(profile) || !SameColorants(profile, srgb)) return false;
  return std::ranges::all_of(Curves(profile), [](const cmsToneCurve* c) { return c && SrgbCurve(c); });
}

// Matrix-and-curves profiles: source curve to light, one 3 x 3 matrix into sRGB's primaries,
// light to sRGB. Little CMS computes the same steps in its own fixed point.
class MatrixShaperToSrgb final : public ToSrgb {
 public:
  // `m` is row-major, from the source's light to sRGB's.
  MatrixShaperToSrgb(const std::array<const cmsToneCurve*, 3>& curves, const std::array<double, 9>& m)
      : tables_(std::make_unique<MatrixShaperTables>()), mix_(MixKernelFor(BestSimd())) {
    MatrixShaperTables& t = *tables_;
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) {
        const double light = cmsEvalToneCurveFloat(curves[c], static_cast<cmsFloat32Number>(v / 255.0));
        t.light[c][v] = static_cast<int32_t>(std::lround(std::clamp(light, 0.0, 1.0) * kLightOne));
      }
    for (int i = 0; i < 9; ++i) t.matrix[i] = static_cast<int32_t>(std::lround(m[i] * kLightOne));
    for (int i = 0; i <= kLightOne; ++i)
      t.encode[i] = static_cast<uint8_t>(std::lround(LinearToSrgb(static_cast<double>(i) / kLightOne) * 255));
  }

  void Apply(uint8_t* pixels, size_t count) const override { ApplyMatrixShaper(*tables_, mix_, pixels, count); }
  size_t bytes() const override { return sizeof(*this) + sizeof(MatrixShaperTables); }

 private:
  std::unique_ptr<MatrixShaperTables> tables_;
  MixKernel mix_;
};

// Grey: one table from the grey value to the sRGB colour Little CMS gives for it.
class GreyToSrgb final : public ToSrgb {
 public:
  explicit GreyToSrgb(const std::array<std::array<uint8_t, 3>, 256>& table) : table_(table) {}
  void Apply(uint8_t* p, size_t count) const override {
    for (size_t i = 0; i < count; ++i, p += 4) {
      const auto& rgb = table_[p[0]];
      p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
    }
  }
  size_t bytes() const override { return sizeof(*this); }

 private:
  std::array<std::array<uint8_t, 3>, 256> table_;
};

// Everything else (profiles with lookup tables, CMYK) through Little CMS's own transform.
class LcmsToSrgb final : public ToSrgb {
 public:
  LcmsToSrgb(std::shared_ptr<Lcms> lcms, LcmsTransform transform, bool cmyk)
      : lcms_(std::move(lcms)), transform_(std::move(transform)), cmyk_(cmyk) {}

  void Apply(uint8_t* p, size_t count) const override {
    // Through a small copy: the transform reads the source while it writes.
    constexpr size_t kChunk = 1024;
    uint8_t in[kChunk * 4];
    for (size_t done = 0; done < count; done += kChunk) {
      const size_t n = std::min(kChunk, count - done);
      uint8_t* at = p + done * 4;
      std::memcpy(in, at, n * 4);
      cmsDoTransform(transform_.get(), in, at, static_cast<cmsUInt32Number>(n));
      if (cmyk_)
        for (size_t i = 0; i < n; ++i) at[i * 4 + 3] = 255;
    }
  }
  size_t bytes() const override { return sizeof(*this) + lcms_->used(); }

 private:
  std::shared_ptr<Lcms> lcms_;  // the transform lives in its context, so it goes first
  LcmsTransform transform_;
  bool cmyk_;
};

constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;

std::optional<std::array<double, 9>> Inverse(const std::array<double, 9>& a) {
  const double det =
      a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
  if (std::abs(det) < 1e-9 || !std::isfinite(det)) return std::nullopt;
  return std::array<double, 9>{
      (a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
      (a[5] * a[6] - a[3] * a[8]) / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
      (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det};
}

std::array<double, 9> Multiply(const std::array<double, 9>& a, const std::array<double, 9>& b) {
  std::array<double, 9> m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
  return m;
}

// The table path when the profile is curves and a matrix whose black is black (compensating
// black points then changes nothing); null otherwise.
ToSrgbPtr MatrixShaper(void* profile, void* srgb) {
  if (!cmsIsMatrixShaper(profile)) return nullptr;
  const auto curves = Curves(profile);
  if (!std::ranges::all_of(curves, [](const cmsToneCurve* c) { return c != nullptr; })) return nullptr;
  for (const cmsToneCurve* c : curves)
    if (cmsEvalToneCurveFloat(c, 0) > 1e-4f) return nullptr;
  const auto source = Colorants(profile);
  const auto destination = Colorants(srgb);
  if (!source || !destination) return nullptr;
  const auto toSrgb = Inverse(*destination);
  if (!toSrgb) return nullptr;
  const auto m = Multiply(*toSrgb, *source);
  // Sums of Q14 products must stay inside 32 bits; only absurd colorants come near that.
  for (int row = 0; row < 3; ++row) {
    const double magnitude = std::abs(m[row * 3]) + std::abs(m[row * 3 + 1]) + std::abs(m[row * 3 + 2]);
    if (!std::isfinite(magnitude) || magnitude >= 7.5) return nullptr;
  }
  return std::make_shared<MatrixShaperToSrgb>(curves, m);
}

ToSrgbPtr Grey(const Lcms& lcms, void* profile, void* srgb) {
  LcmsTransform t(
      cmsCreateTransformTHR(lcms.get(), profile, TYPE_GRAY_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, kFlags));
  if (!t) return nullptr;
  uint8_t grey[256];
  for (int v = 0; v < 256; ++v) grey[v] = static_cast<uint8_t>(v);
  std::array<std::array<uint8_t, 3>, 256> table{};
  cmsDoTransform(t.get(), grey, table.data(), 256);
  bool identity = true;
  for (int v = 0; v < 256; ++v) identity = identity && table[v] == std::array<uint8_t, 3>{grey[v], grey[v], grey[v]};
  if (identity) return nullptr;  // an sRGB-curve grey
  return std::make_shared<GreyToSrgb>(table);
}

ToSrgbPtr General(const std::shared_ptr<Lcms>& lcms, void* profile, void* srgb, PixelKind kind) {
  const bool cmyk = kind == PixelKind::kCmyk || kind == PixelKind::kCmykInverted;
  cmsUInt32Number in = TYPE_RGBA_8;
  if (kind == PixelKind::kCmyk) in = TYPE_CMYK_8;
  if (kind == PixelKind::kCmykInverted) in = TYPE_CMYK_8_REV;
  LcmsTransform t(cmsCreateTransformTHR(lcms->get(), profile, in, srgb, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                                        kFlags | (cmyk ? 0 : cmsFLAGS_COPY_ALPHA)));
  if (!t) return nullptr;
  return std::make_shared<LcmsToSrgb>(lcms, std::move(t), cmyk);
}

ToSrgbPtr Build(std::span<const uint8_t> bytes, PixelKind kind) {
  const auto lcms = std::make_shared<Lcms>();  // outlives both profiles
  const LcmsProfile profile = OpenSourceProfile(*lcms, bytes, kind);
  if (!profile) return nullptr;
  const LcmsProfile srgb = Srgb(*lcms);
  switch (kind) {
    case PixelKind::kRgb:
      if (IsSrgb(profile.get(), srgb.get())) return nullptr;
      if (auto fast = MatrixShaper(profile.get(), srgb.get())) return fast;
      return General(lcms, profile.get(), srgb.get(), kind);
    case PixelKind::kGrey:
      return Grey(*lcms, profile.get(), srgb.get());
    case PixelKind::kCmyk:
    case PixelKind::kCmykInverted:
      return General(lcms, profile.get(), srgb.get(), kind);
  }
  return nullptr;
}

// The conversions of the last few profiles: a shoot from one camera shares one profile. A
// profile's tables may take tens of MB in Little CMS, so the kept ones are bounded in bytes too.
class Recent {
 public:
  // The kept conversion (null: nothing to do), or nullopt when the profile is not kept.
  std::optional<ToSrgbPtr> Find(std::span<const uint8_t> bytes, PixelKind kind) {
    std::scoped_lock lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->kind != kind || !std::ranges::equal(it->bytes, bytes)) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return it->conversion;
    }
    return std::nullopt;
  }
  void Keep(std::span<const uint8_t> bytes, PixelKind kind, ToSrgbPtr conversion) {
    std::scoped_lock lock(mu_);
    const size_t cost = bytes.size() + (conversion ? conversion->bytes() : 0);
    entries_.push_front({kind, {bytes.begin(), bytes.end()}, std::move(conversion), cost});
    bytes_ += cost;
    while (!entries_.empty() && (entries_.size() > kEntries || bytes_ > kBytes)) {
      bytes_ -= entries_.back().cost;
      entries_.pop_back();
    }
  }

 private:
  static constexpr size_t kEntries = 8;
  static constexpr size_t kBytes = size_t{16} << 20;
  struct Entry {
    PixelKind kind;
    std::vector<uint8_t> bytes;
    ToSrgbPtr conversion;
    size_t cost;
  };
  std::mutex mu_;
  std::list<Entry> entries_;
  size_t bytes_ = 0;
};

Recent& RecentConversions() {
  static Recent recent;
  return recent;
}

}  // namespace

ToSrgbPtr ConversionToSrgb(std::span<const uint8_t> profile, PixelKind kind) {
  if (profile.empty() || profile.size() > kMaxProfileBytes) return nullptr;
  Recent& recent = RecentConversions();
  if (auto kept = recent.Find(profile, kind)) return *kept;
  ToSrgbPtr built;
  try {
    built = Build(profile, kind);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the image loads as if untagged
  }
  recent.Keep(profile, kind, built);
  return built;
}

ToSrgbPtr AdobeRgbToSrgb() {
  static const ToSrgbPtr conversion = [] {
    // Adobe RGB (1998): D65 white, its primaries, a pure power curve of 563/256.
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    Lcms lcms;
    std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)> gamma(cmsBuildGamma(lcms.get(), 563.0 / 256),
                                                                     &cmsFreeToneCurve);
    cmsToneCurve* curves[3] = {gamma.get(), gamma.get(), gamma.get()};
    LcmsProfile p(cmsCreateRGBProfileTHR(lcms.get(), &white, &primaries, curves));
    LcmsProfile srgb = Srgb(lcms);
    return p ? MatrixShaper(p.get(), srgb.get()) : nullptr;
  }();
  return conversion;
}

void ConvertToSrgb(Image& image, const ToSrgb& conversion) {
  ParallelRows(image.height, [&](int begin, int end) {
    conversion.Apply(image.row(begin), static_cast<size_t>(end - begin) * static_cast<size_t>(image.width));
  });
}

}  // namespace imagecore
