// Little CMS inside a context of its own, with an allocation budget, and owners for its
// profiles and transforms. Internal to the colour code.
#pragma once
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace imagecore {

// Reading a hostile profile must not allocate without bound: every allocation Little CMS makes
// in one context counts against this, and an allocation past it fails like an out-of-memory.
inline constexpr size_t kLcmsBudget = 64u << 20;

// A Little CMS context for one conversion being built, and whatever it keeps; silent.
class Lcms {
 public:
  Lcms();  // throws std::bad_alloc
  ~Lcms();
  Lcms(const Lcms&) = delete;
  Lcms& operator=(const Lcms&) = delete;
  cmsContext get() const { return ctx_; }
  // What Little CMS holds in this context now.
  size_t used() const { return budget_.used.load(); }

  struct Budget {
    std::atomic<size_t> used{0};
  };

 private:
  Budget budget_;
  cmsPluginMemHandler plugin_{};
  cmsContext ctx_ = nullptr;
};

struct CloseProfile {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using LcmsProfile = std::unique_ptr<void, CloseProfile>;

struct DeleteTransform {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using LcmsTransform = std::unique_ptr<void, DeleteTransform>;

}  // namespace imagecore
