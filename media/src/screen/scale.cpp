#include "veska/media/screen/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace veska::media::screen {
namespace {

[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "scale_captured_row: %s\n", what);
  std::abort();
}


}  // namespace

void RowCache::reset(std::size_t width) {
  // Two bytes past the row let two pixels be stored with one 8-byte write.
  for (auto& slot : slots) {
    slot.assign(width * 3 + 2, 0);
  }
  rows.fill(std::nullopt);
}

namespace {

inline std::uint8_t round_and_clamp(std::int64_t sum) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>((sum + 512) >> 10, 0, 255));
}

#if defined(__SSE2__)
// SSE2 multiplies 16-bit pairs and adds them into 32 bits (pmaddwd): a
// four-tap filter is two of those per channel. Exact for weights that fit
// 16 bits, which every Catmull-Rom tap does; others take the plain path.
inline bool fits_16(std::int32_t w) { return w >= -32768 && w <= 32767; }

inline __m128i weight_pair(std::int32_t a, std::int32_t b) {
  return _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(b) << 16) |
                                                  (static_cast<std::uint32_t>(a) & 0xFFFF)));
}

// (sum + 512) >> 10 of four 32-bit sums, to bytes saturated at 0 and 255.
inline __m128i finish(__m128i sums) { return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(512)), 10); }

// The four source pixels of a tap at column g, the row's edge pixel
// repeated past either end: one load where they lie side by side.
inline __m128i tap_pixels(const std::uint8_t* row, std::uint32_t g, std::uint32_t last) {
  const std::uint32_t c0 = g == 0 ? 0 : g - 1;
  const std::uint32_t c3 = std::min(g + 2, last);
  if (c0 + 3 == c3) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + std::size_t{c0} * 4));
  alignas(16) std::uint8_t gathered[16];
  std::memcpy(gathered, row + std::size_t{c0} * 4, 4);
  std::memcpy(gathered + 4, row + std::size_t{g} * 4, 4);
  std::memcpy(gathered + 8, row + std::size_t{std::min(g + 1, last)} * 4, 4);
  std::memcpy(gathered + 12, row + std::size_t{c3} * 4, 4);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(gathered));
}
#endif

#if defined(__x86_64__)
const bool k_ssse3 = __builtin_cpu_supports("ssse3");

// Four output pixels a step with SSSE3: pshufb lays each tap pair's
// channels out for pmaddwd straight from the four source pixels, and one
// more drops the alpha of four results, stored as one 16-byte write (the
// caller keeps the write within the slot). Taps whose weights do not fit 16
// bits end the run for the caller's other paths. Returns the columns done.
__attribute__((target("ssse3"))) std::size_t row_ssse3(const std::uint8_t* row, std::uint32_t width,
                                                       const ColumnTap* taps,
                                                       const std::array<std::int16_t, 16>* packed,
                                                       std::size_t columns, std::uint8_t* out,
                                                       std::size_t slot_size) {
  const __m128i pair01 = _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m128i pair23 = _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const __m128i drop_alpha = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i rounding = _mm_set1_epi32(512);
  const std::uint32_t last = width - 1;
  std::size_t j = 0;
  for (; j + 4 <= columns && 3 * j + 16 <= slot_size; j += 4) {
    if (packed == nullptr) {
      bool fit = true;
      for (std::size_t k = 0; k < 4; ++k) {
        for (const auto w : taps[j + k].weights) fit = fit && fits_16(w);
      }
      if (!fit) break;
    }
    __m128i sums[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const ColumnTap& tap = taps[j + k];
      const __m128i pixels = tap_pixels(row, tap.column, last);
      __m128i w01;
      __m128i w23;
      if (packed != nullptr) {
        w01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed[j + k].data()));
        w23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed[j + k].data() + 8));
      } else {
        const __m128i w32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tap.weights.data()));
        const __m128i w16 = _mm_packs_epi32(w32, w32);
        w01 = _mm_shuffle_epi32(w16, 0x00);
        w23 = _mm_shuffle_epi32(w16, 0x55);
      }
      const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(pixels, pair01), w01),
                                        _mm_madd_epi16(_mm_shuffle_epi8(pixels, pair23), w23));
      sums[k] = _mm_srai_epi32(_mm_add_epi32(sum, rounding), 10);
    }
    const __m128i bytes =
        _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm_shuffle_epi8(bytes, drop_alpha));
  }
  return j;
}

