#include "screen/i420_rgba.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veska::media::screen {
namespace {

// One row of the picture: its luma, the chroma rows it shares with its
// neighbour, and where its RGBA pixels go.
struct PlaneRows {
  const std::uint8_t* luma;
  const std::uint8_t* u;
  const std::uint8_t* v;
  std::uint8_t* out;
};

inline std::uint8_t to_byte(double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0)); }

}  // namespace

// The conversion as the formula reads it, in doubles.
std::uint32_t exact_pixel(int luma, int cb, int cr) {
  const double l = 1.1643835 * (luma - 16);
  const double u = cb - 128.0;
  const double v = cr - 128.0;
  return std::uint32_t{to_byte(l + 1.5960267 * v)} | std::uint32_t{to_byte(l - 0.39176223 * u - 0.81296754 * v)} << 8 |
         std::uint32_t{to_byte(l + 2.017232 * u)} << 16 | 0xFF000000U;
}

namespace {

void convert_rows_exact(const PlaneRows& rows, std::uint32_t from, std::uint32_t width) {
  for (std::uint32_t x = from; x < width; ++x) {
    const std::uint32_t pixel = exact_pixel(rows.luma[x], rows.u[x / 2], rows.v[x / 2]);
    std::memcpy(rows.out + 4 * std::size_t{x}, &pixel, 4);
  }
}

#if defined(__x86_64__)
// The same in 21-bit fixed point, sixteen pixels at a time. Red and blue
// come out exactly as the doubles give them for every Y, U and V (checked
// over all of them by the tests); green's fixed-point value can fall on the
// other side of a whole number only within 2^-12 of one, and those pixels
// are done again in doubles.
constexpr int k_fraction_bits = 21;
constexpr std::int32_t k_luma = 2441889;          // 1.1643835 x 2^21, rounded
constexpr std::int32_t k_red_v = 3347111;         // 1.5960267
constexpr std::int32_t k_green_u = 821585;        // 0.39176223
constexpr std::int32_t k_green_v = 1704917;       // 0.81296754
constexpr std::int32_t k_blue_u = 4230442;        // 2.017232
constexpr std::int32_t k_green_margin = 1 << 9;   // 2^-12 in fixed point
// Each channel is Y x k_luma plus its pixel's chroma term, the luma offset
// of 16 taken into the term: six vectors of terms serve sixteen pixels.
constexpr std::size_t k_terms_per_step = 6 * 8;

// The chroma terms of one chroma row, for the two luma rows that share it,
// each sample's repeated for its two pixels: per sixteen pixels red, green
// and blue, each for the first eight pixels and then the next eight. Made
// in 128-bit halves: crossing the halves of a 256-bit register costs more
// than the arithmetic on some processors.
__attribute__((target("avx2"))) void chroma_terms_avx2(const std::uint8_t* u_row, const std::uint8_t* v_row,
                                                       std::uint32_t steps, std::int32_t* terms) {
  const __m128i half = _mm_set1_epi32(128);
  const __m128i luma_offset = _mm_set1_epi32(16 * k_luma);
  for (std::uint32_t step = 0; step < steps; ++step) {
    auto* at = reinterpret_cast<__m128i*>(terms + k_terms_per_step * step);
    // Four samples a quarter: pixels 0-7 of the step, then 8-15.
    for (int quarter = 0; quarter < 2; ++quarter) {
      const std::size_t from = 8 * std::size_t{step} + 4 * std::size_t(quarter);
      std::int32_t u4 = 0;
      std::int32_t v4 = 0;
      std::memcpy(&u4, u_row + from, 4);
      std::memcpy(&v4, v_row + from, 4);
      const __m128i u = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(u4)), half);
      const __m128i v = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v4)), half);
      const __m128i channels[3] = {
          _mm_sub_epi32(_mm_mullo_epi32(v, _mm_set1_epi32(k_red_v)), luma_offset),
          _mm_sub_epi32(_mm_sub_epi32(_mm_setzero_si128(), _mm_add_epi32(_mm_mullo_epi32(u, _mm_set1_epi32(k_green_u)),
                                                                         _mm_mullo_epi32(v, _mm_set1_epi32(k_green_v)))),
                        luma_offset),
          _mm_sub_epi32(_mm_mullo_epi32(u, _mm_set1_epi32(k_blue_u)), luma_offset)};
      for (int c = 0; c < 3; ++c) {
        // Channel c's vector for these eight pixels, in its two halves.
        _mm_storeu_si128(at + 4 * c + 2 * quarter, _mm_unpacklo_epi32(channels[c], channels[c]));
        _mm_storeu_si128(at + 4 * c + 2 * quarter + 1, _mm_unpackhi_epi32(channels[c], channels[c]));
      }
    }
  }
}

