#include "veska/protocol/unicode.hpp"

#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "veska/base/verify.hpp"
#include "veska/base/text.hpp"

namespace veska::protocol {
namespace {

// Opening an ICU break iterator loads its rules, which costs far more than a
// segmentation of a short text; each thread keeps one of each kind and points
// it at the text of the current call.
class BreakIterators {
 public:
  BreakIterators() = default;
  BreakIterators(const BreakIterators&) = delete;
  BreakIterators& operator=(const BreakIterators&) = delete;
  ~BreakIterators() {
    if (m_grapheme) ubrk_close(m_grapheme);
    if (m_word) ubrk_close(m_word);
  }

  /// The iterator of the kind over `text` (which must outlive its use), or
  /// null when ICU refuses, which only a broken installation does.
  UBreakIterator* over(UBreakIteratorType type, std::string_view text) {
    UBreakIterator*& slot = type == UBRK_CHARACTER ? m_grapheme : m_word;
    UErrorCode status = U_ZERO_ERROR;
    if (!slot) {
      // The root locale: segmentation is the same for every interface language.
      slot = ubrk_open(type, "", nullptr, 0, &status);
      if (U_FAILURE(status)) {
        slot = nullptr;
        return nullptr;
      }
    }
    UText utext = UTEXT_INITIALIZER;
    utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
    // The iterator keeps its own shallow copy of the UText, so the local one
    // can be closed at once; the bytes themselves stay the caller's.
    ubrk_setUText(slot, &utext, &status);
    utext_close(&utext);
    return U_SUCCESS(status) ? slot : nullptr;
  }

 private:
  UBreakIterator* m_grapheme = nullptr;
  UBreakIterator* m_word = nullptr;
};

UBreakIterator* break_iterator(UBreakIteratorType type, std::string_view text) {
  thread_local BreakIterators iterators;
  UBreakIterator* iterator = iterators.over(type, text);
  VESKA_VERIFY(iterator != nullptr);
  return iterator;
}

// ICU reads an ill-formed sequence as one replacement character, which may
// span bytes our decoder takes one at a time; moving each boundary back onto
// a character boundary keeps every answer sliceable.
std::size_t native(std::string_view text, std::int32_t index) {
  if (index == UBRK_DONE) return text.size();
  return floor_char_boundary(text, static_cast<std::size_t>(index));
}

std::vector<std::size_t> all_boundaries(UBreakIteratorType type, std::string_view text) {
  std::vector<std::size_t> stops;
  if (text.empty()) return stops;
  UBreakIterator* iterator = break_iterator(type, text);
  for (std::int32_t index = ubrk_first(iterator); index != UBRK_DONE; index = ubrk_next(iterator)) {
    const std::size_t stop = native(text, index);
    if (stops.empty() || stops.back() < stop) stops.push_back(stop);
  }
  return stops;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string well_formed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const auto c = base::decode_utf8(text, offset);
    if (c.valid) {
      out.append(text.substr(offset, c.length));
    } else {
      append_utf8(out, U'\uFFFD');
    }
    offset += c.length;
  }
  return out;
}

}  // namespace

DecodedChar decode_char_at(std::string_view text, std::size_t offset) {
  const auto c = base::decode_utf8(text, offset);
  return {c.value, c.length};
}

std::size_t floor_char_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  while (offset > 0 && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
  return offset;
}

std::vector<std::size_t> grapheme_stops(std::string_view text) {
  if (text.empty()) return {0};
  return all_boundaries(UBRK_CHARACTER, text);
}

std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  UBreakIterator* iterator = break_iterator(UBRK_CHARACTER, text);
  return native(text, ubrk_following(iterator, static_cast<std::int32_t>(floor_char_boundary(text, offset))));
}

std::size_t prev_grapheme_boundary(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  if (offset == 0) return 0;
  UBreakIterator* iterator = break_iterator(UBRK_CHARACTER, text);
  const std::int32_t index = ubrk_preceding(iterator, static_cast<std::int32_t>(offset));
  return index == UBRK_DONE ? 0 : native(text, index);
}

std::size_t grapheme_floor(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  offset = floor_char_boundary(text, offset);
  if (offset == 0) return 0;
  UBreakIterator* iterator = break_iterator(UBRK_CHARACTER, text);
  if (ubrk_isBoundary(iterator, static_cast<std::int32_t>(offset))) return offset;
  const std::int32_t index = ubrk_preceding(iterator, static_cast<std::int32_t>(offset));
  return index == UBRK_DONE ? 0 : native(text, index);
}

std::vector<std::size_t> word_segment_starts(std::string_view text) {
  auto stops = all_boundaries(UBRK_WORD, text);
  if (!stops.empty()) stops.pop_back();  // the text's end starts no segment
  return stops;
}

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

using CaseMapping = std::int32_t (*)(const UCaseMap*, char*, std::int32_t, const char*, std::int32_t, UErrorCode*);

/// One of ICU's full, locale-free case mappings over well-formed UTF-8.
std::string map_case(std::string_view text, CaseMapping mapping) {
  const std::string input = well_formed(text);
  if (input.empty()) return input;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                           &ucasemap_close);
  VESKA_VERIFY(U_SUCCESS(status));
  // A mapping grows a text by at most a half for nearly every text (U+0130
  // takes 2 bytes and gives 3); one retry with the exact size covers the rest.
  std::string out(input.size() + input.size() / 2 + 4, '\0');
  std::int32_t length = mapping(map.get(), out.data(), static_cast<std::int32_t>(out.size()), input.data(),
                                static_cast<std::int32_t>(input.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(length), '\0');
    length = mapping(map.get(), out.data(), static_cast<std::int32_t>(out.size()), input.data(),
                     static_cast<std::int32_t>(input.size()), &status);
  }
  VESKA_VERIFY(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

std::string to_upper_full(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }

namespace {

// How many bytes from `index` form the longest start of a well-formed UTF-8
// sequence (the second byte's range depends on the lead, Unicode's table of
// well-formed sequences); the whole sequence when it is complete.
std::size_t well_formed_prefix(std::string_view bytes, std::size_t index, std::size_t& needed) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(index);
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    needed = 1;
    return 0;
  }
  std::size_t length = 1;
  while (length < needed && index + length < bytes.size()) {
    const unsigned char next = at(index + length);
    const unsigned char min = length == 1 ? low : 0x80;
    const unsigned char max = length == 1 ? high : 0xBF;
    if (next < min || next > max) break;
    ++length;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out += bytes[i];
      ++i;
      continue;
    }
    std::size_t needed = 1;
    const std::size_t length = well_formed_prefix(bytes, i, needed);
    if (length == needed) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i += length == 0 ? 1 : length;
    }
  }
  return out;
}

}  // namespace veska::protocol
