#pragma once

/// Displays as the platforms describe them, and the placement rules both
/// platform layers share.

#include <array>
#include <cstdint>
#include <optional>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::quirn {

/// The largest size a window gets by default, in logical pixels.
inline constexpr Size k_default_window_size_limit{1536, 1095};

/// The default placement of a window on a display: the display's size
/// limited per axis to 1536 × 1095, centred on the display.
[[nodiscard]] Bounds default_window_bounds(const Bounds& display_bounds);

struct PlatformDisplay {
  /// The platform's id of the display while it is connected (an output id,
  /// a monitor handle).
  std::uint64_t id = 0;
  /// Stays the same for the same monitor across reconnections.
  std::array<std::uint8_t, 16> uuid{};
  /// In logical pixels.
  Bounds bounds;
  /// Without panels and task bars.
  Bounds visible_bounds;
  float scale_factor = 1;
  /// Time between two refreshes, when the display says.
  std::optional<Duration> refresh_interval;

  [[nodiscard]] Bounds default_bounds() const { return default_window_bounds(bounds); }
};

}  // namespace veska::quirn
