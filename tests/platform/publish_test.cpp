// Publishing by each way in turn: a taken name is skipped and kept as it was, the bytes arrive
// whole, no temporary stays, every name taken and a missing folder are errors.
#include "platform/publish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/scratch.h"

namespace {

namespace fs = std::filesystem;
using platform::PublishWay;
using platformtest::Bytes;
using platformtest::ReadAll;
using ScratchDir = platformtest::Scratch;

constexpr PublishWay kWays[] = {PublishWay::UnnamedTemporary, PublishWay::HiddenTemporaryLink,
                                PublishWay::HiddenTemporaryRename, PublishWay::ExclusiveCreate};

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

platform::PublishRequest Request(const std::string& folder, PublishWay way, const Bytes& bytes, int names) {
  return {.folder = folder + "/",
          .stem = "photo",
          .nameAt = [folder](int n) { return folder + "/photo-" + std::to_string(n) + ".jpg"; },
          .names = names,
          .bytes = bytes,
          .first = way,
          .flush = true};
}

TEST(Publish, NeverOverwritesATakenName) {
  for (const PublishWay way : kWays) {
    SCOPED_TRACE(static_cast<int>(way));
    const ScratchDir dir;
    const std::string folder = dir.Path("out");
    const Bytes kept(5, 'k');
    dir.Write("out/photo-1.jpg", kept);
    const Bytes bytes(100'000, 'n');

    auto published = platform::Publish(Request(folder, way, bytes, 3));
    ASSERT_TRUE(published) << published.error().text;
    EXPECT_EQ(published->path, folder + "/photo-2.jpg");
#ifdef _WIN32
    // No unnamed files there: the hidden temporary comes first.
    EXPECT_EQ(published->way, std::max(way, PublishWay::HiddenTemporaryLink));
#else
    EXPECT_EQ(published->way, way);  // a local file system refuses none of them
#endif
    EXPECT_EQ(ReadAll(published->path), bytes);
    EXPECT_EQ(ReadAll(folder + "/photo-1.jpg"), kept);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"photo-1.jpg", "photo-2.jpg"}));
  }
}

TEST(Publish, FailsWhenEveryNameIsTakenOrTheFolderIsMissing) {
  for (const PublishWay way : kWays) {
    SCOPED_TRACE(static_cast<int>(way));
    const ScratchDir dir;
    const std::string folder = dir.Path("out");
    dir.Write("out/photo-1.jpg", Bytes(1, '1'));
    dir.Write("out/photo-2.jpg", Bytes(1, '2'));

    auto taken = platform::Publish(Request(folder, way, Bytes(10, 'x'), 2));
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().namesTaken);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"photo-1.jpg", "photo-2.jpg"}));
    EXPECT_EQ(ReadAll(folder + "/photo-2.jpg"), Bytes(1, '2'));

    auto missing = platform::Publish(Request(dir.Path("none"), way, Bytes(10, 'x'), 2));
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().namesTaken);
    EXPECT_EQ(missing.error().text, "No such file or directory");
  }
}

}  // namespace
