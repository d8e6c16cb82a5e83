// Result previews carry exactly the bytes an export would write.
#include "imagecore/pipeline/preview.h"

#include <gtest/gtest.h>

#include "imagecore/base/base64.h"
#include "imagecore/pipeline/encode.h"
#include "imagecore/pipeline/transform.h"
#include "images.h"

using imagecore::MakePreviewFromImage;
using imagecore::Options;
using testimages::Valid;

namespace {

TEST(MakePreviewFromImage, MatchesTheExportBytesForBothFormats) {
  const auto source = testimages::Gradient(400, 300);
  for (const char* format : {"jpg", "webp"}) {
    Options o = Valid();
    o.Format = format, o.Metadata = true;
    o.Crop = true, o.CropWidth = 16, o.CropHeight = 9, o.Width = o.Height = 120;
    const auto preview = MakePreviewFromImage(source, "Ảnh đẹp", o);
    ASSERT_TRUE(preview.has_value()) << preview.error().message;
    const auto file = imagecore::Encode(**imagecore::Transform(source, o), "Ảnh đẹp", o);
    const std::string mime = std::string(format) == "jpg" ? "image/jpeg" : "image/webp";
    EXPECT_EQ(preview->URL, imagecore::DataUrl(mime, *file));
    EXPECT_EQ(preview->Bytes, static_cast<int64_t>(file->size()));
    EXPECT_EQ(preview->Width, 120);
    EXPECT_EQ(preview->Height, 68);  // 400 × 225 window scaled by 0.3
    EXPECT_EQ(preview->Filename, std::string("anh-dep.") + format);

    o.Metadata = false;
    const auto bare = MakePreviewFromImage(source, "Ảnh đẹp", o);
    ASSERT_TRUE(bare.has_value());
    EXPECT_GT(preview->Bytes, bare->Bytes);
  }
}

TEST(MakePreviewFromImage, PassesErrorsOnAndLeavesTheImageUsable) {
  const auto source = testimages::Gradient(50, 50);
  Options o = Valid();
  EXPECT_EQ(MakePreviewFromImage(source, std::string(2049, 'x'), o).error().message,
            "The title must not exceed 2048 bytes");
  o.Anchor = "middle";
  EXPECT_EQ(MakePreviewFromImage(source, "", o).error().message, "Invalid crop position");
  o = Valid();
  o.Format = "jpg";
  const auto ok = MakePreviewFromImage(source, "", o);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Filename, "anh.jpg");
}

}  // namespace
