#include "veska/protocol/permalink.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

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

#if defined(__SSE2__)
/// The lanes of sixteen bytes that hold a hexadecimal digit, and those that
/// hold a digit other than '0', as bit masks.
struct HexLanes {
  int digits = 0;
  int non_zero = 0;
};

HexLanes hex_lanes(const char* at) noexcept {
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  const __m128i is_hex = _mm_or_si128(is_digit, is_letter);
  const __m128i is_zero = _mm_cmpeq_epi8(text, _mm_set1_epi8('0'));
  return {_mm_movemask_epi8(is_hex), _mm_movemask_epi8(_mm_andnot_si128(is_zero, is_hex))};
}

/// A canonical 36-byte id straight off the text: three overlapping loads of
/// sixteen bytes (0, 16 and 20) instead of copying its digits together,
/// which cost the favourites previews a stalled reload for every id.
bool is_non_nil_canonical_uuid(const char* t) noexcept {
  if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  // Every lane but the hyphens' (bytes 8 and 13; 18 and 23; 23) holds a digit.
  constexpr int k_head = 0xFFFF & ~((1 << 8) | (1 << 13));
  constexpr int k_middle = 0xFFFF & ~((1 << 2) | (1 << 7));
  constexpr int k_tail = 0xFFFF & ~(1 << 3);
  const HexLanes head = hex_lanes(t);
  const HexLanes middle = hex_lanes(t + 16);
  const HexLanes tail = hex_lanes(t + 20);
  if ((head.digits & k_head) != k_head || (middle.digits & k_middle) != k_middle ||
      (tail.digits & k_tail) != k_tail) {
    return false;
  }
  return (head.non_zero | middle.non_zero | tail.non_zero) != 0;
}
#endif

/// A UUID in any form `Uuid::parse` reads, not nil; nothing allocated.
bool is_non_nil_uuid(std::string_view text) noexcept {
#if defined(__SSE2__)
  if (text.size() == 36) return is_non_nil_canonical_uuid(text.data());
#endif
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

/// Whether the 36 bytes at `a` order at or before those at `b`, compared
/// eight bytes at a time as numbers read from the first byte: the favourites
/// previews check a key in every saved link, where a call to compare them
/// cost more than the comparison.
bool ordered_ids(const char* a, const char* b) noexcept {
  const auto word = [](const char* at) {
    std::uint64_t w = 0;
    std::memcpy(&w, at, sizeof w);
    return std::endian::native == std::endian::little ? std::byteswap(w) : w;
  };
  for (std::size_t at = 0; at < 32; at += 8) {
    const std::uint64_t x = word(a + at);
    const std::uint64_t y = word(b + at);
    if (x != y) return x < y;
  }
  // The last four bytes, as the high half of a word.
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::memcpy(&x, a + 32, 4);
  std::memcpy(&y, b + 32, 4);
  if constexpr (std::endian::native == std::endian::little) {
    x = std::byteswap(x);
    y = std::byteswap(y);
  }
  return x <= y;
}

/// A conversation key in its canonical spelling only, as `parse_dm_key`
/// reads it: two lower-case hyphenated ids (a 36-byte id has no other
/// form), not nil, the lower one first. Lower-case hexadecimal text orders
/// as the ids' bytes do.
bool is_canonical_dm_key(std::string_view text) noexcept {
  if (text.size() != 73 || text[36] != ':') return false;
  const std::string_view first = text.substr(0, 36);
  const std::string_view second = text.substr(37);
  return is_non_nil_uuid(first) && is_non_nil_uuid(second) && !has_upper_hex(text) &&
         ordered_ids(first.data(), second.data());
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
#if defined(__SSE2__)
  // The client writes every link in the canonical spelling, whose slashes
  // sit at fixed places: checking those places answers without searching
  // for the slashes. A canonical id holds no slash, so a path that fits the
  // shape has no other, and the general walk below would answer the same.
  constexpr std::size_t k_id = 36;
  constexpr std::string_view k_room = "/m/room/";
  constexpr std::string_view k_dm = "/m/dm/";
  if (path.size() == k_room.size() + k_id + 1 + k_id && path.starts_with(k_room) && path[k_room.size() + k_id] == '/') {
    return is_non_nil_canonical_uuid(path.data() + k_room.size()) &&
           is_non_nil_canonical_uuid(path.data() + k_room.size() + k_id + 1);
  }
  constexpr std::size_t k_key = 2 * k_id + 1;
  if (path.size() == k_dm.size() + k_key + 1 + k_id && path.starts_with(k_dm) && path[k_dm.size() + k_key] == '/') {
    return is_non_nil_canonical_uuid(path.data() + k_dm.size() + k_key + 1) &&
           is_canonical_dm_key(path.substr(k_dm.size(), k_key));
  }
#endif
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
