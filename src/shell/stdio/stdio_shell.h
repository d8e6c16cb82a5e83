// The headless shell of pictavo-bridge: JSON lines on standard output, scripted dialog answers,
// no window. Thread-safe: every line is written whole under one lock.
#pragma once
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/records.h"
#include "app/shell.h"

namespace shell {

// Writes whole lines to a stream, one at a time, flushed, from any thread.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void Write(const std::string& line);
  // `value`'s JSON text as one line, written as it is made (an answer may hold a GB of data URLs).
  void WriteJson(const app::Json& value);

 private:
  std::mutex mu_;
  std::FILE* out_;
};

class StdioShell : public app::Shell {
 public:
  // `selectFiles`: the open dialog's answer (empty: cancelled); `chooseFolder`: the folder
  // dialog's answer (absent: cancelled).
  StdioShell(LineWriter& out, std::vector<std::string> selectFiles, std::optional<std::string> chooseFolder)
      : out_(out), selectFiles_(std::move(selectFiles)), chooseFolder_(std::move(chooseFolder)) {}

  imagecore::Result<std::vector<std::string>> OpenMultipleFilesDialog(const app::OpenDialogOptions& options) override;
  imagecore::Result<std::string> ChooseFolderDialog(const std::string& title) override;
  // No window: no screens, so the page-ready sizing does nothing.
  imagecore::Result<std::vector<app::Screen>> Screens() override;
  void SetMinSize(int, int) override {}
  void SetSize(int, int) override {}
  void Centre() override {}
  void Maximise() override {}
  // {"event":NAME,"data":JSON}
  void Emit(const std::string& name, const std::string& json) override;
  // Launches nothing: prints {"event":"open-folder","data":PATH}.
  imagecore::Status OpenFolder(const std::string& folder) override;

 private:
  LineWriter& out_;
  std::vector<std::string> selectFiles_;
  std::optional<std::string> chooseFolder_;
};

}  // namespace shell
