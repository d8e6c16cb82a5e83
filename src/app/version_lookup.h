// The versions of one source as previews and exports find them: per-source options, and which
// of them the store holds for the file's present state.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/encode_store.h"
#include "app/file_stamp.h"
#include "app/bridge/records.h"

namespace app {

// Non-PNG sources get background "#ffffff" and no flattening; PNG sources keep the options.
Options sourceOptions(const std::string& path, const Options& options);

// One version of a source.
struct VersionRecord {
  std::string key;
  Options options;   // after sourceOptions
  StoredPtr stored;  // its picture from the store, or null
  bool missing() const { return !stored; }  // to be rendered
};

struct VersionLookup {
  std::optional<FileStamp> stamp;  // the file's now, when it can be trusted
  std::optional<FileState> state;  // and its bytes, read when the store held anything of `stamp`
  bool storable = false;           // what is made now may be stored under `stamp`
  std::vector<VersionRecord> versions;  // in the order asked for
  // The places of the missing versions, in order: the k-th one rendered is versions[toRender[k]].
  std::vector<size_t> toRender;

  // The options of the missing versions, in order, as the renderers take them.
  std::vector<Options> renderOptions() const;
};

// Tells the state of `path` to `store`, then looks each version up under its per-source options.
VersionLookup lookUpVersions(EncodeStore& store, const std::string& path, const std::string& title,
                             const std::vector<ExportVariant>& versions);

}  // namespace app
