#pragma once

/// Texts that must not outlive their use: passwords, codes, security grants,
/// two-factor secrets and backup codes, stored secrets.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "veska/protocol/json_record.hpp"

namespace veska::client_core {

/// Overwrites `text`'s whole storage, spare capacity included, with zero
/// bytes and releases it.
void wipe_string(std::string& text) noexcept;

/// An empty string with room for a request body that carries a secret, so
/// that writing the body never moves it and leaves a copy behind in a
/// released buffer.
std::string secret_body_buffer(std::size_t capacity = 4096);

/// A text held in storage of exactly its length, which is overwritten with
/// zero bytes before it is released. It never grows in place, so no copy of
/// the clear text is left behind in a released buffer. Move-only; `clone()`
/// makes the rare deliberate copy.
class SecretText {
 public:
  SecretText() = default;
  /// Takes the text over: it is copied into storage of exactly its length and
  /// the caller's storage is wiped and released.
  explicit SecretText(std::string&& text);
  /// A copy of text that the caller keeps (and wipes) itself.
  static SecretText copy_of(std::string_view text);

  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  [[nodiscard]] SecretText clone() const { return copy_of(view()); }
  /// The clear text, for the request body or the protected store only.
  [[nodiscard]] std::string_view view() const noexcept { return {m_data.get(), m_size}; }
  [[nodiscard]] std::size_t size() const noexcept { return m_size; }
  [[nodiscard]] bool empty() const noexcept { return m_size == 0; }
  /// Wipes and releases the text now.
  void wipe() noexcept;

  friend bool operator==(const SecretText& a, const SecretText& b) noexcept { return a.view() == b.view(); }

 private:
  std::unique_ptr<char[]> m_data;
  std::size_t m_size = 0;
};

/// A string that wipes its storage when it goes away: for request bodies and
/// answers that carry a secret while they are built or decoded.
class WipedString {
 public:
  WipedString() = default;
  explicit WipedString(std::string text) : m_text(std::move(text)) {}
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  ~WipedString() { wipe_string(m_text); }
  std::string& get() noexcept { return m_text; }
  const std::string& get() const noexcept { return m_text; }

 private:
  std::string m_text;
};

}  // namespace veska::client_core

namespace veska::protocol::json {

/// Secret texts in request bodies and answers. The found part of a type error
/// never quotes a string, so a secret cannot reach a decoding message.
template <>
struct Traits<client_core::SecretText> {
  template <class Reader>
  static bool read(Reader& r, client_core::SecretText& out) {
    Kind kind;
    if (!r.peek(kind)) return false;
    if (kind != Kind::String) return r.invalid_type("a string");
    std::string_view text;
    if (!r.take_string(text)) return false;
    out = client_core::SecretText::copy_of(text);
    return true;
  }
  static void write(Writer& w, const client_core::SecretText& value) { w.string(value.view()); }
  static bool is_empty(const client_core::SecretText& value) { return value.empty(); }
};

}  // namespace veska::protocol::json
