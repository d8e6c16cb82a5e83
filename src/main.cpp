// Program entry: the one App, the window settings, the window; "Error: " + message when the
// window cannot start.
#include <cstdio>

#include "app/app.h"
#include "imagecore/image.h"
#include "shell/gtk/window_settings.h"

int main() {
  imagecore::KeepLargeFreedMemory();
  app::App application;

  shell::WindowSettings settings;
  settings.title = "Tessro Pictavo";
  settings.width = 1600;
  settings.height = 900;
  settings.minWidth = 1000;
  settings.minHeight = 700;
  settings.background = {19, 25, 34, 1};
  settings.assets = &shell::kPageFiles;
  settings.onStartup = [&application](app::Shell* shell) { application.Startup(shell); };
  settings.onPageLoading = [&application] { application.ForgetPageImages(); };
  settings.onPageReady = [&application] { application.PageReady(); };
  settings.onShutdown = [&application] { application.Shutdown(); };
  settings.deliverFileDrops = true;
  settings.webViewAcceptsDrops = false;
  settings.bound = &application;

  if (auto run = shell::Run(settings); !run) {
    std::fprintf(stderr, "Error: %s\n", run.error().message.c_str());
    return 1;  // a launcher or script must be able to tell that no window came up
  }
  return 0;
}
