#include "veska/protocol/permalink.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "uuid_quiet.hpp"

namespace veska::protocol {
namespace {

std::optional<Uuid> parse_non_nil(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id || id->is_nil()) return std::nullopt;
  return *id;
}

/// A UUID in any form `Uuid::parse` reads, not nil; nothing allocated.
bool is_non_nil_uuid(std::string_view text) noexcept {
  Uuid id;
  return detail::parse_uuid_quietly(text, id) && !id.is_nil();
}

/// Whether the text holds an upper-case hexadecimal letter, sixteen bytes
/// at a time where SSE2 is available.
bool has_upper_hex(std::string_view text) noexcept {
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8('A' - 1);
  const __m128i above = _mm_set1_epi8('F' + 1);
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // Signed comparisons: bytes from 0x80 up are negative and never match.
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(bytes, below), _mm_cmplt_epi8(bytes, above));
    if (_mm_movemask_epi8(upper) != 0) return true;
  }
#endif
  for (; at < text.size(); ++at) {
    if (text[at] >= 'A' && text[at] <= 'F') return true;
  }
  return false;
}

/// A conversation key in its canonical spelling only, as `parse_dm_key`
/// reads it: two lower-case hyphenated ids (a 36-byte id has no other
/// form), not nil, the lower one first. Lower-case hexadecimal text orders
/// as the ids' bytes do.
bool is_canonical_dm_key(std::string_view text) noexcept {
  if (text.size() != 73 || text[36] != ':') return false;
  const std::string_view first = text.substr(0, 36);
  const std::string_view second = text.substr(37);
  return is_non_nil_uuid(first) && is_non_nil_uuid(second) && !has_upper_hex(text) && first <= second;
}

}  // namespace

std::string message_link_url(std::string_view base, const PermalinkThread& thread, const Uuid& message) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string out(base);
  if (const auto* key = std::get_if<DmKey>(&thread)) {
    out += "/m/dm/";
    key->append_to(out);
  } else {
    out += "/m/room/";
    std::get<Uuid>(thread).append_to(out);
  }
  out += '/';
  message.append_to(out);
  return out;
}

std::optional<MessageLink> parse_message_link(std::string_view path) {
  if (!path.starts_with("/m/")) return std::nullopt;
  path.remove_prefix(3);
  const auto first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = path.find('/', first + 1);
  if (second == std::string_view::npos || path.find('/', second + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view kind = path.substr(0, first);
  const std::string_view thread = path.substr(first + 1, second - first - 1);

  const auto message = parse_non_nil(path.substr(second + 1));
  if (!message) return std::nullopt;
  if (kind == "dm") {
    auto key = parse_dm_key(thread);
    if (!key) return std::nullopt;
    return MessageLink{*key, *message};
  }
  if (kind == "room") {
    const auto room = parse_non_nil(thread);
    if (!room) return std::nullopt;
    return MessageLink{*room, *message};
  }
  return std::nullopt;
}

bool looks_like_message_link(std::string_view path) noexcept {
  if (!path.starts_with("/m/")) return false;
  path.remove_prefix(3);
  const auto first = path.find('/');
  if (first == std::string_view::npos) return false;
  const auto second = path.find('/', first + 1);
  if (second == std::string_view::npos || path.find('/', second + 1) != std::string_view::npos) return false;
  const std::string_view kind = path.substr(0, first);
  const std::string_view thread = path.substr(first + 1, second - first - 1);
  if (!is_non_nil_uuid(path.substr(second + 1))) return false;
  if (kind == "dm") return is_canonical_dm_key(thread);
  return kind == "room" && is_non_nil_uuid(thread);
}

}  // namespace veska::protocol