// RGB to RGBA with alpha 255, four pixels a step, reading 16 bytes where
// `rgb` has them; returns the pixels done.
__attribute__((target("ssse3"))) std::uint32_t expand_ssse3(const std::uint8_t* rgb, std::size_t rgb_size,
                                                             std::uint32_t count, std::uint8_t* out) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000U));
  std::uint32_t x = 0;
  for (; x + 4 <= count && 3 * std::size_t{x} + 16 <= rgb_size; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * std::size_t{x}));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * std::size_t{x}),
                     _mm_or_si128(_mm_shuffle_epi8(pixels, spread), alpha));
  }
  return x;
}

const bool k_avx2 = __builtin_cpu_supports("avx2");

// Eight output pixels of a usable group, the lanes taking pixels 0-3 and
// 4-7, stored as two 16-byte writes from out (the caller leaves 28 bytes
// of room there).
__attribute__((target("avx2"), always_inline)) inline void group_avx2(const std::uint8_t* row,
                                                                     const ColumnGroup& group, std::uint8_t* out) {
  const __m256i pair01 = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1,
                                          5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i pair23 = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12, -1,
                                          9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const __m256i drop_alpha = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                              8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i rounding = _mm256_set1_epi32(512);
  const auto* weights = reinterpret_cast<const __m256i*>(group.weights.data());
  __m256i sums[4];
  for (std::size_t k = 0; k < 4; ++k) {
    const __m256i pixels = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + group.offsets[k]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + group.offsets[k + 4])), 1);
    const __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(pixels, pair01), _mm256_loadu_si256(weights + k)),
                         _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, pair23), _mm256_loadu_si256(weights + 4 + k)));
    sums[k] = _mm256_srai_epi32(_mm256_add_epi32(sum, rounding), 10);
  }
  // Within each lane: pixels 0, 1, 2, 3 (or 4 to 7) as RGBA bytes.
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packs_epi32(sums[0], sums[1]), _mm256_packs_epi32(sums[2], sums[3]));
  const __m256i rgb = _mm256_shuffle_epi8(bytes, drop_alpha);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(rgb));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(rgb, 1));
}

// The usable groups from column j on, up to the first one that is not or
// that would write past the slot; returns the first column not done.
__attribute__((target("avx2"))) std::size_t groups_avx2(const std::uint8_t* row, std::span<const ColumnGroup> groups,
                                                        std::size_t j, std::size_t columns, std::uint8_t* out,
                                                        std::size_t slot_size) {
  for (; j + 8 <= columns && groups[j / 8].usable && 3 * j + 28 <= slot_size; j += 8) {
    group_avx2(row, groups[j / 8], out + 3 * j);
  }
  return j;
}

// The vertical pass 32 bytes a step; returns the bytes done.
__attribute__((target("avx2"))) std::size_t rows_avx2(const std::uint8_t* const lines[4], const ColumnTap& tap,
                                                      std::uint8_t* rgb, std::size_t count) {
  const auto pair = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) & 0xFFFF));
  };
  const __m256i w01 = _mm256_set1_epi32(pair(tap.weights[0], tap.weights[1]));
  const __m256i w23 = _mm256_set1_epi32(pair(tap.weights[2], tap.weights[3]));
  const __m256i rounding = _mm256_set1_epi32(512);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i r[4];
    for (int k = 0; k < 4; ++k) r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[k] + i));
    // In-lane unpacks and packs: the bytes come back in their order.
    __m256i words[2];
    for (int half = 0; half < 2; ++half) {
      __m256i w[4];
      for (int k = 0; k < 4; ++k) w[k] = half == 0 ? _mm256_unpacklo_epi8(r[k], zero) : _mm256_unpackhi_epi8(r[k], zero);
      const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(w[0], w[1]), w01),
                                           _mm256_madd_epi16(_mm256_unpacklo_epi16(w[2], w[3]), w23));
      const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(w[0], w[1]), w01),
                                            _mm256_madd_epi16(_mm256_unpackhi_epi16(w[2], w[3]), w23));
      words[half] = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(low, rounding), 10),
                                       _mm256_srai_epi32(_mm256_add_epi32(high, rounding), 10));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgb + i), _mm256_packus_epi16(words[0], words[1]));
  }
  return i;
}

