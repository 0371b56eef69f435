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

// Green alone by the formula, for the pixels whose other channels the
// vector paths already have exactly.
inline std::uint8_t exact_green(int luma, int cb, int cr) {
  return to_byte(1.1643835 * (luma - 16) - 0.39176223 * (cb - 128.0) - 0.81296754 * (cr - 128.0));
}

}  // namespace

// The conversion as the formula reads it, in doubles.
std::uint32_t exact_pixel(int luma, int cb, int cr) {
  const double l = 1.1643835 * (luma - 16);
  const double u = cb - 128.0;
  const double v = cr - 128.0;
  return std::uint32_t{to_byte(l + 1.5960267 * v)} | std::uint32_t{exact_green(luma, cb, cr)} << 8 |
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
// other side of a whole number only within 2^-14 of one (its constants'
// rounding adds at most 115 / 2^21 over all inputs), and those pixels are
// done again in doubles.
constexpr int k_fraction_bits = 21;
constexpr std::int32_t k_luma = 2441889;          // 1.1643835 x 2^21, rounded
constexpr std::int32_t k_red_v = 3347111;         // 1.5960267
constexpr std::int32_t k_green_u = 821585;        // 0.39176223
constexpr std::int32_t k_green_v = 1704917;       // 0.81296754
constexpr std::int32_t k_blue_u = 4230442;        // 2.017232
constexpr std::int32_t k_green_margin = 1 << 7;   // 2^-14 in fixed point
// The fraction bits that leave a raised green more than one margin above a
// whole number, and as far below the next, when any of them is set: the
// pixels with none set (one in 8,192) are checked again.
constexpr std::int32_t k_near_bits = ((1 << k_fraction_bits) - 1) & ~(2 * k_green_margin - 1);
// Each channel is Y x k_luma plus its pixel's chroma term, the luma offset
// of 16 (and for the vector paths the chroma offset of 128) taken into the
// term.
//
// Green near a whole number n is done again exactly only where n is 1 to
// 255: at 0 and 256 both sides clamp to the same byte, and a dark or grey
// screen (Y 16, U and V 128: green exactly 0) would otherwise be done in
// doubles pixel by pixel.
constexpr std::int32_t k_red_offset = -128 * k_red_v - 16 * k_luma;
constexpr std::int32_t k_blue_offset = -128 * k_blue_u - 16 * k_luma;
// Green raised by k_green_margin + 1, as the AVX-512 path takes it.
constexpr std::int32_t k_green_offset = k_green_margin + 1 - 16 * k_luma + 128 * (k_green_u + k_green_v);

// Whether a pixel the vector step flagged has its raised green's whole
// part within 1 to 255 (see above).
inline bool green_near_inner_whole(int luma, int cb, int cr) {
  const std::int32_t green = luma * k_luma + k_green_offset - (cb * k_green_u + cr * k_green_v);
  const std::int32_t whole = green >> k_fraction_bits;
  return whole >= 1 && whole <= 255;
}

// The red, green and blue terms of eight chroma samples, each repeated for
// its two pixels: pixels 0-7, then 8-15; and those pixels whose chroma is
// neutral (U and V 128), one bit each.
//
// Neutral chroma adds nothing to any channel in doubles, so green is
// exactly red there, which the fixed point gets right for every Y. Taking
// red's term for green spares white and every grey (whose green lies just
// below a whole number: 255/219 was cut to 1.1643835) being done again in
// doubles pixel by pixel.
struct Avx2Terms {
  __m256i red[2];
  __m256i green[2];
  __m256i blue[2];
  std::uint32_t neutral;
};

__attribute__((target("avx2"), always_inline)) inline Avx2Terms avx2_terms(const std::uint8_t* u_row,
                                                                           const std::uint8_t* v_row) {
  // Samples 0 1 4 5 in the low half and 2 3 6 7 in the high one, so that
  // the in-lane unpacks below leave the pixels in order.
  const __m128i order = _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i u = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u_row)), order));
  const __m256i v = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v_row)), order));
  const __m256i red = _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(k_red_v)), _mm256_set1_epi32(k_red_offset));
  const __m256i half = _mm256_set1_epi32(128);
  const __m256i neutral = _mm256_and_si256(_mm256_cmpeq_epi32(u, half), _mm256_cmpeq_epi32(v, half));
  const __m256i green = _mm256_blendv_epi8(
      _mm256_sub_epi32(_mm256_set1_epi32(k_green_offset), _mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(k_green_u)),
                                                                           _mm256_mullo_epi32(v, _mm256_set1_epi32(k_green_v)))),
      red, neutral);
  const __m256i blue = _mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(k_blue_u)), _mm256_set1_epi32(k_blue_offset));
  const auto first = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_unpacklo_epi32(neutral, neutral))));
  const auto last = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_unpackhi_epi32(neutral, neutral))));
  return {{_mm256_unpacklo_epi32(red, red), _mm256_unpackhi_epi32(red, red)},
          {_mm256_unpacklo_epi32(green, green), _mm256_unpackhi_epi32(green, green)},
          {_mm256_unpacklo_epi32(blue, blue), _mm256_unpackhi_epi32(blue, blue)},
          first | last << 8};
}

