#include "utf16_text.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "veska/base/text.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace veska::windows_backend {
namespace {

constexpr std::uint64_t k_byte_high_bits = 0x8080808080808080ULL;

std::uint64_t load_u64(const unsigned char* at) {
  std::uint64_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

/// Converts the characters of `text` from `at` until `stop` (at most the
/// text's size) is reached or passed, writing at `out`; answers where it
/// stopped, which is a character's start. ASCII goes eight bytes at a time
/// and a two-byte letter without the general decoder.
std::size_t write_utf16_run(std::string_view text, std::size_t at, char16_t*& out, std::size_t stop) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  while (at < stop) {
    if (size - at >= 8 && (load_u64(bytes + at) & k_byte_high_bits) == 0) {
      for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<char16_t>(bytes[at + i]);
      out += 8;
      at += 8;
      continue;
    }
    const unsigned lead = bytes[at];
    if (lead < 0x80) {
      *out++ = static_cast<char16_t>(lead);
      ++at;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF && at + 1 < size && (bytes[at + 1] & 0xC0U) == 0x80) {
      *out++ = static_cast<char16_t>(((lead & 0x1FU) << 6) | (bytes[at + 1] & 0x3FU));
      at += 2;
      continue;
    }
    const base::CodePoint c = base::decode_utf8(text, at);
    at += c.length;
    if (c.value >= 0x10000) {
      *out++ = static_cast<char16_t>(0xD800 + ((c.value - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((c.value - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(c.value);
    }
  }
  return at;
}

/// Counts the units of the characters of `text` from `at` until `stop` is
/// reached or passed, as write_utf16_run writes them; answers where it
/// stopped.
std::size_t count_utf16_run(std::string_view text, std::size_t at, std::size_t& units, std::size_t stop) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  while (at < stop) {
    if (size - at >= 8 && (load_u64(bytes + at) & k_byte_high_bits) == 0) {
      units += 8;
      at += 8;
      continue;
    }
    const unsigned lead = bytes[at];
    if (lead < 0x80) {
      ++units;
      ++at;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF && at + 1 < size && (bytes[at + 1] & 0xC0U) == 0x80) {
      ++units;
      at += 2;
      continue;
    }
    const base::CodePoint c = base::decode_utf8(text, at);
    at += c.length;
    units += c.value >= 0x10000 ? 2 : 1;
  }
  return at;
}

bool high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

/// Where the text of `units` ends (their first NUL, or their end) and its
/// length in UTF-8, counted from `at` with `bytes` counted before it.
struct Extent {
  std::size_t units = 0;
  std::size_t bytes = 0;
};

/// Counts from `at` until `stop` is reached or passed, or a NUL ends the
/// text; `ended` tells which.
Extent measure_run(std::span<const char16_t> units, Extent from, std::size_t stop, bool& ended) {
  std::size_t i = from.units;
  std::size_t bytes = from.bytes;
  while (i < stop) {
    const char16_t u = units[i];
    if (u == 0) {
      ended = true;
      return {i, bytes};
    }
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (high_surrogate(u) && i + 1 < units.size() && low_surrogate(units[i + 1])) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;  // an unpaired surrogate too: U+FFFD
    }
    ++i;
  }
  ended = i >= units.size();
  return {i, bytes};
}

/// Writes the UTF-8 of units [at, stop) (passing `stop` by one for a pair
/// that straddles it; `end` is where the text ends) at `out`; answers where
/// it stopped.
std::size_t write_utf8_run(const char16_t* units, std::size_t at, std::size_t stop, std::size_t end, char*& out) {
  const auto put = [&out](unsigned value) { *out++ = static_cast<char>(value); };
  while (at < stop) {
    char32_t c = units[at];
    if (c < 0x80) {
      put(c);
      ++at;
      continue;
    }
    if (c < 0x800) {
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
      ++at;
      continue;
    }
    if (high_surrogate(units[at]) && at + 1 < end && low_surrogate(units[at + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(units[at + 1]) - 0xDC00);
      at += 2;
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
    ++at;
  }
  return at;
}

std::string utf8_of_utf16_scalar(std::span<const char16_t> units) {
  bool ended = false;
  const Extent extent = measure_run(units, {}, units.size(), ended);
  std::string text;
  // The operation is handed the buffer's capacity by some libraries (GCC
  // 12's), not the size asked for: only the counted bytes are used.
  text.resize_and_overwrite(extent.bytes, [&](char* out, std::size_t) {
    write_utf8_run(units.data(), 0, extent.units, extent.units, out);
    return extent.bytes;
  });
  return text;
}

#if defined(__x86_64__)

using ShuffleTable = std::array<std::array<std::uint8_t, 16>, 256>;

/// For each set of kept 16-bit lanes (a bit a lane), the shuffle that packs
/// them to the front, and how many there are.
constexpr ShuffleTable make_kept_lanes() {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::size_t at = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane & 1U) == 0) continue;
      table[mask][at++] = static_cast<std::uint8_t>(2 * lane);
      table[mask][at++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    while (at < 16) table[mask][at++] = 0x80;
  }
  return table;
}

/// For each set of ASCII lanes among eight (first byte, second byte) lanes,
/// the shuffle that keeps both bytes of the other lanes and only the first
/// of an ASCII lane.
constexpr ShuffleTable make_utf8_pairs() {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::size_t at = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      table[mask][at++] = static_cast<std::uint8_t>(2 * lane);
      if ((mask >> lane & 1U) == 0) table[mask][at++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    while (at < 16) table[mask][at++] = 0x80;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> make_bit_counts() {
  std::array<std::uint8_t, 256> counts{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned bit = 0; bit < 8; ++bit) n += mask >> bit & 1U;
    counts[mask] = static_cast<std::uint8_t>(n);
  }
  return counts;
}

alignas(16) constexpr ShuffleTable k_kept_lanes = make_kept_lanes();
alignas(16) constexpr ShuffleTable k_utf8_pairs = make_utf8_pairs();
constexpr std::array<std::uint8_t, 256> k_bit_counts = make_bit_counts();

__m128i shuffle_of(const ShuffleTable& table, unsigned mask) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(table[mask].data()));
}

// UTF-8 goes sixteen bytes a step, every step the same length so the loads
// do not wait on the bytes before them. A step is taken as it is when each
// byte is ASCII, a lead C2–DF, or the continuation right after such a lead;
// a lead in the last byte carries into the next step, whose first byte must
// be its continuation. Any other step (three- and four-byte letters,
// anything ill-formed) goes through the plain path for at least sixteen
// bytes, from the carried lead when there is one.

/// The leads C2–DF of a step (signed bytes -62..-33).
__attribute__((target("ssse3"))) __m128i two_byte_leads(__m128i v) {
  return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC1))),
                       _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))));
}

