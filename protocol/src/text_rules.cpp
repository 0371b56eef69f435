/*
 * Trims Unicode white space and applies the message text rules directly on UTF-8 bytes, without
 * allocating. Trimming decodes one sequence at a time from either end and stops at the first that
 * is malformed or not white space, so broken bytes count as content.
 */
#include "veska/protocol/text_rules.hpp"

#include <cstdint>

namespace veska::protocol {
namespace {

// The zero-width space U+200B lies just outside the range ending at 0x200A, so a text made only of
// it is not blank.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

/// Decodes the sequence starting at `i`; 0 bytes on a bad sequence.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length = 0;
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    out = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    out = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
    out = (out << 6) | (byte(i + k) & 0x3F);
  }
  return length;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_at(text, begin, c);
    if (length == 0 || !is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    // The decoded length must reach exactly to the end: a space followed by a stray 0x80 decodes
    // as 1 byte out of 2, so trimming stops there.
    if (decode_at(text, start, c) != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_message_text(std::string_view text) {
  return text.size() <= k_max_message_text_bytes && text.find('\0') == std::string_view::npos &&
         !trim_white_space(text).empty();
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace veska::protocol
