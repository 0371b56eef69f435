#pragma once

// Decoding UTF-8 one code point at a time, for the text rules.

#include <cstddef>
#include <string_view>

namespace veska::protocol::detail {

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;  ///< bytes taken, at least 1
  bool valid = false;      ///< false for an ill-formed sequence (value is then U+FFFD)
};

/// Decodes the code point at `text[index]` (index < size). Overlong forms,
/// surrogates and values above U+10FFFF are ill-formed and take one byte.
inline CodePoint decode_utf8(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  if (index + length > text.size()) return {0xFFFD, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(index + i);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1, false};
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1, false};
  return {value, length, true};
}

}  // namespace veska::protocol::detail
