/*
 * Counts a run of presses: each is compared with the one just before, not with the first, so a
 * long run may drift beyond the distance overall.
 */
#include "veska/quirn/click_count.hpp"

#include <cmath>

namespace veska::quirn {

int ClickCounter::press(MouseButton button, Point position, Instant at) {
  bool continues = m_count > 0 && button == m_button && at - m_at <= k_double_click_time &&
                   std::fabs(position.x - m_position.x) <= k_double_click_distance &&
                   std::fabs(position.y - m_position.y) <= k_double_click_distance;
  m_count = continues ? m_count + 1 : 1;
  m_button = button;
  m_position = position;
  m_at = at;
  return m_count;
}

}  // namespace veska::quirn