/// The continuation bytes of a step, a bit a byte.
__attribute__((target("ssse3"))) unsigned continuations(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(static_cast<char>(0x80)))));
}

/// Whether a step with these non-ASCII bytes, two-byte leads and
/// continuations (bits a byte) is taken as it is after `carry`.
bool two_byte_step(unsigned high, unsigned lead, unsigned cont, unsigned carry) {
  return (lead | cont) == high && cont == (((lead << 1) | carry) & 0xFFFFU);
}

__attribute__((target("ssse3"))) std::size_t utf16_length_ssse3(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const __m128i zero = _mm_setzero_si128();
  const __m128i above_bf = _mm_set1_epi8(static_cast<char>(0xBF));
  std::size_t units = 0;
  std::size_t at = 0;
  unsigned carry = 0;  // the byte before `at` is a two-byte lead, counted
  // Characters started, a count a byte lane: summed before one passes 255.
  __m128i starts = zero;
  unsigned steps = 0;
  const auto drain = [&] {
    const __m128i sums = _mm_sad_epu8(starts, zero);
    units += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    starts = zero;
    steps = 0;
  };
  while (size - at >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(two_byte_leads(v)));
    if (!two_byte_step(high, lead, continuations(v), carry)) {
      const std::size_t stop = at + 16;
      drain();
      if (carry != 0) {
        --at;
        --units;
      }
      at = count_utf16_run(text, at, units, stop);
      carry = 0;
      continue;
    }
    // Every byte that is no continuation starts a character (signed: above -65).
    starts = _mm_sub_epi8(starts, _mm_cmpgt_epi8(v, above_bf));
    carry = lead >> 15;
    at += 16;
    if (++steps == 255) drain();
  }
  drain();
  if (carry != 0) {
    --at;
    --units;
  }
  count_utf16_run(text, at, units, size);
  return units;
}

