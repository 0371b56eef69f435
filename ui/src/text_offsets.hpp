#pragma once

// Small checks on byte offsets and ranges of UTF-8 texts that the message
// texts, the formatted text and the mention lookup share.

#include <cstddef>
#include <string_view>

#include "veska/protocol/unicode.hpp"

namespace veska::ui::detail {

/// Whether `offset` starts a character of `text` (or is at or past its end).
inline bool on_boundary(std::string_view text, std::size_t offset) {
  return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0U) != 0x80U;
}

/// Whether the byte ranges [a_start, a_end) and [b_start, b_end) share a byte.
inline bool overlaps(std::size_t a_start, std::size_t a_end, std::size_t b_start, std::size_t b_end) {
  return a_start < b_end && b_start < a_end;
}

/// Whether `c` may be part of a mentioned name.
inline bool is_name_char(char32_t c) { return protocol::is_alphanumeric(c) || c == U'-' || c == U'_'; }

}  // namespace veska::ui::detail