__attribute__((target("avx2"))) void convert_rows_avx2(const PlaneRows& rows, const std::int32_t* terms,
                                                       std::uint32_t width) {
  const __m256i luma_scale = _mm256_set1_epi32(k_luma);
  const __m256i alpha = _mm256_set1_epi16(255);
  const __m256i fraction = _mm256_set1_epi32((1 << k_fraction_bits) - 1);
  // Green within the margin of a whole number: its fraction below the
  // margin or above one less it, which moved up by margin + 1 is below
  // 2 margin + 1.
  const __m256i near_shift = _mm256_set1_epi32(k_green_margin + 1);
  const __m256i near_limit = _mm256_set1_epi32(2 * k_green_margin + 1);
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const auto* at = reinterpret_cast<const __m256i*>(terms + k_terms_per_step * (x / 16));
    const __m256i luma[2] = {
        _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.luma + x))),
                           luma_scale),
        _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.luma + x + 8))),
                           luma_scale)};
    __m256i channel[3][2];
    for (int c = 0; c < 3; ++c) {
      for (int half = 0; half < 2; ++half) {
        channel[c][half] = _mm256_add_epi32(luma[half], _mm256_loadu_si256(at + 2 * c + half));
      }
    }
    int redo = 0;
    for (int half = 0; half < 2; ++half) {
      const __m256i moved = _mm256_and_si256(_mm256_add_epi32(channel[1][half], near_shift), fraction);
      redo |= _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(near_limit, moved))) << (8 * half);
    }
    // Whole parts clamped by saturation, to 16 bits and then to bytes. The
    // packs work within 128-bit lanes; the two unpacks bring the pixels
    // back in order (the first result pixels 0-7, the second 8-15).
    __m256i words[3];
    for (int c = 0; c < 3; ++c) {
      words[c] = _mm256_packs_epi32(_mm256_srai_epi32(channel[c][0], k_fraction_bits),
                                    _mm256_srai_epi32(channel[c][1], k_fraction_bits));
    }
    const __m256i red_blue = _mm256_packus_epi16(words[0], words[2]);
    const __m256i green_alpha = _mm256_packus_epi16(words[1], alpha);
    const __m256i red_green = _mm256_unpacklo_epi8(red_blue, green_alpha);
    const __m256i blue_alpha = _mm256_unpackhi_epi8(red_blue, green_alpha);
    auto* to = reinterpret_cast<__m256i*>(rows.out + 4 * std::size_t{x});
    _mm256_storeu_si256(to, _mm256_unpacklo_epi16(red_green, blue_alpha));
    _mm256_storeu_si256(to + 1, _mm256_unpackhi_epi16(red_green, blue_alpha));
    while (redo != 0) {
      const std::uint32_t pixel_at = x + static_cast<std::uint32_t>(std::countr_zero(static_cast<unsigned>(redo)));
      redo &= redo - 1;
      const std::uint32_t pixel = exact_pixel(rows.luma[pixel_at], rows.u[pixel_at / 2], rows.v[pixel_at / 2]);
      std::memcpy(rows.out + 4 * std::size_t{pixel_at}, &pixel, 4);
    }
  }
  convert_rows_exact(rows, x, width);
}
#endif

