#pragma once

/// Displays as the platforms describe them, and the placement rules both
/// platform layers share.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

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

/// How a window lands when what it asks for does not fit the display.
enum class PlacementFallback : std::uint8_t {
  /// The display's default bounds.
  DefaultBounds,
  /// At the work area's origin, the size clamped to the work area (a pop-up
  /// that cannot be resized).
  ClampToWorkArea,
};

/// Where a window asking for `requested` opens: unchanged when the centre
/// of `requested` lies on `target` (edges count as on it), whatever other
/// display it lies on too; otherwise by `fallback` on `target`. Logical
/// pixels.
[[nodiscard]] Bounds initial_window_bounds(const Bounds& requested, const PlatformDisplay& target,
                                           PlacementFallback fallback);

/// The display whose bounds hold `point` (edges count), if any; the first
/// listed where several do.
[[nodiscard]] const PlatformDisplay* display_at(std::span<const PlatformDisplay> displays, Point point);

/// The display a window asks for: the one with the id `chosen` while it is
/// still listed, else the one under the centre of `requested`, else none.
[[nodiscard]] const PlatformDisplay* asked_display(std::span<const PlatformDisplay> displays,
                                                   std::optional<std::uint64_t> chosen,
                                                   std::optional<Bounds> requested);

}  // namespace veska::quirn
