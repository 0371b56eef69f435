/*
 * Turns UUID text into sixteen bytes and the bytes back into lower-case text. Both readers first
 * take off an exact `urn:uuid:` prefix or a pair of braces, then give the rest to one strict
 * decoder that answers only yes or no. The reader that reports errors scans the text again after a
 * refusal to word the message, so a valid UUID pays nothing for it; the quiet reader stops at the
 * answer. The decoder has an SSE2 and a portable branch, which must accept the same texts.
 */
#include "veska/protocol/uuid.hpp"

#include "hex_digit.hpp"
#include "uuid_quiet.hpp"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veska::protocol {
namespace {

using detail::hex_value;
using detail::k_hex_values;

constexpr char k_digits[] = "0123456789abcdef";
// Digits per hyphen-separated group: 32 in all, or 36 characters with the four hyphens.
constexpr std::size_t k_group_lengths[5] = {8, 4, 4, 4, 12};

// Only `a` is lowered, so `b` must already be in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// `index` counts within the body and `offset` is what was taken off before it. The reported
// position is 1-based in the whole text: a bad first character after `{` gives 0 + 1 + 1 = 2.
std::string invalid_character(std::string_view text, std::size_t index, std::size_t offset) {
  std::string message = "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `";
  // The offending byte and the rest of its UTF-8 sequence, so the text stays valid UTF-8.
  std::size_t end = index + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  message.append(text.substr(index, end - index));
  message += "` at ";
  message += std::to_string(index + offset + 1);
  return message;
}

// Explains why `text` (the part after any prefix or braces) is not a UUID.
std::string describe_fault(std::string_view text, std::size_t offset) {
  // Characters are judged before lengths, so a text with both faults is reported by its first bad
  // character.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' && hex_value(text[i]) < 0) return invalid_character(text, i, offset);
  }
  if (text.find('-') == std::string_view::npos) {
    return "invalid length: expected length 32 for simple format, found " + std::to_string(text.size());
  }
  std::size_t groups = 1;
  for (char c : text) groups += c == '-' ? 1 : 0;
  if (groups != 5) return "invalid group count: expected 5, found " + std::to_string(groups);
  std::size_t group = 0;
  std::size_t length = 0;
  // The loop runs one past the end so that the last group is measured too. The count of five
  // checked above keeps `group` inside the table.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-') {
      if (length != k_group_lengths[group]) {
        return "invalid group length in group " + std::to_string(group) + ": expected " +
               std::to_string(k_group_lengths[group]) + ", found " + std::to_string(length);
      }
      ++group;
      length = 0;
    } else {
      ++length;
    }
  }
  // A text that gets here has the canonical shape, which the decoder accepts, so a refused body
  // returns earlier.
  return "failed to parse a UUID";
}

// Decodes two hexadecimal digits; a digit outside 0-9a-fA-F sets bit 7 of `bad`.
inline std::uint8_t hex_pair(const char* at, std::uint8_t& bad) {
  const auto high = static_cast<std::uint8_t>(k_hex_values[static_cast<unsigned char>(at[0])]);
  const auto low = static_cast<std::uint8_t>(k_hex_values[static_cast<unsigned char>(at[1])]);
  bad |= high | low;
  // For "a7" this is (10 << 4) | 7 = 0xA7.
  return static_cast<std::uint8_t>((high << 4) | (low & 0xF));
}

#if defined(__SSE2__)
// Hexadecimal digit values of sixteen characters; `bad` collects the lanes
// that hold no digit.
inline __m128i hex_nibbles(__m128i text, __m128i& bad) {
  // The subtraction wraps, so characters below '0' become large. SSE2 has no unsigned byte
  // comparison; min(x, 9) == x stands in for x <= 9.
  const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  // Setting bit 0x20 folds upper case onto lower: 'F' (0x46) becomes 'f' and then 5.
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(is_digit, is_letter), _mm_set1_epi8(-1)));
  return _mm_or_si128(_mm_and_si128(is_digit, digit),
                      _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
}

