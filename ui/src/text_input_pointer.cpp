// The text input's pointer handling: presses, selection drags with
// autoscroll, the scrollbar, the wheel and the context menu's anchor.

#include <algorithm>

#include "veska/protocol/unicode.hpp"
#include "veska/ui/editor_layout.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::ui {

namespace {

constexpr float k_min_thumb = 18.0F;
// The largest scroll per frame, reached when the pointer is 54 pixels outside the box, as
// autoscroll_target divides the distance by 3.
constexpr float k_max_autoscroll_step = 18.0F;

}  // namespace

// The thumb's share of the box equals the box's share of the content. With a box 100 high and
// content 400 high, max_scroll is 300, the thumb 25 and the track 75, so a scroll of 150 puts the
// thumb 37.5 below the top. With content 1000 high the thumb would be 10 and is raised to 18.
std::optional<TextInput::Scrollbar> TextInput::scrollbar() const {
  if (!m_draft.multiline() || !m_current_layout || !m_painted_bounds) return std::nullopt;
  const float h = m_painted_bounds->size.height;
  const float c = m_current_layout->content_height();
  // Content that fits has no scrollbar, which also keeps max_scroll above zero for the division
  // below.
  if (c <= h) return std::nullopt;
  const float max_scroll = std::max(c - h, 0.0F);
  const float thumb = std::max(h * h / c, k_min_thumb);
  const float track = std::max(h - thumb, 1.0F);
  return Scrollbar{max_scroll, thumb, track, m_painted_bounds->origin.y + m_scroll_y / max_scroll * track};
}

// Turns a window point into a byte offset and a flag for the start of a row. Adding the scroll
// moves the point from the visible box into the content. Without a painted layout the answer is
// the start of the text.
std::pair<std::size_t, bool> TextInput::hit_painted(quirn::Point point, const InputWindow& window) {
  const std::shared_ptr<const EditorLayout> laid_out = painted_layout(window);
  if (!laid_out) return {0, true};
  return laid_out->hit_test(point.x - m_painted_bounds->origin.x + m_scroll_x,
                            point.y - m_painted_bounds->origin.y + m_scroll_y);
}

void TextInput::on_mouse_down(quirn::Point position, std::size_t click_count, bool shift, const InputWindow& window,
                              Cx& cx) {
  if (m_read_only) return;
  m_thumb_drag.reset();
  // The bar lies to the right of the painted text bounds, so a press beyond their right edge
  // belongs to it and never moves the caret.
  if (const std::optional<Scrollbar> bar = scrollbar();
      bar && position.x > m_painted_bounds->origin.x + m_painted_bounds->size.width) {
    // A press beside the thumb centres the thumb on the pointer. With the thumb 25, the track 75
    // and max_scroll 300, a press 50 below the top gives (50 - 12.5) / 75 * 300 = 150.
    if (position.y < bar->thumb_top || position.y > bar->thumb_top + bar->thumb) {
      m_scroll_y = std::clamp(((position.y - m_painted_bounds->origin.y) - bar->thumb * 0.5F) / bar->track *
                                  bar->max_scroll,
                              0.0F, bar->max_scroll);
    }
    // Stored after the jump above, so drag_to measures from the scroll position the press has just
    // produced.
    m_thumb_drag = std::make_pair(position.y, m_scroll_y);
    m_pointer_drag.reset();
    m_scroll_to_caret = false;
    cx.notify();
    return;
  }
  const auto [offset, at_row_start] = hit_painted(position, window);
  place_caret(offset, shift);
  // An offset at a wrap can be drawn at the end of one row or the start of the next; the flag
  // keeps the caret on the row that was pressed.
  m_caret_at_row_start = at_row_start;
  if (click_count == 2) {
    m_draft.select_word_at_cursor();
  } else if (click_count >= 3) {
    // Three or more clicks select the whole text, not one line, and leave the cursor at its end.
    m_draft.move_to(0, protocol::ExtendSelection::No);
    m_draft.move_to(m_draft.text().size(), protocol::ExtendSelection::Yes);
  }
  m_pointer_drag = position;
  stop_blink();
  m_preferred_x.reset();
  m_scroll_to_caret = true;
  movement_tail(window, cx);
}

void TextInput::drag_to(quirn::Point point, const InputWindow& window, Cx& cx) {
  if (m_thumb_drag) {
    // Pointer travel is scaled from the track to the content: with a track of 75 and max_scroll of
    // 300, moving 10 pixels scrolls by 40. The result is computed from the press, not the last
    // move, so rounding does not add up.
    if (const std::optional<Scrollbar> bar = scrollbar(); bar && bar->max_scroll > 0) {
      const float scroll = std::clamp(
          m_thumb_drag->second + (point.y - m_thumb_drag->first) * bar->max_scroll / bar->track, 0.0F, bar->max_scroll);
      if (scroll != m_scroll_y) {
        m_scroll_y = scroll;
        m_scroll_to_caret = false;
        cx.notify();
      }
    }
  }
  if (m_pointer_drag && *m_pointer_drag != point) {
    m_pointer_drag = point;
    select_to_point(point, window, cx);
    schedule_autoscroll(window, cx);
  }
}

void TextInput::end_drags(const InputWindow& window, Cx& cx) {
  // Read before the reset below, which would lose the fact that text was being selected.
  const bool selecting = m_pointer_drag.has_value();
  if (m_thumb_drag) cx.notify();
  m_pointer_drag.reset();
  m_thumb_drag.reset();
  // The press stopped the blinking; it resumes here only for a bare caret in a focused, editable
  // input.
  if (selecting && m_draft.selection_start() == m_draft.selection_end() && window.focused && !m_read_only) {
    restart_blink(cx);
  }
}

