// The page-ready hook's window sizing against the fake shell.
#include "app/fixture.h"

namespace apptest {
namespace {

app::Screen At(int w, int h, bool current = true, bool primary = true) {
  app::Screen s;
  s.isCurrent = current;
  s.isPrimary = primary;
  s.size = {w, h};
  s.width = s.physicalSize.width = w * 5 / 4;  // physical sizes must not be used
  s.height = s.physicalSize.height = h * 5 / 4;
  return s;
}

TEST(PageReady, SizesTheWindowToTheCurrentScreen) {
  struct Case {
    std::vector<app::Screen> screens;
    std::vector<std::string> calls;
  } cases[] = {
      {{At(1920, 1080)}, {"min 1600x900", "size 1600x900", "centre"}},
      {{At(1600, 901)}, {"min 1600x900", "size 1600x900", "centre"}},
      {{At(1600, 900)}, {"min 1000x700", "maximise"}},
      {{At(1599, 1200)}, {"min 1000x700", "maximise"}},
      {{At(1280, 720)}, {"min 1000x700", "maximise"}},
      {{At(900, 600)}, {"min 900x600", "maximise"}},
      // The current screen decides, whatever its place in the list or being primary.
      {{At(1920, 1080, false, true), At(1280, 720, true, false)}, {"min 1000x700", "maximise"}},
      {{At(900, 600, false, true), At(2560, 1440, true, false), At(800, 600, true)}, {"min 1600x900", "size 1600x900", "centre"}},
      {{At(1920, 1080, false)}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    shell.screens = c.screens;
    app::App app;
    app.Startup(&shell);
    app.PageReady();
    EXPECT_EQ(shell.calls(), c.calls) << c.screens.size() << " screens";
    // A reload sizes the window again.
    app.PageReady();
    EXPECT_EQ(shell.calls().size(), 2 * c.calls.size());
  }
}

TEST(PageReady, ScreenListFailureChangesNothing) {
  FakeShell shell;
  shell.screensError = "no display";
  app::App app;
  app.Startup(&shell);
  app.PageReady();
  EXPECT_TRUE(shell.calls().empty());
}

}  // namespace
}  // namespace apptest