// The whole parts of sixteen pixels of one channel in 16-bit words
// (saturated), pixels 0-7 with 8-15 as packs leaves them.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_words(__m256i first, __m256i last) {
  return _mm256_packs_epi32(_mm256_srai_epi32(first, k_fraction_bits), _mm256_srai_epi32(last, k_fraction_bits));
}

// Sixteen pixels of one row; returns the pixels whose green lies near a
// whole number (rarely any).
__attribute__((target("avx2"), always_inline)) inline std::uint32_t avx2_step(const Avx2Terms& terms,
                                                                              const std::uint8_t* luma_row,
                                                                              std::uint8_t* to) {
  const __m256i luma_scale = _mm256_set1_epi32(k_luma);
  const __m256i near_bits = _mm256_set1_epi32(k_near_bits);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma_row));
  const __m256i luma[2] = {_mm256_mullo_epi32(_mm256_cvtepu8_epi32(bytes), luma_scale),
                           _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), luma_scale)};
  const __m256i green[2] = {_mm256_add_epi32(luma[0], terms.green[0]), _mm256_add_epi32(luma[1], terms.green[1])};
  const __m256i zero = _mm256_setzero_si256();
  const __m256i near[2] = {_mm256_cmpeq_epi32(_mm256_and_si256(green[0], near_bits), zero),
                           _mm256_cmpeq_epi32(_mm256_and_si256(green[1], near_bits), zero)};
  // Whole parts clamped by saturation, to 16 bits and then to bytes. The
  // packs work within 128-bit lanes; the two unpacks bring the pixels back
  // in order (the first result pixels 0-7, the second 8-15).
  const __m256i red = avx2_words(_mm256_add_epi32(luma[0], terms.red[0]), _mm256_add_epi32(luma[1], terms.red[1]));
  const __m256i blue = avx2_words(_mm256_add_epi32(luma[0], terms.blue[0]), _mm256_add_epi32(luma[1], terms.blue[1]));
  const __m256i red_blue = _mm256_packus_epi16(red, blue);
  const __m256i green_alpha = _mm256_packus_epi16(avx2_words(green[0], green[1]), _mm256_set1_epi16(255));
  const __m256i red_green = _mm256_unpacklo_epi8(red_blue, green_alpha);
  const __m256i blue_alpha = _mm256_unpackhi_epi8(red_blue, green_alpha);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_unpacklo_epi16(red_green, blue_alpha));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), _mm256_unpackhi_epi16(red_green, blue_alpha));
  return (static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(near[0]))) |
          static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(near[1]))) << 8) &
         ~terms.neutral;
}

