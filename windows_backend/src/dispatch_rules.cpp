/*
 * Formats a result code for messages as 0x and eight uppercase hexadecimal digits, leading zeros
 * kept.
 */
#include "veska/windows_backend/dispatch_rules.hpp"

#include <array>

namespace veska::windows_backend {

std::string to_string(Hresult result) {
  static constexpr std::array<char, 16> k_digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string text = "0x00000000";
  // The lowest four bits go last: 0x1A ends in 1 then A.
  for (int i = 0; i < 8; ++i) {
    text[static_cast<std::size_t>(9 - i)] = k_digits[(result.value >> (4 * i)) & 0xFu];
  }
  return text;
}

}  // namespace veska::windows_backend
