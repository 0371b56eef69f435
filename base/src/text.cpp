#include "veska/base/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace veska::base {
namespace {

constexpr std::array<bool, 128> make_ascii_white() {
  std::array<bool, 128> table{};
  for (int c = 0x09; c <= 0x0D; ++c) table[static_cast<std::size_t>(c)] = true;
  table[0x20] = true;
  return table;
}
constexpr auto k_ascii_white = make_ascii_white();

}  // namespace

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Only the lead bytes C2, E1, E2 and E3 can start a non-ASCII White_Space
// character, so the scan decodes nothing else.
std::size_t white_space_at(std::string_view text, std::size_t index) noexcept {
  const auto c = static_cast<unsigned char>(text[index]);
  if (c < 0x80) return k_ascii_white[c] ? 1 : 0;
  if (c < 0xC2 || c > 0xE3 || (c > 0xC2 && c < 0xE1)) return 0;
  const std::size_t left = text.size() - index;
  const auto b1 = left > 1 ? static_cast<unsigned char>(text[index + 1]) : 0;
  const auto b2 = left > 2 ? static_cast<unsigned char>(text[index + 2]) : 0;
  switch (c) {
    case 0xC2: return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
    case 0xE1: return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
    case 0xE2:
      if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
      return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
    case 0xE3: return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
    default: return 0;
  }
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t length = white_space_at(text, start);
    if (length == 0) break;
    start += length;
  }
  // From the end: step back over one character at a time.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 3) --begin;
    const std::size_t length = white_space_at(text, begin);
    if (length == 0 || begin + length != end) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  // Most text checked is long and mostly ASCII (a saved record of tens of
  // kilobytes is checked on every write): runs of ASCII are skipped 32 bytes
  // at a time, each word tested for a byte with its top bit set.
  constexpr std::size_t k_block = 32;
  constexpr std::uint64_t k_top_bits = 0x8080808080808080ULL;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes.size() - i >= k_block) {
      std::uint64_t words[k_block / 8];
      std::memcpy(words, bytes.data() + i, k_block);
      if (((words[0] | words[1] | words[2] | words[3]) & k_top_bits) == 0) {
        i += k_block;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const CodePoint c = decode_utf8(bytes, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace veska::base
