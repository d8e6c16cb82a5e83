// An export running while other calls hammer the registry and the preview service; meant to
// run under ThreadSanitizer (make test-tsan).
#include <atomic>
#include <thread>

#include "app/fixture.h"

namespace apptest {
namespace {

using Stress = AppTest;

TEST_F(Stress, ExportRunsWhileOtherCallsHammerTheRegistry) {
  const std::string jpg = Write("a.jpg", 600, 400), png = Write("b.png", 400, 600);
  const auto ids = Import({jpg, png, jpg, png, jpg, png});
  Json items = Json::array();
  for (const auto& id : ids) items.push_back(Json{{"id", id}, {"title", "Stress"}});
  const Json variants = Json::array({Variant("s", JpgOptions(64)), Variant("w", WebpOptions(48))});
  // The last item is removed while the export runs; it fails or succeeds as a whole per version.
  std::promise<void> started;
  std::once_flag once;
  shell.onEmit = [&](const std::string&, const Json&) { std::call_once(once, [&] { started.set_value(); }); };
  auto exporting = Async("Export", Json::array({Json{{"items", items}, {"directory", Out()}, {"variants", variants}}}));
  started.get_future().wait();

  std::atomic<bool> stop = false;
  std::vector<std::jthread> hammers;
  hammers.emplace_back([&] {
    while (!stop) {
      auto added = Ok("ImportPaths", Json::array({Json::array({jpg})}))["items"];
      if (!added.empty()) Ok("RemoveImage", Json::array({added[0]["id"]}));
    }
  });
  hammers.emplace_back([&] {
    while (!stop) {
      Call("PreviewVariants", Json::array({ids[0], "p", variants, false}));
      Call("Preview", Json::array({ids[1], WebpOptions(20), "p"}));
    }
  });
  hammers.emplace_back([&] {
    Ok("RemoveImage", Json::array({ids.back()}));
    // Refused while the first runs; once it has ended a second one may run in full.
    while (!stop) {
      app::Answer a = Call("Export", Json::array({Json{{"items", items}, {"directory", Out()}, {"variants", variants}}}));
      EXPECT_TRUE(a.ok || a.error == "An export is already running") << a.error;
    }
  });
  app::Answer answer = exporting.get();
  stop = true;
  hammers.clear();
  ASSERT_TRUE(answer.ok) << answer.error;
  ASSERT_EQ(answer.result.size(), 12u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(answer.result[i]["error"], "") << i;
  // Cancel from another call while a second export runs; the state is idle afterwards.
  auto second = Async("Export", Json::array({Json{{"items", items}, {"directory", Out()}, {"variants", variants}}}));
  Ok("CancelExport", Json::array());
  EXPECT_TRUE(second.get().ok);
  EXPECT_FALSE(app::AppProbe::Exporting(app));
  EXPECT_FALSE(app::AppProbe::Cancellable(app));
}

}  // namespace
}  // namespace apptest
