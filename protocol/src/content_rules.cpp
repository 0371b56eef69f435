#include "veska/protocol/content_rules.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "veska/base/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veska::protocol {
namespace {

// Byte classes for the word scan: 0 for a byte inside a word, 1 for ASCII
// white space, 2 for a lead byte that may start a wide white-space character.
constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0x09; c <= 0x0D; ++c) table[static_cast<std::size_t>(c)] = 1;
  table[0x20] = 1;
  table[0xC2] = table[0xE1] = table[0xE2] = table[0xE3] = 2;
  return table;
}
constexpr auto k_byte_classes = make_byte_classes();

std::uint8_t byte_class(char c) { return k_byte_classes[static_cast<unsigned char>(c)]; }

using base::white_space_at;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool extension_is_one_of(std::string_view file_name, std::initializer_list<std::string_view> extensions) {
  const auto extension = file_extension(file_name);
  if (!extension) return false;
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](std::string_view e) { return equals_ignoring_ascii_case(*extension, e); });
}

void append_hex(std::string& out, char32_t value) {
  constexpr char k_digits[] = "0123456789abcdef";
  char buffer[8];
  std::size_t length = 0;
  do {
    buffer[length++] = k_digits[value & 15];
    value >>= 4;
  } while (value != 0);
  while (length > 0) out += buffer[--length];
}

}  // namespace

std::optional<std::string_view> next_word(std::string_view text, std::size_t& position) {
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t i = position;
  while (i < n) {
    const std::uint8_t kind = byte_class(data[i]);
    if (kind == 0) break;
    const std::size_t length = kind == 1 ? 1 : white_space_at(text, i);
    if (length == 0) break;
    i += length;
  }
  if (i >= n) {
    position = n;
    return std::nullopt;
  }
  const std::size_t start = i;
  ++i;  // the first byte is not white space
  while (true) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: flag the bytes that might end the word (up to
    // 0x20, and the lead bytes C2 and E0–E3) and look only at those.
    while (i + 16 <= n) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes);
      const __m128i c2 = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xC2)));
      const __m128i e0 = _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xFC))),
                                        _mm_set1_epi8(static_cast<char>(0xE0)));
      const int mask = _mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(c2, e0)));
      if (mask != 0) {
        i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        break;
      }
      i += 16;
    }
#endif
    // Most bytes belong to the word; only class 1 ends it for sure, and a
    // class 2 byte ends it when a wide white-space character starts there.
    while (i < n && byte_class(data[i]) == 0) ++i;
    if (i >= n || byte_class(data[i]) == 1 || white_space_at(text, i) != 0) break;
    ++i;
  }
  position = i;
  return text.substr(start, i - start);
}

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  std::size_t position = 0;
  while (auto word = next_word(text, position)) {
    if (!out.empty()) out += ' ';
    out += *word;
  }
  return out;
}

bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset > text.size()) return false;
  return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

bool is_valid_message_text(std::string_view text) {
  return text.size() <= k_message_text_max_bytes && text.find('\0') == std::string_view::npos &&
         !trim_white_space(text).empty();
}

std::optional<std::string> validate_display_name(std::string_view text) {
  const std::string_view name = trim_white_space(text);
  if (name.empty() || name.front() == '@') return std::nullopt;
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto decoded = base::decode_utf8(name, i);
    if (!decoded.valid) return std::nullopt;
    const char32_t c = decoded.value;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
    units += c > 0xFFFF ? 2 : 1;
    i += decoded.length;
  }
  if (units < 2 || units > 100) return std::nullopt;
  return std::string(name);
}

bool is_valid_invite_code(std::string_view text) {
  if (text.size() != 22) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; })) {
    return false;
  }
  const char last = text.back();
  return last == 'A' || last == 'Q' || last == 'g' || last == 'w';
}

bool is_valid_emoji_key(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const auto underscore = text.find('_', start);
    const std::string_view part =
        text.substr(start, underscore == std::string_view::npos ? std::string_view::npos : underscore - start);
    if (++parts > 12) return false;
    if (part.empty() || part.size() > 6 || !is_lower_hex(part)) return false;
    std::uint32_t value = 0;
    for (char c : part) value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    if (underscore == std::string_view::npos) return true;
    start = underscore + 1;
  }
}

std::vector<std::string> emoji_key_candidates(std::string_view emoji) {
  std::vector<std::string> keys;
  const std::string_view text = trim_white_space(emoji);
  if (text.empty()) return keys;
  std::string full;
  std::string without_selector;
  std::size_t count = 0;
  bool has_selector = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = base::decode_utf8(text, i);
    i += decoded.length;
    ++count;
    if (!full.empty()) full += '_';
    append_hex(full, decoded.value);
    if (decoded.value == 0xFE0F) {
      has_selector = true;
      continue;
    }
    if (!without_selector.empty()) without_selector += '_';
    append_hex(without_selector, decoded.value);
  }
  auto add = [&](std::string key) {
    if (is_valid_emoji_key(key) && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(std::move(key));
    }
  };
  if (has_selector) {
    add(full);
    add(std::move(without_selector));
  } else {
    if (count == 1) {
      add(full);
      add(full + "_fe0f");
    } else {
      add(std::move(full));
    }
  }
  return keys;
}

bool is_valid_version_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), is_hex_digit);
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string full_name_or(std::string_view first_name, std::string_view last_name, std::string_view fallback) {
  const std::string_view first = trim_white_space(first_name);
  const std::string_view last = trim_white_space(last_name);
  if (!first.empty() && !last.empty()) {
    std::string out(first);
    out += ' ';
    out += last;
    return out;
  }
  if (!first.empty()) return std::string(first);
  if (!last.empty()) return std::string(last);
  return std::string(trim_white_space(fallback));
}

std::optional<std::string_view> file_extension(std::string_view file_name) {
  const auto slash = file_name.find_last_of("/\\");
  const std::string_view component = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (component == "..") return std::nullopt;
  const auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

bool is_video_file(std::string_view file_name, std::string_view media_type) {
  return media_type.starts_with("video/") || extension_is_one_of(file_name, {"mp4", "mov", "webm", "mkv", "avi", "m4v"});
}

MediaCategory attachment_kind_from_name(std::string_view file_name, MediaFlags flags) {
  if (flags.video) return MediaCategory::Video;
  if (flags.image) return extension_is_one_of(file_name, {"gif"}) ? MediaCategory::Gif : MediaCategory::Image;
  if (extension_is_one_of(file_name, {"mp3", "wav", "ogg", "oga", "opus", "flac", "m4a", "aac", "wma"})) {
    return MediaCategory::Audio;
  }
  return MediaCategory::File;
}

}  // namespace veska::protocol
