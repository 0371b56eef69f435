#pragma once

/// Rules on message texts shared by every place that sends or receives one.

#include <cstddef>
#include <string_view>

namespace veska::protocol {

/// The longest message text, in UTF-8 bytes.
inline constexpr std::size_t k_max_message_text_bytes = 16384;

/// `text` without the Unicode White_Space characters at both ends. A text
/// that is not valid UTF-8 is trimmed only up to the first bad sequence.
std::string_view trim_white_space(std::string_view text);

/// At most 16384 bytes, no NUL character, and not blank once trimmed.
bool is_valid_message_text(std::string_view text);

/// The number of Unicode scalar values of a UTF-8 text (bytes that start a
/// sequence; the JSON reader has already refused invalid UTF-8).
std::size_t count_scalar_values(std::string_view text);

}  // namespace veska::protocol
