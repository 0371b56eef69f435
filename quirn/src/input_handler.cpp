/*
 * Converts text offsets between UTF-8 bytes and UTF-16 units, and UTF-16 text to UTF-8. The offset
 * functions walk the text through the same decoder, so both directions count malformed bytes
 * alike: one U+FFFD, one unit, for each byte rejected. Each conversion walks from the start of the
 * text, so its cost grows with the offset.
 */
#include "veska/quirn/input_handler.hpp"

#include <algorithm>

#include "veska/base/text.hpp"

namespace veska::quirn {

namespace {

/// The length of the UTF-8 character starting with `lead` (1 for a stray byte).
std::size_t utf8_char_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Returns the bytes consumed, at least 1, so loops always advance; `i` must be inside `s`. E2 82
// AC builds up as 0x2, 0x82, 0x20AC and returns 3.
std::size_t decode(std::string_view s, std::size_t i, char32_t& c) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const std::size_t n = utf8_char_length(lead);
  c = 0xFFFD;
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  // C0 and C1 could only start overlong forms, and leads above F4 pass U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4 || i + n > s.size()) return 1;
  char32_t v = n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 1;
    v = (v << 6) | (b & 0x3F);
  }
  // Smallest code point allowed per length, indexed by `n`: E0 80 80 decodes to 0, below 0x800,
  // and is rejected as overlong.
  constexpr char32_t k_min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < k_min[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
  c = v;
  return n;
}

}  // namespace

std::size_t decode_utf8_at(std::string_view utf8, std::size_t i, char32_t& c) { return decode(utf8, i, c); }

std::size_t utf16_length(std::string_view utf8) { return utf8_to_utf16_offset(utf8, utf8.size()); }

std::size_t utf8_to_utf16_offset(std::string_view utf8, std::size_t byte_offset) {
  byte_offset = std::min(byte_offset, utf8.size());
  std::size_t units = 0;
  for (std::size_t i = 0; i < byte_offset;) {
    char32_t c = 0;
    const std::size_t n = decode(utf8, i, c);
    if (i + n > byte_offset) break;  // inside a character: count from its start
    units += c >= 0x10000 ? 2 : 1;
    i += n;
  }
  return units;
}

std::size_t utf16_to_utf8_offset(std::string_view utf8, std::size_t utf16_offset) {
  std::size_t units = 0;
  std::size_t i = 0;
  // An offset between the halves of a surrogate pair moves past the character: 1 in a lone emoji
  // gives byte 4, whereas utf8_to_utf16_offset rounds down.
  while (i < utf8.size() && units < utf16_offset) {
    char32_t c = 0;
    const std::size_t n = decode(utf8, i, c);
    units += c >= 0x10000 ? 2 : 1;
    i += n;
  }
  return i;
}

Utf16Range utf8_to_utf16_range(std::string_view utf8, std::size_t start, std::size_t end) {
  return {utf8_to_utf16_offset(utf8, start), utf8_to_utf16_offset(utf8, end)};
}

Utf8Range utf16_to_utf8_range(std::string_view utf8, Utf16Range range) {
  const std::size_t start = utf16_to_utf8_offset(utf8, range.start);
  // A reversed range collapses to an empty one at its start.
  const std::size_t end = utf16_to_utf8_offset(utf8, std::max(range.start, range.end));
  return {start, end};
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    base::append_utf8(out, c);
  }
  return out;
}


}  // namespace veska::quirn
