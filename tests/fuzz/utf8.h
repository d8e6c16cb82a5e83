// Whether a text can travel in a bridge answer: nlohmann's dump refuses invalid UTF-8 exactly
// as the bridge's own serialisation does.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace fuzzsupport {

inline bool Serialises(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace fuzzsupport
