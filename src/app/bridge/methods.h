// The bridge's methods, one row each: the name the page calls, how its arguments are decoded
// and App called, and what the rest of the program needs to know about it. The dispatcher, its
// overflow rule, the window's picture handling and the page runtime's method list read this
// table; nothing else lists the methods.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/bridge/records.h"

namespace app {

struct Answer {
  bool ok = false;
  Json result;        // when ok
  std::string error;  // when not ok: the text the page's promise is rejected with
};

// What the window does with the data: URLs of an answer.
enum class Pictures {
  kNone,      // only those of many MB move out beside the answer
  kPreviews,  // previews: moved out from a smaller size, and shown fitted into frames
  kList,      // the list's thumbnails: every one moved out, shown as one small rendition
};

struct BridgeMethod {
  std::string_view name;
  // Decodes the arguments (an array) and calls App; an argument error names the method.
  Answer (*run)(App& app, const std::string& method, const Json& args);
  // Takes a lock for a moment and never waits: answered even past the limit of running calls.
  bool cheap = false;
  Pictures pictures = Pictures::kNone;
};

std::span<const BridgeMethod> BridgeMethods();
// The row named `name`, or null.
const BridgeMethod* FindBridgeMethod(std::string_view name);

}  // namespace app
