#pragma once

// A 1080p screen as the capture benchmarks feed it: BGRX, as X delivers a
// window, with a gradient, a moving wave and a moving light block, so each
// step changes every row.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veska::bench {

inline constexpr std::uint32_t k_width = 1920;
inline constexpr std::uint32_t k_height = 1080;

/// A 1080p screen as X delivers it: BGRX.
inline std::vector<std::uint8_t> captured_bgrx(std::uint32_t step) {
  std::vector<std::uint8_t> bgrx(std::size_t{k_width} * k_height * 4);
  for (std::uint32_t y = 0; y < k_height; ++y) {
    for (std::uint32_t x = 0; x < k_width; ++x) {
      auto* p = &bgrx[(std::size_t{y} * k_width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / k_width);
      p[1] = static_cast<std::uint8_t>(y * 255 / k_height);
      p[2] = static_cast<std::uint8_t>(128 + 60 * std::sin((x + 4.0 * step) / 40.0));
      if (x >= 100 + 8 * step && x < 300 + 8 * step && y >= 100 && y < 260) p[0] = p[1] = p[2] = 240;
      p[3] = 0;
    }
  }
  return bgrx;
}

}  // namespace veska::bench
