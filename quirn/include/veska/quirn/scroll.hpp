#pragma once

/// A scroll handle: the scroll state of a scrolling container, shared between
/// the element and whoever else needs it (a scroll bar, a "jump to" button).
/// A scrolling div keeps one of its own under its id; `track_scroll` makes it
/// use a given one instead, so the position can be read and set from outside.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "veska/quirn/geometry.hpp"

namespace veska::quirn {

class ScrollHandle {
 public:
  ScrollHandle();

  /// How far the content is moved: zero at the start, negative when scrolled
  /// (the content moves up and left).
  Point offset() const;
  /// Sets the offset, kept within the content as it was last laid out (and
  /// again at the next frame).
  void set_offset(Point offset);
  /// How far the content can move on each axis (zero or more), as last laid out.
  Size max_offset() const;
  /// The container's bounds in the last frame.
  Bounds bounds() const;
  /// The container's children, and their bounds (scrolled) in the last frame.
  std::size_t child_count() const;
  std::optional<Bounds> bounds_for_item(std::size_t ix) const;
  /// At the next frame, scrolls just enough to show child `ix` whole (its
  /// top-left when it is larger than the container).
  void scroll_to_item(std::size_t ix);

  struct State {
    Point offset;
    Size max_offset;
    Bounds bounds;
    std::vector<Bounds> children;
    std::optional<std::size_t> reveal;
  };
  const std::shared_ptr<State>& state() const { return m_state; }

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace veska::quirn