// GCC 12's AVX-512 intrinsics start from a self-initialised undefined
// register, which its own analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The red, green and blue terms of sixteen chroma samples, each repeated
// for its two pixels: pixels 0-15 and 16-31 of a step.
struct StepTerms {
  __m512i red[2];
  __m512i green[2];
  __m512i blue[2];
};

// Sixteen pixels of one channel: luma products plus terms, as whole parts
// in 16-bit words (saturated), pixels 0-15 with 16-31 as packs leaves them.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline __m512i channel_words(__m512i first,
                                                                                                 __m512i last) {
  return _mm512_packs_epi32(_mm512_srai_epi32(first, k_fraction_bits), _mm512_srai_epi32(last, k_fraction_bits));
}

// Thirty-two pixels of one row from the step's terms; returns the pixels
// whose green is done again exactly.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline std::uint32_t convert_step_avx512(
    const StepTerms& terms, const std::uint8_t* luma_row, std::uint8_t* to, __mmask32 pixels, bool whole) {
  const __m512i luma_scale = _mm512_set1_epi32(k_luma);
  // Green is made k_green_margin + 1 above its value (in its terms), which
  // changes its whole part only where the value lies within the margin
  // below a whole number. Those and the ones within the margin above are
  // all among the pixels whose shifted fraction is below 2^11 (four margins),
  // which are done again exactly.
  const __m512i near_bits = _mm512_set1_epi32(((1 << k_fraction_bits) - 1) & ~((1 << 11) - 1));
  const __m256i bytes = whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma_row))
                              : _mm256_maskz_loadu_epi8(pixels, luma_row);
  const __m512i luma_first = _mm512_mullo_epi32(_mm512_cvtepu8_epi32(_mm256_castsi256_si128(bytes)), luma_scale);
  const __m512i luma_last = _mm512_mullo_epi32(_mm512_cvtepu8_epi32(_mm256_extracti128_si256(bytes, 1)), luma_scale);
  const __m512i green_first = _mm512_add_epi32(luma_first, terms.green[0]);
  const __m512i green_last = _mm512_add_epi32(luma_last, terms.green[1]);
  const std::uint32_t redo = (std::uint32_t{_mm512_testn_epi32_mask(green_first, near_bits)} |
                              std::uint32_t{_mm512_testn_epi32_mask(green_last, near_bits)} << 16) &
                             pixels;
  const __m512i red =
      channel_words(_mm512_add_epi32(luma_first, terms.red[0]), _mm512_add_epi32(luma_last, terms.red[1]));
  const __m512i green = channel_words(green_first, green_last);
  const __m512i blue =
      channel_words(_mm512_add_epi32(luma_first, terms.blue[0]), _mm512_add_epi32(luma_last, terms.blue[1]));
  // As in the AVX2 steps, lane by lane: the first result holds pixels 0-15,
  // the second 16-31.
  const __m512i red_blue = _mm512_packus_epi16(red, blue);
  const __m512i green_alpha = _mm512_packus_epi16(green, _mm512_set1_epi16(255));
  const __m512i red_green = _mm512_unpacklo_epi8(red_blue, green_alpha);
  const __m512i blue_alpha = _mm512_unpackhi_epi8(red_blue, green_alpha);
  if (whole) {
    _mm512_storeu_si512(to, _mm512_unpacklo_epi16(red_green, blue_alpha));
    _mm512_storeu_si512(to + 64, _mm512_unpackhi_epi16(red_green, blue_alpha));
  } else {
    _mm512_mask_storeu_epi32(to, static_cast<__mmask16>(pixels), _mm512_unpacklo_epi16(red_green, blue_alpha));
    _mm512_mask_storeu_epi32(to + 64, static_cast<__mmask16>(pixels >> 16),
                             _mm512_unpackhi_epi16(red_green, blue_alpha));
  }
  return redo;
}

