/*
 * Screens a remote session description before it is used. check_remote_sdp refuses text that is
 * empty, too long, holds a zero byte or has too many candidates or media sections.
 * strip_mdns_candidates removes candidate lines whose address is a .local name and leaves the
 * other lines byte for byte. Both walk the text with for_each_line, so they agree on what a line
 * is.
 */
#include "veska/media/voice/screening.hpp"

#include <array>

namespace veska::media::voice {
namespace {

constexpr std::string_view k_candidate_prefix = "a=candidate:";

bool is_candidate_line(std::string_view line) {
  return line.size() >= 12 && line.starts_with(k_candidate_prefix);
}

bool is_ascii_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Calls `each` with every line and its own line break ("\n", or none for a
// last line without one).
template <typename Each>
void for_each_line(std::string_view text, Each&& each) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      each(text.substr(at), text.substr(at));
      return;
    }
    each(text.substr(at, end - at), text.substr(at, end + 1 - at));
    at = end + 1;
  }
}

}  // namespace

std::optional<MediaText> check_remote_sdp(std::string_view text) {
  if (text.empty() || text.size() > k_max_remote_sdp_bytes) return k_invalid_description;
  if (text.find('\0') != std::string_view::npos) return k_invalid_description;
  std::size_t candidates = 0;
  std::size_t media = 0;
  // A carriage return stays at the end of the line, which does no harm because both tests look
  // only at its start.
  for_each_line(text, [&](std::string_view line, std::string_view) {
    if (is_candidate_line(line)) ++candidates;
    if (line.starts_with("m=")) ++media;
  });
  if (candidates > k_max_remote_candidates || media > k_max_remote_media) return k_invalid_description;
  return std::nullopt;
}

bool is_mdns_candidate_line(std::string_view line) {
  if (!is_candidate_line(line)) return false;
  std::string_view rest = line.substr(k_candidate_prefix.size());
  // The fifth token: after foundation, component, transport and priority.
  std::string_view address;
  std::size_t tokens = 0;
  std::size_t at = 0;
  // Runs of white space count as one separator. In "1 1 udp 99 abc.local 5000" the fifth token is
  // "abc.local"; a line with fewer than five tokens is kept by the caller.
  while (at < rest.size() && tokens < 5) {
    while (at < rest.size() && is_ascii_white(rest[at])) ++at;
    const std::size_t start = at;
    while (at < rest.size() && !is_ascii_white(rest[at])) ++at;
    if (at > start) {
      ++tokens;
      if (tokens == 5) address = rest.substr(start, at - start);
    }
  }
  if (tokens < 5) return false;
  while (!address.empty() && address.back() == '.') address.remove_suffix(1);
  // Trailing dots are gone by now, so "abc.LOCAL." matches as well. The length check keeps the
  // subtraction below from wrapping.
  if (address.size() < 6) return false;
  const std::string_view tail = address.substr(address.size() - 6);
  // The six bytes must start at a character boundary: a UTF-8 continuation
  // byte there means the name ends inside a multi-byte character.
  if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) return false;
  static constexpr std::string_view k_local = ".local";
  for (std::size_t i = 0; i < 6; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != k_local[i]) return false;
  }
  return true;
}

std::string strip_mdns_candidates(std::string_view text) {
  bool any = false;
  for_each_line(text, [&](std::string_view line, std::string_view) { any = any || is_mdns_candidate_line(line); });
  // The common case returns an exact copy without a second pass.
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for_each_line(text, [&](std::string_view line, std::string_view with_break) {
    if (!is_mdns_candidate_line(line)) out.append(with_break);
  });
  return out;
}

}  // namespace veska::media::voice
