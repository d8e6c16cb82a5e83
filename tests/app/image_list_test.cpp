// The image list and the export run on their own: which path a removal hands to the store to
// forget, what a reload keeps for a running export, and one export at a time.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/export_run.h"
#include "app/image_list.h"

namespace {

using app::ExportRun;
using app::ImageList;

const char* const kGone = "The image is no longer in the list";

TEST(ImageList, ARemovalHandsOnThePathOnlyWhenNoIdNamesTheFileAnyMore) {
  ImageList list;
  ASSERT_TRUE(list.Add("a1", "/a"));
  ASSERT_TRUE(list.Add("a2", "/a"));
  ASSERT_TRUE(list.Add("b", "/b"));
  EXPECT_EQ(list.Remove("nothing"), "");
  EXPECT_EQ(list.Remove("a1"), "") << "a2 still names /a";
  EXPECT_EQ(list.Source("a1").error().message, kGone);
  EXPECT_EQ(list.Remove("a2"), "/a");
  EXPECT_EQ(list.Remove("a2"), "") << "removed twice";
  EXPECT_EQ(list.Source("b").value(), "/b");
}

TEST(ImageList, AReloadDuringAnExportKeepsItsImagesForTheExportAlone) {
  ImageList list;
  ASSERT_TRUE(list.Add("a", "/a"));
  ASSERT_TRUE(list.Add("b", "/b"));
  list.HoldForExport();
  EXPECT_TRUE(list.ForgetAll().empty()) << "the store keeps what the export may still use";
  EXPECT_EQ(list.Source("a").error().message, kGone);
  EXPECT_EQ(list.ExportSource("a").value(), "/a");
  // A kept image still counts for the same file listed again, and a removal drops it too.
  ASSERT_TRUE(list.Add("a-again", "/a"));
  EXPECT_EQ(list.Remove("a-again"), "");
  EXPECT_EQ(list.Remove("b"), "/b");
  EXPECT_EQ(list.ExportSource("b").error().message, kGone);
  list.ReleaseForExport();
  EXPECT_EQ(list.ExportSource("a").error().message, kGone);
  // Without an export a reload hands every path on.
  ASSERT_TRUE(list.Add("c", "/c"));
  EXPECT_EQ(list.ForgetAll(), std::vector<std::string>{"/c"});
}

TEST(ImageList, AFullListRefusesMore) {
  ImageList list;
  for (size_t i = 0; i < app::kMaxImages; ++i) {
    ASSERT_FALSE(list.Full());
    ASSERT_TRUE(list.Add(std::to_string(i), "/p"));
  }
  EXPECT_TRUE(list.Full());
  EXPECT_FALSE(list.Add("one more", "/q"));
  EXPECT_EQ(list.Source("one more").error().message, kGone);
  EXPECT_EQ(list.Remove("0"), "");
  EXPECT_TRUE(list.Add("one more", "/q"));
}

TEST(ExportRun, OneAtATimeWithItsEmitterAndItsStop) {
  ImageList list;
  ExportRun run(list);
  int emitted = 0;
  run.SetEmitter([&](const app::Progress&) { ++emitted; });
  run.Cancel();  // nothing runs: nothing to stop

  std::stop_source first;
  const auto emitter = run.Begin(first);
  if (!emitter || !*emitter) {
    FAIL() << "the first export was refused or got no emitter";
  }
  (*emitter)(app::Progress{});
  EXPECT_EQ(emitted, 1);
  std::stop_source second;
  EXPECT_FALSE(run.Begin(second)) << "a second export started while one ran";
  run.Cancel();
  EXPECT_TRUE(first.stop_requested());
  EXPECT_FALSE(second.stop_requested());

  // The run holds the list's forgotten images until it ends.
  ASSERT_TRUE(list.Add("a", "/a"));
  (void)list.ForgetAll();
  EXPECT_TRUE(list.ExportSource("a").has_value());
  std::thread ender([&] { run.End(); });
  run.WaitUntilEnded();
  ender.join();
  EXPECT_FALSE(list.ExportSource("a").has_value());

  std::stop_source third;
  ASSERT_TRUE(run.Begin(third));
  run.End();
  run.Cancel();
  EXPECT_FALSE(third.stop_requested()) << "a cancel after the end reached the ended export";
  run.WaitUntilEnded();  // no export: returns at once
}

}  // namespace
