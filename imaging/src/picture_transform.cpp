// Scaling and turning of still pictures. Scaling is separable: each output
// pixel of a pass is a weighted sum of a run of source pixels along one axis,
// the weights precomputed once per axis in 14-bit fixed point, so the inner
// loops are integer multiply-adds the compiler vectorises. The horizontal pass
// writes 8-bit rows that the vertical pass reads, as common resamplers do.
// Colours are weighted by alpha (premultiplied for the passes) only when the
// picture has a translucent pixel, so opaque photographs pay nothing for it.

#include <algorithm>
#include <cmath>
#include <cstring>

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
  return axis;
}

std::uint8_t clamp_sample(std::int32_t accumulated) {
  return static_cast<std::uint8_t>(std::clamp(accumulated >> k_weight_bits, 0, 255));
}

std::vector<std::uint8_t> resize_rows(const std::uint8_t* source, std::uint32_t source_width, std::uint32_t height,
                                      std::uint32_t target_width, const AxisWeights& axis) {
  std::vector<std::uint8_t> out(std::size_t{target_width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = source + std::size_t{y} * source_width * 4;
    std::uint8_t* target = out.data() + std::size_t{y} * target_width * 4;
    for (std::uint32_t x = 0; x < target_width; ++x) {
      const std::int32_t* weights = axis.weights.data() + x * axis.stride;
      const std::uint8_t* pixel = row + std::size_t{axis.first[x]} * 4;
      std::int32_t b = k_rounding, g = k_rounding, r = k_rounding, a = k_rounding;
      for (std::uint32_t k = 0; k < axis.count[x]; ++k) {
        b += pixel[k * 4] * weights[k];
        g += pixel[k * 4 + 1] * weights[k];
        r += pixel[k * 4 + 2] * weights[k];
        a += pixel[k * 4 + 3] * weights[k];
      }
      target[x * 4] = clamp_sample(b);
      target[x * 4 + 1] = clamp_sample(g);
      target[x * 4 + 2] = clamp_sample(r);
      target[x * 4 + 3] = clamp_sample(a);
    }
  }
  return out;
}

std::vector<std::uint8_t> resize_columns(const std::uint8_t* source, std::uint32_t width, std::uint32_t target_height,
                                         const AxisWeights& axis) {
  const std::size_t row_bytes = std::size_t{width} * 4;
  std::vector<std::uint8_t> out(row_bytes * target_height);
  std::vector<std::int32_t> sums(row_bytes);
  for (std::uint32_t y = 0; y < target_height; ++y) {
    std::fill(sums.begin(), sums.end(), k_rounding);
    const std::int32_t* weights = axis.weights.data() + y * axis.stride;
    for (std::uint32_t k = 0; k < axis.count[y]; ++k) {
      const std::uint8_t* row = source + (std::size_t{axis.first[y]} + k) * row_bytes;
      const std::int32_t weight = weights[k];
      for (std::size_t i = 0; i < row_bytes; ++i) sums[i] += row[i] * weight;
    }
    std::uint8_t* target = out.data() + y * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) target[i] = clamp_sample(sums[i]);
  }
  return out;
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
  std::vector<std::uint8_t> rows;
  if (width != source.width) {
    rows = resize_rows(pixels, source.width, source.height, width, axis_weights(source.width, width, filter));
    pixels = rows.data();
  }
  Bitmap out{width, height, {}};
  if (height != source.height) {
    out.bgra = resize_columns(pixels, width, height, axis_weights(source.height, height, filter));
  } else {
    out.bgra = rows;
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
  // Where the stored pixel (column c, row r) lands in the upright picture.
  auto place = [&](std::uint32_t c, std::uint32_t r) -> std::size_t {
    std::uint32_t x = c, y = r;
    switch (orientation) {
      case Orientation::TopLeft:
        break;
      case Orientation::TopRight:
        x = w - 1 - c;
        break;
      case Orientation::BottomRight:
        x = w - 1 - c;
        y = h - 1 - r;
        break;
      case Orientation::BottomLeft:
        y = h - 1 - r;
        break;
      case Orientation::LeftTop:
        x = r;
        y = c;
        break;
      case Orientation::RightTop:
        x = h - 1 - r;
        y = c;
        break;
      case Orientation::RightBottom:
        x = h - 1 - r;
        y = w - 1 - c;
        break;
      case Orientation::LeftBottom:
        x = r;
        y = w - 1 - c;
        break;
    }
    return (std::size_t{y} * out.width + x) * 4;
  };
  for (std::uint32_t r = 0; r < h; ++r) {
    const std::uint8_t* row = picture.bgra.data() + std::size_t{r} * w * 4;
    for (std::uint32_t c = 0; c < w; ++c) std::memcpy(out.bgra.data() + place(c, r), row + std::size_t{c} * 4, 4);
  }
  return out;
}

bool has_translucent_pixel(std::span<const std::uint8_t> bgra) {
  for (std::size_t i = 3; i < bgra.size(); i += 4) {
    if (bgra[i] != 255) return true;
  }
  return false;
}

}  // namespace veska::imaging