void TextInput::select_to_point(quirn::Point point, const InputWindow& window, Cx& cx) {
  if (!m_painted_bounds) return;
  const float top = m_painted_bounds->origin.y;
  const float bottom = top + m_painted_bounds->size.height;
  // A pointer above or below the box selects up to the nearest visible row, and autoscroll brings
  // in the rest. Half a pixel keeps the point inside the last row, and std::max keeps the clamp's
  // limits in order for a box lower than that.
  point.y = std::clamp(point.y, top, std::max(top, bottom - 0.5F));
  const auto [offset, at_row_start] = hit_painted(point, window);
  const std::size_t before = m_draft.cursor();
  if (offset == before && at_row_start == m_caret_at_row_start) return;
  const bool was_empty = m_draft.selection_start() == m_draft.selection_end();
  place_caret(offset, true);
  m_caret_at_row_start = at_row_start;
  // A single-line input has no autoscroll, so it follows the caret instead; in a multiline one the
  // autoscroll steps move the view.
  m_scroll_to_caret = !m_draft.multiline();
  if (m_draft.cursor() != before) notify_platform(window, quirn::TextInputChange::Selection);
  // The event marks only a change between an empty and a non-empty selection, whereas the platform
  // is told of every cursor move.
  if (was_empty != (m_draft.selection_start() == m_draft.selection_end())) cx.emit(TextInputSelectionMoved{});
  cx.notify();
}

// Returns whether the view can still move and where to. The distance is zero inside the box and
// negative above it: 30 pixels below gives a step of 10. At either end of the content the clamp
// leaves the scroll unchanged, and the false result ends the chain of frames.
std::pair<bool, float> TextInput::autoscroll_target(float pointer_y) const {
  const std::optional<Scrollbar> bar = scrollbar();
  if (!m_draft.multiline() || !m_current_layout || !m_painted_bounds) return {false, m_scroll_y};
  const float top = m_painted_bounds->origin.y;
  const float d = pointer_y - std::clamp(pointer_y, top, top + m_painted_bounds->size.height);
  const float step = std::clamp(d / 3.0F, -k_max_autoscroll_step, k_max_autoscroll_step);
  const float max_scroll = bar ? bar->max_scroll : 0.0F;
  const float scroll = std::clamp(m_scroll_y + step, 0.0F, max_scroll);
  return {scroll != m_scroll_y, scroll};
}

void TextInput::schedule_autoscroll(const InputWindow& window, Cx& cx) {
  // At most one frame callback is pending, however many pointer moves arrive before it runs.
  if (m_autoscroll_scheduled || !m_pointer_drag || !autoscroll_target(m_pointer_drag->y).first) return;
  m_autoscroll_scheduled = true;
  // The callback holds the input weakly, so an input released before the next frame is simply
  // skipped.
  cx.on_next_frame([weak = cx.weak_entity(), window](quirn::App& app) {
    auto input = weak.upgrade();
    if (!input) return;
    app.update_entity(*input, [&](TextInput& self, Cx& ecx) { self.autoscroll_step(window, ecx); });
  });
}

void TextInput::autoscroll_step(const InputWindow& window, Cx& cx) {
  // Cleared before the early returns; left set, it would block every later schedule_autoscroll,
  // including the one at the end of this step.
  m_autoscroll_scheduled = false;
  if (m_read_only || !window.focused) {
    end_drags(window, cx);
    return;
  }
  if (!m_pointer_drag) return;
  const auto [changed, scroll] = autoscroll_target(m_pointer_drag->y);
  if (!changed) return;
  m_scroll_y = scroll;
  m_scroll_to_caret = false;
  // The pointer may be still, but the text has moved beneath it, so the selection must be extended
  // again.
  select_to_point(*m_pointer_drag, window, cx);
  cx.notify();
  schedule_autoscroll(window, cx);
}

// A positive delta scrolls towards the top. False means nothing moved, as at either end of the
// content, and the caller then lets the wheel event travel on.
bool TextInput::on_scroll_wheel(float delta_y, bool in_lines, Cx& cx) {
  if (!m_draft.multiline() || !m_current_layout || !m_painted_bounds) return false;
  if (in_lines) delta_y *= m_current_layout->line_height();
  const std::optional<Scrollbar> bar = scrollbar();
  const float scroll = std::clamp(m_scroll_y - delta_y, 0.0F, bar ? bar->max_scroll : 0.0F);
  if (scroll == m_scroll_y) return false;
  m_scroll_y = scroll;
  m_scroll_to_caret = false;
  cx.notify();
  return true;
}

std::optional<quirn::Point> TextInput::prepare_context_menu(std::optional<quirn::Point> point,
                                                            const InputWindow& window, Cx& cx) {
  if (m_read_only || m_draft.marked()) return std::nullopt;
  if (point) {
    // An existing selection is kept for the menu to work on; only a bare caret moves to the point.
    if (m_draft.selection_start() == m_draft.selection_end()) {
      const auto [offset, at_row_start] = hit_painted(*point, window);
      place_caret(offset, false);
      m_caret_at_row_start = at_row_start;
      m_preferred_x.reset();
      m_scroll_to_caret = true;
      movement_tail(window, cx);
    }
    return point;
  }
  if (!m_painted_bounds) return std::nullopt;
  // Without a pointer position the menu is anchored to the lower left corner of the painted text.
  return quirn::Point{m_painted_bounds->origin.x, m_painted_bounds->origin.y + m_painted_bounds->size.height};
}

}  // namespace veska::ui
