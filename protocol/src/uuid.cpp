#include "veska/protocol/uuid.hpp"

#include <cstddef>
#include <string>

namespace veska::protocol {
namespace {

constexpr std::array<std::int8_t, 256> make_hex_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}
constexpr auto k_hex = make_hex_table();
constexpr char k_digits[] = "0123456789abcdef";
constexpr std::size_t k_group_lengths[5] = {8, 4, 4, 4, 12};

int hex_value(char c) { return k_hex[static_cast<unsigned char>(c)]; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

std::string invalid_character(std::string_view text, std::size_t index, std::size_t offset) {
  std::string message = "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `";
  // The offending byte and the rest of its UTF-8 sequence, so the text stays valid UTF-8.
  std::size_t end = index + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  message.append(text.substr(index, end - index));
  message += "` at ";
  message += std::to_string(index + offset + 1);
  return message;
}

// Explains why `text` (the part after any prefix or braces) is not a UUID.
std::string describe_fault(std::string_view text, std::size_t offset) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' && hex_value(text[i]) < 0) return invalid_character(text, i, offset);
  }
  if (text.find('-') == std::string_view::npos) {
    return "invalid length: expected length 32 for simple format, found " + std::to_string(text.size());
  }
  std::size_t groups = 1;
  for (char c : text) groups += c == '-' ? 1 : 0;
  if (groups != 5) return "invalid group count: expected 5, found " + std::to_string(groups);
  std::size_t group = 0;
  std::size_t length = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-') {
      if (length != k_group_lengths[group]) {
        return "invalid group length in group " + std::to_string(group) + ": expected " +
               std::to_string(k_group_lengths[group]) + ", found " + std::to_string(length);
      }
      ++group;
      length = 0;
    } else {
      ++length;
    }
  }
  return "failed to parse a UUID";
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  if (text.size() == 45 && equals_ignoring_case(text.substr(0, 9), "urn:uuid:")) {
    body = text.substr(9);
    offset = 9;
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, 36);
    offset = 1;
  }
  Bytes bytes{};
  if (body.size() == 36 && body[8] == '-' && body[13] == '-' && body[18] == '-' && body[23] == '-') {
    std::size_t in = 0;
    bool valid = true;
    for (std::size_t out = 0; out < 16; ++out) {
      if (in == 8 || in == 13 || in == 18 || in == 23) ++in;
      const int high = hex_value(body[in]);
      const int low = hex_value(body[in + 1]);
      valid = valid && high >= 0 && low >= 0;
      bytes[out] = static_cast<std::uint8_t>((high << 4) | (low & 0xF));
      in += 2;
    }
    if (valid) return Uuid(bytes);
  } else if (body.size() == 32 && offset == 0) {
    bool valid = true;
    for (std::size_t out = 0; out < 16; ++out) {
      const int high = hex_value(body[2 * out]);
      const int low = hex_value(body[2 * out + 1]);
      valid = valid && high >= 0 && low >= 0;
      bytes[out] = static_cast<std::uint8_t>((high << 4) | (low & 0xF));
    }
    if (valid) return Uuid(bytes);
  }
  return std::unexpected(describe_fault(body, offset));
}

void Uuid::write_chars(char* out) const {
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = k_digits[m_bytes[i] >> 4];
    out[at++] = k_digits[m_bytes[i] & 0xF];
  }
}

void Uuid::append_to(std::string& out) const {
  char text[36];
  write_chars(text);
  out.append(text, sizeof text);
}

std::string Uuid::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

}  // namespace veska::protocol
