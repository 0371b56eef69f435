#pragma once

/// The Unicode text facts that text inputs and text layout need, on UTF-8 text
/// with byte offsets: extended grapheme clusters, UAX #29 word segments,
/// White_Space, alphabetic and numeric characters, and full lower-casing.
/// Segmentation follows the Unicode rules of the ICU this module is built
/// with; nothing of ICU shows here.
///
/// Offsets handed in may be anywhere: past the end counts as the end, and an
/// offset inside a character is treated as that character's start. Ill-formed
/// UTF-8 is read as U+FFFD one byte at a time, so every returned offset lies
/// on a character boundary of the text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veska::protocol {

/// One character decoded from UTF-8: its code point (U+FFFD for an ill-formed
/// byte) and the bytes it takes (at least 1).
struct DecodedChar {
  char32_t value = 0;
  std::size_t length = 1;
};

/// The character that starts at `offset` (offset < text.size()).
DecodedChar decode_char_at(std::string_view text, std::size_t offset);

/// The offset moved back to the start of the character it falls in, and
/// clamped to the text.
std::size_t floor_char_boundary(std::string_view text, std::size_t offset);

// ---- grapheme clusters -------------------------------------------------------

/// Every grapheme cluster boundary of the text in order: 0, the start of each
/// further cluster, and the text's size (only 0 for an empty text).
std::vector<std::size_t> grapheme_stops(std::string_view text);
/// The first cluster boundary after `offset`; the text's size when none.
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset);
/// The start of the last cluster that begins before `offset`; 0 when none.
std::size_t prev_grapheme_boundary(std::string_view text, std::size_t offset);
/// The start of the cluster holding `offset`; the text's size when `offset`
/// is at or past the end.
std::size_t grapheme_floor(std::string_view text, std::size_t offset);

// ---- words -------------------------------------------------------------------

/// The starts of the text's UAX #29 word-boundary segments, in order. Words,
/// runs of white space and punctuation are segments alike; a segment ends
/// where the next begins (the last at the text's size). Empty for an empty
/// text.
std::vector<std::size_t> word_segment_starts(std::string_view text);

// ---- character properties ----------------------------------------------------

// is_white_space (the White_Space property) is declared in content_rules.hpp.

/// The Alphabetic property.
bool is_alphabetic(char32_t c);
/// General categories Nd, Nl and No.
bool is_numeric(char32_t c);
/// Alphabetic or numeric.
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

/// The text in lower case by the full, locale-free mappings (one character may
/// become several, as U+0130 does). Ill-formed bytes become U+FFFD.
std::string to_lower_full(std::string_view text);
/// The text in upper case by the full, locale-free mappings ("ß" gives "SS").
std::string to_upper_full(std::string_view text);

/// Bytes read as UTF-8, each ill-formed sequence (its longest start of a
/// well-formed sequence, or one byte) replaced by U+FFFD, as browsers decode.
std::string utf8_lossy(std::string_view bytes);

}  // namespace veska::protocol
