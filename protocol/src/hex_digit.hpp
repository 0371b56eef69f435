#pragma once

// The value of one hexadecimal digit, shared by the readers of identifiers and
// of addresses: a table, as the identifier reader runs on hot paths.

#include <array>
#include <cstddef>
#include <cstdint>

namespace veska::protocol::detail {

constexpr std::array<std::int8_t, 256> make_hex_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}

/// Each byte's digit value, -1 for a byte that is not a hexadecimal digit.
inline constexpr auto k_hex_values = make_hex_table();

/// The digit's value (0 to 15), or -1.
inline int hex_value(char c) { return k_hex_values[static_cast<unsigned char>(c)]; }

}  // namespace veska::protocol::detail