// The same fixed point with sixteen pixels a register, two rows at a time:
// both rows of a chroma row take its terms from registers, thirty-two
// pixels a step, and the last step of a row is done under masks. `redo`
// gets each step's pixels to be done again, top row then bottom: doing them
// here would keep the registers across calls.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void convert_row_pair_avx512(const PlaneRows& top,
                                                                                  const std::uint8_t* bottom_luma,
                                                                                  std::uint8_t* bottom_out,
                                                                                  std::uint32_t width,
                                                                                  std::uint32_t* redo) {
  const __m512i half = _mm512_set1_epi32(128);
  const __m512i luma_offset = _mm512_set1_epi32(16 * k_luma);
  // Each chroma sample repeated for its two pixels: samples 0-7 for pixels
  // 0-15, 8-15 for pixels 16-31.
  const __m512i first_pixels = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  const __m512i last_pixels = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
  for (std::uint32_t x = 0; x < width; x += 32) {
    const std::uint32_t count = std::min<std::uint32_t>(32, width - x);
    const bool whole = count == 32;
    const __mmask32 pixels = whole ? ~__mmask32{0} : (__mmask32{1} << count) - 1;
    const __mmask16 samples = static_cast<__mmask16>((std::uint32_t{1} << ((count + 1) / 2)) - 1);
    const __m512i u = _mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(samples, top.u + x / 2)), half);
    const __m512i v = _mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(samples, top.v + x / 2)), half);
    const __m512i red = _mm512_sub_epi32(_mm512_mullo_epi32(v, _mm512_set1_epi32(k_red_v)), luma_offset);
    // Green k_green_margin + 1 above its value (see convert_step_avx512).
    const __m512i green = _mm512_sub_epi32(_mm512_set1_epi32(k_green_margin + 1 - 16 * k_luma),
                                           _mm512_add_epi32(_mm512_mullo_epi32(u, _mm512_set1_epi32(k_green_u)),
                                                            _mm512_mullo_epi32(v, _mm512_set1_epi32(k_green_v))));
    const __m512i blue = _mm512_sub_epi32(_mm512_mullo_epi32(u, _mm512_set1_epi32(k_blue_u)), luma_offset);
    const StepTerms terms{{_mm512_permutexvar_epi32(first_pixels, red), _mm512_permutexvar_epi32(last_pixels, red)},
                          {_mm512_permutexvar_epi32(first_pixels, green), _mm512_permutexvar_epi32(last_pixels, green)},
                          {_mm512_permutexvar_epi32(first_pixels, blue), _mm512_permutexvar_epi32(last_pixels, blue)}};
    const std::uint32_t step = x / 32;
    redo[2 * step] = convert_step_avx512(terms, top.luma + x, top.out + 4 * std::size_t{x}, pixels, whole);
    redo[2 * step + 1] = bottom_luma == nullptr ? 0
                                                : convert_step_avx512(terms, bottom_luma + x,
                                                                      bottom_out + 4 * std::size_t{x}, pixels, whole);
  }
}
#pragma GCC diagnostic pop

}  // namespace

std::span<const RgbaPath> available_rgba_paths() {
  static const std::vector<RgbaPath> paths = [] {
    std::vector<RgbaPath> found{RgbaPath::Exact};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) found.push_back(RgbaPath::Avx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
      found.push_back(RgbaPath::Avx512);
    }
#endif
    return found;
  }();
  return paths;
}

void i420_to_rgba(const I420Picture& picture, std::vector<std::uint8_t>& out, std::vector<std::int32_t>& scratch) {
  i420_to_rgba(picture, out, scratch, available_rgba_paths().back());
}

