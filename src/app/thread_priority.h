// Background work that must not take the cores from a window's drawing.
#pragma once

namespace app {

// Lowers the calling thread (and threads it starts later) by `steps` nice levels, at most to 19.
void LowerThisThread(int steps);

}  // namespace app
