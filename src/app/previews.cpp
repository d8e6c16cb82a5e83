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

// One PreviewVariants call once its source and versions are known: the answer is filled
// version by version, from the store where it can, else from the source.
class VariantsPreview {
 public:
  VariantsPreview(EncodeStore& store, const std::string& path, const std::string& title, bool includeOriginal,
                  VersionLookup found)
      : store_(store), path_(path), title_(title), includeOriginal_(includeOriginal), found_(std::move(found)) {
    set_.Variants.resize(found_.versions.size());
  }

  Result<PreviewSet> Run() {
    TakeStoredOriginal();
    if (NeedsSource())
      if (auto made = MakeMissing(); !made) return std::unexpected(made.error());
    set_.Original = std::move(original_);
    if (auto titled = AnswerStored(); !titled) return std::unexpected(titled.error());
    return std::move(set_);
  }

 private:
  void TakeStoredOriginal() {
    if (!includeOriginal_ || !found_.state) return;
    if (const StoredPtr png = store_.FindOriginal(path_, *found_.state))
      original_ = OriginalOf(png->bytes, png->width, png->height);
  }

  bool NeedsSource() const { return !found_.toRender.empty() || (includeOriginal_ && !original_); }

  // Each rendered version goes into the answer and the store as it is delivered, and its encode
  // is freed: the call holds its answer's data URLs and the versions in flight, not every file
  // twice over.
  void Answer(size_t i, const std::vector<uint8_t>& file, int64_t width, int64_t height) {
    const VersionRecord& version = found_.versions[i];
    const imagecore::OutputFormat& format = imagecore::OutputFormatOf(version.options);
    set_.Variants[i] = VariantPreview{.Key = version.key,
                                      .Preview = VersionPreview(file, width, height, format,
                                                                imagecore::FileName(title_, version.key, format.extension))};
  }

  // Decodes the source and renders what the store lacks: the missing versions and the original.
  imagecore::Status MakeMissing() {
    imagecore::MemoryBudget::Lease decode;  // held while the raster is worked on
    auto decoded = DecodeSource(store_, path_, found_, decode);
    if (!decoded) return std::unexpected(decoded.error());
    const imagecore::ImagePtr& image = decoded->image;
    const std::optional<FileState>& madeFrom = decoded->state;  // what is made here may be stored under it
    // The original's PNG encode takes as long as all versions together and needs no codec
    // lock, so it runs beside them.
    Result<std::vector<uint8_t>> png;
    std::jthread originalWorker;
    if (includeOriginal_ && !original_)
      originalWorker = std::jthread([&] {
        // As much as a version of the full size holds: the PNG grows up to the raster's size.
        const auto lease = imagecore::ProcessBudget().Extend(
            decode, imagecore::VersionNeed(image->width, image->height, image->width, image->height));
        png = imagecore::EncodePng(*image);
      });
    const std::optional<imagecore::Error> failure =
        RenderMissing(image, madeFrom && found_.storable ? madeFrom : std::nullopt, decode);
    if (originalWorker.joinable()) {
      originalWorker.join();
      if (!png) return std::unexpected(png.error());
      original_ = OriginalOf(*png, image->width, image->height);
      if (madeFrom) store_.PutOriginal(path_, *madeFrom, Keepable(*png, image->width, image->height));
    }
    if (failure) return std::unexpected(*failure);
    return {};
  }

  // Renders the missing versions into the answer, storing each under `storeUnder` if given; the
  // first failure, after which nothing more is rendered.
  std::optional<imagecore::Error> RenderMissing(const imagecore::ImagePtr& image,
                                                const std::optional<FileState>& storeUnder,
                                                const imagecore::MemoryBudget::Lease& decode) {
    std::optional<imagecore::Error> failure;
    imagecore::RenderVersions(image, title_, found_.renderOptions(), [&](size_t k, Result<imagecore::Rendered> rendered) {
      if (!rendered) {
        failure = std::move(rendered.error());
        return false;
      }
      const size_t i = found_.toRender[k];
      Answer(i, rendered->bytes, rendered->width, rendered->height);
      if (storeUnder) store_.Put(path_, *storeUnder, found_.versions[i].options, Keepable(*rendered));
      return true;
    }, {}, &decode);
    return failure;
  }

  // The stored versions, titled as the encoder titles them.
  imagecore::Status AnswerStored() {
    for (size_t i = 0; i < found_.versions.size(); ++i) {
      const StoredPtr& stored = found_.versions[i].stored;
      if (!stored) continue;
      auto file = imagecore::TitleFile(stored->bytes, title_, found_.versions[i].options, stored->width, stored->height);
      if (!file) return std::unexpected(file.error());
      Answer(i, *file, stored->width, stored->height);
    }
    return {};
  }

  EncodeStore& store_;
  const std::string& path_;
  const std::string& title_;
  const bool includeOriginal_;
  const VersionLookup found_;
  PreviewSet set_;
  std::optional<imagecore::Preview> original_;
};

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
  return VariantsPreview(store, *path, title, includeOriginal, lookUpVersions(store, *path, title, variants)).Run();
}

}  // namespace app
