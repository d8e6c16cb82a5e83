// What the bridge adds to the image work: a whole Export and a PreviewVariants (seven versions
// with the original) through the dispatcher, JSON answer included, against the same image-core
// calls made directly in the same run, and the Export again without flushing its files and
// folder to the disk (what the flushes cost). Medians.
//   pictavo-app-bench [--runs N] [--format webp|jpg] FOLDER
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/dispatcher.h"
#include "imagecore/base64.h"
#include "imagecore/load.h"
#include "imagecore/slug.h"
#include "imagecore/thumbnail.h"
#include "imagecore/versions.h"
#include "timing.h"

namespace fs = std::filesystem;
using app::Json;

namespace {

// The seven default versions of the page, as the page sends them.
Json DefaultVariants(const std::string& format) {
  const struct {
    const char* key;
    int w, h, cw, ch;
  } rows[] = {{"original", 0, 0, 0, 0},        {"article", 1200, 0, 0, 0},      {"large", 1920, 0, 0, 0},
              {"product", 800, 800, 1, 1},     {"social-square", 1080, 1080, 1, 1},
              {"portrait", 1080, 1350, 4, 5},  {"social-share", 1200, 630, 1200, 630}};
  Json variants = Json::array();
  for (const auto& r : rows) {
    variants.push_back(Json{{"key", r.key},
                            {"options", Json{{"format", format}, {"quality", 80}, {"width", r.w}, {"height", r.h},
                                             {"upscale", true}, {"crop", r.cw > 0}, {"cropWidth", r.cw ? r.cw : 1},
                                             {"cropHeight", r.ch ? r.ch : 1}, {"anchor", "center"},
                                             {"background", "#ffffff"}, {"metadata", true},
                                             {"paddingColor", "#ffffff"}}}});
  }
  return variants;
}

void Require(const app::Answer& a, const char* what) {
  if (!a.ok) {
    std::fprintf(stderr, "%s: %s\n", what, a.error.c_str());
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the benchmark stops at its first failure
  }
}

}  // namespace

// An exception ends the benchmark with its message.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  imagecore::KeepLargeFreedMemory();  // as the programs do
  int runs = 3;
  std::vector<std::string> formats{"webp", "jpg"};
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    else if (arg == "--format" && i + 1 < argc)
      formats = {argv[++i]};
    else folder = arg;
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: pictavo-app-bench [--runs N] [--format webp|jpg] FOLDER\n");
    return 2;
  }
  std::vector<std::string> photos;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".jpg") photos.push_back(e.path().string());
  std::sort(photos.begin(), photos.end());
  const auto out = fs::temp_directory_path() / "pictavo-app-bench";
  const std::string title = "Ảnh đẹp Hà Nội 2024";

  app::App application;
  app::Dispatcher dispatcher(application);
  Json imported = dispatcher.Call("ImportPaths", Json::array({photos})).result;
  Json items = Json::array();
  for (const Json& item : imported["items"]) items.push_back(Json{{"id", item["id"]}, {"title", title}});

  for (const std::string& format : formats) {
    const Json variants = DefaultVariants(format);
    std::vector<app::ExportVariant> decoded;
    (void)app::FromJson(variants, decoded);
    std::vector<imagecore::Options> options;
    options.reserve(decoded.size());
    for (const auto& v : decoded) options.push_back(v.Options);

    std::vector<double> bridgeExport, coreExport, unflushedExport, bridgePreview, corePreview, bridgeAgain;
    for (int run = 0; run < runs; ++run) {
      // Each export starts with a fresh folder and nothing of the last one left to write back.
      auto fresh = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        ::sync();
      };
      const auto exportBridge = [&](bool flush, std::vector<double>& times) {
        fresh();
        app::saveSeamsForTesting.flush = flush;
        times.push_back(Seconds([&] {
          app::Answer a = dispatcher.Call(
              "Export", Json::array({Json{{"items", items}, {"directory", out.string()}, {"variants", variants}}}));
          Require(a, "Export");
          (void)a.result.dump();
        }));
        app::saveSeamsForTesting.flush = true;
      };
      const auto exportCore = [&] {
        fresh();
        // The same work without the bridge: load once, render the versions, write each file.
        coreExport.push_back(Seconds([&] {
          for (const auto& path : photos) {
            auto image = imagecore::Load(path).value();
            imagecore::RenderVersions(image, title, options, [&](size_t i, imagecore::Result<imagecore::Rendered> r) {
              if (!r) return false;
              (void)app::saveUnique(out.string(), imagecore::Slug(title) + "-" + decoded[i].Key, options[i].Format,
                                    r->bytes);
              return true;
            });
          }
        }));
      };
      // Alternate the order so that no side always runs first.
      if (run % 2)
        exportCore(), exportBridge(false, unflushedExport), exportBridge(true, bridgeExport);
      else
        exportBridge(true, bridgeExport), exportBridge(false, unflushedExport), exportCore();
      // Photos alternate, so the App never has the original of the previous call to reuse…
      const size_t photo = run % std::min<size_t>(2, photos.size());
      const std::string id = items[photo]["id"];
      auto preview = [&] {
        app::Answer a = dispatcher.Call("PreviewVariants", Json::array({id, title, variants, true}));
        Require(a, "PreviewVariants");
        (void)a.result.dump();
      };
      bridgePreview.push_back(Seconds(preview));
      bridgeAgain.push_back(Seconds(preview));  // …except when asked again, as the page does
      size_t urls = 0;
      corePreview.push_back(Seconds([&] {
        auto image = imagecore::Load(photos[photo]).value();
        (void)imagecore::OriginalPreview(*image).value();
        imagecore::RenderVersions(image, title, options, [&](size_t i, imagecore::Result<imagecore::Rendered> r) {
          if (!r) return false;
          urls += imagecore::DataUrl(options[i].Format == "webp" ? "image/webp" : "image/jpeg", r->bytes).size();
          return true;
        });
      }));
    }
    auto row = [](const char* name, double bridge, double core) {
      std::printf("  %-44s %9.1fms %9.1fms %+6.2f%%\n", name, bridge * 1e3, core * 1e3, (bridge / core - 1) * 100);
    };
    std::printf("%s, %zu photos, median of %d runs      %10s %10s %7s\n", format.c_str(), photos.size(), runs,
                "bridge", "core", "added");
    row("Export: photos x 7 versions", Median(bridgeExport), Median(coreExport));
    // What the flushes cost: each file's data (overlapping the next versions' encoding) and
    // the folder once, against the same export that leaves both to the system.
    row("  flushed vs not flushed", Median(bridgeExport), Median(unflushedExport));
    row("PreviewVariants: 7 versions + original", Median(bridgePreview), Median(corePreview));
    row("  the same again (original kept)", Median(bridgeAgain), Median(corePreview));
    std::fflush(stdout);
  }
  fs::remove_all(out);
  return 0;
}