// RGB to RGBA with alpha 255, eight pixels a step, reading 32 bytes where
// `rgb` has them; returns the pixels done.
__attribute__((target("avx2"))) std::uint32_t expand_avx2(const std::uint8_t* rgb, std::size_t rgb_size,
                                                          std::uint32_t count, std::uint8_t* out) {
  const __m256i thirds = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                          -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000U));
  std::uint32_t x = 0;
  for (; x + 8 <= count && 3 * std::size_t{x} + 32 <= rgb_size; x += 8) {
    const __m256i pixels = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + 3 * std::size_t{x})), thirds);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * std::size_t{x}),
                        _mm256_or_si256(_mm256_shuffle_epi8(pixels, spread), alpha));
  }
  return x;
}
#endif

}  // namespace

namespace {

// `groups`, when given, are the taps' own (see pack_groups) and the taps
// were checked against the width when they were made.
std::size_t resample_row(std::span<const std::uint8_t> rgba, std::uint32_t width, std::span<const ColumnTap> taps,
                         std::span<const std::array<std::int16_t, 16>> packed, std::span<const ColumnGroup> groups,
                         RowCache& cache, std::uint32_t y) {
  const std::size_t slot = y & 3U;
  if (cache.rows[slot] == y) return slot;
  if (width == 0 || (std::size_t{y} + 1) * width * 4 > rgba.size()) misuse("row outside the frame");
  const std::uint8_t* row = rgba.data() + std::size_t{y} * width * 4;
  std::uint8_t* out = cache.slots[slot].data();
  const std::size_t slot_size = cache.slots[slot].size();
  const std::size_t columns = std::min(taps.size(), slot_size / 3);
  const std::uint32_t last = width - 1;
  auto plain = [&](std::size_t j) {
    const auto& tap = taps[j];
    const std::uint32_t g = tap.column;
    const std::uint8_t* p0 = row + std::size_t{g == 0 ? 0 : g - 1} * 4;
    const std::uint8_t* p1 = row + std::size_t{g} * 4;
    const std::uint8_t* p2 = row + std::size_t{std::min(g + 1, last)} * 4;
    const std::uint8_t* p3 = row + std::size_t{std::min(g + 2, last)} * 4;
    const auto& w = tap.weights;
    for (std::size_t c = 0; c < 3; ++c) {
      out[3 * j + c] = round_and_clamp(std::int64_t{w[0]} * p0[c] + std::int64_t{w[1]} * p1[c] +
                                       std::int64_t{w[2]} * p2[c] + std::int64_t{w[3]} * p3[c]);
    }
  };
  std::size_t j = 0;
#if defined(__x86_64__)
  if (k_avx2 && !groups.empty() && groups.size() >= columns / 8) {
    // The groups at the row's edges (and any other that is not usable) four
    // columns at a time by the 128-bit pass, the rest one by one.
    while (j < columns) {
      j = groups_avx2(row, groups, j, columns, out, slot_size);
      const std::size_t end = std::min(j + 8, columns);
      if (j == end) break;
      std::size_t k = j;
      if (k_ssse3 && packed.size() >= columns) {
        k += row_ssse3(row, width, taps.data() + j, packed.data() + j, end - j, out + 3 * j, slot_size - 3 * j);
      }
      for (; k < end; ++k) plain(k);
      j = end;
    }
    cache.rows[slot] = y;
    return slot;
  }
#endif
  for (const auto& tap : taps.first(columns)) {
    if (tap.column >= width) misuse("tap column beyond the width");
  }
#if defined(__x86_64__)
  if (k_ssse3) {
    j = row_ssse3(row, width, taps.data(), packed.size() >= columns ? packed.data() : nullptr, columns, out,
                  slot_size);
  }
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // The 32-bit sums of one output pixel's four channels.
  auto sums = [&](const ColumnTap& tap) {
    const __m128i pixels = tap_pixels(row, tap.column, last);
    const __m128i first = _mm_unpacklo_epi8(pixels, zero);   // p0, p1 as 16-bit
    const __m128i second = _mm_unpackhi_epi8(pixels, zero);  // p2, p3
    const __m128i pairs01 = _mm_unpacklo_epi16(first, _mm_srli_si128(first, 8));
    const __m128i pairs23 = _mm_unpacklo_epi16(second, _mm_srli_si128(second, 8));
    // The four weights as 16-bit values (they fit: see fits()), then each
    // pair spread over the register.
    const __m128i w32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tap.weights.data()));
    const __m128i w16 = _mm_packs_epi32(w32, w32);
    return finish(_mm_add_epi32(_mm_madd_epi16(pairs01, _mm_shuffle_epi32(w16, 0x00)),
                                _mm_madd_epi16(pairs23, _mm_shuffle_epi32(w16, 0x55))));
  };
  auto fits = [](const ColumnTap& tap) {
    return fits_16(tap.weights[0]) && fits_16(tap.weights[1]) && fits_16(tap.weights[2]) && fits_16(tap.weights[3]);
  };
  // Two output pixels per step, stored as one 8-byte write (the slot has
  // two bytes to spare past its last pixel when it was sized by reset()).
  for (; j + 2 <= columns && 3 * j + 8 <= slot_size; j += 2) {
    if (!fits(taps[j]) || !fits(taps[j + 1])) [[unlikely]] {
      plain(j);
      plain(j + 1);
      continue;
    }
    const __m128i words = _mm_packs_epi32(sums(taps[j]), sums(taps[j + 1]));
    const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(words, zero)));
    const std::uint64_t rgb = (bytes & 0xFFFFFFU) | ((bytes >> 8) & 0xFFFFFF000000U);
    std::memcpy(out + 3 * j, &rgb, 8);
  }
