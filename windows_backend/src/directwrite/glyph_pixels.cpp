/*
 * Converts and resamples pixel buffers held as plain byte vectors, with no shared state. The
 * resampler is separable: taps works out the filter weights for one axis, and fit_picture applies
 * them first down the columns into floats, then along the rows into bytes. The other functions are
 * single passes that change the pixel layout or the form of alpha.
 */
#include "directwrite/glyph_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veska::windows_backend {

// Works in place, so order matters. Going forwards, pixel 1 would write bytes 4 to 7 and destroy
// bytes 6 and 7, which pixel 2 still has to read. A buffer shorter than four bytes a pixel is left
// untouched.
void spread_rgb_to_rgbx(std::vector<std::uint8_t>& bytes, std::size_t pixels) {
  if (bytes.size() < pixels * 4) return;
  for (std::size_t i = pixels; i-- > 0;) {
    // All three are read before any write because source and target overlap within a pixel: pixel
    // 1 reads bytes 3 to 5 and writes from 4.
    const std::uint8_t r = bytes[i * 3];
    const std::uint8_t g = bytes[i * 3 + 1];
    const std::uint8_t b = bytes[i * 3 + 2];
    bytes[i * 4] = r;
    bytes[i * 4 + 1] = g;
    bytes[i * 4 + 2] = b;
    bytes[i * 4 + 3] = 0;
  }
}

std::vector<std::uint8_t> silhouette(const std::vector<std::uint8_t>& coverage) {
  std::vector<std::uint8_t> out(coverage.size() * 4, 0);
  for (std::size_t i = 0; i < coverage.size(); ++i) out[i * 4 + 3] = coverage[i];
  return out;
}

namespace {

double sinc(double x) {
  // The limit at zero, where the division would be 0 / 0.
  if (x == 0) return 1;
  const double a = std::numbers::pi * x;
  return std::sin(a) / a;
}

double lanczos3(double t) { return std::abs(t) < 3 ? sinc(t) * sinc(t / 3) : 0; }

/// For each output position along an axis of `in` → `out` samples, the
/// input indexes and normalised weights (support widened when shrinking).
struct Taps {
  // Output o reads inputs first[o] up to first[o] + weights[o].size(), which stays within the
  // axis. Windows near an edge are cut short, so the sizes differ.
  std::vector<std::int32_t> first;
  std::vector<std::vector<float>> weights;
};

// Shrinking 8 samples to 4 gives ratio 2, scale 2 and support 6. Output 0 is centred on 1.0, so
// its window of -5 to 7 is cut to inputs 0 to 6. When enlarging, the scale stays 1 and the support
// 3.
Taps taps(std::int32_t in, std::int32_t out) {
  Taps t;
  const double ratio = static_cast<double>(in) / out;
  const double scale = std::max(1.0, ratio);
  const double support = 3 * scale;
  t.first.resize(static_cast<std::size_t>(out));
  t.weights.resize(static_cast<std::size_t>(out));
  for (std::int32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio;
    const auto lo = std::max<std::int32_t>(0, static_cast<std::int32_t>(std::floor(centre - support)));
    const auto hi = std::min<std::int32_t>(in, static_cast<std::int32_t>(std::ceil(centre + support)));
    std::vector<float> w;
    double sum = 0;
    for (std::int32_t i = lo; i < hi; ++i) {
      // Sample i has its centre at i + 0.5; dividing by the scale stretches the kernel over the
      // wider window.
      const double v = lanczos3((i + 0.5 - centre) / scale);
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    // Makes the weights add up to 1, so a flat colour stays flat even where an edge cut the
    // window.
    if (sum != 0) {
      for (float& v : w) v = static_cast<float>(v / sum);
    }
    t.first[static_cast<std::size_t>(o)] = lo;
    t.weights[static_cast<std::size_t>(o)] = std::move(w);
  }
  return t;
}

}  // namespace

// Neither width nor height may be negative, as the casts would turn them into huge sizes;
// rasterize_glyph refuses such bounds before calling.
std::vector<std::uint8_t> fit_picture(const BgraImage& picture, std::int32_t width, std::int32_t height) {
  const std::size_t out_size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  const std::size_t in_size = static_cast<std::size_t>(std::max(0, picture.width)) *
                              static_cast<std::size_t>(std::max(0, picture.height)) * 4;
  if (picture.width <= 0 || picture.height <= 0 || picture.bgra.size() < in_size) {
    return std::vector<std::uint8_t>(out_size, 0);
  }
  if (picture.width == width && picture.height == height) {
    // Copies only the bytes the dimensions account for, so surplus bytes in the picture are
    // dropped.
    return std::vector<std::uint8_t>(picture.bgra.begin(), picture.bgra.begin() + static_cast<std::ptrdiff_t>(in_size));
  }
  // Vertical pass into floats: picture.width × height.
  const Taps rows = taps(picture.height, height);
  std::vector<float> middle(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(height) * 4, 0);
  for (std::int32_t y = 0; y < height; ++y) {
    const auto& w = rows.weights[static_cast<std::size_t>(y)];
    const std::int32_t first = rows.first[static_cast<std::size_t>(y)];
    for (std::int32_t x = 0; x < picture.width; ++x) {
      for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (std::size_t k = 0; k < w.size(); ++k) {
          const std::size_t at = ((static_cast<std::size_t>(first) + k) * static_cast<std::size_t>(picture.width) +
                                  static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(c);
          sum += w[k] * picture.bgra[at];
        }
        // Kept as an unclamped float: the kernel has negative lobes, so a sum can fall below 0 or
        // pass 255, and the second pass needs the true value.
        middle[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) * 4 +
               static_cast<std::size_t>(c)] = sum;
      }
    }
  }
  const Taps columns = taps(picture.width, width);
  std::vector<std::uint8_t> out(out_size, 0);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const auto& w = columns.weights[static_cast<std::size_t>(x)];
      const std::int32_t first = columns.first[static_cast<std::size_t>(x)];
      for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (std::size_t k = 0; k < w.size(); ++k) {
          sum += w[k] * middle[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                static_cast<std::size_t>(first) + k) * 4 + static_cast<std::size_t>(c)];
        }
        // Overshoot is clamped only here, before rounding, because a value outside 0 to 255 does
        // not fit the byte.
        out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4 +
            static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::lround(std::clamp(sum, 0.0F, 255.0F)));
      }
    }
  }
  return out;
}

void unpremultiply(std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const unsigned a = bgra[i + 3];
    // Also avoids dividing by zero.
    if (a == 0) continue;
    // With alpha 128, a channel of 64 becomes 16320 / 128 = 127. A channel above its alpha, say
    // 200 with alpha 100, would give 510 and is held at 255.
    for (std::size_t c = 0; c < 3; ++c) bgra[i + c] = static_cast<std::uint8_t>(std::min(255U, bgra[i + c] * 255U / a));
  }
}

}  // namespace veska::windows_backend
