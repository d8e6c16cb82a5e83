// One window per desktop session: the GtkApplication through which a second launch hands its
// files to the running window (over the session bus) and ends, and files given by the desktop
// ("Open with") reach the page as a drop of them would.
#include <utility>

#include "shell/gtk/gtk_shell.h"

namespace shell {
namespace {

using imagecore::Fail;

// GApplication turns each argument into a GFile in the launching process, so a relative path
// is taken against the folder it was started in. A name starting with "-" (given after "--")
// is kept from GApplication's own option parsing by making it explicitly relative.
std::vector<std::string> ArgumentsFor(const std::vector<std::string>& files) {
  std::vector<std::string> arguments{g_get_prgname()};
  for (const std::string& file : files) arguments.push_back(file.starts_with('-') ? "./" + file : file);
  return arguments;
}

}  // namespace

imagecore::Status GtkShell::Run(const std::vector<std::string>& files) {
  mainThread_ = std::this_thread::get_id();
  g_set_prgname("tessro-pictavo");  // WM_CLASS, matched by the .desktop file
  // Before GtkApplication's own start-up, which would end the process without a display.
  if (!gtk_init_check(nullptr, nullptr)) return Fail("Unable to open a display");
  g_set_application_name(settings_.title.c_str());

  const bool unique = !settings_.applicationId.empty();
  application_ = gtk_application_new(
      unique ? settings_.applicationId.c_str() : nullptr,
      unique ? G_APPLICATION_HANDLES_OPEN
             : static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
  g_signal_connect(application_, "activate", G_CALLBACK(OnActivate), this);
  g_signal_connect(application_, "open", G_CALLBACK(OnOpen), this);
  // Without a reachable session bus this still succeeds, as an instance of its own.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    g_clear_object(&application_);
    return Fail("Unable to start the application: " + message);
  }

  // Opens the files (or only activates) here or, in a later instance, in the first one.
  std::vector<std::string> arguments = ArgumentsFor(files);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  g_application_run(G_APPLICATION(application_), static_cast<int>(arguments.size()), argv.data());
  // Gives up the name: a launch from now on opens a window of its own.
  g_clear_object(&application_);

  if (started_) Finish();
  if (!startError_.empty()) return Fail(startError_);
  return {};
}

void GtkShell::OnActivate(GApplication*, gpointer data) { static_cast<GtkShell*>(data)->Activate(); }

void GtkShell::OnOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  std::vector<std::string> paths;
  for (gint i = 0; i < count; ++i) {
    // As with a drop, only local files have a path; anything else is left out silently.
    if (gchar* path = g_file_get_path(files[i])) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  static_cast<GtkShell*>(data)->Open(paths);
}

void GtkShell::Activate() {
  if (window_) {
    gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  // Once closed, the window is not built again: the program is ending.
  if (!started_) Start();
}

void GtkShell::Open(const std::vector<std::string>& paths) {
  Activate();
  if (!window_ || paths.empty()) return;
  opened_.insert(opened_.end(), paths.begin(), paths.end());
  if (pageReady_) DeliverOpened();
}

void GtkShell::DeliverOpened() {
  if (opened_.empty()) return;
  // One drop of every file handed over meanwhile, in the order given; the page ignores where.
  DeliverDrop(0, 0, std::exchange(opened_, {}));
}

}  // namespace shell
