#pragma once

/// Fatal stops of the framework: a broken contract (a re-entrant update, a task
/// resumed off the interface thread, a refused priority) is a programming error,
/// and the program stops with a message that names what went wrong.

#include <string_view>

namespace veska::quirn {

/// Writes "fatal: " and the message to standard error and aborts the process.
[[noreturn]] void fatal(std::string_view message);

/// The same, with two pieces of text joined (a message and a type name, say).
[[noreturn]] void fatal(std::string_view message, std::string_view detail);

namespace detail {
template <typename T>
constexpr std::string_view pretty_name() {
  return __PRETTY_FUNCTION__;
}

constexpr std::string_view extract_type_name(std::string_view pretty) {
  constexpr std::string_view k_marker = "T = ";
  const auto start = pretty.find(k_marker);
  if (start == std::string_view::npos) return pretty;
  pretty.remove_prefix(start + k_marker.size());
  const auto end = pretty.find_first_of(";]");
  return end == std::string_view::npos ? pretty : pretty.substr(0, end);
}
}  // namespace detail

/// The fully qualified name of a type, as the compiler spells it. Used in the
/// fatal messages about entities, so that the offending view is named.
template <typename T>
constexpr std::string_view type_name() {
  if constexpr (requires { T::k_type_name; }) {
    return T::k_type_name;
  } else {
    return detail::extract_type_name(detail::pretty_name<T>());
  }
}

/// An identity for a type that needs no run-time type information.
using TypeId = const void*;

namespace detail {
template <typename T>
inline constexpr char k_type_tag = 0;
}  // namespace detail

template <typename T>
constexpr TypeId type_id() {
  return &detail::k_type_tag<T>;
}

}  // namespace veska::quirn
