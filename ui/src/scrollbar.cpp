/*
 * Draws an overlay scrollbar with a draggable thumb over a scrollable div or a list.
 * scrollbar_geometry turns sizes and offset into a thumb, and drag_position turns a pointer
 * position back into an offset. A ScrollViewport goes through request_layout, prepaint and paint
 * in that order, and serves one pass, since request_layout moves its content out. What has to last
 * between frames, such as the drag offset and the created handles, sits in a ViewportState stored
 * under the element id.
 */
#include "veska/ui/scrollbar.hpp"

#include <algorithm>

#include "veska/quirn/app.hpp"

namespace veska::ui {

// The thumb takes the share of the track that the visible height has in the whole content. With
// height 112 and max_offset 112 the track is 100, the thumb 100 * 112 / 224 = 50 and the travel
// 50; position 56 puts the thumb 6 + 25 = 31 below the top of the bounds.
std::optional<ScrollbarGeometry> scrollbar_geometry(quirn::Bounds bounds, float max_offset, float position) {
  const float height = bounds.size.height;
  const float track = height - 12;
  const float m = std::max(max_offset, 0.0f);
  // With less than one pixel to scroll, or no room for the track or the 8 wide hitbox, there is no
  // bar. This also keeps m from being zero in the division below.
  if (m < 1 || track < 6 || bounds.size.width < 8) return std::nullopt;
  ScrollbarGeometry g;
  g.max_offset = m;
  g.position = std::clamp(position, 0.0f, m);
  g.track_top = bounds.top() + 6;
  // Limiting the minimum to the track keeps the lower bound of the clamp from exceeding the upper
  // one on tracks shorter than 18.
  const float minimum = std::min(18.0f, track);
  g.thumb_length = std::clamp(track * height / (height + m), minimum, track);
  g.travel = track - g.thumb_length;
  g.thumb_top = g.track_top + g.position * g.travel / m;
  // The area that can be grabbed is wider than the painted bar, 8 against 3, and reaches the right
  // edge.
  g.thumb_hitbox = {{bounds.right() - 8, g.thumb_top}, {8, g.thumb_length}};
  g.bar = {{bounds.right() - 5, g.thumb_top}, {3, g.thumb_length}};
  return g;
}

// Inverts the thumb placement. In the example above, with bounds starting at 0 and the thumb held
// 10 below its top, pointer y 41 gives (41 - 10 - 6) / 50 * 112 = 56. A thumb without travel keeps
// its position, as there is nothing to divide by.
float drag_position(const ScrollbarGeometry& g, float pointer_y, float drag_offset) {
  if (g.travel <= 0) return g.position;
  return std::clamp(pointer_y - drag_offset - g.track_top, 0.0f, g.travel) / g.travel * g.max_offset;
}

}  // namespace veska::ui

