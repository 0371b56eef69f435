#pragma once

/// Small rules on UTF-8 text that every module shares: the Unicode White_Space
/// characters, trimming them, checking that bytes are well-formed UTF-8, and
/// encoding a code point.

#include <cstddef>
#include <string>
#include <string_view>

namespace veska::base {

/// The Unicode White_Space characters: U+0009–U+000D, U+0020, U+0085, U+00A0,
/// U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;
/// The length in bytes of the White_Space character that starts at
/// `text[index]` (index < size), or 0 when none starts there.
[[nodiscard]] std::size_t white_space_at(std::string_view text, std::size_t index) noexcept;
/// The text without White_Space characters at both ends. A byte-order mark
/// (U+FEFF) is not white space and stays.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;
/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
/// or values above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;
/// Appends the UTF-8 form of a code point (at most U+10FFFF; the caller
/// keeps surrogates out).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace veska::base
