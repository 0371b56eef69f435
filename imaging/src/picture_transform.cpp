// Scaling and turning of still pictures. Scaling is separable: each output
// pixel of a pass is a weighted sum of a run of source pixels along one axis,
// the weights precomputed once per axis in 14-bit fixed point. Each output row
// is weighed vertically from its source rows into one 8-bit row buffer, then
// horizontally, so no picture-sized intermediate is made; with SSE2 both
// passes weigh two taps per 16-bit multiply-add. Colours are weighted by alpha
// (premultiplied for the passes) only when the picture has a translucent
// pixel, so opaque photographs pay nothing for it.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "veska/imaging/image.hpp"

namespace veska::imaging {

namespace {

constexpr int k_weight_bits = 14;
constexpr std::int32_t k_weight_one = 1 << k_weight_bits;
constexpr std::int32_t k_rounding = 1 << (k_weight_bits - 1);

double filter_support(ResizeFilter filter) {
  switch (filter) {
    case ResizeFilter::Box:
      return 0.5;
    case ResizeFilter::Triangle:
      return 1.0;
    case ResizeFilter::CatmullRom:
      return 2.0;
  }
  return 1.0;
}

double filter_weight(ResizeFilter filter, double x) {
  switch (filter) {
    case ResizeFilter::Box:
      // Half-open, so that a source pixel centre on a boundary belongs to one
      // target pixel only.
      return x >= -0.5 && x < 0.5 ? 1.0 : 0.0;
    case ResizeFilter::Triangle: {
      const double distance = std::abs(x);
      return distance < 1.0 ? 1.0 - distance : 0.0;
    }
    case ResizeFilter::CatmullRom: {
      // The cubic convolution kernel with a = -0.5.
      constexpr double a = -0.5;
      const double distance = std::abs(x);
      if (distance < 1.0) return ((a + 2.0) * distance - (a + 3.0)) * distance * distance + 1.0;
      if (distance < 2.0) return (((distance - 5.0) * distance + 8.0) * distance - 4.0) * a;
      return 0.0;
    }
  }
  return 0.0;
}

// The source run and fixed-point weights of every output pixel of one axis.
struct AxisWeights {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::size_t stride = 0;
  std::vector<std::int32_t> weights;
  /// The weights two taps to a word (the second in the high half), as the
  /// horizontal pass multiplies them; `stride` / 2 + 1 words a pixel.
  std::vector<std::int32_t> pairs;
};

AxisWeights axis_weights(std::uint32_t source, std::uint32_t target, ResizeFilter filter) {
  const double scale = static_cast<double>(source) / target;
  const double filter_scale = std::max(scale, 1.0);
  const double support = filter_support(filter) * filter_scale;
  AxisWeights axis;
  // A window wide enough for every pixel whose centre the filter reaches;
  // zero weights at its ends are trimmed below.
  axis.stride = static_cast<std::size_t>(std::ceil(support)) * 2 + 3;
  axis.first.resize(target);
  axis.count.resize(target);
  axis.weights.assign(axis.stride * target, 0);
  std::vector<double> exact(axis.stride);
  for (std::uint32_t out = 0; out < target; ++out) {
    const double centre = (out + 0.5) * scale;
    auto low = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support - 0.5)));
    const auto high = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support + 0.5)), source);
    std::size_t count =
        static_cast<std::size_t>(std::clamp<std::int64_t>(high - low, 0, static_cast<std::int64_t>(axis.stride)));
    double total = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
      // The distance from the output centre to the source pixel's centre.
      exact[k] = filter_weight(filter,
                               (static_cast<double>(low + static_cast<std::int64_t>(k)) + 0.5 - centre) / filter_scale);
      total += exact[k];
    }
    std::size_t skip = 0;
    while (skip < count && exact[skip] == 0.0) ++skip;
    while (count > skip && exact[count - 1] == 0.0) --count;
    if (skip > 0) {
      std::copy(exact.begin() + static_cast<std::ptrdiff_t>(skip), exact.begin() + static_cast<std::ptrdiff_t>(count),
                exact.begin());
      count -= skip;
      low += static_cast<std::int64_t>(skip);
    }
    if (total == 0.0 || count == 0) {
      // A window without weight (only at extreme ratios): the nearest pixel.
      low = std::min<std::int64_t>(static_cast<std::int64_t>(centre), source - 1);
      exact[0] = 1.0;
      total = 1.0;
      count = 1;
    }
    std::int32_t* weights = axis.weights.data() + out * axis.stride;
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < count; ++k) {
      weights[k] = static_cast<std::int32_t>(std::lround(exact[k] / total * k_weight_one));
      sum += weights[k];
    }
    // The rounding remainder goes to the largest weight, so flat areas stay exact.
    const auto largest = std::max_element(weights, weights + count) - weights;
    weights[largest] += k_weight_one - sum;
    axis.first[out] = static_cast<std::uint32_t>(low);
    axis.count[out] = static_cast<std::uint32_t>(count);
  }
  const std::size_t pair_stride = axis.stride / 2 + 1;
  axis.pairs.assign(pair_stride * target, 0);
  for (std::uint32_t out = 0; out < target; ++out) {
    const std::int32_t* weights = axis.weights.data() + out * axis.stride;
    for (std::size_t k = 0; k < axis.count[out]; k += 2) {
      const std::uint32_t high = k + 1 < axis.count[out] ? static_cast<std::uint32_t>(weights[k + 1]) << 16 : 0;
      axis.pairs[out * pair_stride + k / 2] =
          static_cast<std::int32_t>(high | (static_cast<std::uint32_t>(weights[k]) & 0xffffu));
    }
  }
  return axis;
}

