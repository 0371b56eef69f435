// A GIF attachment's animation: the frame count is capped by the logical
// screen's size, so no file decodes more than 60,000,000 pixels; each frame
// is fitted into 384 × 384 and flattened onto the composer's checkerboard.

#include "veska/desktop/chat_preview/records/gifs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::gifs {

namespace {

constexpr std::uint64_t k_decoded_pixels_budget = 60'000'000;
constexpr std::uint32_t k_max_frames = 120;
constexpr std::uint32_t k_cell = 12;

std::uint32_t scaled_side(std::uint32_t side, double factor) {
  const double value = std::round(static_cast<double>(side) * factor);
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(value));
}

// Pixels that are not opaque take the checkerboard's colour behind them.
void flatten_on_checkerboard(imaging::Bitmap& frame) {
  // Blue, green, red of the even and the odd cells.
  constexpr std::uint8_t k_even[3] = {35, 29, 26};
  constexpr std::uint8_t k_odd[3] = {44, 38, 35};
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      std::uint8_t* pixel = frame.bgra.data() + (std::size_t{y} * frame.width + x) * 4;
      const std::uint32_t alpha = pixel[3];
      if (alpha == 255) continue;
      const std::uint8_t* back = (x / k_cell + y / k_cell) % 2 == 0 ? k_even : k_odd;
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>((pixel[c] * alpha + back[c] * (255 - alpha) + 127) / 255);
      pixel[3] = 255;
    }
  }
}

}  // namespace

std::shared_ptr<const quirn::DecodedImage> decode_animated_gif_file(std::span<const std::uint8_t> file) {
  if (imaging::sniff_format(file) != imaging::ImageFormat::Gif) return nullptr;
  const auto screen = imaging::read_size(file);
  if (!screen) return nullptr;
  const std::uint64_t pixels = std::uint64_t{screen->first} * screen->second;
  if (pixels > k_attachment_gif_max_pixels) return nullptr;
  imaging::DecodeLimits limits;
  limits.max_frames =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(k_max_frames, k_decoded_pixels_budget / std::max<std::uint64_t>(pixels, 1)));
  auto decoded = imaging::decode_image(file, imaging::ImageFormat::Gif, limits);
  // One frame is a still picture, not an animation.
  if (!decoded || decoded->frames.size() <= 1) return nullptr;
  std::uint32_t width = decoded->width;
  std::uint32_t height = decoded->height;
  const bool fits = width <= k_attachment_gif_box && height <= k_attachment_gif_box;
  if (!fits) {
    const double factor = std::min(static_cast<double>(k_attachment_gif_box) / width,
                                   static_cast<double>(k_attachment_gif_box) / height);
    width = scaled_side(decoded->width, factor);
    height = scaled_side(decoded->height, factor);
  }
  auto animation = std::make_shared<quirn::DecodedImage>();
  animation->width = width;
  animation->height = height;
  animation->frames.reserve(decoded->frames.size());
  for (imaging::ImageFrame& source : decoded->frames) {
    imaging::Bitmap frame{decoded->width, decoded->height, std::move(source.bgra)};
    if (!fits) frame = imaging::resize(frame, width, height, imaging::ResizeFilter::Triangle);
    if (frame.bgra.size() != std::size_t{width} * height * 4) return nullptr;
    flatten_on_checkerboard(frame);
    animation->frames.push_back(quirn::DecodedFrame{std::move(frame.bgra), source.delay});
  }
  return animation;
}

}  // namespace veska::desktop::chat_preview::gifs