#endif
  for (; j < columns; ++j) plain(j);
  cache.rows[slot] = y;
  return slot;
}

// The weights laid out for the vector pass once per frame size; nothing
// when one of them does not fit 16 bits.
std::vector<std::array<std::int16_t, 16>> pack_weights(const std::vector<ColumnTap>& taps) {
  std::vector<std::array<std::int16_t, 16>> packed;
  packed.reserve(taps.size());
  for (const auto& tap : taps) {
    std::array<std::int16_t, 16> lanes{};
    for (int k = 0; k < 4; ++k) {
      if (tap.weights[k] < -32768 || tap.weights[k] > 32767) return {};
    }
    for (int pair = 0; pair < 4; ++pair) {
      lanes[2 * pair] = static_cast<std::int16_t>(tap.weights[0]);
      lanes[2 * pair + 1] = static_cast<std::int16_t>(tap.weights[1]);
      lanes[8 + 2 * pair] = static_cast<std::int16_t>(tap.weights[2]);
      lanes[8 + 2 * pair + 1] = static_cast<std::int16_t>(tap.weights[3]);
    }
    packed.push_back(lanes);
  }
  return packed;
}

// The groups of eight columns for the 256-bit pass (see ColumnGroup).
std::vector<ColumnGroup> pack_groups(const std::vector<ColumnTap>& taps, std::uint32_t width) {
  std::vector<ColumnGroup> groups(taps.size() / 8);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    ColumnGroup& group = groups[i];
    group.usable = true;
    for (std::size_t k = 0; k < 8; ++k) {
      const ColumnTap& tap = taps[8 * i + k];
      if (tap.column == 0 || tap.column + 2 >= width) group.usable = false;
      for (const auto w : tap.weights) {
        if (w < -32768 || w > 32767) group.usable = false;
      }
    }
    if (!group.usable) continue;
    for (std::size_t k = 0; k < 8; ++k) {
      const ColumnTap& tap = taps[8 * i + k];
      group.offsets[k] = (tap.column - 1) * 4;
      // Pixel k sits in lane k / 4 of the registers for k % 4.
      const std::size_t lane = k / 4;
      const std::size_t reg = k % 4;
      for (std::size_t p = 0; p < 4; ++p) {
        for (std::size_t half = 0; half < 2; ++half) {
          const std::size_t at = (half * 4 + reg) * 16 + lane * 8 + 2 * p;
          group.weights[at] = static_cast<std::int16_t>(tap.weights[2 * half]);
          group.weights[at + 1] = static_cast<std::int16_t>(tap.weights[2 * half + 1]);
        }
      }
    }
  }
  return groups;
}

}  // namespace

