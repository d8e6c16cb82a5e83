// What the bridge adds to the image work: a whole Export and a PreviewVariants (seven versions
// with the original) through the dispatcher, JSON answer included, against the same image-core
// calls made directly in the same run, and the Export again without flushing its files and
// folder to the disk (what the flushes cost). Then what the store of finished encodes saves:
// an Export right after the previews against a cold one, a preview with one more version
// against the first, and import → preview → export of one photo against an App whose store is
// off (as before there was one). Medians.
//   pictavo-app-bench [--runs N] [--format webp|jpg] [--one FILE] FOLDER
//   pictavo-app-bench --memory N [--bound MB] FOLDER   (N images listed and previewed: peak memory)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bridge/dispatcher.h"
#include "imagecore/base/base64.h"
#include "imagecore/formats/output_formats.h"
#include "imagecore/pipeline/load.h"
#include "imagecore/pipeline/slug.h"
#include "imagecore/pipeline/thumbnail.h"
#include "imagecore/pipeline/versions.h"
#include "timing.h"

namespace fs = std::filesystem;
using app::Json;

namespace {

// The seven default versions of the page, as the page sends them.
Json DefaultVariants(const std::string& format) {
  const struct {
    const char* key;
    int w, h, cw, ch;
  } rows[] = {{"original", 0, 0, 0, 0},
              {"article", 1200, 0, 0, 0},
              {"large", 1920, 0, 0, 0},
              {"product", 800, 800, 1, 1},
              {"social-square", 1080, 1080, 1, 1},
              {"portrait", 1080, 1350, 4, 5},
              {"social-share", 1200, 630, 1200, 630}};
  Json variants = Json::array();
  for (const auto& r : rows) {
    variants.push_back(Json{{"key", r.key},
                            {"options", Json{{"format", format},
                                             {"quality", 80},
                                             {"width", r.w},
                                             {"height", r.h},
                                             {"upscale", true},
                                             {"crop", r.cw > 0},
                                             {"cropWidth", r.cw ? r.cw : 1},
                                             {"cropHeight", r.ch ? r.ch : 1},
                                             {"anchor", "center"},
                                             {"background", "#ffffff"},
                                             {"metadata", true},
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

// Forgets what the App kept of the photos, so that the next call starts cold.
void Forget(app::App& application, const std::vector<std::string>& photos) {
  for (const auto& path : photos) application.store.Forget(path);
}

void RatioRow(const char* name, double a, double b) {
  std::printf("  %-44s %9.1fms %9.1fms %6.3f\n", name, a * 1e3, b * 1e3, a / b);
}

// The store's rows for one format: every measurement side by side in each run.
void StoreRows(app::App& application, app::Dispatcher& dispatcher, const Json& items, const Json& variants,
               const std::vector<std::string>& photos, const std::string& one, const std::string& title,
               const fs::path& out, int runs) {
  Json exportItems = Json::array();
  for (const Json& item : items) exportItems.push_back(Json{{"id", item["id"]}, {"title", title}});
  const auto exportAll = [&] {
    fs::remove_all(out);
    fs::create_directories(out);
    return Seconds([&] {
      Require(dispatcher.Call(
                  "Export",
                  Json::array({Json{{"items", exportItems}, {"directory", out.string()}, {"variants", variants}}})),
              "Export");
    });
  };
  const auto preview = [&](const Json& id, const Json& list) {
    return Seconds([&] {
      Require(dispatcher.Call("PreviewVariants", Json::array({id, title, list, false})), "Preview");
    });
  };
  Json six = variants;
  six.erase(six.size() - 1);
  const Json last = Json::array({variants.back()});

  app::App today;  // as before the store: every call decodes and encodes
  today.store.SetBound(0);
  app::Dispatcher todayCalls(today);
  std::vector<double> stored, cold, first, oneMore, alone, withStore, withoutStore;
  for (int run = 0; run < runs; ++run) {
    Forget(application, photos);
    cold.push_back(exportAll());
    Forget(application, photos);
    for (const Json& item : items) preview(item["id"], variants);
    stored.push_back(exportAll());

    Forget(application, photos);
    first.push_back(preview(items[0]["id"], six));
    oneMore.push_back(preview(items[0]["id"], variants));
    // The one version from the kept source, nothing else: what ticking it should cost.
    Forget(application, photos);
    preview(items[0]["id"], six);
    alone.push_back(preview(items[0]["id"], last));

    // What the page does after adding a photo: import it, preview its versions, export them.
    const auto importPreviewExport = [&](app::Dispatcher& calls) {
      fs::remove_all(out);
      fs::create_directories(out);
      application.store.Forget(one);  // earlier rows may have stored its versions
      return Seconds([&] {
        const Json added = calls.Call("ImportPaths", Json::array({Json::array({one})})).result;
        const Json id = added["items"][0]["id"];
        Require(calls.Call("PreviewVariants", Json::array({id, title, variants, false})), "Preview");
        Require(calls.Call("Export", Json::array({Json{{"items", Json::array({Json{{"id", id}, {"title", title}}})},
                                                       {"directory", out.string()},
                                                       {"variants", variants}}})),
                "Export");
        calls.Call("RemoveImage", Json::array({id}));
      });
    };
    if (run % 2) {
      withoutStore.push_back(importPreviewExport(todayCalls));
      withStore.push_back(importPreviewExport(dispatcher));
    } else {
      withStore.push_back(importPreviewExport(dispatcher));
      withoutStore.push_back(importPreviewExport(todayCalls));
    }
  }
  std::printf("  the store of finished encodes                 %10s %10s %6s\n", "", "", "ratio");
  RatioRow("Export after the previews vs cold", Median(stored), Median(cold));
  RatioRow("Preview, one more version vs the first", Median(oneMore), Median(first));
  RatioRow("  vs that version alone", Median(oneMore), Median(alone));
  const std::string name = "Import+preview+export " + fs::path(one).filename().string();
  RatioRow(name.substr(0, 44).c_str(), Median(withStore), Median(withoutStore));
  std::printf("  (the last row: with the store vs with the store off)\n");
}

// Lists `count` images (links to the photos under names of their own, so each is a file of its
// own to the store), previews each as the page's advanced mode does, and reports the peak
// resident memory with the store at its bound.
int MemoryRun(const std::vector<std::string>& photos, size_t count, const std::string& title,
              std::optional<size_t> bound) {
  const auto links = fs::temp_directory_path() / "pictavo-app-bench-links";
  fs::remove_all(links);
  fs::create_directories(links);
  std::vector<std::string> paths;
  for (size_t i = 0; i < count; ++i) {
    const auto link = links / ("photo-" + std::to_string(i) + ".jpg");
    fs::create_symlink(photos[i % photos.size()], link);
    paths.push_back(link.string());
  }
  app::App application;
  if (bound) application.store.SetBound(*bound);
  app::Dispatcher dispatcher(application);
  const Json variants = DefaultVariants("jpg");
  Json imported = dispatcher.Call("ImportPaths", Json::array({paths})).result;
  const double seconds = Seconds([&] {
    for (const Json& item : imported["items"]) {
      Require(dispatcher.Call("PreviewVariants", Json::array({item["id"], title, variants, true})), "Preview");
    }
  });
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%zu images listed, each previewed (7 JPG versions + original) in %.0f s\n", imported["items"].size(),
              seconds);
  std::printf("  store: %zu pictures, %.0f MB of a %.0f MB bound\n", application.store.count(),
              application.store.bytes() / 1048576.0, application.store.bound() / 1048576.0);
  std::printf("  peak resident memory: %.0f MB\n", usage.ru_maxrss / 1024.0);
  fs::remove_all(links);
  return 0;
}

}  // namespace

// An exception ends the benchmark with its message.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  imagecore::KeepLargeFreedMemory();  // as the programs do
  int runs = 3;
  size_t memory = 0;
  std::optional<size_t> bound;
  std::vector<std::string> formats{"webp", "jpg"};
  std::string folder, one;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    else if (arg == "--format" && i + 1 < argc)
      formats = {argv[++i]};
    else if (arg == "--one" && i + 1 < argc)
      one = argv[++i];
    else if (arg == "--memory" && i + 1 < argc)
      memory = static_cast<size_t>(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
    else if (arg == "--bound" && i + 1 < argc)
      bound = static_cast<size_t>(std::max(0L, std::strtol(argv[++i], nullptr, 10))) << 20;
    else
      folder = arg;
  }
  if (folder.empty()) {
    std::fprintf(stderr,
                 "usage: pictavo-app-bench [--runs N] [--format webp|jpg] [--one FILE] FOLDER\n"
                 "       pictavo-app-bench --memory N [--bound MB] FOLDER\n");
    return 2;
  }
  std::vector<std::string> photos;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".jpg") photos.push_back(e.path().string());
  std::sort(photos.begin(), photos.end());
  if (photos.empty()) {
    std::fprintf(stderr, "no .jpg photos in %s\n", folder.c_str());
    return 2;
  }
  if (one.empty()) one = photos[0];
  const auto out = fs::temp_directory_path() / "pictavo-app-bench";
  const std::string title = "Ảnh đẹp Hà Nội 2024";
  if (memory > 0) return MemoryRun(photos, memory, title, bound);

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
        Forget(application, photos);  // the cost of the work itself, not of the store's hits
        application.saveWays.flush = flush;
        times.push_back(Seconds([&] {
          app::Answer a = dispatcher.Call(
              "Export", Json::array({Json{{"items", items}, {"directory", out.string()}, {"variants", variants}}}));
          Require(a, "Export");
          (void)a.result.dump();
        }));
        application.saveWays.flush = true;
      };
      const auto exportCore = [&] {
        fresh();
        // The same work without the bridge: load once, render the versions, write each file.
        coreExport.push_back(Seconds([&] {
          for (const auto& path : photos) {
            auto image = imagecore::Load(path).value();
            imagecore::RenderVersions(image, title, options, [&](size_t i, imagecore::Result<imagecore::Rendered> r) {
              if (!r) return false;
              (void)app::saveUnique(out.string(), imagecore::FileBase(title, decoded[i].Key), options[i].Format,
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
      // Photos alternate (and the store is emptied), so the App has nothing to reuse…
      const size_t photo = run % std::min<size_t>(2, photos.size());
      const std::string id = items[photo]["id"];
      Forget(application, photos);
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
          urls += imagecore::DataUrl(imagecore::OutputFormatOf(options[i]).mime, r->bytes).size();
          return true;
        });
      }));
    }
    auto row = [](const char* name, double bridge, double core) {
      std::printf("  %-44s %9.1fms %9.1fms %+6.2f%%\n", name, bridge * 1e3, core * 1e3, (bridge / core - 1) * 100);
    };
    std::printf("%s, %zu photos, median of %d runs      %10s %10s %7s\n", format.c_str(), photos.size(), runs, "bridge",
                "core", "added");
    row("Export: photos x 7 versions", Median(bridgeExport), Median(coreExport));
    // What the flushes cost: each file's data (overlapping the next versions' encoding) and
    // the folder once, against the same export that leaves both to the system.
    row("  flushed vs not flushed", Median(bridgeExport), Median(unflushedExport));
    row("PreviewVariants: 7 versions + original", Median(bridgePreview), Median(corePreview));
    row("  the same again (from the store)", Median(bridgeAgain), Median(corePreview));
    StoreRows(application, dispatcher, items, variants, photos, one, title, out, runs);
    std::fflush(stdout);
  }
  fs::remove_all(out);
  return 0;
}
