#pragma once

/// The conversation key `DmKey`, the history position `Position` and the page
/// cursors, with their canonical text forms.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veska/protocol/uuid.hpp"

namespace veska::protocol {

namespace json {
class TextReader;
class ValueReader;
class Writer;
}  // namespace json

/// The only error text of `parse_dm_key`.
inline constexpr std::string_view k_invalid_dm_key_text = "Некорректный идентификатор диалога";
/// The only error text of `parse_position`.
inline constexpr std::string_view k_invalid_position_text = "Некорректная позиция в истории";

/// The key of a direct conversation: the account identifiers of its two
/// participants, lower first (they may be equal), neither nil.
class DmKey {
 public:
  /// Orders the two identifiers; fails with `k_invalid_dm_key_text` when one is nil.
  [[nodiscard]] static std::expected<DmKey, std::string_view> create(Uuid a, Uuid b);

  const Uuid& low() const { return m_low; }
  const Uuid& high() const { return m_high; }

  /// The 73-character text form "low:high", both lower-case hyphenated.
  std::string to_string() const;
  void append_to(std::string& out) const;

  /// Reads a JSON string holding the canonical text form.
  static bool deserialize(json::TextReader& reader, DmKey& out);
  static bool deserialize(json::ValueReader& reader, DmKey& out);
  /// Writes `"key":"low:high"` as the next member of the open object.
  static void serialize_field(json::Writer& writer, std::string_view key, const DmKey& value);

  friend bool operator==(const DmKey&, const DmKey&) = default;
  friend std::strong_ordering operator<=>(const DmKey&, const DmKey&) = default;

 private:
  Uuid m_low;
  Uuid m_high;
};

/// Parses the canonical text form of a `DmKey` only (lower-case hyphenated,
/// lower identifier first); every failure gives `k_invalid_dm_key_text`.
[[nodiscard]] std::expected<DmKey, std::string_view> parse_dm_key(std::string_view text);
/// As `parse_dm_key`, for a text the caller hands over.
[[nodiscard]] std::expected<DmKey, std::string_view> parse_dm_key_owned(std::string text);

/// The place of a message in its thread, also the cursor of position-paged
/// lists: 0 … 9223372036854775807.
class Position {
 public:
  constexpr Position() = default;
  /// Fails with `k_invalid_position_text` for a negative value.
  [[nodiscard]] static std::expected<Position, std::string_view> create(std::int64_t value);

  constexpr std::int64_t value() const { return m_value; }
  std::string to_string() const;

  /// Reads a JSON string holding the canonical decimal text.
  static bool deserialize(json::TextReader& reader, Position& out);
  static bool deserialize(json::ValueReader& reader, Position& out);
  /// Reads `null` as none, otherwise as `deserialize`.
  static bool deserialize_option(json::TextReader& reader, std::optional<Position>& out);
  /// Writes `"key":"123"` as the next member of the open object.
  static void serialize_field(json::Writer& writer, std::string_view key, Position value);

  friend constexpr bool operator==(const Position&, const Position&) = default;
  friend constexpr std::strong_ordering operator<=>(const Position&, const Position&) = default;

 private:
  constexpr explicit Position(std::int64_t value) : m_value(value) {}
  std::int64_t m_value = 0;
};

/// Decimal text of any 64-bit signed value (valid positions never have a sign).
std::string position_to_string(std::int64_t value);
/// Parses the canonical decimal text only: digits, no sign, no leading zero,
/// no spaces; every failure gives `k_invalid_position_text`.
[[nodiscard]] std::expected<Position, std::string_view> parse_position(std::string text);
/// As `parse_position` for a borrowed text (no copy).
[[nodiscard]] std::expected<Position, std::string_view> parse_position_view(std::string_view text);

/// Keys of the page cursors that list pages carry.
inline constexpr std::string_view k_next_before_key = "next_before";  ///< optional `Position`
inline constexpr std::string_view k_next_after_key = "next_after";    ///< optional identifier

}  // namespace veska::protocol