void i420_to_rgba(const I420Picture& picture, std::vector<std::uint8_t>& out, std::vector<std::int32_t>& terms,
                  RgbaPath path) {
  const std::uint32_t width = picture.width;
  const std::uint32_t height = picture.height;
  out.resize(std::size_t{width} * height * 4);
  const int luma_stride = picture.strides[0];
  const int chroma_stride = picture.strides[1];
#if defined(__x86_64__)
  if (path == RgbaPath::Avx512) {
    // The pixels of a row pair to be done again, per step of thirty-two
    // (an unsigned view of the scratch, which may alias it).
    terms.resize(2 * ((std::size_t{width} + 31) / 32));
    const std::span<std::uint32_t> redo(reinterpret_cast<std::uint32_t *>(terms.data()), terms.size());
    for (std::uint32_t y = 0; y < height; y += 2) {
      const PlaneRows top{picture.planes[0] + static_cast<std::ptrdiff_t>(y) * luma_stride,
                          picture.planes[1] + static_cast<std::ptrdiff_t>(y / 2) * chroma_stride,
                          picture.planes[2] + static_cast<std::ptrdiff_t>(y / 2) * chroma_stride,
                          out.data() + std::size_t{y} * width * 4};
      const bool pair = y + 1 < height;
      const PlaneRows bottom{pair ? top.luma + luma_stride : nullptr, top.u, top.v,
                             pair ? top.out + std::size_t{width} * 4 : nullptr};
      convert_row_pair_avx512(top, bottom.luma, bottom.out, width, redo.data());
      for (std::uint32_t k = 0; k < redo.size(); ++k) {
        const PlaneRows& rows = k % 2 == 0 ? top : bottom;
        for (std::uint32_t left = redo[k]; left != 0; left &= left - 1) {
          const std::uint32_t x = 32 * (k / 2) + static_cast<std::uint32_t>(std::countr_zero(left));
          const std::uint32_t pixel = exact_pixel(rows.luma[x], rows.u[x / 2], rows.v[x / 2]);
          std::memcpy(rows.out + 4 * std::size_t{x}, &pixel, 4);
        }
      }
    }
    return;
  }
  const bool avx2 = path == RgbaPath::Avx2;
  // Whole steps of sixteen pixels, the rest done exactly.
  const std::uint32_t steps = width / 16;
  if (avx2) terms.resize(k_terms_per_step * steps);
#endif
  for (std::uint32_t y = 0; y < height; ++y) {
    const PlaneRows rows{picture.planes[0] + static_cast<std::ptrdiff_t>(y) * luma_stride,
                         picture.planes[1] + static_cast<std::ptrdiff_t>(y / 2) * chroma_stride,
                         picture.planes[2] + static_cast<std::ptrdiff_t>(y / 2) * chroma_stride,
                         out.data() + std::size_t{y} * width * 4};
#if defined(__x86_64__)
    if (avx2) {
      if (y % 2 == 0) chroma_terms_avx2(rows.u, rows.v, steps, terms.data());
      convert_rows_avx2(rows, terms.data(), width);
      continue;
    }
#endif
    convert_rows_exact(rows, 0, width);
  }
}

namespace {

#if defined(__SSE2__)
// Two pixels' weighted channels, added in pairs: [w . p0, w . p1, ...] of
// pixels in 16-bit lanes, as pmaddwd leaves them, summed per pixel.
inline __m128i pixel_sums(__m128i first_two, __m128i last_two, __m128i weights) {
  const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(first_two, weights));
  const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(last_two, weights));
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

// (sum >> 8) + offset of four sums, arithmetic as the scalar formula.
inline __m128i scaled(__m128i sums, __m128i offset) { return _mm_add_epi32(_mm_srai_epi32(sums, 8), offset); }

