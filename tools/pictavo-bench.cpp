// Benchmarks of the image core on a folder of photos: each pipeline beside the codec floor
// measured in the same run, as medians, with their ratio.
//   pictavo-bench [--runs N] FOLDER_OR_FILE...
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imagecore/encode.h"
#include "imagecore/load.h"
#include "imagecore/thumbnail.h"
#include "imagecore/transform.h"
#include "imagecore/versions.h"
#include "timing.h"

namespace fs = std::filesystem;
using namespace imagecore;

namespace {

const char* kTitle = "Ảnh đẹp Hà Nội 2024";

template <class T>
T Must(Result<T> r, const std::string& what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), r.error().message.c_str());
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the benchmark stops at its first failure
  }
  return std::move(*r);
}

// The seven default versions of the page.
std::vector<Options> DefaultVersions(const std::string& format) {
  Options base;
  base.Format = format;
  base.Quality = 80;
  base.Upscale = true;
  base.Anchor = "center";
  base.Background = "#ffffff";
  base.PaddingColor = "#ffffff";
  base.Metadata = true;
  auto version = [&](int w, int h, int cw, int ch) {
    Options o = base;
    o.Width = w, o.Height = h;
    o.Crop = cw > 0, o.CropWidth = cw, o.CropHeight = ch;
    return o;
  };
  return {version(0, 0, 0, 0),          version(1200, 0, 0, 0),        version(1920, 0, 0, 0),
          version(800, 800, 1, 1),      version(1080, 1080, 1, 1),     version(1080, 1350, 4, 5),
          version(1200, 630, 1200, 630)};
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The decode floor: libjpeg-turbo straight to RGBA from memory into a raster allocated as
// Load allocates it, nothing else.
void DecodeJpegOnly(const std::vector<uint8_t>& file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const auto image = NewImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), true);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image->row(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

// Encodes already transformed images; `parallel` spreads them over the cores as JPEG can.
void EncodeAll(const std::vector<ImagePtr>& images, const std::vector<Options>& versions, bool parallel) {
  size_t next = 0;
  std::mutex mu;
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::scoped_lock lock(mu);
        if (next == images.size()) return;
        i = next++;
      }
      Must(Encode(*images[i], kTitle, versions[i]), "encode");
    }
  };
  const unsigned workers = parallel ? std::max(1u, std::thread::hardware_concurrency()) : 1;
  std::vector<std::jthread> pool;
  for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
}

struct Row {
  std::string name;
  double pipeline = 0, floor = 0;
};

void Print(const std::vector<Row>& rows) {
  std::printf("  %-34s %10s %10s %7s\n", "", "pipeline", "floor", "ratio");
  for (const Row& r : rows) {
    if (r.floor > 0) {
      std::printf("  %-34s %9.1fms %9.1fms %7.3f\n", r.name.c_str(), r.pipeline * 1e3, r.floor * 1e3, r.pipeline / r.floor);
    } else {
      std::printf("  %-34s %9.1fms\n", r.name.c_str(), r.pipeline * 1e3);
    }
  }
}

std::vector<Row> BenchPhoto(const std::string& path, int runs) {
  const bool isJpeg = [&] {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    return ext == ".jpg" || ext == ".jpeg";
  }();
  const std::vector<uint8_t> file = ReadFile(path);
  const ImagePtr image = Must(Load(path), path);
  const auto webp = DefaultVersions("webp"), jpg = DefaultVersions("jpg");
  auto transformed = [&](const std::vector<Options>& versions) {
    std::vector<ImagePtr> out;
    out.reserve(versions.size());
    for (const auto& o : versions) out.push_back(Must(Transform(image, o), "transform"));
    return out;
  };
  const auto webpImages = transformed(webp), jpgImages = transformed(jpg);
  const ImagePtr thumb = [&] {
    const Size s = ThumbnailSize(image->width, image->height);
    return Must(Transform(image, [&] {
                  Options o = webp[0];
                  o.Width = s.width, o.Height = s.height, o.Metadata = false;
                  return o;
                }()),
                "thumbnail size");
  }();

  std::map<std::string, std::vector<double>> t;
  auto renderAll = [&](const std::vector<Options>& versions) {
    const auto loaded = RenderFile(path, kTitle, versions, [](size_t, Result<Rendered> r) {
      Must(std::move(r), "render");
      return true;
    });
    if (!loaded) Must(Result<int>(std::unexpected(loaded.error())), path);
  };
  for (int run = 0; run < runs; ++run) {
    t["decode"].push_back(Seconds([&] { isJpeg ? DecodeJpegOnly(file) : (void)Must(Load(path), path); }));
    t["load"].push_back(Seconds([&] { Must(Load(path), path); }));
    t["thumb"].push_back(Seconds([&] { Must(Thumbnail(*Must(Load(path), path)), "thumbnail"); }));
    t["thumbFloor"].push_back(Seconds([&] { Must(EncodePng(*thumb), "png"); }));
    t["original"].push_back(Seconds([&] { Must(OriginalPreview(*image), "original"); }));
    t["webp"].push_back(Seconds([&] { renderAll(webp); }));
    t["webpEncodes"].push_back(Seconds([&] { EncodeAll(webpImages, webp, false); }));
    t["jpg"].push_back(Seconds([&] { renderAll(jpg); }));
    t["jpgEncodes"].push_back(Seconds([&] { EncodeAll(jpgImages, jpg, true); }));
  }
  std::map<std::string, double> m;
  for (auto& [k, v] : t) m[k] = Median(v);
  return {
      {"Load (decode floor)", m["load"], m["decode"]},
      {"Load + Thumbnail (decode + PNG)", m["thumb"], m["decode"] + m["thumbFloor"]},
      {"OriginalPreview (PNG of source)", m["original"], 0},
      {"7 WebP versions (decode + serial)", m["webp"], m["decode"] + m["webpEncodes"]},
      {"7 JPG versions (decode + 2 cores)", m["jpg"], m["decode"] + m["jpgEncodes"]},
  };
}

}  // namespace

int main(int argc, char** argv) {
  imagecore::KeepLargeFreedMemory();  // as the programs do
  int runs = 3;
  std::vector<std::string> photos;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    } else if (fs::is_directory(arg)) {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(arg)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp") found.push_back(e.path().string());
      }
      std::sort(found.begin(), found.end());
      photos.insert(photos.end(), found.begin(), found.end());
    } else {
      photos.push_back(arg);
    }
  }
  if (photos.empty()) {
    std::fprintf(stderr, "usage: pictavo-bench [--runs N] FOLDER_OR_FILE...\n");
    return 2;
  }
  std::printf("pictavo-bench: %zu photos, median of %d runs, %u cores\n", photos.size(), runs,
              std::thread::hardware_concurrency());
  std::vector<Row> total;
  for (const auto& path : photos) {
    std::printf("%s\n", fs::path(path).filename().c_str());
    const auto rows = BenchPhoto(path, runs);
    Print(rows);
    if (total.empty()) total = rows;
    else
      for (size_t i = 0; i < rows.size(); ++i) total[i].pipeline += rows[i].pipeline, total[i].floor += rows[i].floor;
    std::fflush(stdout);
  }
  std::printf("all photos (sum of medians)\n");
  Print(total);
  return 0;
}
