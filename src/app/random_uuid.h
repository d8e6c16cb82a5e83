// Random names that no one can guess or repeat: list items' ids, the page's blob tokens.
#pragma once
#include <string>

namespace app {

// A random (version 4) UUID in lower case, 36 characters.
std::string RandomUuid();

}  // namespace app
