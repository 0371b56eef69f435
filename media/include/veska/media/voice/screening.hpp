#pragma once

/// Screening of a peer's session description before the media stack parses
/// it: implausible texts are refused, and ICE candidates with mDNS host names
/// (which this system cannot resolve) are removed. Pure text functions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veska::media::voice {

/// A text the user sees, always a literal.
class MediaText {
 public:
  consteval MediaText(const char* text) : m_text(text) {}  // NOLINT: a literal converts implicitly
  [[nodiscard]] constexpr std::string_view text() const { return m_text; }
  friend constexpr bool operator==(MediaText a, MediaText b) { return a.m_text == b.m_text; }

 private:
  std::string_view m_text;
};

inline constexpr MediaText k_invalid_description = "Некорректное описание соединения";
inline constexpr std::size_t k_max_remote_sdp_bytes = 49152;
inline constexpr std::size_t k_max_remote_candidates = 64;
inline constexpr std::size_t k_max_remote_media = 8;

/// Nothing when the text is acceptable: 1 to 49,152 bytes, no NUL byte, at
/// most 64 candidate lines and at most 8 media lines; else the error text.
[[nodiscard]] std::optional<MediaText> check_remote_sdp(std::string_view text);

/// Whether one line (without its "\n", with any "\r") is a candidate whose
/// connection address is an mDNS name ending in ".local".
[[nodiscard]] bool is_mdns_candidate_line(std::string_view line);

/// The text without its mDNS candidate lines; the same text, byte for byte,
/// when it has none.
[[nodiscard]] std::string strip_mdns_candidates(std::string_view text);

}  // namespace veska::media::voice