// The rounded mean colours of two 2 x 2 blocks, from two pixels of the top
// row and the two below them: [R0 G0 B0 A0 R1 G1 B1 A1] in 16 bits.
inline __m128i block_means(__m128i top, __m128i bottom, __m128i two) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
  const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
  const __m128i first = _mm_add_epi16(left, _mm_srli_si128(left, 8));
  const __m128i second = _mm_add_epi16(right, _mm_srli_si128(right, 8));
  return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(first, second), two), 2);
}
#endif

}  // namespace

// BT.601 limited range in integers: Y per pixel, U and V per 2 x 2 block
// from its rounded mean colour. SSE2 gives the same bytes sixteen luma and
// eight chroma samples at a time.
void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& out) {
  const std::size_t luma = std::size_t{width} * height;
  std::uint8_t* y_plane = out.data();
  std::uint8_t* u_plane = out.data() + luma;
  std::uint8_t* v_plane = u_plane + luma / 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba.data() + std::size_t{y} * width * 4;
    std::uint8_t* luma_row = y_plane + std::size_t{y} * width;
    std::uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_setr_epi16(66, 129, 25, 0, 66, 129, 25, 0);
    const __m128i sixteen = _mm_set1_epi32(16);
    for (; x + 16 <= width; x += 16) {
      __m128i sums[4];
      for (int k = 0; k < 4; ++k) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * (std::size_t{x} + 4 * k)));
        sums[k] = scaled(pixel_sums(_mm_unpacklo_epi8(pixels, zero), _mm_unpackhi_epi8(pixels, zero), weights), sixteen);
      }
      const __m128i words = _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(luma_row + x), words);
    }
#endif
    for (; x < width; ++x) {
      const int r = row[4 * x], g = row[4 * x + 1], b = row[4 * x + 2];
      luma_row[x] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
    }
  }
  const std::uint32_t half_width = width / 2;
  for (std::uint32_t y = 0; y < height / 2; ++y) {
    const std::uint8_t* top = rgba.data() + std::size_t{2 * y} * width * 4;
    const std::uint8_t* bottom = top + std::size_t{width} * 4;
    std::uint8_t* u_row = u_plane + std::size_t{y} * half_width;
    std::uint8_t* v_row = v_plane + std::size_t{y} * half_width;
    std::uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i u_weights = _mm_setr_epi16(-38, -74, 112, 0, -38, -74, 112, 0);
    const __m128i v_weights = _mm_setr_epi16(112, -94, -18, 0, 112, -94, -18, 0);
    const __m128i half = _mm_set1_epi32(128);
    const __m128i two = _mm_set1_epi16(2);
    // Eight blocks: sixteen pixels of each of the two rows.
    for (; x + 8 <= half_width; x += 8) {
      __m128i means[4];
      for (int k = 0; k < 4; ++k) {
        const std::size_t at = std::size_t{8} * x + 16 * k;
        means[k] = block_means(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + at)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + at)), two);
      }
      const __m128i u = _mm_packs_epi32(scaled(pixel_sums(means[0], means[1], u_weights), half),
                                        scaled(pixel_sums(means[2], means[3], u_weights), half));
      const __m128i v = _mm_packs_epi32(scaled(pixel_sums(means[0], means[1], v_weights), half),
                                        scaled(pixel_sums(means[2], means[3], v_weights), half));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u_row + x), _mm_packus_epi16(u, u));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v_row + x), _mm_packus_epi16(v, v));
    }
#endif
    for (; x < half_width; ++x) {
      const std::size_t i = std::size_t{8} * x;
      const int r = (top[i] + top[i + 4] + bottom[i] + bottom[i + 4] + 2) >> 2;
      const int g = (top[i + 1] + top[i + 5] + bottom[i + 1] + bottom[i + 5] + 2) >> 2;
      const int b = (top[i + 2] + top[i + 6] + bottom[i + 2] + bottom[i + 6] + 2) >> 2;
      u_row[x] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b) >> 8) + 128);
      v_row[x] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128);
    }
  }
}

}  // namespace veska::media::screen
