// Benchmarks of the image core on a folder of photos: each pipeline beside the codec floor
// measured in the same run, as medians, with their ratio; and what a colour profile costs.
//   pictavo-bench [--runs N] [--profile-only] FOLDER_OR_FILE...
#include <unistd.h>

#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>  // needs size_t and FILE first
// clang-format on
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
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

#include "imagecore/base/content_hash.h"
#include "imagecore/formats/input_formats.h"
#include "imagecore/pipeline/encode.h"
#include "imagecore/pipeline/load.h"
#include "imagecore/pipeline/thumbnail.h"
#include "imagecore/pipeline/transform.h"
#include "imagecore/base/usable_cpus.h"
#include "imagecore/pipeline/versions.h"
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
  return {version(0, 0, 0, 0),       version(1200, 0, 0, 0),    version(1920, 0, 0, 0),       version(800, 800, 1, 1),
          version(1080, 1080, 1, 1), version(1080, 1350, 4, 5), version(1200, 630, 1200, 630)};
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
  const unsigned workers = parallel ? static_cast<unsigned>(UsableCpus()) : 1;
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
      std::printf("  %-34s %9.1fms %9.1fms %7.3f\n", r.name.c_str(), r.pipeline * 1e3, r.floor * 1e3,
                  r.pipeline / r.floor);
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
    return Must(Transform(image,
                          [&] {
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
    t["loadHashed"].push_back(Seconds([&] {
      uint64_t content = 0;
      Must(Load(path, nullptr, {}, &content), path);
    }));
    t["hash"].push_back(Seconds([&] { Must(HashFile(path), path); }));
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
      {"Load, bytes hashed (Load)", m["loadHashed"], m["load"]},
      {"HashFile (Load)", m["hash"], m["load"]},
      {"Load + Thumbnail (decode + PNG)", m["thumb"], m["decode"] + m["thumbFloor"]},
      {"OriginalPreview (PNG of source)", m["original"], 0},
      {"7 WebP versions (decode + serial)", m["webp"], m["decode"] + m["webpEncodes"]},
      {"7 JPG versions (decode + 2 cores)", m["jpg"], m["decode"] + m["jpgEncodes"]},
  };
}

// A Display P3 profile, as phones tag their photos.
std::vector<uint8_t> DisplayP3Profile() {
  const cmsCIExyY d65{0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  cmsFreeToneCurve(curve);
  return bytes;
}

// `jpeg` with an APP2 "ICC_PROFILE" segment right after its start marker.
std::vector<uint8_t> Tagged(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& icc) {
  static const char kIcc[] = "ICC_PROFILE";
  const size_t length = 2 + sizeof kIcc + 2 + icc.size();
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), {0xFF, 0xE2, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)});
  out.insert(out.end(), kIcc, kIcc + sizeof kIcc);
  out.insert(out.end(), {1, 1});  // segment 1 of 1
  out.insert(out.end(), icc.begin(), icc.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The same photo tagged Display P3 and untagged, measured alternately.
void BenchProfile(const std::string& path, int runs) {
  const fs::path dir = fs::temp_directory_path() / ("pictavo-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string& untagged = path;
  const std::string tagged = (dir / "display-p3.jpg").string();
  {
    const auto bytes = Tagged(ReadFile(path), DisplayP3Profile());
    std::ofstream(tagged, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const auto jpg = DefaultVersions("jpg");
  auto renderAll = [&](const std::string& file) {
    const auto loaded = RenderFile(file, kTitle, jpg, [](size_t, Result<Rendered> r) {
      Must(std::move(r), "render");
      return true;
    });
    if (!loaded) Must(Result<int>(std::unexpected(loaded.error())), file);
  };
  Must(Load(tagged), tagged);  // the profile's conversion is made once per process
  std::map<std::string, std::vector<double>> t;
  for (int run = 0; run < runs; ++run) {
    t["load"].push_back(Seconds([&] { Must(Load(untagged), untagged); }));
    t["loadTagged"].push_back(Seconds([&] { Must(Load(tagged), tagged); }));
    t["jpg"].push_back(Seconds([&] { renderAll(untagged); }));
    t["jpgTagged"].push_back(Seconds([&] { renderAll(tagged); }));
  }
  std::map<std::string, double> m;
  for (auto& [k, v] : t) m[k] = Median(v);
  std::printf("Display P3 profile: %s tagged vs untagged\n", fs::path(path).filename().c_str());
  std::printf("  %-34s %10s %10s %7s\n", "", "tagged", "untagged", "ratio");
  std::printf("  %-34s %9.1fms %9.1fms %7.3f\n", "Load", m["loadTagged"] * 1e3, m["load"] * 1e3,
              m["loadTagged"] / m["load"]);
  std::printf("  %-34s %9.1fms %9.1fms %7.3f\n", "7 JPG versions", m["jpgTagged"] * 1e3, m["jpg"] * 1e3,
              m["jpgTagged"] / m["jpg"]);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  imagecore::KeepLargeFreedMemory();  // as the programs do
  int runs = 3;
  bool profileOnly = false;
  std::vector<std::string> photos;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    } else if (arg == "--profile-only") {
      profileOnly = true;
    } else if (fs::is_directory(arg)) {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(arg)) {
        if (imagecore::IsAcceptedExtension(e.path().extension().string())) found.push_back(e.path().string());
      }
      std::sort(found.begin(), found.end());
      photos.insert(photos.end(), found.begin(), found.end());
    } else {
      photos.push_back(arg);
    }
  }
  if (photos.empty()) {
    std::fprintf(stderr, "usage: pictavo-bench [--runs N] [--profile-only] FOLDER_OR_FILE...\n");
    return 2;
  }
  std::printf("pictavo-bench: %zu photos, median of %d runs, %d cores\n", photos.size(), runs,
              UsableCpus());
  std::vector<Row> total;
  for (const auto& path : profileOnly ? std::vector<std::string>{} : photos) {
    std::printf("%s\n", fs::path(path).filename().c_str());
    const auto rows = BenchPhoto(path, runs);
    Print(rows);
    if (total.empty())
      total = rows;
    else
      for (size_t i = 0; i < rows.size(); ++i) total[i].pipeline += rows[i].pipeline, total[i].floor += rows[i].floor;
    std::fflush(stdout);
  }
  if (!profileOnly) {
    std::printf("all photos (sum of medians)\n");
    Print(total);
  }
  // The first JPEG stands for a phone photo tagged with a wide-gamut profile.
  for (const auto& path : photos) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext != ".jpg" && ext != ".jpeg") continue;
    BenchProfile(path, runs);
    break;
  }
  return 0;
}
