// The text input's view: the field with its label, input box and error
// line, the box's listeners, the accessible node; and the input-method
// geometry and accessibility actions the element and the view hand on.

#include <algorithm>
#include <utility>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/accessibility.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/editor_layout.hpp"
#include "veska/ui/text_accessibility.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_actions.hpp"
#include "veska/ui/text_input_element.hpp"

namespace veska::ui {

namespace {

const quirn::Hsla k_box_background = quirn::rgb(0x1A1D26);
const quirn::Hsla k_search_background = quirn::rgb(0x0B0D12);
const quirn::Hsla k_label_color = quirn::rgb(0xB8BAC0);
const quirn::Hsla k_error_color = quirn::rgb(0xFF4444);
constexpr float k_field_gap = 6;
constexpr float k_read_only_opacity = 0.5F;

/// Runs the input's handler of action `A` when it reaches the box; a Cancel
/// the input does not take goes on to outer contexts.
template <class A>
void route_action(quirn::Div& box, const quirn::WeakEntity<TextInput>& weak) {
  box.on_action<A>([weak](const A& action, quirn::ActionEvent& event) {
    auto strong = weak.upgrade();
    quirn::ElementContext* cx = event.element_context();
    if (!strong || cx == nullptr || cx->app() == nullptr) return;
    // The action runs inside an update of the entity, and the window state is built there from the
    // current input.
    const bool taken = cx->app()->update_entity(*strong, [&](TextInput& input, TextInput::Cx& input_cx) {
      return input.perform(quirn::AnyAction(action), input_window(*cx, input, strong->id()), input_cx);
    });
    if (!taken) event.propagate();
  });
}

/// Runs `fn(input, window, cx)` in an update of the input, if it still exists.
template <class F>
void with_input(const quirn::WeakEntity<TextInput>& weak, quirn::ElementContext& cx, F&& fn) {
  auto strong = weak.upgrade();
  // An input that is gone makes this a no-op, so callers that need a result must set its default
  // before the call.
  if (!strong || cx.app() == nullptr) return;
  cx.app()->update_entity(*strong, [&](TextInput& input, TextInput::Cx& input_cx) {
    fn(input, input_window(cx, input, strong->id()), input_cx);
  });
}

// Only the Message mode uses `max_height`: its box grows from 20 up to that limit and has no
// background of its own. MultiLine sets padding but no height, and the other modes are fixed in
// height.
void style_box(quirn::Div& box, TextInputMode mode, float max_height) {
  switch (mode) {
    case TextInputMode::SingleLine:
      box.h(36).px_(12).rounded(12).bg(k_box_background);
      break;
    case TextInputMode::DigitCode:
    case TextInputMode::Code:
    case TextInputMode::Large:
      box.h(42).px_(12).rounded(12).bg(k_box_background);
      break;
    case TextInputMode::MultiLine:
      box.pt(8).pr(12).pb(8).pl(12).rounded(12).bg(k_box_background);
      break;
    case TextInputMode::Search:
      box.h(32).px_(32).rounded(8).bg(k_search_background);
      break;
    case TextInputMode::Message:
      box.min_h(20).max_h(max_height).pr(8);
      break;
  }
}

}  // namespace

// ---- the view ----------------------------------------------------------------------

const quirn::FocusHandle& TextInput::focus_handle(quirn::App& app) {
  // Created on first use and kept, so every render tracks the same handle and the focus survives
  // from one frame to the next.
  if (!m_focus_handle) m_focus_handle.emplace(app.focus_handle());
  return *m_focus_handle;
}

// Settles drags and blinking first, because the box built afterwards reads that state, for example
// to choose its cursor. The listeners hold the input weakly and enter it through an update, so a
// late event cannot keep it alive. The result is a column of the optional label, the box and the
// optional error line.
quirn::AnyElement TextInput::render(quirn::ElementContext& cx, Cx& app_cx) {
  const quirn::FocusHandle handle = focus_handle(app_cx.app());
  const bool focused = cx.is_focused(handle);
  const bool active = cx.window() != nullptr && cx.window()->is_active();
  // Window bookkeeping: a drag ends with the focus or the window's
  // activation; the layout follows the window's contrast; only a focused,
  // editable input blinks, and one that stops shows its caret at once.
  if (m_read_only || !active || !focused) {
    // The drags are dropped directly rather than through end_drags, which could restart the
    // blinking; the block below decides that.
    m_pointer_drag.reset();
    m_thumb_drag.reset();
  }
  set_high_contrast(window_accessibility(cx).high_contrast);
  // The window coming back to the front is a focus change too: a resting
  // caret blinks again.
  if (focused && !m_read_only) {
    // A missing task covers the arrival of focus. A resting caret is woken only on the change from
    // inactive to active; without the comparison with the last frame every render would wake it
    // and it could never rest.
    if (!m_blink_task || (m_caret_resting && active && !m_blink_window_active)) restart_blink(app_cx);
  } else if (m_blink_task) {
    stop_blink();
  }
  // Stored after the test above, which needs the value of the previous render.
  m_blink_window_active = active;

  const quirn::WeakEntity<TextInput> weak = app_cx.weak_entity();
  const EditorMetrics metrics = editor_metrics(m_mode);
  auto box = quirn::div()
                 .id(*m_id)
                 .flex()
                 .flex_row()
                 .items_center()
                 .w_full()
                 .min_w(0)
                 .key_context("VeskaTextInput")
                 .track_focus(handle)
                 .cursor(m_thumb_drag || m_scrollbar_hovered ? quirn::CursorStyle::Arrow : quirn::CursorStyle::IBeam)
                 .font_family(std::string(k_ui_font_family))
                 .font_weight(quirn::FontWeight{400})
                 .text_size(metrics.font_size)
                 .line_height_px(metrics.line_height)
                 .text_color(quirn::rgb(k_input_text_rgb))
                 .overflow_hidden();
  if (m_read_only) box.opacity(k_read_only_opacity);
  style_box(box, m_mode, m_max_height);
// The action list expands to one route_action call for each action it names, so an action added to
// the list is routed without a change here.
#define VESKA_UI_ROUTE_ACTION(Name) route_action<text_input::Name>(box, weak);
  VESKA_UI_TEXT_INPUT_ACTIONS(VESKA_UI_ROUTE_ACTION)
#undef VESKA_UI_ROUTE_ACTION
  // Any key on the focus path wakes a resting caret, before the bindings
  // and whether or not the key edits anything.
  box.on_key_down(
      [weak](const quirn::KeyDownEvent&, quirn::KeyEventControl& control) {
        quirn::ElementContext* ecx = control.element_context();
        if (ecx == nullptr) return;
        with_input(weak, *ecx, [](TextInput& input, const InputWindow&, Cx& input_cx) { input.note_key(input_cx); });
      },
      quirn::DispatchPhase::Capture);
  box.on_mouse_down(quirn::MouseButton::Left, [weak](const quirn::MouseDownEvent& e, quirn::ElementContext& ecx) {
    with_input(weak, ecx, [&](TextInput& input, const InputWindow& window, Cx& input_cx) {
      // The count is raised to at least 1 before the cast, since a negative one would turn into a
      // huge unsigned number and select the whole text as a triple click does.
      input.on_mouse_down(e.position, static_cast<std::size_t>(std::max(e.click_count, 1)), e.modifiers.shift, window,
                          input_cx);
    });
  });
  box.on_mouse_move([weak](const quirn::MouseMoveEvent& e, quirn::ElementContext& ecx) {
    with_input(weak, ecx, [&](TextInput& input, const InputWindow&, Cx& input_cx) {
      input.update_scrollbar_hover(e.position, input_cx);
    });
  });
  // Only a multiline input can have a scrollbar, so the others need no hover tracking.
  if (m_draft.multiline() && !m_read_only) {
    box.on_hover([weak](bool hovered, quirn::ElementContext& ecx) {
      with_input(weak, ecx, [&](TextInput& input, const InputWindow&, Cx& input_cx) {
        input.set_hovered(hovered, input_cx);
      });
    });
  }
  box.on_scroll_wheel([weak](const quirn::ScrollWheelEvent& e, quirn::ElementContext& ecx) {
    // Stays false if the input no longer exists, which leaves the event to outer elements.
    bool taken = false;
    with_input(weak, ecx, [&](TextInput& input, const InputWindow&, Cx& input_cx) {
      taken = input.on_scroll_wheel(e.delta.delta.y, e.delta.unit == quirn::ScrollDelta::Unit::Lines, input_cx);
    });
    // The event is stopped only when the text really scrolled, so at the end of the content an
    // outer scroll area can take over.
    if (taken) ecx.stop_propagation();
  });
  box.accessibility(accessibility_node());
  // The runs were brought up to date by the text element's prepaint, which
  // comes before any paint of the frame.
  box.accessibility_provider([weak, text = m_accessible_text, masked = m_masked](
                                 quirn::AccessibilityTreeBuilder& builder, quirn::Bounds, quirn::ElementContext& ecx) {
    // A masked input exposes no text runs, in line with accessibility_node, which leaves out its
    // value.
    if (masked) return;
    // The revision is captured with the runs' bounds, so that scroll_run_into_view can drop a
    // request made for an older text.
    const std::uint64_t revision = text->revision();
    // The runs' bounds are in scaled pixels; the scale travels with them so they can be converted
    // back to logical ones.
    const float scale = ecx.scale_factor();
    text->build_run_nodes(builder, builder.current().id, [&](std::size_t i) {
      ecx.on_accessibility_action(
          quirn::AccessibilityAction::ScrollIntoView,
          [weak, revision, scale, run = text->runs()[i].bounds](const quirn::AccessibilityActionRequest& request,
                                                                quirn::ElementContext& acx) {
            with_input(weak, acx, [&](TextInput& input, const InputWindow&, Cx& input_cx) {
              input.scroll_run_into_view(revision, run, scale, request.scroll_hint, input_cx);
            });
          });
    });
  });
  box.on_accessibility_action(quirn::AccessibilityAction::SetValue,
                              [weak](const quirn::AccessibilityActionRequest& request, quirn::ElementContext& ecx) {
                                if (!request.value) return;
                                with_input(weak, ecx, [&](TextInput& input, const InputWindow& window, Cx& input_cx) {
                                  input.set_value_from_accessibility(*request.value, window, input_cx);
                                });
                              });
  box.on_accessibility_action(
      quirn::AccessibilityAction::SetTextSelection,
      [weak, handle](const quirn::AccessibilityActionRequest& request, quirn::ElementContext& ecx) {
        if (!request.selection) return;
        // Focus moves to the box only if the selection was applied; a refused request leaves it
        // where it was.
        bool taken = false;
        with_input(weak, ecx, [&](TextInput& input, const InputWindow& window, Cx& input_cx) {
          taken = input.select_from_accessibility(*request.selection, window, input_cx);
        });
        if (taken) ecx.focus(handle);
      });
  box.child(TextInputElement(app_cx.entity()));

  auto field = quirn::div().flex().flex_col().gap(k_field_gap).w_full().min_w(0).font_family(
      std::string(k_ui_font_family));
  // Search and Message never show their label, but accessibility_node still uses it as the name.
  if (m_show_label && m_mode != TextInputMode::Search && m_mode != TextInputMode::Message) {
    field.child(quirn::div().text_size(14).text_color(k_label_color).child(quirn::text(*m_label)));
  }
  field.child(std::move(box));
  // In Message mode the error has no line of its own and reaches assistive tools only through the
  // box's node.
  if (m_error_text && m_mode != TextInputMode::Message) {
    field.child(quirn::div()
                    .id("error")
                    .accessibility(quirn::AccessibilityRole::Alert, *m_error_text)
                    .text_size(13)
                    .text_color(k_error_color)
                    .child(quirn::text(*m_error_text)));
  }
  return quirn::AnyElement(std::move(field));
}

// Describes the box to assistive tools. A masked input gets the password role and no value, so its
// text is not handed out; any other exposes the whole draft.
quirn::AccessibilityNode TextInput::accessibility_node() const {
  quirn::AccessibilityNode node;
  if (m_masked) {
    node.role = quirn::AccessibilityRole::PasswordInput;
  } else {
    node.role = m_draft.multiline() ? quirn::AccessibilityRole::MultilineTextInput : quirn::AccessibilityRole::TextInput;
    node.value = m_draft.text();
  }
  node.automation_id = *m_id;
  node.name = *m_label;
  node.placeholder = *m_placeholder;
  node.actions = {quirn::AccessibilityAction::SetValue, quirn::AccessibilityAction::SetTextSelection};
  if (m_error_text) node.description = *m_error_text;
  // This comes after the error text on purpose of order: while head_in_quote() holds, the hint
  // takes the place of the error as the description, and the error is still passed on as a flag
  // below.
  if (head_in_quote()) node.description = std::string(k_quote_exit_hint);
  apply_accessible_state(node, AccessibleState{m_read_only, false, m_error_text.has_value(), std::nullopt});
  return node;
}

// ---- pointer hover -----------------------------------------------------------------

void TextInput::update_scrollbar_hover(quirn::Point position, Cx& cx) {
  // scrollbar() has a value only when the painted bounds are set, so testing it first guards the
  // dereference.
  const bool over = scrollbar().has_value() && position.x > m_painted_bounds->origin.x + m_painted_bounds->size.width;
  if (over == m_scrollbar_hovered) return;
  m_scrollbar_hovered = over;
  cx.notify();
}

void TextInput::set_hovered(bool hovered, Cx& cx) {
  // A leave is handled even if m_hovered is already false, as long as the scrollbar still counts
  // as hovered; otherwise the arrow cursor would stay after the pointer has gone.
  if (hovered == m_hovered && (hovered || !m_scrollbar_hovered)) return;
  m_hovered = hovered;
  if (!hovered) m_scrollbar_hovered = false;
  cx.notify();
}

// ---- the input method's geometry ---------------------------------------------------

quirn::Bounds TextInput::ime_caret_bounds(quirn::Utf16Range range, quirn::Bounds bounds,
                                          quirn::WindowTextSystem& text_system) {
  // Only the start of the range matters: the result is a caret box 2 wide and one line high, not
  // the extent of the range.
  const protocol::ByteRange bytes = m_draft.byte_range_from_utf16({range.start, range.end});
  const std::shared_ptr<const EditorLayout> laid_out = layout(bounds.size.width, text_system);
  const quirn::Point caret = laid_out->caret_position(bytes.start, m_caret_at_row_start);
  // Subtracting the scroll takes the caret from content to window coordinates: with the box at x
  // 100, a caret at 250 and a scroll of 200, the result is 150.
  return {{bounds.origin.x + caret.x - m_scroll_x, bounds.origin.y + caret.y - m_scroll_y},
          {2, laid_out->line_height()}};
}

// The reverse of ime_caret_bounds: the scroll is added to reach content coordinates. Before the
// first paint there is nothing to measure against, and the answer is 0.
std::size_t TextInput::ime_index_for_point(quirn::Point point, quirn::WindowTextSystem& text_system) {
  if (!m_painted_bounds) return 0;
  const std::shared_ptr<const EditorLayout> laid_out = layout(m_painted_bounds->size.width, text_system);
  const std::size_t offset = laid_out
                                 ->hit_test(point.x - m_painted_bounds->origin.x + m_scroll_x,
                                            point.y - m_painted_bounds->origin.y + m_scroll_y)
                                 .first;
  // The end of the range from 0 to the byte offset is the number of UTF-16 units before it, which
  // is the index wanted.
  return m_draft.utf16_range(0, offset).end;
}

// ---- accessibility actions ---------------------------------------------------------

void TextInput::scroll_run_into_view(std::uint64_t revision, quirn::AccessibleRect run, float scale,
                                     std::optional<quirn::ScrollHint> hint, Cx& cx) {
  // Bounds taken from another revision may point at different text, and a scale of zero cannot be
  // divided by, so such requests are ignored.
  if (revision != m_draft.revision() || !m_current_layout || !m_painted_bounds || scale <= 0) return;
  const quirn::Bounds& b = *m_painted_bounds;
  const auto logical = [scale](double v) { return static_cast<float>(v / scale); };
  // Only the bottom edge is honoured; any other hint rests the run at the top or left.
  const bool bottom_edge = hint == quirn::ScrollHint::BottomEdge;
  // Wrapped text scrolls only vertically and unwrapped text only horizontally, so one axis is
  // adjusted.
  if (m_current_layout->wraps()) {
    // The scroll changes by the run's distance from the chosen edge. With the box from 100 to 300,
    // a run whose bottom is at 350 adds 50 and comes to rest on the lower edge.
    m_scroll_y += bottom_edge ? logical(run.bottom) - (b.origin.y + b.size.height) : logical(run.top) - b.origin.y;
  } else if (bottom_edge) {
    m_scroll_x = std::max(m_scroll_x + logical(run.right) - (b.origin.x + b.size.width), 0.0F);
  } else {
    m_scroll_x = std::max(m_scroll_x + logical(run.left) - b.origin.x, 0.0F);
  }
  // Following the caret would undo the scroll just asked for.
  m_scroll_to_caret = false;
  cx.notify();
}

bool TextInput::select_from_accessibility(quirn::TextSelection selection, const InputWindow& window, Cx& cx) {
  // The positions refer to runs, so they can be turned into offsets only while the runs match the
  // draft's revision.
  if (m_read_only || m_accessible_text->revision() != m_draft.revision() || m_accessible_text->run_ids().empty()) {
    return false;
  }
  const std::optional<std::size_t> anchor = m_accessible_text->offset_of(selection.anchor);
  const std::optional<std::size_t> focus = m_accessible_text->offset_of(selection.focus);
  // Both ends are resolved before anything changes, so a request with one unknown end leaves the
  // draft untouched.
  if (!anchor || !focus) return false;
  if (m_draft.finish_undo_group()) {
    cx.emit(TextInputEvent::Changed);
    cx.notify();
  }
  // The first call collapses the selection at the anchor and the second extends it to the focus,
  // which keeps its direction: anchor 8 and focus 3 select 3 to 8 with the cursor at 3.
  place_caret(*anchor, false);
  place_caret(*focus, true);
  m_caret_at_row_start = true;
  m_preferred_x.reset();
  m_scroll_to_caret = true;
  // During a pointer drag the caret stays steady, and end_drags decides later whether it blinks
  // again.
  if (!m_pointer_drag && window.focused && !m_read_only) restart_blink(cx);
  notify_platform(window, quirn::TextInputChange::Selection);
  cx.emit(TextInputSelectionMoved{});
  cx.notify();
  return true;
}

void TextInput::set_value_from_accessibility(std::string_view text, const InputWindow& window, Cx& cx) {
  set_value(text, window, cx);
}

}  // namespace veska::ui