std::uint8_t clamp_sample(std::int32_t accumulated) {
  return static_cast<std::uint8_t>(std::clamp(accumulated >> k_weight_bits, 0, 255));
}

// One output pixel of the horizontal pass from `count` source pixels.
#if defined(__SSE2__)
// Two taps at a time: the two pixels' bytes interleaved channel by channel
// and widened to 16 bits, so one multiply-add (pmaddwd) weighs both for all
// four channels.
inline void weigh_pixels(const std::uint8_t* pixel, const std::int32_t* pairs, std::uint32_t count,
                         std::uint8_t* target) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = _mm_set1_epi32(k_rounding);
  std::uint32_t k = 0;
  for (; k + 1 < count; k += 2) {
    // Both pixels in one load, the second then laid beside the first.
    const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel + k * 4));
    const __m128i bytes = _mm_unpacklo_epi8(two, _mm_srli_si128(two, 4));
    const __m128i wide = _mm_unpacklo_epi8(bytes, zero);
    sums = _mm_add_epi32(sums, _mm_madd_epi16(wide, _mm_set1_epi32(pairs[k / 2])));
  }
  if (k < count) {
    // The last tap alone: its pair's high half is zero, and the pixel after
    // it may lie past the row.
    std::int32_t last = 0;
    std::memcpy(&last, pixel + k * 4, 4);
    const __m128i wide = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(last), zero), zero);
    sums = _mm_add_epi32(sums, _mm_madd_epi16(wide, _mm_set1_epi32(pairs[k / 2])));
  }
  sums = _mm_srai_epi32(sums, k_weight_bits);
  // Saturating packs clamp to 0..255.
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sums, zero), zero);
  const std::int32_t out = _mm_cvtsi128_si32(packed);
  std::memcpy(target, &out, 4);
}
#else
inline void weigh_pixels(const std::uint8_t* pixel, const std::int32_t* weights, std::uint32_t count,
                         std::uint8_t* target) {
  std::int32_t b = k_rounding, g = k_rounding, r = k_rounding, a = k_rounding;
  for (std::uint32_t k = 0; k < count; ++k) {
    b += pixel[k * 4] * weights[k];
    g += pixel[k * 4 + 1] * weights[k];
    r += pixel[k * 4 + 2] * weights[k];
    a += pixel[k * 4 + 3] * weights[k];
  }
  target[0] = clamp_sample(b);
  target[1] = clamp_sample(g);
  target[2] = clamp_sample(r);
  target[3] = clamp_sample(a);
}
#endif

// One row of the horizontal pass.
void resize_row(const std::uint8_t* row, std::uint32_t target_width, const AxisWeights& axis, std::uint8_t* target) {
  for (std::uint32_t x = 0; x < target_width; ++x) {
#if defined(__SSE2__)
    const std::int32_t* weights = axis.pairs.data() + x * (axis.stride / 2 + 1);
#else
    const std::int32_t* weights = axis.weights.data() + x * axis.stride;
#endif
    weigh_pixels(row + std::size_t{axis.first[x]} * 4, weights, axis.count[x],
                 target + std::size_t{x} * 4);
  }
}

