/*
 * Turns two kinds of identifier into text and back: an unordered pair of UUIDs and a non-negative
 * 64-bit position. Parsing ends in the create functions, so values read from text meet the same
 * rules as values built directly, and only the canonical spelling is accepted. Failures come back
 * as fixed message constants. The JSON members at the end hand the work to the shared read_value
 * and write_value functions.
 */
#include "veska/protocol/identifiers.hpp"

#include <charconv>

#include "veska/protocol/json.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::protocol {

// Sorts the two ids, so create(a, b) and create(b, a) give equal keys. Equal ids are accepted and
// fill both halves; a nil id is refused.
std::expected<DmKey, std::string_view> DmKey::create(Uuid a, Uuid b) {
  if (a.is_nil() || b.is_nil()) return std::unexpected(k_invalid_dm_key_text);
  DmKey key;
  key.m_low = a < b ? a : b;
  key.m_high = a < b ? b : a;
  return key;
}

void DmKey::append_to(std::string& out) const {
  m_low.append_to(out);
  out.push_back(':');
  m_high.append_to(out);
}

std::string DmKey::to_string() const {
  std::string out;
  // Two 36-character UUIDs and the colon: 36 + 1 + 36 = 73.
  out.reserve(73);
  append_to(out);
  return out;
}

std::expected<DmKey, std::string_view> parse_dm_key(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(k_invalid_dm_key_text);
  auto first = Uuid::parse(text.substr(0, colon));
  auto second = Uuid::parse(text.substr(colon + 1));
  if (!first || !second) return std::unexpected(k_invalid_dm_key_text);
  // create sorts the halves, so text written high:low yields a key that prints as low:high and
  // fails the comparison below.
  auto key = DmKey::create(*first, *second);
  if (!key) return key;
  // Only the canonical spelling is a key: anything that does not write back
  // byte for byte (case, order, other UUID forms) is refused.
  std::string written;
  written.reserve(73);
  key->append_to(written);
  if (written != text) return std::unexpected(k_invalid_dm_key_text);
  return key;
}

std::expected<DmKey, std::string_view> parse_dm_key_owned(std::string text) { return parse_dm_key(text); }

std::expected<Position, std::string_view> Position::create(std::int64_t value) {
  if (value < 0) return std::unexpected(k_invalid_position_text);
  return Position(value);
}

std::string Position::to_string() const { return position_to_string(m_value); }

std::string position_to_string(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code needs no check.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::expected<Position, std::string_view> parse_position_view(std::string_view text) {
  // Canonical decimal only: digits, no sign, no leading zero, no spaces.
  if (text.empty() || text.size() > 19) return std::unexpected(k_invalid_position_text);
  // "0" passes here; "007" does not.
  if (text.size() > 1 && text.front() == '0') return std::unexpected(k_invalid_position_text);
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts a leading minus, so "-0" would pass as 0 without the last test. Nineteen
  // digits can still exceed the range: 9999999999999999999 sets ec.
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || text.front() == '-') {
    return std::unexpected(k_invalid_position_text);
  }
  return Position::create(value);
}

std::expected<Position, std::string_view> parse_position(std::string text) { return parse_position_view(text); }

bool DmKey::deserialize(json::TextReader& reader, DmKey& out) { return json::read_value(reader, out); }
bool DmKey::deserialize(json::ValueReader& reader, DmKey& out) { return json::read_value(reader, out); }

void DmKey::serialize_field(json::Writer& writer, std::string_view key, const DmKey& value) {
  writer.key(key);
  json::write_value(writer, value);
}

bool Position::deserialize(json::TextReader& reader, Position& out) { return json::read_value(reader, out); }
bool Position::deserialize(json::ValueReader& reader, Position& out) { return json::read_value(reader, out); }

bool Position::deserialize_option(json::TextReader& reader, std::optional<Position>& out) {
  return json::deserialize_option(reader, out);
}

void Position::serialize_field(json::Writer& writer, std::string_view key, Position value) {
  writer.key(key);
  json::write_value(writer, value);
}

}  // namespace veska::protocol