// Two rows that share their chroma row (the second may be missing), sixteen
// pixels a step with the chroma terms kept in registers for both; the
// pixels past the last whole step are left to the caller. `redo` gets each
// step's flagged pixels, top row then bottom: checking them here would
// spill the registers the steps keep. Returns whether any pixel was
// flagged; most row pairs have none, and then `redo` need not be read.
template <bool pair>
__attribute__((target("avx2"))) bool convert_row_pair_avx2(const PlaneRows& top, const std::uint8_t* bottom_luma,
                                                           std::uint8_t* bottom_out, std::uint32_t width,
                                                           std::uint32_t* redo) {
  std::uint32_t flagged = 0;
  for (std::uint32_t x = 0; x + 16 <= width; x += 16) {
    const Avx2Terms terms = avx2_terms(top.u + x / 2, top.v + x / 2);
    redo[x / 8] = avx2_step(terms, top.luma + x, top.out + 4 * std::size_t{x});
    redo[x / 8 + 1] = pair ? avx2_step(terms, bottom_luma + x, bottom_out + 4 * std::size_t{x}) : 0;
    flagged |= redo[x / 8] | redo[x / 8 + 1];
  }
  return flagged != 0;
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
  // all among the pixels whose shifted fraction is below two margins,
  // which are done again exactly.
  const __m512i near_bits = _mm512_set1_epi32(k_near_bits);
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

namespace {

// The pixels a vector path flagged, `per_step` a step, top row then bottom:
// green done again exactly where it lies near a whole number of 1 to 255.
void redo_flagged(const PlaneRows& top, const PlaneRows& bottom, std::span<const std::uint32_t> redo,
                  std::uint32_t per_step) {
  for (std::uint32_t k = 0; k < redo.size(); ++k) {
    const PlaneRows& rows = k % 2 == 0 ? top : bottom;
    for (std::uint32_t left = redo[k]; left != 0; left &= left - 1) {
      const std::uint32_t x = per_step * (k / 2) + static_cast<std::uint32_t>(std::countr_zero(left));
      if (!green_near_inner_whole(rows.luma[x], rows.u[x / 2], rows.v[x / 2])) continue;
      rows.out[4 * std::size_t{x} + 1] = exact_green(rows.luma[x], rows.u[x / 2], rows.v[x / 2]);
    }
  }
}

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
  if (path == RgbaPath::Avx512 || path == RgbaPath::Avx2) {
    // The pixels of a row pair to be done again, per whole step (an
    // unsigned view of the scratch, which may alias it); AVX-512 masks its
    // last step, AVX2 leaves the pixels past its last one to the exact path.
    const bool avx512 = path == RgbaPath::Avx512;
    const std::uint32_t per_step = avx512 ? 32 : 16;
    const std::uint32_t steps = avx512 ? (width + 31) / 32 : width / 16;
    terms.resize(2 * std::size_t{steps});
    const std::span<std::uint32_t> redo(reinterpret_cast<std::uint32_t*>(terms.data()), terms.size());
    for (std::uint32_t y = 0; y < height; y += 2) {
      const PlaneRows top{picture.planes[0] + static_cast<std::ptrdiff_t>(y) * luma_stride,
                          picture.planes[1] + static_cast<std::ptrdiff_t>(y / 2) * chroma_stride,
                          picture.planes[2] + static_cast<std::ptrdiff_t>(y / 2) * chroma_stride,
                          out.data() + std::size_t{y} * width * 4};
      const bool pair = y + 1 < height;
      const PlaneRows bottom{pair ? top.luma + luma_stride : nullptr, top.u, top.v,
                             pair ? top.out + std::size_t{width} * 4 : nullptr};
      bool flagged = true;
      if (avx512) {
        convert_row_pair_avx512(top, bottom.luma, bottom.out, width, redo.data());
      } else if (pair) {
        flagged = convert_row_pair_avx2<true>(top, bottom.luma, bottom.out, width, redo.data());
      } else {
        flagged = convert_row_pair_avx2<false>(top, nullptr, nullptr, width, redo.data());
      }
      if (flagged) redo_flagged(top, bottom, redo, per_step);
      convert_rows_exact(top, per_step * steps, width);
      if (pair) convert_rows_exact(bottom, per_step * steps, width);
    }
    return;
  }
#endif
  for (std::uint32_t y = 0; y < height; ++y) {
    const PlaneRows rows{picture.planes[0] + static_cast<std::ptrdiff_t>(y) * luma_stride,
                         picture.planes[1] + static_cast<std::ptrdiff_t>(y / 2) * chroma_stride,
                         picture.planes[2] + static_cast<std::ptrdiff_t>(y / 2) * chroma_stride,
                         out.data() + std::size_t{y} * width * 4};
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


// Where red and blue sit in a source pixel: RGBA as the scaler gives it, or
// BGRX as the X server captures it. Green is always byte 1 and the fourth
// byte is never read into the result.
struct ChannelOrder {
  bool bgrx = false;
  [[nodiscard]] std::size_t red() const { return bgrx ? 2 : 0; }
  [[nodiscard]] std::size_t blue() const { return bgrx ? 0 : 2; }
};

// Luma of one row from `from` on, by the formula.
void luma_tail(const std::uint8_t* row, std::uint8_t* luma_row, std::uint32_t from, std::uint32_t width,
               ChannelOrder order) {
  for (std::uint32_t x = from; x < width; ++x) {
    const int r = row[4 * x + order.red()], g = row[4 * x + 1], b = row[4 * x + order.blue()];
    luma_row[x] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
  }
}

// U and V of the blocks of a row pair from block `from` on, by the formula.
void chroma_tail(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* u_row, std::uint8_t* v_row,
                 std::uint32_t from, std::uint32_t half_width, ChannelOrder order) {
  const auto mean = [&](std::size_t i) { return (top[i] + top[i + 4] + bottom[i] + bottom[i + 4] + 2) >> 2; };
  for (std::uint32_t x = from; x < half_width; ++x) {
    const std::size_t i = std::size_t{8} * x;
    const int r = mean(i + order.red());
    const int g = mean(i + 1);
    const int b = mean(i + order.blue());
    u_row[x] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b) >> 8) + 128);
    v_row[x] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128);
  }
}

