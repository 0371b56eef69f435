#pragma once

// The program's logical bounds in the screen's pixels. Needs no server.

#include <algorithm>
#include <cmath>

#include "veska/quirn/geometry.hpp"

namespace veska::linux_backend {

/// A window's place and size in device pixels, as X takes them.
struct DeviceRect {
  int x = 0;
  int y = 0;
  unsigned width = 1;
  unsigned height = 1;
  bool operator==(const DeviceRect&) const = default;
};

/// `bounds` at `scale`: every value rounded half away from zero (a place
/// left of or above the origin mirrors one right of or below it), sizes
/// kept within 1..32767, X's limit.
[[nodiscard]] inline DeviceRect device_rect(quirn::Bounds bounds, double scale) {
  const auto device = [&](float v) { return std::lround(static_cast<double>(v) * scale); };
  const auto extent = [&](float v) { return static_cast<unsigned>(std::clamp(device(v), 1L, 32767L)); };
  return {static_cast<int>(device(bounds.origin.x)), static_cast<int>(device(bounds.origin.y)),
          extent(bounds.size.width), extent(bounds.size.height)};
}

}  // namespace veska::linux_backend