std::size_t scale_captured_row(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::span<const ColumnTap> taps, RowCache& cache, std::uint32_t y) {
  return resample_row(rgba, width, taps, {}, {}, cache, y);
}

static_assert(std::endian::native == std::endian::little, "the pixel stores assume little-endian bytes");

std::vector<ColumnTap> catmull_rom_taps(std::uint32_t source, std::uint32_t output) {
  std::vector<ColumnTap> taps(output);
  const double ratio = static_cast<double>(source) / output;
  for (std::uint32_t x = 0; x < output; ++x) {
    const double t = std::clamp((x + 0.5) * ratio - 0.5, 0.0, static_cast<double>(source - 1));
    const double base = std::floor(t);
    const double f = std::clamp(t - base, 0.0, 1.0);
    const double f2 = f * f;
    const double f3 = f2 * f;
    const auto w0 = static_cast<std::int32_t>(std::lround(1024.0 * (-f3 + 2 * f2 - f) / 2));
    const auto w1 = static_cast<std::int32_t>(std::lround(1024.0 * (1 - 2.5 * f2 + 1.5 * f3)));
    const auto w2 = static_cast<std::int32_t>(std::lround(1024.0 * (f / 2 + 2 * f2 - 1.5 * f3)));
    taps[x] = {static_cast<std::uint32_t>(base), {w0, w1, w2, 1024 - w0 - w1 - w2}};
  }
  return taps;
}

std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t mode_height) {
  // Exact in integers: the scale is box_width / width or mode_height /
  // height, whichever is smaller, and at most 1.
  const std::uint64_t box_width = std::uint64_t{16} * mode_height / 9;
  std::uint64_t w = width;
  std::uint64_t h = height;
  if (box_width * height <= std::uint64_t{mode_height} * width) {
    if (box_width < width) {
      w = box_width;
      h = std::uint64_t{height} * box_width / width;
    }
  } else if (mode_height < height) {
    w = std::uint64_t{width} * mode_height / height;
    h = mode_height;
  }
  auto even = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::max<std::uint64_t>(v & ~std::uint64_t{1}, 2)); };
  return {even(w), even(h)};
}

