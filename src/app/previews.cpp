// The preview service: the exact files an export would write, as data URLs, one call at a time.
// Pictures come from the store when this state of the file was encoded with these options
// before; only the others are rendered, and the source is decoded only when one is missing.
#include <optional>
#include <thread>

#include "app/app.h"
#include "app/version_lookup.h"
#include "imagecore/base/base64.h"
#include "imagecore/formats/output_formats.h"
#include "imagecore/pipeline/encode.h"
#include "imagecore/pipeline/load.h"
#include "imagecore/base/memory_budget.h"
#include "imagecore/pipeline/slug.h"
#include "imagecore/pipeline/thumbnail.h"
#include "imagecore/pipeline/versions.h"

namespace app {

using imagecore::Result;

namespace {

// The source, and the state of the file what is made from it may be stored under: none when
// the file's stamp changed during the read.
struct Decoded {
  imagecore::ImagePtr image;
  std::optional<FileState> state;
};

// The kept raster of this state, or a fresh decode, kept in its place when the file looked the
// same before and after the read. A decode holds its share of the memory budget in `lease`.
Result<Decoded> DecodeSource(EncodeStore& store, const std::string& path, const VersionLookup& found,
                             imagecore::MemoryBudget::Lease& lease) {
  if (found.state)
    if (auto kept = store.KeptSource(path, *found.state)) return Decoded{.image = std::move(kept), .state = found.state};
  uint64_t content = 0;
  auto image = imagecore::Load(path, lease, nullptr, {}, &content);
  if (!image) return std::unexpected(image.error());
  Decoded decoded{.image = std::move(*image), .state = std::nullopt};
  if (found.stamp && StampOf(path) == found.stamp) {
    decoded.state = FileState{*found.stamp, content};
    store.KeepSource(path, *decoded.state, decoded.image);
  }
  return decoded;
}

imagecore::Preview VersionPreview(const std::vector<uint8_t>& file, int64_t width, int64_t height,
                                  const imagecore::OutputFormat& format, std::string filename) {
  return imagecore::Preview{.URL = imagecore::DataUrl(format.mime, file),
                            .Width = width,
                            .Height = height,
                            .Bytes = static_cast<int64_t>(file.size()),
                            .Filename = std::move(filename)};
}

// As OriginalPreview makes it, from its PNG.
imagecore::Preview OriginalOf(std::span<const uint8_t> png, int64_t width, int64_t height) {
  return imagecore::Preview{.URL = imagecore::DataUrl("image/png", png), .Width = width, .Height = height};
}

}  // namespace

Result<imagecore::Preview> App::Preview(const std::string& id, const Options& options, const std::string& title) {
  std::scoped_lock previewLock(previewMu);
  auto path = source(id);
  if (!path) return std::unexpected(path.error());
  const Options chosen = sourceOptions(*path, options);
  imagecore::MemoryBudget::Lease decode;
  auto image = imagecore::Load(*path, decode);
  if (!image) return std::unexpected(image.error());
  const auto version =
      imagecore::ProcessBudget().Extend(decode, imagecore::VersionNeedFor((*image)->width, (*image)->height, chosen));
  return imagecore::MakePreviewFromImage(*image, title, chosen);
}

Result<PreviewSet> App::PreviewVariants(const std::string& id, const std::string& title,
                                        const std::vector<ExportVariant>& variants, bool includeOriginal) {
  // Checked before the lock so that a bad request fails at once while another preview runs.
  if (auto valid = validateVariants(variants); !valid) return std::unexpected(valid.error());
  std::scoped_lock previewLock(previewMu);
  auto path = source(id);
  if (!path) return std::unexpected(path.error());
  const VersionLookup found = lookUpVersions(store, *path, title, variants);

  std::optional<imagecore::Preview> original;
  if (includeOriginal && found.state)
    if (const StoredPtr png = store.FindOriginal(*path, *found.state))
      original = OriginalOf(png->bytes, png->width, png->height);

  // Each rendered version goes into the answer and the store as it is delivered, and its encode
  // is freed: the call holds its answer's data URLs and the versions in flight, not every file
  // twice over.
  PreviewSet set;
  set.Variants.resize(variants.size());
  const auto answerWith = [&](size_t i, const std::vector<uint8_t>& file, int64_t width, int64_t height) {
    const imagecore::OutputFormat& format = imagecore::OutputFormatOf(found.options[i]);
    set.Variants[i] = VariantPreview{.Key = variants[i].Key,
                                     .Preview = VersionPreview(file, width, height, format,
                                                               imagecore::FileName(title, variants[i].Key, format.extension))};
  };
  std::optional<imagecore::Error> failure;
  std::optional<FileState> madeFrom;  // what was made here may be stored under it
  if (!found.missing.empty() || (includeOriginal && !original)) {
    imagecore::MemoryBudget::Lease decode;  // held while the raster is worked on
    auto decoded = DecodeSource(store, *path, found, decode);
    if (!decoded) return std::unexpected(decoded.error());
    const imagecore::ImagePtr& image = decoded->image;
    madeFrom = decoded->state;
    const bool storeMade = madeFrom && found.storable;
    // The original's PNG encode takes as long as all versions together and needs no codec
    // lock, so it runs beside them.
    Result<std::vector<uint8_t>> png;
    std::jthread originalWorker;
    if (includeOriginal && !original)
      originalWorker = std::jthread([&] {
        // As much as a version of the full size holds: the PNG grows up to the raster's size.
        const auto lease = imagecore::ProcessBudget().Extend(
            decode, imagecore::VersionNeed(image->width, image->height, image->width, image->height));
        png = imagecore::EncodePng(*image);
      });
    imagecore::RenderVersions(image, title, found.missing, [&](size_t k, Result<imagecore::Rendered> rendered) {
      if (!rendered) {
        failure = std::move(rendered.error());
        return false;
      }
      const size_t i = found.missingAt[k];
      answerWith(i, rendered->bytes, rendered->width, rendered->height);
      if (storeMade) store.Put(*path, *madeFrom, found.options[i], Keepable(*rendered));
      return true;
    }, {}, &decode);
    if (originalWorker.joinable()) {
      originalWorker.join();
      if (!png) return std::unexpected(png.error());
      original = OriginalOf(*png, image->width, image->height);
      if (madeFrom) store.PutOriginal(*path, *madeFrom, Keepable(*png, image->width, image->height));
    }
    if (failure) return std::unexpected(std::move(*failure));
  }

  set.Original = std::move(original);
  for (size_t i = 0; i < variants.size(); ++i) {
    const StoredPtr& stored = found.stored[i];
    if (!stored) continue;
    auto file = imagecore::TitleFile(stored->bytes, title, found.options[i], stored->width, stored->height);
    if (!file) return std::unexpected(file.error());
    answerWith(i, *file, stored->width, stored->height);
  }
  return set;
}

}  // namespace app