#if defined(__SSE2__)
// Sixteen bytes of one output row: the taps' rows taken two at a time, their
// bytes interleaved and widened to 16 bits, weighed by one multiply-add each.
inline void weigh_column_block(const std::uint8_t* const* rows, const std::int32_t* weights, std::uint32_t count,
                               std::size_t at, std::uint8_t* target) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums[4] = {_mm_set1_epi32(k_rounding), _mm_set1_epi32(k_rounding), _mm_set1_epi32(k_rounding),
                     _mm_set1_epi32(k_rounding)};
  for (std::uint32_t k = 0; k < count; k += 2) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + at));
    const bool paired = k + 1 < count;
    const __m128i second = paired ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + at)) : zero;
    const std::uint32_t high = paired ? static_cast<std::uint32_t>(weights[k + 1]) << 16 : 0;
    const __m128i pair =
        _mm_set1_epi32(static_cast<std::int32_t>(high | (static_cast<std::uint32_t>(weights[k]) & 0xffffu)));
    const __m128i low_bytes = _mm_unpacklo_epi8(first, second);
    const __m128i high_bytes = _mm_unpackhi_epi8(first, second);
    sums[0] = _mm_add_epi32(sums[0], _mm_madd_epi16(_mm_unpacklo_epi8(low_bytes, zero), pair));
    sums[1] = _mm_add_epi32(sums[1], _mm_madd_epi16(_mm_unpackhi_epi8(low_bytes, zero), pair));
    sums[2] = _mm_add_epi32(sums[2], _mm_madd_epi16(_mm_unpacklo_epi8(high_bytes, zero), pair));
    sums[3] = _mm_add_epi32(sums[3], _mm_madd_epi16(_mm_unpackhi_epi8(high_bytes, zero), pair));
  }
  for (__m128i& sum : sums) sum = _mm_srai_epi32(sum, k_weight_bits);
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target), packed);
}
#endif

// One output row of the vertical pass, `row_bytes` wide, from the taps'
// source rows.
void resize_column_row(const std::uint8_t* source, std::size_t row_bytes, const AxisWeights& axis, std::uint32_t y,
                       std::vector<const std::uint8_t*>& rows, std::uint8_t* target) {
  const std::int32_t* weights = axis.weights.data() + y * axis.stride;
  const std::uint32_t count = axis.count[y];
  for (std::uint32_t k = 0; k < count; ++k) rows[k] = source + (std::size_t{axis.first[y]} + k) * row_bytes;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= row_bytes; i += 16) weigh_column_block(rows.data(), weights, count, i, target + i);
#endif
  for (; i < row_bytes; ++i) {
    std::int32_t sum = k_rounding;
    for (std::uint32_t k = 0; k < count; ++k) sum += rows[k][i] * weights[k];
    target[i] = clamp_sample(sum);
  }
}

void premultiply(std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const unsigned alpha = bgra[i + 3];
    for (int c = 0; c < 3; ++c) bgra[i + c] = static_cast<std::uint8_t>((bgra[i + c] * alpha + 127) / 255);
  }
}

void unpremultiply(std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const unsigned alpha = bgra[i + 3];
    if (alpha == 0 || alpha == 255) continue;
    for (int c = 0; c < 3; ++c) {
      bgra[i + c] = static_cast<std::uint8_t>(std::min(255u, (bgra[i + c] * 255u + alpha / 2) / alpha));
    }
  }
}

}  // namespace

