// The images the page lists: id → absolute source path, and the ones a page reload forgot while
// an export still needs them. Safe to call from any thread; its lock is held only inside its
// methods, for a look-up or a change of the maps, never during file work.
#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "imagecore/base/error.h"

namespace app {

inline constexpr size_t kMaxImages = 200;  // per import call and in the list

class ImageList {
 public:
  // Lists `path` under `id`; false, listing nothing, when the list holds kMaxImages already.
  bool Add(const std::string& id, const std::string& path);
  bool Full();
  // The path of `id` in the list ("The image is no longer in the list").
  imagecore::Result<std::string> Source(const std::string& id);
  // The same for the running export, which also finds the images a page reload forgot.
  imagecore::Result<std::string> ExportSource(const std::string& id);
  // Drops `id`, also from what is kept for the export; its path when no other id names that
  // file any more, else empty.
  std::string Remove(const std::string& id);
  // Empties the list, keeping its images for the running export if any; the paths it held.
  std::vector<std::string> ForgetAll();
  // While an export runs, what ForgetAll drops stays findable by ExportSource; its end forgets it.
  void HoldForExport();
  void ReleaseForExport();

 private:
  friend struct AppProbe;

  std::mutex mu;
  std::map<std::string, std::string> files;           // (mu) image id → absolute source path
  std::map<std::string, std::string> keptForExport_;  // (mu) forgotten by a reload during the export
  bool holding_ = false;                              // (mu) an export runs
};

}  // namespace app