#if defined(__SSE2__)
// Sixteen luma samples a step; returns where it stopped.
std::uint32_t luma_sse2(const std::uint8_t* row, std::uint8_t* luma_row, std::uint32_t width, ChannelOrder order) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = order.bgrx ? _mm_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0)
                                     : _mm_setr_epi16(66, 129, 25, 0, 66, 129, 25, 0);
  const __m128i sixteen = _mm_set1_epi32(16);
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i sums[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * (std::size_t{x} + 4 * k)));
      sums[k] = scaled(pixel_sums(_mm_unpacklo_epi8(pixels, zero), _mm_unpackhi_epi8(pixels, zero), weights), sixteen);
    }
    const __m128i words = _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma_row + x), words);
  }
  return x;
}

// Eight blocks a step (sixteen pixels of each row); returns the blocks done.
std::uint32_t chroma_sse2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* u_row,
                          std::uint8_t* v_row, std::uint32_t half_width, ChannelOrder order) {
  const __m128i u_weights = order.bgrx ? _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0)
                                       : _mm_setr_epi16(-38, -74, 112, 0, -38, -74, 112, 0);
  const __m128i v_weights = order.bgrx ? _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0)
                                       : _mm_setr_epi16(112, -94, -18, 0, 112, -94, -18, 0);
  const __m128i half = _mm_set1_epi32(128);
  const __m128i two = _mm_set1_epi16(2);
  std::uint32_t x = 0;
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
  return x;
}
#endif

#if defined(__x86_64__)
// The luma of thirty-two pixels: each pixel's bytes taken as (R, G, B, G)
// (`order` picks them from RGBA or BGRX),
// so that one multiply-add of unsigned bytes by signed ones gives 66 R + 60 G
// and 25 B + 69 G (both below 2^15) and a second their sum, below 2^16,
// whose high byte is the shifted sum. The packs work within 128-bit lanes
// and leave four-pixel groups in the order 0 2 4 6 | 1 3 5 7.
__attribute__((target("avx2"), always_inline)) inline __m256i luma_avx2(const __m256i* pixels, __m256i order) {
  const __m256i weights = _mm256_set1_epi32(66 | 60 << 8 | 25 << 16 | 69 << 24);
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i sums[4];
  for (int k = 0; k < 4; ++k) {
    sums[k] = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels[k], order), weights), ones);
  }
  const __m256i low = _mm256_srli_epi16(_mm256_packus_epi32(sums[0], sums[1]), 8);
  const __m256i high = _mm256_srli_epi16(_mm256_packus_epi32(sums[2], sums[3]), 8);
  return _mm256_add_epi8(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)),
                         _mm256_set1_epi8(16));
}

