// Pages given back read zero while the pages beside them keep their bytes; aligned blocks are
// aligned; the machine's sizes are plausible.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

#ifndef _WIN32  // there the pages given back are left undefined, not zeroed
TEST(Memory, PagesGivenBackReadZeroAndTheirNeighboursStay) {
  const size_t page = platform::PageSize();
  auto* pages = static_cast<uint8_t*>(platform::MapPages(4 * page));
  ASSERT_NE(pages, nullptr);
  for (size_t i = 0; i < 4 * page; ++i) ASSERT_EQ(pages[i], 0) << "mapped pages start zeroed";
  std::memset(pages, 0xAB, 4 * page);

  platform::GiveBackPages(pages + page, 2 * page);
  for (size_t i = 0; i < 4 * page; ++i) {
    const bool givenBack = i >= page && i < 3 * page;
    ASSERT_EQ(pages[i], givenBack ? 0 : 0xAB) << i;
  }
  pages[2 * page] = 1;  // still usable
  EXPECT_EQ(pages[2 * page], 1);
  platform::UnmapPages(pages, 4 * page);
}
#endif

TEST(Memory, AlignedBlocksAreAlignedAndLargePagesOnlyAHint) {
  constexpr size_t kAlignment = size_t{2} << 20;
  void* block = platform::AllocateAligned(kAlignment, 2 * kAlignment);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kAlignment, 0u);
  platform::HintLargePages(block, 2 * kAlignment);
  std::memset(block, 1, 2 * kAlignment);
  platform::FreeAligned(block);
  platform::TrimHeap();
}

TEST(Memory, SizesOfTheMachine) {
  const size_t page = platform::PageSize();
  EXPECT_GE(page, 4096u);
  EXPECT_EQ(page & (page - 1), 0u);
  EXPECT_GT(platform::PhysicalMemory(), uint64_t{64} << 20);
}

}  // namespace
