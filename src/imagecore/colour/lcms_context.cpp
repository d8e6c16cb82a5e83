// The budget behind each Little CMS context: every block carries its size, so frees give it back.
#include "imagecore/colour/lcms_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace imagecore {
namespace {

using Budget = Lcms::Budget;

// Each block starts with its size and whether it was counted: the context makes its first
// blocks before its budget is attached.
struct Header {
  cmsUInt32Number size;
  bool counted;
};
constexpr size_t kHeader = 16;  // keeps blocks 16-byte aligned
static_assert(sizeof(Header) <= kHeader);

void* BudgetMalloc(cmsContext ctx, cmsUInt32Number size) {
  auto* budget = static_cast<Budget*>(cmsGetContextUserData(ctx));
  if (budget && budget->used.fetch_add(size) + size > kLcmsBudget) {
    budget->used.fetch_sub(size);
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(std::malloc(kHeader + size));  // NOLINT: freed by BudgetFree
  if (!block) {
    if (budget) budget->used.fetch_sub(size);
    return nullptr;
  }
  const Header header{size, budget != nullptr};
  std::memcpy(block, &header, sizeof header);
  return block + kHeader;
}

Header HeaderOf(void* p) {
  Header header{};
  std::memcpy(&header, static_cast<uint8_t*>(p) - kHeader, sizeof header);
  return header;
}

void BudgetFree(cmsContext ctx, void* p) {
  if (!p) return;
  const Header header = HeaderOf(p);
  if (header.counted) static_cast<Budget*>(cmsGetContextUserData(ctx))->used.fetch_sub(header.size);
  std::free(static_cast<uint8_t*>(p) - kHeader);  // NOLINT: allocated by BudgetMalloc
}

void* BudgetRealloc(cmsContext ctx, void* p, cmsUInt32Number size) {
  void* fresh = BudgetMalloc(ctx, size);
  if (!fresh || !p) return fresh;
  std::memcpy(fresh, p, std::min(HeaderOf(p).size, size));
  BudgetFree(ctx, p);
  return fresh;
}

// Little CMS's own messages are of no use to the user: a profile it cannot read is ignored.
void Silence(cmsContext, cmsUInt32Number, const char*) {}

}  // namespace

Lcms::Lcms() {
  plugin_.base = {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, nullptr};
  plugin_.MallocPtr = BudgetMalloc;
  plugin_.FreePtr = BudgetFree;
  plugin_.ReallocPtr = BudgetRealloc;
  ctx_ = cmsCreateContext(&plugin_, &budget_);
  if (!ctx_) throw std::bad_alloc();
  cmsSetLogErrorHandlerTHR(ctx_, Silence);
}

Lcms::~Lcms() { cmsDeleteContext(ctx_); }

}  // namespace imagecore
