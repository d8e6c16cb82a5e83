// Batch export: the version-list check and Export itself with its cancellation; also the two
// folder operations of the page.
#include <algorithm>
#include <deque>
#include <set>
#include <stop_token>

#include "app/app.h"
#include "app/names.h"
#include "app/save_unique.h"
#include "app/version_lookup.h"
#include "imagecore/formats/output_formats.h"
#include "imagecore/pipeline/encode.h"
#include "imagecore/pipeline/slug.h"
#include "imagecore/pipeline/versions.h"
#include "platform/files.h"

namespace app {
namespace {

using imagecore::Fail;
using imagecore::Result;
using imagecore::Status;

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

bool IsFolder(const std::string& path) {
  const auto status = platform::StatusOf(path);
  return status && status->folder;
}

}  // namespace

Status validateVariants(const std::vector<ExportVariant>& variants) {
  if (variants.empty() || variants.size() > kMaxVariants)
    return Fail("Select between 1 and " + std::to_string(kMaxVariants) + " image versions");
  std::set<std::string> seen;
  for (const ExportVariant& v : variants) {
    if (v.Key.size() > kMaxVersionKeyBytes) return Fail("Invalid version name");
    if (!v.Key.empty() && imagecore::Slug(v.Key) != v.Key) return Fail("Invalid version name");
    if (!seen.insert(v.Key).second) return Fail("Duplicate image version");
    if (auto valid = imagecore::Validate(v.Options); !valid) return valid;
  }
  return {};
}

Result<std::string> App::ChooseOutputDirectory() {
  Shell* shell = ctx.load();
  if (!shell) return Fail("The window is not ready");
  auto folder = shell->ChooseFolderDialog("Choose an output folder");
  // The page gives the folder back as JSON text, which cannot hold such a path intact.
  if (folder && !isUtf8(*folder)) return Fail("This folder's path is not valid UTF-8 text; choose another folder");
  return folder;
}

void App::CancelExport() { exportRun_.Cancel(); }

Status App::OpenOutputFolder(const std::string& folder) {
  auto path = absolutePath(folder);
  if (!path) return std::unexpected(path.error());
  if (!IsFolder(*path)) return Fail("The output folder does not exist");
  Shell* shell = ctx.load();
  if (!shell) return Fail("The window is not ready");
  return shell->OpenFolder(*path);
}

namespace {

// One item of an export, its versions in order: those in the store are titled and written
// without touching the source; the others are rendered, from the kept raster of this state
// of the file or else from the file, and stored once the file is known unchanged. An item whose
// versions are all stored is not even read.
class ItemExport {
 public:
  ItemExport(EncodeStore& store, const std::string& folder, const SaveWays& ways, const ExportItem& item,
             const std::string& path, const std::vector<ExportVariant>& versions, const std::stop_source& stop,
             const std::function<void(ExportResult)>& record)
      : store_(store),
        folder_(folder),
        ways_(ways),
        item_(item),
        path_(path),
        versions_(versions),
        stop_(stop),
        record_(record) {}

  void Run() {
    found_ = lookUpVersions(store_, path_, item_.Title, versions_);
    const auto& stamp = found_.stamp;
    const size_t count = found_.versions.size();
    if (found_.toRender.empty()) {
      WriteStoredUpTo(count);
      return;
    }
    if (!WriteStoredUpTo(found_.toRender[0])) return;
    // Stored once the file is known unchanged; only the last ones the store can hold are kept
    // meanwhile (it would drop the others), so a long version list does not pile up.
    std::deque<std::pair<size_t, StoredPtr>> made;
    size_t madeBytes = 0;
    const size_t storeBound = store_.bound();
    const auto deliver = [&](size_t k, Result<imagecore::Rendered> rendered) {
      // A cancellation noticed after the encoding drops the version: no file, no result.
      if (cancelled()) return false;
      const size_t i = found_.toRender[k];
      if (!WriteStoredUpTo(i)) return false;
      ExportResult result{.ID = item_.ID, .Variant = found_.versions[i].key};
      if (!rendered) {
        result.Error = rendered.error().message;
      } else {
        Save(i, rendered->bytes, result);
        if (StoredPtr picture = Keepable(*rendered)) {
          madeBytes += picture->bytes.footprint();
          made.emplace_back(i, std::move(picture));
          for (; madeBytes > storeBound; made.pop_front()) madeBytes -= made.front().second->bytes.footprint();
        }
      }
      record_(std::move(result));
      next_ = i + 1;
      return !cancelled();
    };
    const std::vector<Options> missing = found_.renderOptions();
    imagecore::Status loaded;
    std::optional<FileState> madeFrom;  // what is rendered here may be stored under it
    if (auto kept = found_.state ? store_.KeptSource(path_, *found_.state) : nullptr) {
      imagecore::RenderVersions(kept, item_.Title, missing, deliver, stop_.get_token());
      madeFrom = found_.state;
    } else {
      // The source is decoded while the first versions already work on its finished rows, and
      // the next version is transformed while this one is encoded; results still arrive here
      // one by one in version order, and only once the whole file has decoded.
      uint64_t content = 0;
      loaded = imagecore::RenderFile(path_, item_.Title, missing, deliver, stop_.get_token(), &content);
      if (stamp && StampOf(path_) == stamp) madeFrom = FileState{*stamp, content};
    }
    if (!loaded) {
      FailUnstored(loaded.error().message);
      return;
    }
    if (madeFrom && found_.storable)
      for (auto& [i, picture] : made) store_.Put(path_, *madeFrom, found_.versions[i].options, std::move(picture));
    WriteStoredUpTo(count);
  }

