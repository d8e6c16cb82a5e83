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

VersionLookup lookUpVersions(EncodeStore& store, const std::string& path, const std::string& title,
                             const std::vector<ExportVariant>& versions) {
  VersionLookup found;
  found.stamp = StampOf(path);
  // The stamp is the quick test; where it matches what is kept, the bytes decide.
  if (found.stamp && store.Holds(path, *found.stamp)) found.state = StateOf(path, *found.stamp);
  store.Restate(path, found.state);
  found.options.reserve(versions.size());
  for (const ExportVariant& v : versions) found.options.push_back(sourceOptions(path, v.Options));
  // A title the encoder refuses takes the whole way, so that its error comes where it would.
  found.storable = found.stamp && title.size() <= imagecore::kMaxTitleBytes;
  found.stored.resize(versions.size());
  for (size_t i = 0; i < versions.size(); ++i) {
    if (found.storable && found.state) found.stored[i] = store.Find(path, *found.state, found.options[i]);
    if (!found.stored[i]) found.missing.push_back(found.options[i]), found.missingAt.push_back(i);
  }
  return found;
}

}  // namespace app
