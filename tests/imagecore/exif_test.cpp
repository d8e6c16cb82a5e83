// EXIF: the Orientation and Adobe RGB look-ups read only inside the data they are given.
#include "imagecore/formats/exif.h"

#include <gtest/gtest.h>

#include "files.h"

namespace {

using namespace testfiles;

TEST(Exif, OrientationLookupIsBoundsChecked) {
  auto orientation = [](const Bytes& b) { return imagecore::ExifOrientation(b); };
  EXPECT_EQ(orientation(ExifOrientationBlock(6, false)), 6);
  EXPECT_EQ(orientation(ExifOrientationBlock(8, false, 3, true)), 8);
  EXPECT_EQ(orientation(ExifOrientationBlock(6, false, 4)), 6);  // LONG
  EXPECT_EQ(orientation(ExifOrientationBlock(6, false, 9)), 6);  // SLONG
  EXPECT_EQ(orientation(ExifOrientationBlock(6, false, 2)), 0);  // ASCII
  EXPECT_EQ(orientation(ExifOrientationBlock(0, false)), 0);
  EXPECT_EQ(orientation(ExifOrientationBlock(9, false)), 0);

  Bytes b = ExifOrientationBlock(6, false);
  b[8] = b[9] = 0xFF;  // entry count 65535: only the entry that fits is read
  EXPECT_EQ(orientation(b), 6);
  b = ExifOrientationBlock(6, false);
  b.resize(8 + 2 + 9);  // entry cut before its value
  EXPECT_EQ(orientation(b), 0);
  b = ExifOrientationBlock(6, false);
  b[4] = b[5] = b[6] = b[7] = 0xFF;  // directory offset past the end
  EXPECT_EQ(orientation(b), 0);
  b = ExifOrientationBlock(6, false);
  b[2] = 43;
  EXPECT_EQ(orientation(b), 0);
  EXPECT_EQ(orientation(Bytes{'I', 'I'}), 0);

  EXPECT_EQ(imagecore::JpegApp1Orientation(ExifOrientationBlock(3, true)), 3);
  EXPECT_EQ(imagecore::JpegApp1Orientation(ExifOrientationBlock(3, false)), 0);
  EXPECT_EQ(imagecore::WebPExifOrientation(ExifOrientationBlock(3, true)), 3);
  EXPECT_EQ(imagecore::WebPExifOrientation(ExifOrientationBlock(3, false)), 3);
}

}  // namespace
