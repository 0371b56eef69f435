#pragma once

// The window layer's conversions between logical and device pixels and
// between a window's client and outer rectangles.

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>

#include "veska/quirn/error.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {

/// A float to a signed 32-bit value by truncation, saturating (NaN gives 0).
[[nodiscard]] inline LONG saturating_truncate(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<LONG>(value);
}

/// The same after rounding to the nearest integer, halves away from zero.
[[nodiscard]] inline LONG saturating_round(float value) { return saturating_truncate(std::round(value)); }

/// The outer rectangle of a window whose client area is (x, y, width,
/// height), the frame `border` (outer minus client size) split between the
/// two sides, the odd pixel on the right and bottom.
[[nodiscard]] inline RECT outer_rect(LONG x, LONG y, LONG width, LONG height, POINT border) {
  return RECT{x - border.x / 2, y - border.y / 2, x + width + (border.x - border.x / 2),
              y + height + (border.y - border.y / 2)};
}

/// The window rectangle's size minus the client rectangle's size.
[[nodiscard]] inline std::expected<POINT, quirn::Error> window_frame_size(HWND window) {
  RECT outer{};
  RECT client{};
  if (!GetWindowRect(window, &outer) || !GetClientRect(window, &client)) {
    return std::unexpected(quirn::Error(describe_last_error()));
  }
  return POINT{(outer.right - outer.left) - (client.right - client.left),
               (outer.bottom - outer.top) - (client.bottom - client.top)};
}

}  // namespace veska::windows_backend
