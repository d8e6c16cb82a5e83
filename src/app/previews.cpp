// The preview service: the exact files an export would write, as data URLs, one call at a time.
#include <optional>
#include <thread>

#include "app/app.h"
#include "imagecore/base64.h"
#include "imagecore/load.h"
#include "imagecore/slug.h"
#include "imagecore/thumbnail.h"
#include "imagecore/versions.h"

namespace app {

using imagecore::Result;

Result<imagecore::Preview> App::Preview(const std::string& id, const Options& options, const std::string& title) {
  std::scoped_lock previewLock(previewMu);
  auto path = source(id);
  if (!path) return std::unexpected(path.error());
  return imagecore::MakePreview(*path, title, sourceOptions(*path, options));
}

Result<PreviewSet> App::PreviewVariants(const std::string& id, const std::string& title,
                                        const std::vector<ExportVariant>& variants, bool includeOriginal) {
  // Checked before the lock so that a bad request fails at once while another preview runs.
  if (auto valid = validateVariants(variants); !valid) return std::unexpected(valid.error());
  std::scoped_lock previewLock(previewMu);
  auto path = source(id);
  if (!path) return std::unexpected(path.error());
  auto image = imagecore::Load(*path);
  if (!image) return std::unexpected(image.error());

  PreviewSet set;
  // The original's PNG encode takes as long as all versions together and needs no codec lock,
  // so it runs beside them.
  std::optional<Result<imagecore::Preview>> original;
  std::jthread originalWorker;
  if (includeOriginal) originalWorker = std::jthread([&] { original = imagecore::OriginalPreview(**image); });
  std::vector<Options> options;
  options.reserve(variants.size());
  for (const ExportVariant& v : variants) options.push_back(sourceOptions(*path, v.Options));
  const std::string slug = imagecore::Slug(title);
  set.Variants.reserve(variants.size());
  std::optional<imagecore::Error> failure;
  imagecore::RenderVersions(*image, title, options, [&](size_t i, Result<imagecore::Rendered> rendered) {
    if (!rendered) {
      failure = std::move(rendered.error());
      return false;
    }
    const std::string& format = options[i].Format;
    imagecore::Preview preview;
    preview.URL = imagecore::DataUrl(format == "webp" ? "image/webp" : "image/jpeg", rendered->bytes);
    preview.Width = rendered->width;
    preview.Height = rendered->height;
    preview.Bytes = static_cast<int64_t>(rendered->bytes.size());
    preview.Filename = (variants[i].Key.empty() ? slug : slug + "-" + variants[i].Key) + "." + format;
    set.Variants.push_back(VariantPreview{variants[i].Key, std::move(preview)});
    return true;
  });
  if (originalWorker.joinable()) originalWorker.join();
  if (original) {
    if (!*original) return std::unexpected(original->error());
    set.Original = std::move(**original);
  }
  if (failure) return std::unexpected(std::move(*failure));
  return set;
}

}  // namespace app
