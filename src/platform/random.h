// Randomness from the system, and names made from it that no one can guess or repeat: list
// items' ids, the page's blob tokens, temporary files.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Fills `to` without waiting for the system's pool; false when it could not.
bool FillRandom(void* to, size_t bytes);

// A random (version 4) id in lowercase text: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string RandomUuid();

}  // namespace platform
