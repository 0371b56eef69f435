#include "veska/desktop/chat_preview/calls/screen_playback.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace veska::desktop::chat_preview::calls {

std::optional<quirn::ImageSource> frame_to_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                 std::uint32_t height) {
  // 32 × 32 bits always fit in 64; the byte count is checked against the
  // limit before it is formed, so it cannot overflow either.
  const std::uint64_t pixels = std::uint64_t{width} * std::uint64_t{height};
  if (pixels == 0 || pixels > k_most_screen_pixels || rgba.size() != pixels * 4) return std::nullopt;
  return quirn::ImageSource::from_video_frame(width, height, std::move(rgba), quirn::PixelOrder::Rgba);
}

std::uint32_t shown_frame_rate(double measured, std::optional<double> refresh_hz) {
  double rate = measured;
  if (refresh_hz && !std::isnan(*refresh_hz)) rate = std::min(rate, *refresh_hz);
  if (std::isnan(rate)) return 0;
  const double rounded = std::round(rate);
  return static_cast<std::uint32_t>(
      std::clamp(rounded, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace veska::desktop::chat_preview::calls