std::expected<ScaledFrame, std::string> scale_captured_frame(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                             std::uint32_t height, std::uint32_t mode_height,
                                                             ScaleState& state) {
  if (width < 2 || width > 8192 || height < 2 || height > 8192 || std::uint64_t{width} * height > 16777216 ||
      rgba.size() != std::size_t{width} * height * 4) {
    return std::unexpected(std::string("Некорректные размеры захваченного кадра"));
  }
  const auto [out_width, out_height] = scaled_size(width, height, mode_height);
  if (out_width == width && out_height == height) return ScaledFrame{width, height, rgba};
  if (state.source_width != width || state.source_height != height || state.width != out_width ||
      state.height != out_height) {
    state.columns = catmull_rom_taps(width, out_width);
    for (const auto& tap : state.columns) {
      if (tap.column >= width) misuse("tap column beyond the width");
    }
    state.packed_columns = pack_weights(state.columns);
    state.column_groups = pack_groups(state.columns, width);
    state.rows = catmull_rom_taps(height, out_height);
    state.source_width = width;
    state.source_height = height;
    state.width = out_width;
    state.height = out_height;
  }
  state.output.resize(std::size_t{out_width} * out_height * 4);
  state.cache.reset(out_width);
  state.row.resize(std::size_t{out_width} * 3 + 1);
  const std::uint32_t last_row = height - 1;
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const auto& tap = state.rows[y];
    const std::uint32_t g = tap.column;
    const std::uint32_t source_rows[4] = {g == 0 ? 0 : g - 1, g, std::min(g + 1, last_row), std::min(g + 2, last_row)};
    const std::uint8_t* lines[4];
    for (int k = 0; k < 4; ++k) {
      lines[k] = state.cache
                     .slots[resample_row(rgba, width, state.columns, state.packed_columns, state.column_groups,
                                         state.cache, source_rows[k])]
                     .data();
    }
    std::uint8_t* rgb = state.row.data();
    const std::size_t count = std::size_t{out_width} * 3;
    std::size_t i = 0;
#if defined(__x86_64__)
    if (k_avx2) i = rows_avx2(lines, tap, rgb, count);
#endif
#if defined(__SSE2__)
    // Our own taps always fit 16 bits: sixteen bytes per step.
    const __m128i w01 = weight_pair(tap.weights[0], tap.weights[1]);
    const __m128i w23 = weight_pair(tap.weights[2], tap.weights[3]);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[0] + i));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[1] + i));
      const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[2] + i));
      const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[3] + i));
      __m128i words[2];
      for (int half = 0; half < 2; ++half) {
        const __m128i a = half == 0 ? _mm_unpacklo_epi8(r0, zero) : _mm_unpackhi_epi8(r0, zero);
        const __m128i b = half == 0 ? _mm_unpacklo_epi8(r1, zero) : _mm_unpackhi_epi8(r1, zero);
        const __m128i c = half == 0 ? _mm_unpacklo_epi8(r2, zero) : _mm_unpackhi_epi8(r2, zero);
        const __m128i d = half == 0 ? _mm_unpacklo_epi8(r3, zero) : _mm_unpackhi_epi8(r3, zero);
        const __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w01),
                                          _mm_madd_epi16(_mm_unpacklo_epi16(c, d), w23));
        const __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w01),
                                           _mm_madd_epi16(_mm_unpackhi_epi16(c, d), w23));
        words[half] = _mm_packs_epi32(finish(low), finish(high));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + i), _mm_packus_epi16(words[0], words[1]));
    }
#endif
    for (; i < count; ++i) {
      rgb[i] = round_and_clamp(std::int64_t{tap.weights[0]} * lines[0][i] + std::int64_t{tap.weights[1]} * lines[1][i] +
                               std::int64_t{tap.weights[2]} * lines[2][i] + std::int64_t{tap.weights[3]} * lines[3][i]);
    }
    std::uint8_t* out = state.output.data() + std::size_t{y} * out_width * 4;
    // The row buffer has a byte to spare, so each pixel is one 4-byte read
    // and one 4-byte write with the alpha set.
    std::uint32_t x = 0;
#if defined(__x86_64__)
    if (k_avx2) x = expand_avx2(rgb, state.row.size(), out_width, out);
    if (k_ssse3) {
      x += expand_ssse3(rgb + 3 * std::size_t{x}, state.row.size() - 3 * std::size_t{x}, out_width - x,
                        out + 4 * std::size_t{x});
    }
#endif
    for (; x < out_width; ++x) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, rgb + 3 * x, 4);
      pixel |= 0xFF000000U;
      std::memcpy(out + 4 * x, &pixel, 4);
    }
  }
  return ScaledFrame{out_width, out_height, state.output};
}

}  // namespace veska::media::screen
