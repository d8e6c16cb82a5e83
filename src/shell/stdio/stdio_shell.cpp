// The headless shell: scripted dialogs and events as JSON lines.
#include "shell/stdio/stdio_shell.h"

#include "app/bridge/records.h"

namespace shell {

void LineWriter::Write(const std::string& line) {
  std::scoped_lock lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void LineWriter::WriteJson(const app::Json& value) {
  std::scoped_lock lock(mu_);
  app::DumpTo(out_, value);
  std::fputc('\n', out_);
  std::fflush(out_);
}

imagecore::Result<std::vector<std::string>> StdioShell::OpenMultipleFilesDialog(const app::OpenDialogOptions&) {
  return selectFiles_;
}

imagecore::Result<std::string> StdioShell::ChooseFolderDialog(const std::string&) { return chooseFolder_.value_or(""); }

imagecore::Result<std::vector<app::Screen>> StdioShell::Screens() { return imagecore::Fail("No screens"); }

void StdioShell::Emit(const std::string& name, const std::string& json) {
  // The data is already JSON; only the name needs quoting.
  out_.Write("{\"event\":" + app::Dump(app::Json(name)) + ",\"data\":" + json + "}");
}

imagecore::Status StdioShell::OpenFolder(const std::string& folder) {
  Emit("open-folder", app::Dump(app::Json(folder)));
  return {};
}

}  // namespace shell
