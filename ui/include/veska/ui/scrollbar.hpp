#pragma once

/// The overlay scroll bar of a scrolling panel: a thin thumb without a track
/// at the right edge, and the mapping of a thumb drag to a scroll position.

#include <optional>

#include "veska/quirn/geometry.hpp"

namespace veska::ui {

/// Where the thumb of a viewport lies, for one frame.
struct ScrollbarGeometry {
  /// Largest scroll offset M and the position P within 0..M.
  float max_offset = 0;
  float position = 0;
  /// Top of the track (6 px below the viewport's top), thumb length L, free travel F.
  float track_top = 0;
  float thumb_length = 0;
  float travel = 0;
  /// Thumb top Y.
  float thumb_top = 0;
  /// Where the thumb takes presses: 8 px wide at the right edge.
  quirn::Bounds thumb_hitbox;
  /// What is drawn: 3 px wide, ending 2 px before the right edge.
  quirn::Bounds bar;
  friend bool operator==(const ScrollbarGeometry&, const ScrollbarGeometry&) = default;
};

/// The geometry for a viewport of `bounds` scrolled to `position` of at most
/// `max_offset` (a negative maximum counts as 0, the position is clamped);
/// nothing when there is no bar: M under 1, a track under 6 px (viewport
/// under 18 px high), or a viewport under 8 px wide.
[[nodiscard]] std::optional<ScrollbarGeometry> scrollbar_geometry(quirn::Bounds bounds, float max_offset,
                                                                  float position);

/// The scroll position a thumb drag asks for: the pointer's y less the
/// distance from the thumb's top at the press, along the free travel, as a
/// share of M. Only meaningful while F > 0.
[[nodiscard]] float drag_position(const ScrollbarGeometry& geometry, float pointer_y, float drag_offset);

}  // namespace veska::ui

#include <memory>

#include "veska/quirn/element.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/list.hpp"
#include "veska/quirn/scroll.hpp"

namespace veska::ui {

enum class ScrollSource : std::uint8_t { None = 0, Auto = 1, Handle = 2, List = 3 };

/// What a viewport keeps between frames, under its content's element id.
struct ViewportState {
  std::optional<quirn::ScrollHandle> scroll_handle;
  struct Shared {
    /// Present while the thumb is dragged: the pointer's distance below the
    /// thumb's top at the press.
    std::optional<float> drag_offset;
    /// Set when the pointer leaves the window, cleared by the next move.
    bool pointer_left = false;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  /// Stands for the viewport, so focus on anything inside counts as focus
  /// within it; never a tab stop. Made on the first frame.
  std::optional<quirn::FocusHandle> focus_handle;
};

/// A vertically scrolling container with an overlay scroll bar at its right
/// edge: a thin thumb, shown while the pointer is over the viewport or the
/// thumb is dragged; dragging it scrolls the content.
class ScrollViewport final : public quirn::Element {
 public:
  /// `content` scrolls (it carries the element id and its overflow); with
  /// `Handle`, `handle` is the shared scroll handle it tracks.
  ScrollViewport(quirn::Div content, ScrollSource source, std::optional<quirn::ScrollHandle> handle = std::nullopt);
  /// A virtual list scrolled through its scroll-bar operations; `id` keys
  /// the viewport's state.
  ScrollViewport(quirn::ElementId id, quirn::List content, quirn::ListState list);
  /// Draws the thumb brighter, for windows in high contrast.
  ScrollViewport&& high_contrast(bool on) && {
    m_high_contrast = on;
    return std::move(*this);
  }

  quirn::LayoutId request_layout(quirn::ElementContext& cx) override;
  void prepaint(quirn::Bounds bounds, quirn::ElementContext& cx) override;
  void paint(quirn::Bounds bounds, quirn::ElementContext& cx) override;
  const quirn::ElementId* element_id() const override { return m_id ? &*m_id : nullptr; }

 private:
  std::shared_ptr<ViewportState> state(quirn::ElementContext& cx);

  std::optional<quirn::ElementId> m_id;
  std::optional<quirn::Div> m_div;
  std::optional<quirn::List> m_list_element;
  std::optional<quirn::ListState> m_list;
  quirn::AnyElement m_content;
  ScrollSource m_source;
  std::optional<quirn::ScrollHandle> m_handle;
  bool m_high_contrast = false;
  std::shared_ptr<ViewportState> m_state;
  std::optional<ScrollbarGeometry> m_geometry;
  std::optional<quirn::Hitbox> m_viewport_box;
  std::optional<quirn::Hitbox> m_thumb_box;
};

}  // namespace veska::ui
