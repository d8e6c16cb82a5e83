// Encoding in two steps: the picture a store keeps, titled later for any title.
#include <gtest/gtest.h>

#include <string>

#include "imagecore/pipeline/encode.h"
#include "images.h"

using imagecore::Encode;
using imagecore::Options;
using testimages::Valid;

namespace {

// What a store keeps is the picture; titling it again for any title gives what Encode gives.
TEST(EncodePicture, TitledLaterEqualsEncodeForEveryTitleAndFormat) {
  const auto image = testimages::Gradient(61, 33);
  for (const char* format : {"jpg", "webp"}) {
    for (const bool metadata : {false, true}) {
      Options o = Valid();
      o.Format = format;
      o.Metadata = metadata;
      const auto picture = imagecore::EncodePicture(image, "first", o);
      ASSERT_TRUE(picture) << picture.error().message;
      for (const std::string title : {"first", "Ảnh <đẹp> & \"khác\"", ""}) {
        const auto titled = imagecore::TitleFile(*picture, title, o, image->width, image->height);
        ASSERT_TRUE(titled) << titled.error().message;
        EXPECT_EQ(*titled, *Encode(*image, title, o)) << format << " " << metadata << " " << title;
      }
    }
  }
  const std::string tooLong(2049, 't');
  EXPECT_EQ(imagecore::EncodePicture(image, tooLong, Valid()).error().message, "The title must not exceed 2048 bytes");
  const auto picture = imagecore::EncodePicture(image, "", Valid());
  EXPECT_EQ(imagecore::TitleFile(*picture, tooLong, Valid(), 61, 33).error().message,
            "The title must not exceed 2048 bytes");
}

}  // namespace
