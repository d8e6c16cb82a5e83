// Error values of the image core: a user-readable message and, for wrapped errors, the cause.
#pragma once
#include <expected>
#include <memory>
#include <string>

namespace imagecore {

struct Error {
  std::string message;                 // the full text handed to the page unchanged
  std::shared_ptr<const Error> cause;  // set only for wrapped errors ("Unable to read image: ...")

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  // Wraps `inner`: message = prefix + inner.message, cause = inner.
  static Error Wrap(const std::string& prefix, Error inner) {
    Error e(prefix + inner.message);
    e.cause = std::make_shared<const Error>(std::move(inner));
    return e;
  }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Allocation failures are caught where a step starts and reported with this text.
inline Error OutOfMemory() { return Error("Not enough memory to process the image"); }

// What work abandoned at a stop request reports; whoever asked for the stop drops it.
inline constexpr char kStopped[] = "Stopped";

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }

}  // namespace imagecore
