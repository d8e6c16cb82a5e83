// The one export that may run at a time: its stop request, the flag a second export is refused
// by, and the progress emitter it reports to. Its lock is held only inside its methods; it is
// taken before the image list's, which a run holds its forgotten images in.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "app/bridge/records.h"
#include "app/image_list.h"

namespace app {

class ExportRun {
 public:
  using Emitter = std::function<void(const Progress&)>;

  explicit ExportRun(ImageList& list) : list_(list) {}

  // The emitter the exports report their progress to.
  void SetEmitter(Emitter emitter);
  // Marks an export running that Cancel stops through `stop`, and has the list keep what a
  // reload forgets; the emitter it reports to, or nothing when an export runs already.
  std::optional<Emitter> Begin(const std::stop_source& stop);
  // The export has ended: another may start, and the list forgets what it kept for this one.
  void End();
  // Asks the running export, if any, to stop.
  void Cancel();
  // Returns once no export runs.
  void WaitUntilEnded();

 private:
  friend struct AppProbe;

  ImageList& list_;
  std::mutex mu;
  std::function<void()> cancel;  // (mu) the running export's stop request, or empty
  bool exporting = false;        // (mu)
  Emitter emit;                  // (mu) empty until set
  std::condition_variable ended_;  // with mu: exporting became false
};

}  // namespace app
