// Rendering several versions: results in list order, identical to one-by-one rendering, stoppable.
#include <gtest/gtest.h>

#include <atomic>

#include "images.h"
#include "imagecore/versions.h"

using imagecore::Options;
using imagecore::Rendered;
using imagecore::Result;

namespace {

std::vector<Options> Mixed() {
  std::vector<Options> list;
  for (int i = 0; i < 6; ++i) {
    Options o = testimages::Valid();
    o.Format = i % 2 ? "jpg" : "webp";
    o.Width = 40 + 10 * i;
    o.Metadata = i % 3 == 0;
    list.push_back(o);
  }
  list[3].Anchor = "nowhere";  // one failing version in the middle
  return list;
}

TEST(RenderVersions, DeliversEveryVersionInOrderAsSingleRendersWould) {
  const auto source = testimages::Gradient(160, 120);
  const auto versions = Mixed();
  std::vector<size_t> order;
  imagecore::RenderVersions(source, "Tiêu đề", versions, [&](size_t i, Result<Rendered> r) {
    order.push_back(i);
    const auto alone = imagecore::RenderVersion(source, "Tiêu đề", versions[i]);
    EXPECT_EQ(r.has_value(), alone.has_value()) << i;
    if (r && alone) {
      EXPECT_EQ(r->bytes, alone->bytes) << i;
      EXPECT_EQ(r->width, 40 + 10 * static_cast<int>(i));
    } else if (!r) {
      EXPECT_EQ(r.error().message, "Invalid crop position");
    }
    return true;
  });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(RenderVersions, StopsStartingVersionsOnceDeliveryDeclines) {
  const auto source = testimages::Gradient(160, 120);
  const std::vector<Options> versions(50, testimages::Valid());
  size_t delivered = 0;
  imagecore::RenderVersions(source, "", versions, [&](size_t, Result<Rendered>) { return ++delivered < 2; });
  EXPECT_EQ(delivered, 2u);
}

}  // namespace
