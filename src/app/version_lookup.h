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

struct VersionLookup {
  std::optional<FileStamp> stamp;  // the file's now, when it can be trusted
  std::optional<FileState> state;  // and its bytes, read when the store held anything of `stamp`
  std::vector<Options> options;    // each version's, after sourceOptions
  bool storable = false;           // what is made now may be stored under `stamp`
  std::vector<StoredPtr> stored;   // each version's picture from the store, or null
  std::vector<Options> missing;    // the options of the versions still to render, in order
  std::vector<size_t> missingAt;   // and their places among the versions
};

// Tells the state of `path` to `store`, then looks each version up under its per-source options.
VersionLookup lookUpVersions(EncodeStore& store, const std::string& path, const std::string& title,
                             const std::vector<ExportVariant>& versions);

}  // namespace app
