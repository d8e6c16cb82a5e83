// The text of an errno value, as the page shows it ("No such file or directory").
#pragma once
#include <string>
#include <system_error>

namespace platform {

inline std::string ErrnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace platform
