// An input stream over bytes in memory whose asynchronous reads complete at idle priority.
// The web view reads a response body in small pieces through the main loop; over a memory
// stream every piece is ready at once, and a body of tens of MB then keeps the loop from
// drawing the window's frames until it has all gone.
#pragma once
#include <gio/gio.h>

namespace shell {

// A new stream reading `bytes` (referenced, not copied).
GInputStream* NewPacedStream(GBytes* bytes);

}  // namespace shell
