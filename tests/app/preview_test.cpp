// Previews through the dispatcher: sets, names, per-source options, all-or-nothing, the lock.
#include <chrono>
#include <thread>

#include "app/fixture.h"
#include "imagecore/pipeline/load.h"
#include "imagecore/pipeline/thumbnail.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;
using PreviewTest = AppTest;

TEST_F(PreviewTest, SetWithAndWithoutTheOriginal) {
  const std::string id = Import(Write("a.jpg", 120, 90));
  const Json variants = Json::array({Variant("large", WebpOptions(60)), Variant("", JpgOptions(30))});
  Json set = Ok("PreviewVariants", Json::array({id, "Beach", variants, false}));
  EXPECT_EQ(set["original"], nullptr);
  ASSERT_EQ(set["variants"].size(), 2u);
  EXPECT_EQ(set["variants"][0]["key"], "large");
  const Json large = set["variants"][0]["preview"];
  EXPECT_TRUE(large["url"].get<std::string>().starts_with("data:image/webp;base64,"));
  EXPECT_EQ(large["width"], 60);
  EXPECT_EQ(large["height"], 45);
  EXPECT_GT(large["bytes"], 0);
  EXPECT_EQ(large["filename"], "beach-large.webp");
  EXPECT_EQ(set["variants"][1]["key"], "");
  EXPECT_EQ(set["variants"][1]["preview"]["filename"], "beach.jpg");
  EXPECT_TRUE(set["variants"][1]["preview"]["url"].get<std::string>().starts_with("data:image/jpeg;base64,"));

  set = Ok("PreviewVariants", Json::array({id, "Beach", variants, true}));
  EXPECT_TRUE(set["original"]["url"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(set["original"]["width"], 120);
  EXPECT_EQ(set["original"]["height"], 90);
  EXPECT_EQ(set["variants"].size(), 2u);
  // A preview is the very file an export writes.
  Json results = Ok("Export", Json::array({Json{{"items", Json::array({Json{{"id", id}, {"title", "Beach"}}})},
                                                {"directory", Out()},
                                                {"variants", variants}}}));
  EXPECT_EQ(results[0]["bytes"], large["bytes"]);
}

// The original is kept between calls only while its file is as it was; a file changed within
// the last second (its times cannot tell two quick writes apart) is never kept.
TEST_F(PreviewTest, TheOriginalIsKeptOnlyWhileItsFileIsUnchanged) {
  const std::string path = Write("o.png", Solid(40, 30, 0, 0, 255));
  const std::string id = Import(path);
  const Json variants = Json::array({Variant("v", JpgOptions(20))});
  auto original = [&] { return Ok("PreviewVariants", Json::array({id, "t", variants, true}))["original"]["url"]; };
  auto direct = [&] { return imagecore::OriginalPreview(**imagecore::Load(path))->URL; };

  EXPECT_EQ(original(), direct());
  EXPECT_EQ(app.store.count(), 0u) << "a file written just now was kept";
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(original(), direct());
  const auto stamp = app::StampOf(path);
  const auto state = stamp ? app::StateOf(path, *stamp) : std::nullopt;
  ASSERT_TRUE(state && app.store.FindOriginal(path, *state));
  EXPECT_EQ(original(), direct());  // from the kept one

  // Same size, other pixels, written within the same tick of the file times.
  const auto before = original();
  Write("o.png", Solid(40, 30, 255, 0, 0));
  EXPECT_EQ(original(), direct());
  EXPECT_NE(original(), before);
  EXPECT_EQ(app.store.count(), 0u) << "what was kept of the old state is dropped";
}

TEST_F(PreviewTest, BackgroundAndFlattenApplyToPngSourcesOnly) {
  const auto transparent = Solid(8, 8, 0, 255, 0, 0);
  const std::string png = Import(Write("clear.png", transparent));
  const std::string webp = Import(Write("clear.webp", transparent));
  Json chosen = JpgOptions();
  chosen["background"] = "#000000";
  chosen["flatten"] = true;
  const Json plain = JpgOptions();
  auto url = [&](const std::string& id, const Json& options) {
    return Ok("Preview", Json::array({id, options, "t"}))["url"].get<std::string>();
  };
  EXPECT_EQ(url(webp, chosen), url(webp, plain));
  EXPECT_NE(url(png, chosen), url(png, plain));
  auto variantUrl = [&](const std::string& id, const Json& options) {
    return Ok("PreviewVariants",
              Json::array({id, "t", Json::array({Variant("", options)}), false}))["variants"][0]["preview"]["url"];
  };
  EXPECT_EQ(variantUrl(webp, chosen), variantUrl(webp, plain));
  EXPECT_EQ(variantUrl(png, chosen), url(png, chosen));
}

TEST_F(PreviewTest, OneFailingVersionFailsTheWholeCall) {
  const std::string id = Import(Write("a.jpg"));
  Json tooBig = JpgOptions(16000);
  tooBig["upscale"] = true;
  app::Answer a =
      Call("PreviewVariants",
           Json::array({id, "t",
                        Json::array({Variant("a", JpgOptions(8)), Variant("b", tooBig), Variant("c", JpgOptions(8))}),
                        true}));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "The output exceeds 40 megapixels");
  EXPECT_EQ(Err("PreviewVariants",
                Json::array({id, std::string(2049, 'a'), Json::array({Variant("", JpgOptions(8))}), false})),
            "The title must not exceed 2048 bytes");
  Ok("RemoveImage", Json::array({id}));
  EXPECT_EQ(Err("PreviewVariants", Json::array({id, "t", Json::array({Variant("", JpgOptions(8))}), false})),
            "The image is no longer in the list");
}

// Twenty versions, every third already stored: each record is the one a call for that version
// alone gives, in the order asked, whether it came from the store or was rendered in the call.
TEST_F(PreviewTest, ManyVersionsPartlyStoredGiveTheRecordsOfEachAlone) {
  const std::string path = Write("many.jpg", Solid(160, 120, 30, 140, 220));
  std::this_thread::sleep_for(1100ms);  // a trusted stamp: the store is used
  const std::string id = Import(path);
  Json all = Json::array(), some = Json::array();
  for (int i = 0; i < 20; ++i) {
    Json options = i % 2 ? WebpOptions(20 + i) : JpgOptions(20 + i, 10 + i);
    options["metadata"] = i % 4 == 0;
    all.push_back(Variant(i % 5 ? "v" + std::to_string(i) : std::string(i / 5, 'x'), options));
    if (i % 3 == 0) some.push_back(all.back());
  }
  Ok("PreviewVariants", Json::array({id, "Many versions", some, false}));
  const size_t hits = app.store.hits();
  const Json set = Ok("PreviewVariants", Json::array({id, "Many versions", all, true}));
  EXPECT_EQ(app.store.hits() - hits, some.size());

  app::App alone;
  alone.store.SetBound(0);
  app::Dispatcher calls(alone);
  const std::string aloneId = calls.Call("ImportPaths", Json::array({Json::array({path})})).result["items"][0]["id"];
  ASSERT_EQ(set["variants"].size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const app::Answer one = calls.Call("PreviewVariants", Json::array({aloneId, "Many versions", Json::array({all[i]}), i == 0}));
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(set["variants"][i], one.result["variants"][0]) << i;
    if (i == 0) {
      EXPECT_EQ(set["original"], one.result["original"]);
    }
  }
}

TEST_F(PreviewTest, InvalidRequestsFailAtOnceWhileAnotherPreviewHoldsTheLock) {
  const std::string id = Import(Write("a.jpg"));
  std::unique_lock held = app::AppProbe::HoldPreviews(app);
  auto valid = Async("PreviewVariants", Json::array({id, "t", Json::array({Variant("", JpgOptions(8))}), false}));
  auto empty = Async("PreviewVariants", Json::array({id, "t", Json::array(), false}));
  ASSERT_EQ(empty.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(empty.get().error, "Select between 1 and 20 image versions");
  EXPECT_EQ(valid.wait_for(100ms), std::future_status::timeout);  // waits for the lock
  held.unlock();
  EXPECT_TRUE(valid.get().ok);
}

TEST_F(PreviewTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  const auto ids = Import({Write("a.jpg", 400, 300), Write("b.png", 300, 400)});
  std::vector<std::future<app::Answer>> answers;
  for (int i = 0; i < 6; ++i) {
    const std::string title = "Title " + std::to_string(i);
    answers.push_back(Async(
        "PreviewVariants", Json::array({ids[i % 2], title, Json::array({Variant("k", WebpOptions(i + 10))}), i == 0})));
  }
  for (int i = 0; i < 6; ++i) {
    app::Answer a = answers[i].get();
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.result["variants"][0]["preview"]["filename"], "title-" + std::to_string(i) + "-k.webp");
    EXPECT_EQ(a.result["variants"][0]["preview"]["width"], i + 10);
    EXPECT_EQ(a.result["original"].is_null(), i != 0);
  }
}

}  // namespace
}  // namespace apptest
