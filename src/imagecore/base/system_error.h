// The text of an errno value, as the page shows it ("No such file or directory").
#pragma once
#include <expected>
#include <string>
#include <system_error>

#include "imagecore/base/error.h"

namespace imagecore {

inline std::string ErrnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

inline std::unexpected<Error> SystemFailure(int code) { return Fail(ErrnoText(code)); }

}  // namespace imagecore
