// The page runtime's script as the window injects it: runtime.js called with what it takes from
// the program (the bridge's method names, which of them answer list pictures, and the sizes
// from which the window serves pictures from addresses of its own), so it repeats none of it.
#pragma once
#include <string>
#include <string_view>

namespace shell {

std::string PageRuntimeScript(std::string_view runtime);

}  // namespace shell
