#pragma once

/// Identifiers of the service: 128-bit UUIDs.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace veska::protocol {

/// A UUID held as its 16 bytes, first byte most significant. Ordering compares
/// the bytes as one big-endian 128-bit number, which is also the order of the
/// lower-case text forms.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : m_bytes(bytes) {}

  /// Parses any standard text form: 32 hexadecimal digits, hyphenated
  /// 8-4-4-4-12, hyphenated in braces, or hyphenated behind "urn:uuid:" (the
  /// prefix in any letter case). Digits of either case. The error is a
  /// description of the fault, without any prefix.
  [[nodiscard]] static std::expected<Uuid, std::string> parse(std::string_view text);

  /// The lower-case hyphenated form (36 characters).
  std::string to_string() const;
  /// Appends the lower-case hyphenated form to `out`.
  void append_to(std::string& out) const;
  /// Writes the lower-case hyphenated form into `out[0..36)`.
  void write_chars(char* out) const;

  constexpr bool is_nil() const {
    for (auto byte : m_bytes) {
      if (byte != 0) return false;
    }
    return true;
  }
  constexpr const Bytes& bytes() const { return m_bytes; }

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes m_bytes{};
};

}  // namespace veska::protocol
