#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace veska {

/// A string that must never reach a log, an error text or a plain file:
/// tokens, passwords, codes, relay credentials. Reading it takes an explicit
/// call to expose(), so every place that uses the clear text is easy to find.
/// The logger prints any Secret as "[скрыто]". The buffer is wiped on
/// destruction and on reassignment.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : m_value(std::move(value)) {}
  Secret(const Secret&) = default;
  Secret(Secret&& other) noexcept : m_value(std::move(other.m_value)) { other.wipe(); }
  Secret& operator=(const Secret& other) {
    if (this != &other) {
      wipe();
      m_value = other.m_value;
    }
    return *this;
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe();
      m_value = std::move(other.m_value);
      other.wipe();
    }
    return *this;
  }
  ~Secret() { wipe(); }

  /// The clear text. Callers hand it only to the wire or to a protected store.
  [[nodiscard]] const std::string& expose() const { return m_value; }
  [[nodiscard]] bool empty() const { return m_value.empty(); }

  friend bool operator==(const Secret& a, const Secret& b) { return a.m_value == b.m_value; }

 private:
  void wipe() noexcept;

  std::string m_value;
};

}  // namespace veska
