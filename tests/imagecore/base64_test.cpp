// Base64 and data URLs: padding and the standard alphabet.
#include "imagecore/base/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Base64, PadsAndUsesTheStandardAlphabet) {
  const auto b64 = [](std::string s) {
    return imagecore::Base64({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(b64(""), "");
  EXPECT_EQ(b64("f"), "Zg==");
  EXPECT_EQ(b64("fo"), "Zm8=");
  EXPECT_EQ(b64("foo"), "Zm9v");
  // The bits 11111011 11111111 split into the values 62, 63 and 60, the last one filled up with
  // two zero bits. The first two are where the URL-safe alphabet differs.
  EXPECT_EQ(b64("\xfb\xff"), "+/8=");
  const uint8_t one[] = {0};
  EXPECT_EQ(imagecore::DataUrl("image/webp", one), "data:image/webp;base64,AA==");
}

}  // namespace