 private:
  bool cancelled() const { return stop_.stop_requested(); }

  void Save(size_t i, const std::vector<uint8_t>& bytes, ExportResult& result) {
    const VersionRecord& version = found_.versions[i];
    const std::string base = imagecore::FileBase(item_.Title, version.key);
    const std::string ext(imagecore::OutputFormatOf(version.options).extension);
    auto saved = saveUnique(folder_, base, ext, bytes, ways_);
    if (saved) {
      result.Path = std::move(saved->path);
      result.Bytes = static_cast<int64_t>(bytes.size());
    } else {
      result.Error = saved.error().message;
    }
  }

  // The file of stored version i, titled as the encoder titles it: the bytes its preview showed.
  void WriteStored(size_t i) {
    const VersionRecord& version = found_.versions[i];
    const StoredPicture& picture = *version.stored;
    ExportResult result{.ID = item_.ID, .Variant = version.key};
    auto file = imagecore::TitleFile(picture.bytes, item_.Title, version.options, picture.width, picture.height);
    if (file)
      Save(i, *file, result);
    else
      result.Error = file.error().message;
    record_(std::move(result));
  }

  // Records the versions from the next one up to `end` (all stored); false once cancelled.
  bool WriteStoredUpTo(size_t end) {
    for (; next_ < end; ++next_) {
      if (cancelled()) return false;
      WriteStored(next_);
    }
    return true;
  }

  // The source did not load: the versions not yet recorded carry its error, except the stored
  // ones, which need no source.
  void FailUnstored(const std::string& message) {
    for (; next_ < found_.versions.size(); ++next_) {
      if (cancelled()) return;
      const VersionRecord& version = found_.versions[next_];
      if (version.missing())
        record_(ExportResult{.ID = item_.ID, .Error = message, .Variant = version.key});
      else
        WriteStored(next_);
    }
  }

  EncodeStore& store_;
  const std::string& folder_;
  const SaveWays& ways_;
  const ExportItem& item_;
  const std::string& path_;
  const std::vector<ExportVariant>& versions_;
  const std::stop_source& stop_;
  const std::function<void(ExportResult)>& record_;
  VersionLookup found_;
  size_t next_ = 0;  // the next version to record
};

}  // namespace

Result<std::vector<ExportResult>> App::Export(const ExportRequest& request) {
  std::vector<ExportVariant> versions = request.Variants;
  if (versions.empty()) versions.push_back(ExportVariant{.Key = "", .Options = request.Options});
  if (auto valid = validateVariants(versions); !valid) return std::unexpected(valid.error());
  if (request.Items.empty() || request.Items.size() > kMaxExportItems)
    return Fail("Select between 1 and " + std::to_string(kMaxExportItems) + " images to export");
  if (request.Directory.find('\0') != std::string::npos)
    return Fail("The output folder's path contains a NUL character");
  auto folder = absolutePath(request.Directory);
  if (!folder || Blank(request.Directory)) return Fail("Choose an output folder");
  if (!IsFolder(*folder)) return Fail("The output folder does not exist");

  std::stop_source stop;
  const std::optional<ExportRun::Emitter> emitter = exportRun_.Begin(stop);
  if (!emitter) return Fail("An export is already running");
  // The export's context derives from the program's: shutdown stops it too.
  std::stop_callback fromShutdown(shutdown_.get_token(), [&stop] { stop.request_stop(); });
  struct CleanUp {
    ExportRun& run;
    std::stop_source& stop;
    ~CleanUp() {
      stop.request_stop();
      run.End();
    }
  } cleanUp{exportRun_, stop};

  const auto cancelled = [&stop] { return stop.stop_requested(); };
  const int64_t total = static_cast<int64_t>(request.Items.size() * versions.size());
  std::vector<ExportResult> results;
  results.reserve(static_cast<size_t>(total));
  const std::function<void(ExportResult)> record = [&](ExportResult result) {
    results.push_back(std::move(result));
    if (*emitter) (*emitter)(Progress{.Done = static_cast<int64_t>(results.size()), .Total = total, .Result = results.back()});
  };

  for (const ExportItem& item : request.Items) {
    if (cancelled()) break;
    auto path = exportSource(item.ID);
    if (!path) {
      for (const ExportVariant& v : versions) {
        if (cancelled()) break;
        record(ExportResult{.ID = item.ID, .Error = path.error().message, .Variant = v.Key});
      }
      continue;
    }
    ItemExport{store, *folder, saveWays, item, *path, versions, stop, record}.Run();
  }
  const bool wroteSome = std::ranges::any_of(results, [](const ExportResult& r) { return !r.Path.empty(); });
  if (wroteSome && saveWays.flush) flushFolder(*folder);
  return results;
}

}  // namespace app
