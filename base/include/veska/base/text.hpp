#pragma once

/// Small rules on UTF-8 text that every module shares: the Unicode White_Space
/// characters, trimming them, decoding UTF-8 strictly, checking that bytes are
/// well-formed UTF-8, encoding a code point, and reading a hexadecimal digit.

#include <cstddef>
#include <string>
#include <string_view>

namespace veska::base {

/// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other
/// character.
[[nodiscard]] constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The Unicode White_Space characters: U+0009–U+000D, U+0020, U+0085, U+00A0,
/// U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;
/// The length in bytes of the White_Space character that starts at
/// `text[index]` (index < size), or 0 when none starts there.
[[nodiscard]] std::size_t white_space_at(std::string_view text, std::size_t index) noexcept;
/// The text without White_Space characters at both ends. A byte-order mark
/// (U+FEFF) is not white space and stays.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;
/// One code point decoded from UTF-8.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;  ///< bytes taken, at least 1
  bool valid = false;      ///< false for an ill-formed sequence (value is then U+FFFD)
};

/// Decodes the code point at `text[index]` (index < size). Overlong forms,
/// surrogates, values above U+10FFFF, stray continuation bytes and cut-off
/// sequences are ill-formed: U+FFFD that takes one byte, so the next
/// well-formed character is never swallowed.
[[nodiscard]] inline CodePoint decode_utf8(std::string_view text, std::size_t index) noexcept {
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
  if (text.size() - index < length) return {0xFFFD, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(index + i);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1, false};
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1, false};
  return {value, length, true};
}

/// The code point at `text[index]` (index < size), moving `index` past it;
/// an ill-formed byte is U+FFFD and takes one byte (see decode_utf8).
[[nodiscard]] inline char32_t next_code_point(std::string_view text, std::size_t& index) noexcept {
  const CodePoint c = decode_utf8(text, index);
  index += c.length;
  return c.value;
}

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
/// or values above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;
/// Appends the UTF-8 form of a code point (at most U+10FFFF; the caller
/// keeps surrogates out).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace veska::base