// The channel sums of the pixel pairs of eight pixels, as R G B A words.
__attribute__((target("avx2"), always_inline)) inline __m256i pair_sums_avx2(__m256i pixels) {
  const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7,
                                         8, 12, 9, 13, 10, 14, 11, 15);
  return _mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, order), _mm256_set1_epi8(1));
}

// U or V of sixteen blocks given as RGBA bytes in two registers, by signed
// byte weights (each part of the sum below 2^15 in size): the arithmetic
// shift of the 16-bit sums, in the order of the two registers' lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i chroma_avx2(__m256i first, __m256i last,
                                                                        __m256i weights) {
  const __m256i ones = _mm256_set1_epi16(1);
  return _mm256_srai_epi16(_mm256_packs_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(first, weights), ones),
                                              _mm256_madd_epi16(_mm256_maddubs_epi16(last, weights), ones)),
                           8);
}

// A row pair thirty-two pixels a step: both rows' luma and the sixteen
// blocks' U and V, in 16-bit words throughout; returns the pixels done.
// Each block's rounded mean (s + 2) >> 2 is a rounding high multiply of its
// sum by 2^13, and + 128 of a U or V byte flips its top bit.
__attribute__((target("avx2"))) std::uint32_t row_pair_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                                            std::uint8_t* luma_top, std::uint8_t* luma_bottom,
                                                            std::uint8_t* u_row, std::uint8_t* v_row,
                                                            std::uint32_t width, ChannelOrder order) {
  // -38, -74, 112, 0 and 112, -94, -18, 0 as bytes (for BGRX 112, -74, -38,
  // 0 and -18, -94, 112, 0).
  const __m256i u_weights = _mm256_set1_epi32(order.bgrx ? 0x00DAB670 : 0x0070B6DA);
  const __m256i v_weights = _mm256_set1_epi32(order.bgrx ? 0x0070A2EE : 0x00EEA270);
  const __m256i luma_order =
      order.bgrx ? _mm256_setr_epi8(2, 1, 0, 1, 6, 5, 4, 5, 10, 9, 8, 9, 14, 13, 12, 13, 2, 1, 0, 1, 6, 5, 4, 5, 10, 9,
                                    8, 9, 14, 13, 12, 13)
                 : _mm256_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13, 0, 1, 2, 1, 4, 5, 6, 5, 8, 9,
                                    10, 9, 12, 13, 14, 13);
  const __m256i quarter = _mm256_set1_epi16(1 << 13);
  const __m256i top_bit = _mm256_set1_epi8(static_cast<char>(0x80));
  std::uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i upper[4];
    __m256i lower[4];
    __m256i means[4];
    for (int k = 0; k < 4; ++k) {
      upper[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * std::size_t{x} + 32 * k));
      lower[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * std::size_t{x} + 32 * k));
      // Blocks 4k, 4k + 1 | 4k + 2, 4k + 3.
      means[k] = _mm256_mulhrs_epi16(_mm256_add_epi16(pair_sums_avx2(upper[k]), pair_sums_avx2(lower[k])), quarter);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma_top + x), luma_avx2(upper, luma_order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma_bottom + x), luma_avx2(lower, luma_order));
    // Blocks 0 1 4 5 | 2 3 6 7 and 8 9 12 13 | 10 11 14 15 as RGBA bytes.
    const __m256i first = _mm256_packus_epi16(means[0], means[1]);
    const __m256i last = _mm256_packus_epi16(means[2], means[3]);
    // U then V of blocks 0 1 4 5 8 9 12 13 | the same of 2 3 6 7 10 11 14 15.
    const __m256i both = _mm256_xor_si256(
        _mm256_packs_epi16(chroma_avx2(first, last, u_weights), chroma_avx2(first, last, v_weights)), top_bit);
    const __m128i even = _mm256_castsi256_si128(both);
    const __m128i odd = _mm256_extracti128_si256(both, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u_row + x / 2), _mm_unpacklo_epi16(even, odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v_row + x / 2), _mm_unpackhi_epi16(even, odd));
  }
  return x;
}
#endif

}  // namespace

