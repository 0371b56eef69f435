#pragma once

/// Checks of internal invariants. A failed check is a programming error: the
/// program reports where it happened and stops. Bad input from a user, a file
/// or the network is never checked this way; it is reported as an error value.

#include <string_view>

namespace veska::detail {

/// Writes the failure report to standard error and aborts the process.
[[noreturn]] void verify_failed(std::string_view condition, std::string_view message, const char* file, int line);

}  // namespace veska::detail

/// Stops the program when `cond` is false.
#define VESKA_VERIFY(cond)                                                       \
  do {                                                                           \
    if (!(cond)) [[unlikely]] {                                                  \
      ::veska::detail::verify_failed(#cond, {}, __FILE__, __LINE__);             \
    }                                                                            \
  } while (false)

/// Stops the program with `message` when `cond` is false.
#define VESKA_VERIFY_MSG(cond, message)                                          \
  do {                                                                           \
    if (!(cond)) [[unlikely]] {                                                  \
      ::veska::detail::verify_failed(#cond, (message), __FILE__, __LINE__);      \
    }                                                                            \
  } while (false)

/// Marks a state that cannot occur.
#define VESKA_UNREACHABLE() ::veska::detail::verify_failed("unreachable", {}, __FILE__, __LINE__)
