#pragma once

// Byte scanners shared by the reader and the writer: the hot loops over
// string contents, sixteen bytes at a time where SSE2 is available.

#include <cstdint>
#include <cstring>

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

/// The first byte in [p, end) where the text stops being well-formed UTF-8
/// (no overlong forms, no surrogates, nothing above U+10FFFF); null if none.
inline const char* find_invalid_utf8(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  while (s < e) {
#if defined(__SSE2__)
    while (e - s >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const int mask = _mm_movemask_epi8(bytes);
      if (mask != 0) {
        s += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      s += 16;
    }
    if (s == e) return nullptr;
#endif
    const unsigned char c = *s;
    if (c < 0x80) {
      ++s;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      if (e - s < 2 || (s[1] & 0xC0) != 0x80) return reinterpret_cast<const char*>(s);
      s += 2;
      continue;
    }
    if (c >= 0xE0 && c <= 0xEF) {
      if (e - s < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return reinterpret_cast<const char*>(s);
      if (c == 0xE0 && s[1] < 0xA0) return reinterpret_cast<const char*>(s);   // overlong
      if (c == 0xED && s[1] >= 0xA0) return reinterpret_cast<const char*>(s);  // surrogate
      s += 3;
      continue;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (e - s < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return reinterpret_cast<const char*>(s);
      if (c == 0xF0 && s[1] < 0x90) return reinterpret_cast<const char*>(s);   // overlong
      if (c == 0xF4 && s[1] >= 0x90) return reinterpret_cast<const char*>(s);  // above U+10FFFF
      s += 4;
      continue;
    }
    return reinterpret_cast<const char*>(s);
  }
  return nullptr;
}

}  // namespace veska::protocol::json::scan