Bitmap resize(const Bitmap& source, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (source.width == 0 || source.height == 0 || source.bgra.size() != std::size_t{source.width} * source.height * 4) {
    return Bitmap{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
  }
  if (width == source.width && height == source.height) return source;
  const bool translucent = has_translucent_pixel(source.bgra);
  std::vector<std::uint8_t> weighted;
  const std::uint8_t* pixels = source.bgra.data();
  if (translucent) {
    weighted = source.bgra;
    premultiply(weighted);
    pixels = weighted.data();
  }
  // Row by row: each output row is first weighed vertically from the source
  // rows into one row buffer, then horizontally into the output, so no
  // picture-sized intermediate is made and the source is read in order.
  const std::size_t source_row_bytes = std::size_t{source.width} * 4;
  const std::size_t row_bytes = std::size_t{width} * 4;
  const bool vertical = height != source.height;
  const bool horizontal = width != source.width;
  const AxisWeights rows_axis = vertical ? axis_weights(source.height, height, filter) : AxisWeights{};
  const AxisWeights columns_axis = horizontal ? axis_weights(source.width, width, filter) : AxisWeights{};
  std::vector<const std::uint8_t*> taps(rows_axis.stride);
  std::vector<std::uint8_t> between(horizontal && vertical ? source_row_bytes : 0);
  Bitmap out{width, height, std::vector<std::uint8_t>(row_bytes * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* target = out.bgra.data() + y * row_bytes;
    const std::uint8_t* row = pixels + std::size_t{y} * source_row_bytes;
    if (vertical) {
      std::uint8_t* weighed = horizontal ? between.data() : target;
      resize_column_row(pixels, source_row_bytes, rows_axis, y, taps, weighed);
      row = weighed;
    }
    if (horizontal) resize_row(row, width, columns_axis, target);
  }
  if (translucent) unpremultiply(out.bgra);
  return out;
}

Bitmap apply_orientation(Bitmap picture, Orientation orientation) {
  if (orientation == Orientation::TopLeft || picture.bgra.size() != std::size_t{picture.width} * picture.height * 4) {
    return picture;
  }
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  const bool swaps = orientation == Orientation::LeftTop || orientation == Orientation::RightTop ||
                     orientation == Orientation::RightBottom || orientation == Orientation::LeftBottom;
  Bitmap out{swaps ? h : w, swaps ? w : h, std::vector<std::uint8_t>(picture.bgra.size())};
  // Where the stored pixel (column c, row r) lands in the upright picture,
  // as a start and two steps (in pixels): the stored row runs along `column_step`,
  // successive rows along `row_step`.
  const auto out_width = static_cast<std::int64_t>(out.width);
  const auto last_x = static_cast<std::int64_t>(out.width) - 1;
  const auto last_y = static_cast<std::int64_t>(out.height) - 1;
  std::int64_t start = 0, column_step = 1, row_step = out_width;
  switch (orientation) {
    case Orientation::TopLeft:
      break;
    case Orientation::TopRight:
      start = last_x;
      column_step = -1;
      break;
    case Orientation::BottomRight:
      start = last_y * out_width + last_x;
      column_step = -1;
      row_step = -out_width;
      break;
    case Orientation::BottomLeft:
      start = last_y * out_width;
      row_step = -out_width;
      break;
    case Orientation::LeftTop:
      column_step = out_width;
      row_step = 1;
      break;
    case Orientation::RightTop:
      start = last_x;
      column_step = out_width;
      row_step = -1;
      break;
    case Orientation::RightBottom:
      start = last_y * out_width + last_x;
      column_step = -out_width;
      row_step = -1;
      break;
    case Orientation::LeftBottom:
      start = last_y * out_width;
      column_step = -out_width;
      row_step = 1;
      break;
  }
  const auto* from = reinterpret_cast<const std::uint8_t*>(picture.bgra.data());
  std::uint8_t* to = out.bgra.data();
  // In tiles, so that the writes of a turn, which cross rows, stay within a
  // few cache lines at a time.
  constexpr std::uint32_t k_tile = 64;
  for (std::uint32_t tile_row = 0; tile_row < h; tile_row += k_tile) {
    for (std::uint32_t tile_column = 0; tile_column < w; tile_column += k_tile) {
      const std::uint32_t row_end = std::min(h, tile_row + k_tile);
      const std::uint32_t column_end = std::min(w, tile_column + k_tile);
      for (std::uint32_t r = tile_row; r < row_end; ++r) {
        const std::uint8_t* row = from + std::size_t{r} * w * 4;
        std::int64_t at =
            start + static_cast<std::int64_t>(r) * row_step + static_cast<std::int64_t>(tile_column) * column_step;
        for (std::uint32_t c = tile_column; c < column_end; ++c, at += column_step) {
          std::memcpy(to + static_cast<std::size_t>(at) * 4, row + std::size_t{c} * 4, 4);
        }
      }
    }
  }
  return out;
}

bool has_translucent_pixel(std::span<const std::uint8_t> bgra) {
  // Sixteen pixels a step, their alpha bytes and-ed together without an
  // early exit, so the loop vectorises; every resize of a picture starts
  // with this pass over all of it.
  static_assert(std::endian::native == std::endian::little, "alpha is the high byte of each pixel's word");
  constexpr std::size_t k_block = 64;
  constexpr std::uint64_t k_alpha = 0xFF000000FF000000ULL;
  std::size_t i = 0;
  for (; i + k_block <= bgra.size(); i += k_block) {
    std::uint64_t all = k_alpha;
    for (std::size_t k = 0; k < k_block; k += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bgra.data() + i + k, 8);
      all &= word;
    }
    if ((all & k_alpha) != k_alpha) return true;
  }
  for (i += 3; i < bgra.size(); i += 4) {
    if (bgra[i] != 255) return true;
  }
  return false;
}

}  // namespace veska::imaging
