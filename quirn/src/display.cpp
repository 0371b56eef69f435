/*
 * Works out which display a window belongs on and where it first appears. asked_display() turns a
 * chosen id or a requested rectangle into a display, or null; initial_window_bounds() then keeps
 * the request if its centre lies on the target and otherwise applies the fallback.
 */
#include "veska/quirn/display.hpp"

#include <algorithm>

namespace veska::quirn {

Bounds default_window_bounds(const Bounds& display_bounds) {
  Size size{std::min(display_bounds.size.width, k_default_window_size_limit.width),
            std::min(display_bounds.size.height, k_default_window_size_limit.height)};
  Point centre{display_bounds.origin.x + display_bounds.size.width / 2,
               display_bounds.origin.y + display_bounds.size.height / 2};
  // With a display starting at x=100 and 1000 wide, a window 800 wide is centred on 600 and starts
  // at 200.
  return {{centre.x - size.width / 2, centre.y - size.height / 2}, size};
}

const PlatformDisplay* display_at(std::span<const PlatformDisplay> displays, Point point) {
  for (const PlatformDisplay& display : displays) {
    const Bounds& b = display.bounds;
    // All four edges count as inside, so a point on an edge two displays share goes to the one
    // listed first.
    if (point.x >= b.origin.x && point.x <= b.origin.x + b.size.width && point.y >= b.origin.y &&
        point.y <= b.origin.y + b.size.height) {
      // Points into the caller's span and is valid only as long as its storage.
      return &display;
    }
  }
  return nullptr;
}

const PlatformDisplay* asked_display(std::span<const PlatformDisplay> displays, std::optional<std::uint64_t> chosen,
                                     std::optional<Bounds> requested) {
  // An id that matches no display, such as one since unplugged, falls through to the requested
  // bounds.
  if (chosen) {
    for (const PlatformDisplay& display : displays) {
      if (display.id == *chosen) return &display;
    }
  }
  return requested ? display_at(displays, requested->center()) : nullptr;
}

Bounds initial_window_bounds(const Bounds& requested, const PlatformDisplay& target, PlacementFallback fallback) {
  // Only the target is asked: a monitor at a higher scale beside another
  // overlaps it in logical pixels, and the rectangle then lies on both.
  if (display_at(std::span(&target, 1), requested.center()) != nullptr) return requested;
  if (fallback == PlacementFallback::ClampToWorkArea) {
    const Bounds& work = target.visible_bounds;
    // The requested position is dropped and only the size survives, cut to fit: 3000x500 in a
    // 1920x1040 work area becomes 1920x500 at its origin.
    return {work.origin,
            {std::min(requested.size.width, work.size.width), std::min(requested.size.height, work.size.height)}};
  }
  return target.default_bounds();
}

}  // namespace veska::quirn
