// Starting, stopping and ending the one export that may run at a time.
#include "app/export_run.h"

namespace app {

void ExportRun::SetEmitter(Emitter emitter) {
  std::scoped_lock lock(mu);
  emit = std::move(emitter);
}

std::optional<ExportRun::Emitter> ExportRun::Begin(const std::stop_source& stop) {
  std::scoped_lock lock(mu);
  if (exporting) return std::nullopt;
  cancel = [stop]() mutable { stop.request_stop(); };
  exporting = true;
  // Under this lock, so that whoever sees the export running also sees the list keep its images.
  list_.HoldForExport();
  return emit;
}

void ExportRun::End() {
  std::scoped_lock lock(mu);
  cancel = nullptr;
  exporting = false;
  list_.ReleaseForExport();
  ended_.notify_all();
}

void ExportRun::Cancel() {
  std::scoped_lock lock(mu);
  if (cancel) cancel();
}

void ExportRun::WaitUntilEnded() {
  std::unique_lock lock(mu);
  ended_.wait(lock, [this] { return !exporting; });
}

}  // namespace app
