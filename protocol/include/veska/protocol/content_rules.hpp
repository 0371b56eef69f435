#pragma once

/// Rules on texts shared by the client and the interface: white space, message
/// texts, display names, invitation codes, animated-emoji keys, version
/// digests and attachment names. Each rule answers yes or no (or none) and
/// produces no message: the caller chooses the error it reports.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/base/text.hpp"

namespace veska::protocol {

// ---- white space and words --------------------------------------------------

/// The Unicode White_Space rules live in base, shared with the launcher.
using base::is_white_space;
using base::trim_white_space;
/// The next word (a maximal run of characters other than white space) at or
/// after `position`, which moves to the end of that word; none when only white
/// space is left.
std::optional<std::string_view> next_word(std::string_view text, std::size_t& position);
/// The words of the text joined by single spaces.
std::string normalize_whitespace(std::string_view text);
/// Whether `offset` (at most the text's size) falls between two UTF-8 characters.
bool is_char_boundary(std::string_view text, std::size_t offset);

// ---- content rules ----------------------------------------------------------

inline constexpr std::size_t k_message_text_max_bytes = 16384;

/// At most 16384 bytes, no NUL character, not empty once trimmed.
bool is_valid_message_text(std::string_view text);

/// The trimmed name when it is not empty, does not begin with "@", counts 2 to
/// 100 UTF-16 code units and holds no control character (U+0000–U+001F,
/// U+007F–U+009F) and no ill-formed UTF-8; none otherwise.
std::optional<std::string> validate_display_name(std::string_view text);

/// Exactly 22 characters of A–Z, a–z, 0–9, "_" and "-", the last one A, Q, g or w
/// (the form of 16 random bytes in unpadded URL-safe base64).
bool is_valid_invite_code(std::string_view text);

/// 1 to 64 bytes; up to 12 parts split at "_", each 1 to 6 lower-case hex digits
/// naming a Unicode scalar value.
bool is_valid_emoji_key(std::string_view text);

/// The keys under which an animated emoji may be listed, best first: the full
/// key of the trimmed text's code points; then the key without U+FE0F when the
/// text holds it, or else, for a single code point, the key with "_fe0f"
/// added. Only valid keys, each once; empty for a blank text.
std::vector<std::string> emoji_key_candidates(std::string_view emoji);

/// Exactly 64 hexadecimal digits of either case: the digests that version
/// records carry.
bool is_valid_version_digest(std::string_view text);
/// Whether every character is 0–9 or a–f (true for the empty text).
bool is_lower_hex(std::string_view text);

// ---- names ------------------------------------------------------------------

/// "first last" when both trimmed names are non-empty, else the non-empty one,
/// else the trimmed fallback.
std::string full_name_or(std::string_view first_name, std::string_view last_name, std::string_view fallback);

// ---- attachment names -------------------------------------------------------

/// The interface's classification of an attachment (not the wire kind).
enum class MediaCategory : std::uint8_t { Image, Video, File, Audio, Gif };

/// What the caller already knows about an attachment.
struct MediaFlags {
  bool video = false;
  bool image = false;
};

/// The extension of a file name: the text after the last full stop of its last
/// component (after the last "/" or "\"), unless that full stop starts the
/// component; ".." has none.
std::optional<std::string_view> file_extension(std::string_view file_name);

/// The media type begins with "video/", or the extension (any ASCII case) is
/// mp4, mov, webm, mkv, avi or m4v.
bool is_video_file(std::string_view file_name, std::string_view media_type);

/// Video when flagged; else gif or image when flagged as an image; else audio
/// for an audio extension; else file.
MediaCategory attachment_kind_from_name(std::string_view file_name, MediaFlags flags);

}  // namespace veska::protocol
