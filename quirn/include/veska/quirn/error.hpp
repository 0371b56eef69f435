#pragma once

/// Errors of the framework core. The texts are the framework's own, in
/// English, and are kept byte for byte.

#include <string>
#include <string_view>

namespace veska::quirn {

/// Upgrading a weak entity handle whose entity is gone.
inline constexpr std::string_view k_entity_released = "entity released";
/// A task found its application gone (fatal).
inline constexpr std::string_view k_app_released = "app was released before async operation completed";

class Error {
 public:
  explicit Error(std::string message) : m_message(std::move(message)) {}
  [[nodiscard]] static Error entity_released() { return Error(std::string(k_entity_released)); }
  [[nodiscard]] const std::string& message() const { return m_message; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string m_message;
};

}  // namespace veska::quirn
