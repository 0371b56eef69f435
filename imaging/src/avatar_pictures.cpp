// The avatar square and the profile backdrop. The backdrop's blur runs in
// floats over a 288 × 144 picture, one tap at a time across a whole row, so
// each pass is a run of vector multiply-adds.

#include "veska/imaging/avatar_pictures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "veska/base/cpu_clones.hpp"

namespace veska::imaging {

namespace {

constexpr int k_blur_radius = 55;  // 111 taps
constexpr double k_blur_sigma = 17.0;

// The card colour in BGRA order.
constexpr std::array<unsigned, 3> k_card_bgr = {k_card_blue, k_card_green, k_card_red};

std::array<float, 2 * k_blur_radius + 1> blur_weights() {
  std::array<float, 2 * k_blur_radius + 1> weights{};
  double total = 0.0;
  std::array<double, 2 * k_blur_radius + 1> exact{};
  for (int k = -k_blur_radius; k <= k_blur_radius; ++k) {
    exact[static_cast<std::size_t>(k + k_blur_radius)] = std::exp(-(k * k) / (2.0 * k_blur_sigma * k_blur_sigma));
    total += exact[static_cast<std::size_t>(k + k_blur_radius)];
  }
  for (std::size_t i = 0; i < exact.size(); ++i) weights[i] = static_cast<float>(exact[i] / total);
  return weights;
}

// out += weight × in over `count` floats: the blur's only work. A second
// copy is built for AVX2 and chosen at load time where the processor has it
// (no FMA, so both give the same sums).
VESKA_AVX2_CLONES void add_weighted(float* __restrict out, const float* __restrict in, float weight,
                                    std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] += weight * in[i];
}

// Blurs three float channels a pixel, `width` × `height`, along both axes;
// beyond the edges the edge pixels repeat.
std::vector<float> blur(const std::vector<float>& rgb, std::size_t width, std::size_t height) {
  static const auto weights = blur_weights();
  const std::size_t row_floats = width * 3;
  const std::size_t radius = k_blur_radius;
  std::vector<float> padded((width + 2 * radius) * 3);
  std::vector<float> across(rgb.size(), 0.0f);
  for (std::size_t y = 0; y < height; ++y) {
    const float* row = rgb.data() + y * row_floats;
    for (std::size_t i = 0; i < width + 2 * radius; ++i) {
      const std::size_t x = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(i) - k_blur_radius, 0,
                                                       static_cast<std::ptrdiff_t>(width) - 1);
      std::memcpy(padded.data() + i * 3, row + x * 3, 3 * sizeof(float));
    }
    float* out = across.data() + y * row_floats;
    for (std::size_t k = 0; k < weights.size(); ++k) add_weighted(out, padded.data() + k * 3, weights[k], row_floats);
  }
  std::vector<float> down(rgb.size(), 0.0f);
  for (std::size_t y = 0; y < height; ++y) {
    float* out = down.data() + y * row_floats;
    for (std::size_t k = 0; k < weights.size(); ++k) {
      const std::size_t source = std::clamp<std::ptrdiff_t>(
          static_cast<std::ptrdiff_t>(y + k) - k_blur_radius, 0, static_cast<std::ptrdiff_t>(height) - 1);
      add_weighted(out, across.data() + source * row_floats, weights[k], row_floats);
    }
  }
  return down;
}

std::uint8_t to_byte(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> crop_avatar(const Bitmap& source, std::uint32_t x,
                                                                  std::uint32_t y, std::uint32_t side) {
  if (side == 0 || source.bgra.size() != std::size_t{source.width} * source.height * 4 || x > source.width ||
      y > source.height || side > source.width - x || side > source.height - y) {
    return std::unexpected(std::string("avatar: the square leaves the picture"));
  }
  // The square, laid over the card colour row by row; opaque pixels keep
  // their colour exactly ((c × 255 + 127) / 255 = c).
  Bitmap square{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  for (std::uint32_t row = 0; row < side; ++row) {
    const std::uint8_t* in = source.bgra.data() + ((std::size_t{y} + row) * source.width + x) * 4;
    std::uint8_t* out = square.bgra.data() + std::size_t{row} * side * 4;
    for (std::uint32_t column = 0; column < side; ++column, in += 4, out += 4) {
      const unsigned alpha = in[3];
      for (std::size_t c = 0; c < 3; ++c) {
        out[c] = static_cast<std::uint8_t>((in[c] * alpha + k_card_bgr[c] * (255 - alpha) + 127) / 255);
      }
      out[3] = 255;
    }
  }
  if (side != k_avatar_side) square = resize(square, k_avatar_side, k_avatar_side, ResizeFilter::Triangle);
  return encode_jpeg(square.bgra, square.width, square.height, k_avatar_jpeg_quality);
}

std::expected<std::vector<std::uint8_t>, std::string> profile_backdrop(const Bitmap& photo) {
  if (photo.width == 0 || photo.height == 0 || photo.bgra.size() != std::size_t{photo.width} * photo.height * 4) {
    return std::unexpected(std::string("backdrop: empty photo"));
  }
  // Scaled to cover the banner, then its middle.
  const double factor = std::max(static_cast<double>(k_backdrop_width) / photo.width,
                                 static_cast<double>(k_backdrop_height) / photo.height);
  const auto cover_width =
      std::max(k_backdrop_width, static_cast<std::uint32_t>(std::lround(photo.width * factor)));
  const auto cover_height =
      std::max(k_backdrop_height, static_cast<std::uint32_t>(std::lround(photo.height * factor)));
  const Bitmap covered = resize(photo, cover_width, cover_height, ResizeFilter::Triangle);
  const std::size_t left = (cover_width - k_backdrop_width) / 2;
  const std::size_t top = (cover_height - k_backdrop_height) / 2;
  const std::size_t width = k_backdrop_width, height = k_backdrop_height;
  std::vector<float> rgb(width * height * 3);
  for (std::size_t row = 0; row < height; ++row) {
    const std::uint8_t* in = covered.bgra.data() + ((top + row) * cover_width + left) * 4;
    float* out = rgb.data() + row * width * 3;
    for (std::size_t column = 0; column < width; ++column, in += 4, out += 3) {
      for (std::size_t c = 0; c < 3; ++c) out[c] = in[c];
    }
  }
  const std::vector<float> blurred = blur(rgb, width, height);
  Bitmap banner{k_backdrop_width, k_backdrop_height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::size_t row = 0; row < height; ++row) {
    const double dy = (static_cast<double>(row) / (k_backdrop_height - 1) - 0.38) * 1.7;
    for (std::size_t column = 0; column < width; ++column) {
      const double dx = (static_cast<double>(column) / (k_backdrop_width - 1) - 0.5) * 2.0;
      const double t = std::clamp(1.0 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      const double weight = 0.74 * t * t * (3.0 - 2.0 * t);
      const float* in = blurred.data() + (row * width + column) * 3;
      std::uint8_t* out = banner.bgra.data() + (row * width + column) * 4;
      for (std::size_t c = 0; c < 3; ++c) {
        // The blurred colour is an 8-bit picture first, then faded.
        const double colour = to_byte(in[c]);
        out[c] = to_byte((1.0 - weight) * k_card_bgr[c] + weight * colour);
      }
      out[3] = 255;
    }
  }
  return encode_jpeg(banner.bgra, banner.width, banner.height, k_backdrop_jpeg_quality);
}

}  // namespace veska::imaging
