/*
 * Reads and changes a scroll position through one shared State, where a scroll request is only
 * noted in reveal and moves nothing by itself.
 */
#include "veska/quirn/scroll.hpp"

#include <algorithm>

namespace veska::quirn {

ScrollHandle::ScrollHandle() : m_state(std::make_shared<State>()) {}

Point ScrollHandle::offset() const { return m_state->offset; }

void ScrollHandle::set_offset(Point offset) {
  // Offsets run from minus the maximum up to zero: with a maximum height of 300, -450 is stored as
  // -300 and 20 as 0.
  m_state->offset = {std::clamp(offset.x, -m_state->max_offset.width, 0.0f),
                     std::clamp(offset.y, -m_state->max_offset.height, 0.0f)};
}

Size ScrollHandle::max_offset() const { return m_state->max_offset; }

Bounds ScrollHandle::bounds() const { return m_state->bounds; }

std::size_t ScrollHandle::child_count() const { return m_state->children.size(); }

std::optional<Bounds> ScrollHandle::bounds_for_item(std::size_t ix) const {
  if (ix >= m_state->children.size()) return std::nullopt;
  return m_state->children[ix];
}

void ScrollHandle::scroll_to_item(std::size_t ix) { m_state->reveal = ix; }

}  // namespace veska::quirn
