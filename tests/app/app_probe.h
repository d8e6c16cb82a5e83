// The tests' one view of App's locked state, for what no bound method shows: whether an export
// still counts as running, what the list holds, the preview lock, and ids chosen by the test.
#pragma once
#include <mutex>
#include <string>

#include "app/app.h"

namespace app {

struct AppProbe {
  static bool Exporting(App& app) {
    std::scoped_lock lock(app.exportRun_.mu);
    return app.exportRun_.exporting;
  }
  // A stop request is still set for an export.
  static bool Cancellable(App& app) {
    std::scoped_lock lock(app.exportRun_.mu);
    return static_cast<bool>(app.exportRun_.cancel);
  }
  static size_t Listed(App& app) {
    std::scoped_lock lock(app.images_.mu);
    return app.images_.files.size();
  }
  // Holds the lock every preview call takes, as a running preview does.
  static std::unique_lock<std::mutex> HoldPreviews(App& app) { return std::unique_lock(app.previewMu); }
  // Lists `path` under an id of the caller's choosing.
  static bool List(App& app, const std::string& id, const std::string& path) { return app.images_.Add(id, path); }
};

}  // namespace app
