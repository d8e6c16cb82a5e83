// The backend application object: the image registry, the export state, the lifecycle hooks
// and the nine methods the page calls through the bridge.
//
// Threads: every method may run on its own thread at the same time as any other. The image list
// and the export run each lock inside their own methods, for short sections, never during file
// or image work, a dialog or an event. `previewMu` is held for a whole preview call.
// Lock order: previewMu → the export run's → the image list's → the image core's WebP codec
// lock; the store's lock is taken alone.
#pragma once
#include <atomic>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/bridge/records.h"
#include "app/encode_store.h"
#include "app/export_run.h"
#include "app/image_list.h"
#include "app/save_unique.h"
#include "app/shell.h"
#include "imagecore/base/error.h"

namespace app {

inline constexpr size_t kMaxVariants = 20;
inline constexpr size_t kMaxVersionKeyBytes = 60;
inline constexpr size_t kMaxExportItems = 200;

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- Lifecycle hooks, called by the shell on threads of its own.
  // Stores the shell and builds the progress emitter. Called once, before the page's calls.
  void Startup(Shell* shell);
  // Sizes the window to the current screen: 1600 × 900 centred when the screen is larger,
  // otherwise maximised with a minimum of at most 1000 × 700.
  void PageReady();
  // A new page has started with an empty list: the old page's images are forgotten, so new
  // imports are not refused for a full list the user cannot see. A running export keeps the
  // images it was given.
  void ForgetPageImages();
  // Asks a running export to stop and waits until it has finished the step in progress, so
  // no file is cut off in the middle of a write. Exports started afterwards stop at once.
  void Shutdown();

  // --- Bound methods. Errors are user-readable texts (imagecore::Error::message).
  imagecore::Result<ImportResult> SelectImages();
  ImportResult ImportPaths(const std::vector<std::string>& paths);  // never fails as a whole
  void RemoveImage(const std::string& id);
  imagecore::Result<imagecore::Preview> Preview(const std::string& id, const Options& options,
                                                const std::string& title);
  imagecore::Result<PreviewSet> PreviewVariants(const std::string& id, const std::string& title,
                                                const std::vector<ExportVariant>& variants, bool includeOriginal);
  imagecore::Result<std::string> ChooseOutputDirectory();
  // Results in item-major order; a cancelled export answers with the results recorded so far.
  imagecore::Result<std::vector<ExportResult>> Export(const ExportRequest& request);
  void CancelExport();
  imagecore::Status OpenOutputFolder(const std::string& folder);

  // --- Internal: the registry look-up ("The image is no longer in the list").
  imagecore::Result<std::string> source(const std::string& id);
  // The same for the running export, which also finds the images a page reload forgot.
  imagecore::Result<std::string> exportSource(const std::string& id);

  // Every picture previews and exports made, and the last decoded source (its own lock).
  EncodeStore store;
  // How exports write their files; set before an export starts.
  SaveWays saveWays;

 private:
  friend struct AppProbe;  // the tests' one view of the state below

  std::atomic<Shell*> ctx{nullptr};
  std::mutex previewMu;
  ImageList images_;
  ExportRun exportRun_{images_};
  std::stop_source shutdown_;  // the context every export derives from
};

// --- Internal helpers shared by export and previews.
// 1 to 20 versions, keys that are their own slug (≤ 60 bytes), no repeats, valid options.
imagecore::Status validateVariants(const std::vector<ExportVariant>& variants);
// The full-path rule: relative to the working directory, "" is the working directory, cleaned.
imagecore::Result<std::string> absolutePath(const std::string& path);
// From the last "." of the final element of `path` to its end; empty without a dot.
std::string extensionOf(const std::string& path);

}  // namespace app