// 32 hexadecimal digits to 16 bytes.
inline bool decode_hex32(const char* digits, Uuid::Bytes& bytes) {
  __m128i bad = _mm_setzero_si128();
  const __m128i first = hex_nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits)), bad);
  const __m128i second = hex_nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 16)), bad);
  // Within each 16-bit lane the first digit is the low byte: high nibble.
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  // For "a7" the lane holds 0x070A: the low byte shifted left gives 0xA0, the high byte shifted
  // down gives 0x07, together 0xA7.
  const __m128i packed_first =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(first, low_byte), 4), _mm_srli_epi16(first, 8));
  const __m128i packed_second =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(second, low_byte), 4), _mm_srli_epi16(second, 8));
  // Each lane is at most 0xFF, so the saturating pack changes no value. The bytes are stored even
  // for bad digits; the caller must heed the result.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes.data()), _mm_packus_epi16(packed_first, packed_second));
  return _mm_movemask_epi8(bad) == 0;
}
#endif

// Takes 36 characters with hyphens in place, or 32 bare digits if allowed; `out` is written only
// on success.
bool parse_canonical_or_simple(std::string_view body, bool simple_allowed, Uuid& out) {
  Uuid::Bytes bytes;
#if defined(__SSE2__)
  char digits[32];
  if (body.size() == 36) {
    const char* t = body.data();
    // A hyphen anywhere else is caught later, because it is no digit.
    if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    std::memcpy(digits, t, 8);
    std::memcpy(digits + 8, t + 9, 4);
    std::memcpy(digits + 12, t + 14, 4);
    std::memcpy(digits + 16, t + 19, 4);
    std::memcpy(digits + 20, t + 24, 12);
  } else if (body.size() == 32 && simple_allowed) {
    std::memcpy(digits, body.data(), 32);
  } else {
    return false;
  }
  if (!decode_hex32(digits, bytes)) return false;
  out = Uuid(bytes);
  return true;
#else
  std::uint8_t bad = 0;
  if (body.size() == 36) {
    const char* t = body.data();
    if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    // Where each byte's first digit stands, stepping over the hyphens at 8, 13, 18 and 23.
    static constexpr std::uint8_t k_offsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = hex_pair(t + k_offsets[i], bad);
  } else if (body.size() == 32 && simple_allowed) {
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = hex_pair(body.data() + 2 * i, bad);
  } else {
    return false;
  }
  if ((bad & 0x80) != 0) return false;
  out = Uuid(bytes);
  return true;
#endif
}

}  // namespace

namespace {

/// The part of `text` after a "urn:uuid:" prefix or inside braces, and
/// where it starts in `text`.
std::pair<std::string_view, std::size_t> uuid_body(std::string_view text) {
  // 45 is 9 + 36, so a prefix before 32 bare digits stays on and fails at its 'u'.
  if (text.size() == 45 && equals_ignoring_case(text.substr(0, 9), "urn:uuid:")) return {text.substr(9), 9};
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return {text.substr(1, 36), 1};
  return {text, 0};
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  const auto [body, offset] = uuid_body(text);
  Uuid uuid;
  if (parse_canonical_or_simple(body, offset == 0, uuid)) return uuid;
  return std::unexpected(describe_fault(body, offset));
}

bool detail::parse_uuid_quietly(std::string_view text, Uuid& out) noexcept {
  const auto [body, offset] = uuid_body(text);
  return parse_canonical_or_simple(body, offset == 0, out);
}

// Needs room for 36 characters and writes no terminator.
void Uuid::write_chars(char* out) const {
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = k_digits[m_bytes[i] >> 4];
    out[at++] = k_digits[m_bytes[i] & 0xF];
  }
}

void Uuid::append_to(std::string& out) const {
  char text[36];
  write_chars(text);
  out.append(text, sizeof text);
}

std::string Uuid::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

}  // namespace veska::protocol