/// The same steps written: ASCII widened as it is; a two-byte step decoded
/// as 16-bit lanes (each byte with the one after it, so a step reads one
/// byte past itself) with the continuations' lanes packed out, where
/// sixteen units of room are left.
__attribute__((target("ssse3"))) std::size_t write_utf16_ssse3(std::string_view text, std::span<char16_t> room) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  char16_t* out = room.data();
  char16_t* const out_end = room.data() + room.size();
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_5 = _mm_set1_epi16(0x1F);
  const __m128i low_6 = _mm_set1_epi16(0x3F);
  const __m128i low_8 = _mm_set1_epi16(0xFF);
  std::size_t at = 0;
  unsigned carry = 0;  // the byte before `at` is a two-byte lead, written
  while (size - at >= 17) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if ((high | carry) == 0) {
      // Sixteen units of the text itself: inside any room that holds it.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
      out += 16;
      at += 16;
      continue;
    }
    const __m128i lead_bytes = two_byte_leads(v);
    const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(lead_bytes));
    const unsigned cont = continuations(v);
    if (out_end - out < 16 || !two_byte_step(high, lead, cont, carry)) {
      // The carried lead is written again, from its own byte.
      const std::size_t stop = at + 16;
      if (carry != 0) {
        --at;
        --out;
      }
      at = write_utf16_run(text, at, out, stop);
      carry = 0;
      continue;
    }
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 1));
    const __m128i pairs_low = _mm_unpacklo_epi8(v, next);
    const __m128i pairs_high = _mm_unpackhi_epi8(v, next);
    const __m128i leads_low = _mm_unpacklo_epi8(lead_bytes, lead_bytes);
    const __m128i leads_high = _mm_unpackhi_epi8(lead_bytes, lead_bytes);
    const __m128i two_low =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(pairs_low, low_5), 6), _mm_and_si128(_mm_srli_epi16(pairs_low, 8), low_6));
    const __m128i two_high = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(pairs_high, low_5), 6),
                                          _mm_and_si128(_mm_srli_epi16(pairs_high, 8), low_6));
    const __m128i units_low =
        _mm_or_si128(_mm_and_si128(leads_low, two_low), _mm_andnot_si128(leads_low, _mm_and_si128(pairs_low, low_8)));
    const __m128i units_high = _mm_or_si128(_mm_and_si128(leads_high, two_high),
                                            _mm_andnot_si128(leads_high, _mm_and_si128(pairs_high, low_8)));
    const unsigned keep = ~cont & 0xFFFFU;
    const unsigned keep_low = keep & 0xFFU;
    const unsigned keep_high = keep >> 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(units_low, shuffle_of(k_kept_lanes, keep_low)));
    out += k_bit_counts[keep_low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(units_high, shuffle_of(k_kept_lanes, keep_high)));
    out += k_bit_counts[keep_high];
    carry = lead >> 15;
    at += 16;
  }
  if (carry != 0) {
    --at;
    --out;
  }
  write_utf16_run(text, at, out, size);
  return static_cast<std::size_t>(out - room.data());
}

/// The text's extent, eight units a step: a step without NUL or surrogate
/// adds one byte a unit, one more from U+0080 and one more from U+0800,
/// counted in lanes; other steps are counted one unit at a time.
__attribute__((target("ssse3"))) Extent measure_ssse3(std::span<const char16_t> units) {
  const __m128i above_7f = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i above_7ff = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i zero = _mm_setzero_si128();
  const std::size_t size = units.size();
  Extent extent;
  std::size_t i = 0;
  // Each lane counts the units of it below U+0080 and below U+0800, at most
  // two a step, and is summed as a signed 16-bit value: emptied before it
  // passes 32,767.
  __m128i short_units = zero;
  std::size_t steps = 0;
  const auto drain = [&] {
    const __m128i sums = _mm_madd_epi16(short_units, _mm_set1_epi16(1));
    alignas(16) std::array<std::int32_t, 4> lanes{};
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), sums);
    extent.bytes += 24 * steps - static_cast<std::size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    short_units = zero;
    steps = 0;
  };
  while (size - i >= 8) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + i));
    const __m128i wide = _mm_and_si128(u, above_7ff);
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi16(u, zero), _mm_cmpeq_epi16(wide, surrogate));
    if (_mm_movemask_epi8(special) != 0) {
      drain();
      bool ended = false;
      extent = measure_run(units, {i, extent.bytes}, i + 8, ended);
      if (ended) return extent;
      i = extent.units;
      continue;
    }
    short_units = _mm_sub_epi16(short_units, _mm_cmpeq_epi16(_mm_and_si128(u, above_7f), zero));
    short_units = _mm_sub_epi16(short_units, _mm_cmpeq_epi16(wide, zero));
    i += 8;
    if (++steps == 8192) drain();
  }
  drain();
  bool ended = false;
  return measure_run(units, {i, extent.bytes}, size, ended);
}

