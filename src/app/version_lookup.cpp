// Per-source options and the store look-up shared by previews and exports.
#include "app/version_lookup.h"

#include "app/app.h"
#include "imagecore/base/ascii.h"
#include "imagecore/pipeline/encode.h"

namespace app {
namespace {

bool IsPng(const std::string& path) {
  return imagecore::AsciiLowered(extensionOf(path)) == ".png";
}

}  // namespace

Options sourceOptions(const std::string& path, const Options& options) {
  if (IsPng(path)) return options;
  Options copy = options;
  copy.Background = "#ffffff";
  copy.Flatten = false;
  return copy;
}

std::vector<Options> VersionLookup::renderOptions() const {
  std::vector<Options> options;
  options.reserve(toRender.size());
  for (size_t i : toRender) options.push_back(versions[i].options);
  return options;
}

VersionLookup lookUpVersions(EncodeStore& store, const std::string& path, const std::string& title,
                             const std::vector<ExportVariant>& versions) {
  VersionLookup found;
  found.stamp = StampOf(path);
  // The stamp is the quick test; where it matches what is kept, the bytes decide.
  if (found.stamp && store.Holds(path, *found.stamp)) found.state = StateOf(path, *found.stamp);
  store.Restate(path, found.state);
  // A title the encoder refuses takes the whole way, so that its error comes where it would.
  found.storable = found.stamp && title.size() <= imagecore::kMaxTitleBytes;
  found.versions.reserve(versions.size());
  for (const ExportVariant& v : versions) {
    VersionRecord& version = found.versions.emplace_back(VersionRecord{.key = v.Key, .options = sourceOptions(path, v.Options), .stored = nullptr});
    if (found.storable && found.state) version.stored = store.Find(path, *found.state, version.options);
    if (version.missing()) found.toRender.push_back(found.versions.size() - 1);
  }
  return found;
}

}  // namespace app
