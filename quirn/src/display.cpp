#include "veska/quirn/display.hpp"

#include <algorithm>

namespace veska::quirn {

Bounds default_window_bounds(const Bounds& display_bounds) {
  Size size{std::min(display_bounds.size.width, k_default_window_size_limit.width),
            std::min(display_bounds.size.height, k_default_window_size_limit.height)};
  Point centre{display_bounds.origin.x + display_bounds.size.width / 2,
               display_bounds.origin.y + display_bounds.size.height / 2};
  return {{centre.x - size.width / 2, centre.y - size.height / 2}, size};
}

}  // namespace veska::quirn