/// Writes the UTF-8 of the text's `end` units into `out`, which holds
/// exactly its bytes: sixteen ASCII units packed a step, eight units below
/// U+0800 made (first byte, second byte) lanes with the second byte of ASCII
/// lanes shuffled out (only where sixteen bytes of room are left); anything
/// else one unit at a time.
__attribute__((target("ssse3"))) void write_utf8_ssse3(const char16_t* units, std::size_t end, char* out,
                                                       char* const out_end) {
  const __m128i above_7f = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i above_7ff = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i low_6 = _mm_set1_epi16(0x3F);
  const __m128i lead_two = _mm_set1_epi16(0xC0);
  const __m128i continuation = _mm_set1_epi16(0x80);
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  while (end - i >= 8) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    if (end - i >= 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(u, w), above_7f), zero)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(u, w));
        out += 16;
        i += 16;
        continue;
      }
    }
    if (out_end - out < 16 || _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(u, above_7ff), zero)) != 0xFFFF) {
      i = write_utf8_run(units, i, i + 8, end, out);
      continue;
    }
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(u, above_7f), zero);
    const __m128i first = _mm_or_si128(_mm_and_si128(ascii, u), _mm_andnot_si128(ascii, _mm_or_si128(_mm_srli_epi16(u, 6), lead_two)));
    const __m128i second = _mm_slli_epi16(_mm_or_si128(_mm_and_si128(u, low_6), continuation), 8);
    const unsigned ascii_lanes = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, zero))) & 0xFFU;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_or_si128(first, second), shuffle_of(k_utf8_pairs, ascii_lanes)));
    out += 16 - k_bit_counts[ascii_lanes];
    i += 8;
  }
  write_utf8_run(units, i, end, end, out);
}

std::string utf8_of_utf16_ssse3(std::span<const char16_t> units) {
  const Extent extent = measure_ssse3(units);
  std::string text;
  text.resize_and_overwrite(extent.bytes, [&](char* out, std::size_t) {
    write_utf8_ssse3(units.data(), extent.units, out, out + extent.bytes);
    return extent.bytes;
  });
  return text;
}

#endif

}  // namespace

std::span<const TranscodePath> available_transcode_paths() {
  static const std::vector<TranscodePath> paths = [] {
    std::vector<TranscodePath> found{TranscodePath::Scalar};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) found.push_back(TranscodePath::Ssse3);
#endif
    return found;
  }();
  return paths;
}

std::size_t utf16_length(std::string_view text) { return utf16_length(text, available_transcode_paths().back()); }

std::size_t utf16_length(std::string_view text, TranscodePath path) {
#if defined(__x86_64__)
  if (path == TranscodePath::Ssse3) return utf16_length_ssse3(text);
#endif
  (void)path;
  std::size_t units = 0;
  count_utf16_run(text, 0, units, text.size());
  return units;
}

std::size_t write_utf16(std::string_view text, std::span<char16_t> out) {
  return write_utf16(text, out, available_transcode_paths().back());
}

std::size_t write_utf16(std::string_view text, std::span<char16_t> out, TranscodePath path) {
#if defined(__x86_64__)
  if (path == TranscodePath::Ssse3) return write_utf16_ssse3(text, out);
#endif
  (void)path;
  char16_t* at = out.data();
  write_utf16_run(text, 0, at, text.size());
  return static_cast<std::size_t>(at - out.data());
}

std::size_t find_nul(std::string_view text) {
  std::size_t at = 0;
#if defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  for (; text.size() - at >= 16; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    if (const int nul = _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)); nul != 0) {
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(nul)));
    }
  }
#endif
  for (; at < text.size(); ++at) {
    if (text[at] == '\0') return at;
  }
  return std::string_view::npos;
}

std::string utf8_of_utf16(std::span<const char16_t> units) {
  return utf8_of_utf16(units, available_transcode_paths().back());
}

std::string utf8_of_utf16(std::span<const char16_t> units, TranscodePath path) {
#if defined(__x86_64__)
  if (path == TranscodePath::Ssse3) return utf8_of_utf16_ssse3(units);
#endif
  (void)path;
  return utf8_of_utf16_scalar(units);
}

}  // namespace veska::windows_backend
