// The lifecycle hooks of App: storing the shell, sizing the window, stopping at shutdown.
#include "app/app.h"

#include <algorithm>

namespace app {

void App::Startup(Shell* shell) {
  ctx.store(shell);
  std::function<void(const Progress&)> emitter = [this](const Progress& progress) {
    if (Shell* shell = ctx.load()) shell->Emit("export-progress", Dump(ToJson(progress)));
  };
  exportRun_.SetEmitter(std::move(emitter));
}

void App::PageReady() {
  Shell* shell = ctx.load();
  if (!shell) return;
  auto screens = shell->Screens();
  if (!screens) return;
  auto current = std::find_if(screens->begin(), screens->end(), [](const Screen& s) { return s.isCurrent; });
  if (current == screens->end()) return;
  const int w = current->size.width, h = current->size.height;
  if (w >= 1600 && h > 900) {
    shell->SetMinSize(1600, 900);
    shell->SetSize(1600, 900);
    shell->Centre();
  } else {
    shell->SetMinSize(std::min(w, 1000), std::min(h, 700));
    shell->Maximise();
  }
}

void App::Shutdown() {
  shutdown_.request_stop();
  CancelExport();
  // The export notices the request at its next check point; waiting here keeps the process
  // alive until the write in progress has completed or been removed.
  exportRun_.WaitUntilEnded();
}

}  // namespace app