std::span<const I420Path> available_i420_paths() {
  static const std::vector<I420Path> paths = [] {
    std::vector<I420Path> found{I420Path::Portable};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) found.push_back(I420Path::Avx2);
#endif
    return found;
  }();
  return paths;
}

namespace {

// BT.601 limited range in integers: Y per pixel, U and V per 2 x 2 block
// from its rounded mean colour, a row pair at a time; the vector paths give
// the same bytes and leave the pixels past their last whole step to the
// formula.
void convert_to_i420(const std::uint8_t* pixels, std::size_t pitch, ChannelOrder order, std::uint32_t width,
                     std::uint32_t height, const I420Area& out, I420Path path) {
  const std::uint32_t half_width = width / 2;
  for (std::uint32_t y = 0; y + 1 < height; y += 2) {
    const std::uint8_t* top = pixels + std::size_t{y} * pitch;
    const std::uint8_t* bottom = top + pitch;
    std::uint8_t* luma_top = out.y + std::size_t{y} * out.y_stride;
    std::uint8_t* luma_bottom = luma_top + out.y_stride;
    std::uint8_t* u_row = out.u + std::size_t{y / 2} * out.uv_stride;
    std::uint8_t* v_row = out.v + std::size_t{y / 2} * out.uv_stride;
    std::uint32_t top_done = 0;
    std::uint32_t bottom_done = 0;
    std::uint32_t blocks_done = 0;
#if defined(__x86_64__)
    if (path == I420Path::Avx2) {
      top_done = bottom_done = row_pair_avx2(top, bottom, luma_top, luma_bottom, u_row, v_row, width, order);
      blocks_done = top_done / 2;
    }
#endif
#if defined(__SSE2__)
    if (path == I420Path::Portable) {
      top_done = luma_sse2(top, luma_top, width, order);
      bottom_done = luma_sse2(bottom, luma_bottom, width, order);
      blocks_done = chroma_sse2(top, bottom, u_row, v_row, half_width, order);
    }
#endif
    luma_tail(top, luma_top, top_done, width, order);
    luma_tail(bottom, luma_bottom, bottom_done, width, order);
    chroma_tail(top, bottom, u_row, v_row, blocks_done, half_width, order);
  }
  // An odd last row has no chroma of its own.
  if (height % 2 != 0) {
    luma_tail(pixels + std::size_t{height - 1} * pitch, out.y + std::size_t{height - 1} * out.y_stride, 0, width,
              order);
  }
}

}  // namespace

void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& out) {
  rgba_to_i420(rgba, width, height, out, available_i420_paths().back());
}

void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& out, I420Path path) {
  convert_to_i420(rgba.data(), std::size_t{width} * 4, ChannelOrder{}, width, height, i420_area(out, width, height),
                  path);
}

I420Area i420_area(std::span<std::uint8_t> i420, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                   std::uint32_t y) {
  const std::size_t luma = std::size_t{width} * height;
  const std::uint32_t half_width = width / 2;
  const std::size_t chroma_at = std::size_t{y / 2} * half_width + x / 2;
  return I420Area{i420.data() + std::size_t{y} * width + x, i420.data() + luma + chroma_at,
                  i420.data() + luma + luma / 4 + chroma_at, width, half_width};
}

void bgrx_to_i420(const std::uint8_t* bgrx, std::uint32_t row_pitch, std::uint32_t width, std::uint32_t height,
                  const I420Area& out) {
  bgrx_to_i420(bgrx, row_pitch, width, height, out, available_i420_paths().back());
}

void bgrx_to_i420(const std::uint8_t* bgrx, std::uint32_t row_pitch, std::uint32_t width, std::uint32_t height,
                  const I420Area& out, I420Path path) {
  convert_to_i420(bgrx, row_pitch, ChannelOrder{true}, width, height, out, path);
}

}  // namespace veska::media::screen