namespace veska::ui {

ScrollViewport::ScrollViewport(quirn::Div content, ScrollSource source, std::optional<quirn::ScrollHandle> handle)
    : m_div(std::move(content)), m_source(source), m_handle(std::move(handle)) {
  if (const quirn::ElementId* id = m_div->element_id()) m_id = *id;
  // A source that lacks its handle, or a list source without a list, falls back to None and gets
  // no scrollbar.
  if (m_source == ScrollSource::Handle && !m_handle) m_source = ScrollSource::None;
  if (m_source == ScrollSource::List) m_source = ScrollSource::None;
}

ScrollViewport::ScrollViewport(quirn::ElementId id, quirn::List content, quirn::ListState list)
    : m_id(std::move(id)), m_list_element(std::move(content)), m_list(std::move(list)) {
  m_source = ScrollSource::List;
}

// Dereferences m_id, so callers must know that an id is set. The result is cached, and paint
// relies on prepaint having fetched it.
std::shared_ptr<ViewportState> ScrollViewport::state(quirn::ElementContext& cx) {
  if (!m_state) {
    m_state = cx.with_element_id(*m_id, [&] { return cx.element_state<ViewportState>(cx.current_global_id()); });
  }
  return m_state;
}

quirn::LayoutId ScrollViewport::request_layout(quirn::ElementContext& cx) {
  if (m_list_element) {
    m_content = quirn::AnyElement(std::move(*m_list_element));
    return m_content.request_layout(cx);
  }
  if (m_source == ScrollSource::Auto && m_id) {
    auto s = state(cx);
    // The handle is kept in the element state so that the scroll position survives into the next
    // frame's viewport.
    if (!s->scroll_handle) s->scroll_handle.emplace();
    m_handle = *s->scroll_handle;
    m_source = ScrollSource::Handle;
  }
  if (m_source == ScrollSource::Handle && m_id) {
    m_div->track_scroll(*m_handle);
    auto s = state(cx);
    // Created once and then reused, so focus is not tied to a new handle each frame. It is no tab
    // stop and serves to tell whether focus lies inside the viewport.
    if (!s->focus_handle && cx.app() != nullptr) {
      s->focus_handle.emplace(cx.app()->focus_handle());
      s->focus_handle->tab_stop(false);
    }
    if (s->focus_handle) m_div->track_focus(*s->focus_handle);
  } else {
    // Without an id there is no place to keep the state, so the content is shown without a
    // scrollbar.
    m_source = ScrollSource::None;
  }
  m_content = quirn::AnyElement(std::move(*m_div));
  return m_content.request_layout(cx);
}

void ScrollViewport::prepaint(quirn::Bounds bounds, quirn::ElementContext& cx) {
  m_content.prepaint(cx);
  if (m_source != ScrollSource::Handle && m_source != ScrollSource::List) return;
  auto s = state(cx);
  // Scroll offsets are negative when scrolled down, while the geometry counts up from zero, hence
  // the minus for the handle.
  m_geometry = m_list ? scrollbar_geometry(bounds, m_list->max_offset_for_scrollbar(),
                                           m_list->scroll_px_offset_for_scrollbar())
                      : scrollbar_geometry(bounds, m_handle->max_offset().height, -m_handle->offset().y);
  if (!m_geometry) {
    // The bar can vanish during a drag, for instance when the content shrinks. The drag is ended
    // here and the list told, so that it does not stay in its dragging state.
    if (s->shared->drag_offset && m_list) m_list->scrollbar_drag_ended();
    s->shared->drag_offset.reset();
    return;
  }
  m_viewport_box = cx.insert_hitbox(bounds, quirn::HitboxBehavior::Normal);
  m_thumb_box = cx.insert_hitbox(m_geometry->thumb_hitbox, quirn::HitboxBehavior::Normal);
}

void ScrollViewport::paint(quirn::Bounds bounds, quirn::ElementContext& cx) {
  (void)bounds;
  m_content.paint(cx);
  if (!m_geometry) return;
  auto shared = m_state->shared;
  const ScrollbarGeometry g = *m_geometry;
  const bool hovered = !shared->pointer_left && cx.is_hovered(m_viewport_box->id);
  const bool thumb_hovered = cx.is_hovered(m_thumb_box->id);
  const bool dragging = shared->drag_offset.has_value();
  // Shows the bar without hovering while focus inside the viewport was last moved by keyboard.
  const bool keyboard = m_state->focus_handle.has_value() && cx.keyboard_focus_last() && cx.contains_focused(*m_state->focus_handle);
  if (hovered || dragging || keyboard) {
    const bool bright = thumb_hovered || dragging || m_high_contrast;
    cx.paint_quad({g.bar, quirn::Corners<float>::all(2),
                   quirn::solid_background(quirn::rgb_alpha(0xFFFFFF, bright ? 0.72f : 0.38f)), {}, {}});
    if (cx.recording()) {
      cx.dump("scrollbar " + quirn::format_bounds(g.bar) + (bright ? " alpha=0.72" : " alpha=0.38"));
    }
  }
  const quirn::HitboxId viewport_id = m_viewport_box->id;
  const quirn::HitboxId thumb_id = m_thumb_box->id;
  std::optional<quirn::ScrollHandle> handle = m_handle;
  std::optional<quirn::ListState> list = m_list;
  if (g.travel > 0) {
    cx.on_mouse_event<quirn::MouseDownEvent>(
        [shared, g, thumb_id, viewport_id, keyboard, list](const quirn::MouseDownEvent& e, quirn::DispatchPhase phase,
                                                           quirn::ElementContext& cx) mutable {
          if (phase != quirn::DispatchPhase::Bubble || e.button != quirn::MouseButton::Left) return;
          // The viewport test is waived when the bar is shown because of keyboard focus.
          if (!cx.is_hovered(thumb_id) || (!keyboard && !cx.is_hovered(viewport_id))) return;
          // Remembering where the thumb was grabbed keeps it from jumping to the pointer on the
          // first move.
          shared->drag_offset = e.position.y - g.thumb_top;
          if (list) list->scrollbar_drag_started();
          cx.prevent_default();
          cx.stop_propagation();
          cx.refresh();
        });
  }
  cx.on_mouse_event<quirn::MouseMoveEvent>([shared, g, handle, list, hovered, thumb_hovered, viewport_id, thumb_id](
                                               const quirn::MouseMoveEvent& e, quirn::DispatchPhase phase,
                                               quirn::ElementContext& cx) mutable {
    if (phase != quirn::DispatchPhase::Capture) return;
    shared->pointer_left = false;
    if (shared->drag_offset) {
      // A move without the left button means that the release was not seen, so the drag ends in
      // the other branch.
      if (e.pressed_button == quirn::MouseButton::Left && g.travel > 0) {
        const float target = drag_position(g, e.position.y, *shared->drag_offset);
        if (list) {
          list->set_offset_from_scrollbar({0, -target});
        } else {
          // Only the vertical offset follows the thumb; x is kept.
          handle->set_offset({handle->offset().x, -target});
        }
        cx.stop_propagation();
      } else {
        shared->drag_offset.reset();
        if (list) list->scrollbar_drag_ended();
      }
      // Outside a drag, a repaint is asked for only when hovering differs from what was last
      // painted.
      cx.refresh();
    } else if (cx.is_hovered(viewport_id) != hovered || cx.is_hovered(thumb_id) != thumb_hovered) {
      cx.refresh();
    }
  });
  cx.on_mouse_event<quirn::MouseUpEvent>(
      [shared, list](const quirn::MouseUpEvent& e, quirn::DispatchPhase phase, quirn::ElementContext& cx) mutable {
        if (phase != quirn::DispatchPhase::Capture || e.button != quirn::MouseButton::Left) return;
        // Releases that end no scrollbar drag pass on to the other listeners.
        if (!shared->drag_offset) return;
        shared->drag_offset.reset();
        if (list) list->scrollbar_drag_ended();
        cx.stop_propagation();
        cx.refresh();
      });
  cx.on_mouse_event<quirn::MouseExitEvent>(
      [shared, hovered](const quirn::MouseExitEvent&, quirn::DispatchPhase phase, quirn::ElementContext& cx) {
        if (phase != quirn::DispatchPhase::Capture) return;
        // No move arrives after the pointer has left, so this flag makes the next paint treat the
        // viewport as not hovered, until a move resets it.
        shared->pointer_left = true;
        if (hovered) cx.refresh();
      });
}

}  // namespace veska::ui
