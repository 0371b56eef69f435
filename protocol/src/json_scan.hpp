#pragma once

// Byte scanners shared by the reader and the writer: the hot loops over
// string contents, sixteen bytes at a time where SSE2 is available.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veska::protocol::json::scan {

inline bool is_string_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

/// The first byte in [p, end) that ends a run of plain string bytes: a
/// quotation mark, a backslash or a control character; `end` if none.
inline const char* find_string_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i is_control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, control_max), control_max);
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                      is_control);
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !is_string_special(static_cast<unsigned char>(*p))) ++p;
  return p;
}

/// Validates one UTF-8 sequence at s (s < e, *s >= 0x80); answers its
/// length, or 0 when it is not well-formed.
inline int utf8_sequence_length(const unsigned char* s, const unsigned char* e) {
  const unsigned char c = *s;
  if (c >= 0xC2 && c <= 0xDF) {
    return e - s >= 2 && (s[1] & 0xC0) == 0x80 ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (e - s < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && s[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (e - s < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && s[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

/// The first byte in [p, end) where the text stops being well-formed UTF-8
/// (no overlong forms, no surrogates, nothing above U+10FFFF); null if none.
inline const char* find_invalid_utf8(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
#if defined(__SSE2__)
  // Blocks of ASCII and two-byte sequences (Latin, Cyrillic…) are checked
  // sixteen bytes at a time: every continuation byte must follow a lead byte
  // C2..DF and every such lead byte must be followed by one. A block with any
  // other non-ASCII byte gets the exact scalar check.
  const __m128i continuation_end = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i lead_low = _mm_set1_epi8(static_cast<char>(0xC1));
  const __m128i lead_high = _mm_set1_epi8(static_cast<char>(0xE0));
  unsigned carry = 0;  // the previous block ended with a lead byte
  while (e - s >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (high == 0 && carry == 0) {
      s += 16;
      continue;
    }
    const unsigned continuation = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, continuation_end)));
    const unsigned lead = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(bytes, lead_low), _mm_cmplt_epi8(bytes, lead_high))));
    if ((continuation | lead) == high && continuation == (((lead << 1) | carry) & 0xFFFF)) {
      carry = lead >> 15;
      s += 16;
      continue;
    }
    // Scalar through this block, from the start of its first sequence.
    if (carry != 0) --s;
    carry = 0;
    const unsigned char* block_end = s + 16;
    while (s < block_end) {
      if (*s < 0x80) {
        ++s;
        continue;
      }
      const int length = utf8_sequence_length(s, e);
      if (length == 0) return reinterpret_cast<const char*>(s);
      s += length;
    }
  }
  if (carry != 0) --s;  // resume at the unfinished sequence's lead byte
#endif
  while (s < e) {
    if (*s < 0x80) {
      ++s;
      continue;
    }
    const int length = utf8_sequence_length(s, e);
    if (length == 0) return reinterpret_cast<const char*>(s);
    s += length;
  }
  return nullptr;
}

/// Where scan_string_run copies the bytes it passes: raw storage whose size
/// is its capacity (grown on demand), `length` bytes in use.
struct CopySink {
  std::string* storage;
  std::size_t length;

  // Room for one more 16-byte block past `length`.
  void reserve_block() {
    if (storage->size() < length + 32) storage->resize(std::max<std::size_t>(length + 32, 2 * storage->size()));
  }
  void append(const unsigned char* from, std::size_t count) {
    if (storage->size() < length + count + 32) {
      storage->resize(std::max<std::size_t>(length + count + 32, 2 * storage->size()));
    }
    std::memcpy(storage->data() + length, from, count);
    length += count;
  }
};

/// One pass over string contents from p: answers the first quotation mark,
/// backslash or control character (or `end`), and sets `bad` to the first
/// byte before it that breaks UTF-8 (null when the run is well-formed). With
/// a sink, the bytes passed are also appended to it.
[[gnu::always_inline]] inline const char* scan_string_run(const char* p, const char* end, const char*& bad, CopySink* sink = nullptr) {
  bad = nullptr;
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  auto scalar_until = [&](const unsigned char* from, const unsigned char* stop) -> const unsigned char* {
    while (from < stop) {
      if (*from < 0x80) {
        ++from;
        continue;
      }
      const int length = utf8_sequence_length(from, e);
      if (length == 0) {
        bad = reinterpret_cast<const char*>(from);
        return nullptr;
      }
      from += length;
    }
    return from;
  };
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  const __m128i continuation_end = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i lead_low = _mm_set1_epi8(static_cast<char>(0xC1));
  const __m128i lead_high = _mm_set1_epi8(static_cast<char>(0xE0));
  unsigned carry = 0;  // the previous block ended with a two-byte lead
  while (e - s >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    if (sink != nullptr) {
      // Store the whole block; only the bytes before a special one count.
      sink->reserve_block();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sink->storage->data() + sink->length), bytes);
    }
    const __m128i is_control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, control_max), control_max);
    const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), is_control)));
    const unsigned limit = special != 0 ? static_cast<unsigned>(__builtin_ctz(special)) : 16;
    const unsigned in_run = limit == 16 ? 0xFFFF : (1u << limit) - 1;
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes)) & in_run;
    if (high == 0 && carry == 0) {
      if (sink != nullptr) sink->length += limit;
      if (special != 0) return reinterpret_cast<const char*>(s + limit);
      s += 16;
      continue;
    }
    // ASCII and two-byte sequences: each continuation follows a lead C2..DF
    // and each lead is followed by one, also across the block boundary.
    const unsigned continuation =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, continuation_end))) & in_run;
    const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(
                              _mm_and_si128(_mm_cmpgt_epi8(bytes, lead_low), _mm_cmplt_epi8(bytes, lead_high)))) &
                          in_run;
    const bool open_lead = special != 0 && limit > 0 && ((lead >> (limit - 1)) & 1) != 0;
    if ((continuation | lead) == high && continuation == (((lead << 1) | carry) & in_run) && !open_lead &&
        !(special != 0 && limit == 0 && carry != 0)) {
      if (sink != nullptr) sink->length += limit;
      if (special != 0) return reinterpret_cast<const char*>(s + limit);
      carry = lead >> 15;
      s += 16;
      continue;
    }
    // Anything else in this block gets the exact check.
    const unsigned char* stop = s + limit;
    const unsigned char* from = carry != 0 ? s - 1 : s;
    carry = 0;
    const unsigned char* reached = scalar_until(from, stop);
    if (reached == nullptr) return reinterpret_cast<const char*>(stop);
    if (sink != nullptr) {
      sink->length += limit;
      // A sequence that crosses the block's end was checked whole; copy its tail.
      if (reached > stop) sink->append(stop, static_cast<std::size_t>(reached - stop));
    }
    if (special != 0) return reinterpret_cast<const char*>(stop);
    s = reached;
  }
  if (carry != 0) {
    // Resume at the unfinished sequence's lead byte, already copied.
    --s;
    if (sink != nullptr) --sink->length;
  }
#endif
  const unsigned char* stop = s;
  while (stop < e && !is_string_special(*stop)) ++stop;
  if (scalar_until(s, stop) != nullptr && sink != nullptr) sink->append(s, static_cast<std::size_t>(stop - s));
  return reinterpret_cast<const char*>(stop);
}

}  // namespace veska::protocol::json::scan
