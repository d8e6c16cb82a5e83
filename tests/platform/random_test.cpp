// Random ids: well-formed version 4 texts, none repeated; random bytes that differ.
#include "platform/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>

namespace {

TEST(RandomUuid, IsAWellFormedVersionFourIdNeverRepeated) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = platform::RandomUuid();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    ASSERT_TRUE(seen.insert(id).second) << id;
  }
}

TEST(FillRandom, FillsEveryByteAnewEachTime) {
  uint8_t first[32], second[32];
  std::memset(first, 0, sizeof first);
  std::memset(second, 0, sizeof second);
  ASSERT_TRUE(platform::FillRandom(first, sizeof first));
  ASSERT_TRUE(platform::FillRandom(second, sizeof second));
  EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
  const uint8_t zeros[32] = {};
  EXPECT_NE(std::memcmp(first, zeros, sizeof first), 0);
}

}  // namespace
