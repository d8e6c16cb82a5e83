// What App needs from the window that hosts the page: dialogs, screens, window operations,
// page events and the folder opener. Implemented by shell/gtk and shell/stdio, and by test fakes.
#pragma once
#include <string>
#include <vector>

#include "imagecore/base/error.h"

namespace app {

struct FileFilter {
  std::string displayName;  // e.g. imagecore::InputFilterName()
  std::string pattern;      // patterns joined by ";", e.g. imagecore::InputFilterPattern()
};

struct OpenDialogOptions {
  std::string title;
  std::string defaultDirectory;  // empty: the shell's choice
  std::string defaultFilename;
  std::vector<FileFilter> filters;
  bool multiple = false;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
};

struct Screen {
  bool isCurrent = false;  // holds the window, or is nearest to it
  bool isPrimary = false;
  int width = 0;  // physical pixels
  int height = 0;
  ScreenSize size;          // logical (device-independent) pixels, whole monitor
  ScreenSize physicalSize;  // physical pixels
};

// Every operation may be called from any thread; implementations marshal to their UI thread.
// App never holds one of its locks while calling in.
class Shell {
 public:
  virtual ~Shell() = default;

  // Absolute paths of the chosen files; an empty list and no error when cancelled.
  virtual imagecore::Result<std::vector<std::string>> OpenMultipleFilesDialog(const OpenDialogOptions& options) = 0;
  // Absolute path of the chosen folder; empty text and no error when cancelled.
  virtual imagecore::Result<std::string> ChooseFolderDialog(const std::string& title) = 0;

  virtual imagecore::Result<std::vector<Screen>> Screens() = 0;
  virtual void SetMinSize(int width, int height) = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void Centre() = 0;
  virtual void Maximise() = 0;

  // Sends a page event; `json` is the one data value, already serialised.
  virtual void Emit(const std::string& name, const std::string& json) = 0;

  // Starts the desktop's file manager on `folder` (an absolute path, passed as one argument,
  // no shell involved) and returns once it has started; an error when it cannot be started.
  virtual imagecore::Status OpenFolder(const std::string& folder) = 0;
};

}  // namespace app
