// Stopping an export in the middle of slow encodes: twenty lossless WebP versions of a 12 MP
// photo take minutes, and libwebp reports lossless progress only every few seconds.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/fixture.h"
#include "imagecore/base/codec_lock.h"

namespace apptest {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Measured: tens of milliseconds, also on a loaded machine; before, the stop waited for every
// version already handed out, a minute and more.
constexpr double kAnswerBound = 1.0;

// A JPG from SOI to EOI, a WebP whose RIFF size covers the file exactly.
bool Whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> f{std::istreambuf_iterator<char>(in), {}};
  if (path.ends_with(".jpg"))
    return f.size() > 4 && f[0] == 0xFF && f[1] == 0xD8 && f[f.size() - 2] == 0xFF && f.back() == 0xD9;
  if (f.size() < 12 || std::string(f.begin(), f.begin() + 4) != "RIFF") return false;
  const size_t riff = f[4] | f[5] << 8 | f[6] << 16 | size_t{f[7]} << 24;
  return riff + 8 == f.size();
}

class ExportStopTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    const std::string photo = std::string(PICTAVO_TESTDATA) + "/photos/fsf_IMG_20191224_234846.jpg";
    if (!std::filesystem::exists(photo)) GTEST_SKIP() << "sample photo missing: " << photo;
    id = Import(photo);
  }

  Json Request() const {
    Json variants = Json::array();
    for (int i = 0; i < 20; ++i) {
      Json o = WebpOptions(3000 - i, 3000 - i);
      o["lossless"] = true;
      variants.push_back(Variant(std::string("v").append(std::to_string(i)), o));
    }
    Json items = Json::array({Json{{"id", id}, {"title", "Stop"}}});
    return Json::array({Json{{"items", items}, {"directory", Out()}, {"variants", variants}}});
  }

  // Until a lossless encode abandoned earlier has reached libwebp's next progress report.
  static void WaitForCodecLock() { std::scoped_lock lock(imagecore::WebPCodecLock()); }

  // Until this export's first encode runs inside libwebp, which holds the codec lock meanwhile.
  static void WaitForAnEncode() {
    while (imagecore::WebPCodecLock().try_lock()) {
      imagecore::WebPCodecLock().unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Every file written is whole, and there is one for every result.
  void ExpectOnlyWholeFiles(const Json& results) {
    EXPECT_EQ(OutFiles().size(), results.size());
    for (const std::string& name : OutFiles()) EXPECT_TRUE(Whole(Out() + "/" + name)) << name;
  }

  std::string id;
};

TEST_F(ExportStopTest, CancelIsAnsweredAtOnceAndTheExportRightAfter) {
  const struct {
    const char* when;
    bool duringEncode;
  } cases[] = {{"half a second after the call", false}, {"while libwebp encodes", true}};
  for (const auto& c : cases) {
    WaitForCodecLock();
    const auto called = Clock::now();
    auto running = Async("Export", Request());
    if (c.duringEncode) WaitForAnEncode();
    std::this_thread::sleep_until(called + std::chrono::milliseconds(500));
    const auto stopped = Clock::now();
    Ok("CancelExport", Json::array());
    const double cancelAnswered = Seconds(Clock::now() - stopped);
    running.wait();
    const double exportAnswered = Seconds(Clock::now() - stopped);
    std::printf("[ measured ] cancel %s: CancelExport answered in %.3f s, Export in %.3f s\n", c.when, cancelAnswered,
                exportAnswered);
    EXPECT_LT(cancelAnswered, kAnswerBound) << c.when;
    EXPECT_LT(exportAnswered, kAnswerBound) << c.when;
    const app::Answer answer = running.get();
    ASSERT_TRUE(answer.ok) << answer.error;
    ExpectOnlyWholeFiles(answer.result);
    EXPECT_FALSE(app::AppProbe::Exporting(app));
  }
}

TEST_F(ExportStopTest, ShutdownDuringAnEncodeEndsTheExportAtOnce) {
  WaitForCodecLock();
  auto running = Async("Export", Request());
  WaitForAnEncode();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto stopped = Clock::now();
  app.Shutdown();  // returns once the export has ended
  const double ended = Seconds(Clock::now() - stopped);
  std::printf("[ measured ] shutdown during a lossless encode: export ended in %.3f s\n", ended);
  EXPECT_LT(ended, kAnswerBound);
  const app::Answer answer = running.get();
  ASSERT_TRUE(answer.ok) << answer.error;
  ExpectOnlyWholeFiles(answer.result);
}

}  // namespace
}  // namespace apptest
