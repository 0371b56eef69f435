/*
 * Lays out and draws a text input in three passes over one shared entity. request_layout measures
 * the text, prepaint settles the scroll and turns the input's state into a list of quads plus a
 * text layout, and paint uses up that stored result, so each paint needs a prepaint before it.
 * Paint also installs the platform input handler for a focused input and the window-wide mouse
 * listeners that carry a drag on outside the bounds. When the context is recording, the same
 * prepared frame is written out as text as well as drawn.
 */
#include "veska/ui/text_input_element.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "veska/quirn/app.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/editor_layout.hpp"
#include "veska/ui/text_accessibility.hpp"
#include "veska/ui/text_input_handler.hpp"

namespace veska::ui {

namespace {

constexpr float k_min_thumb_length = 18;
constexpr float k_thumb_alpha_idle = 0.38F;
constexpr float k_thumb_alpha_lit = 0.72F;
constexpr float k_quote_icon_size = 14;
// Measured from the block's right edge to the icon's left edge, so the 14 wide icon keeps 4 free
// on its right.
constexpr float k_quote_icon_inset = 18;
constexpr float k_quote_icon_top = 3;
constexpr float k_quote_bar_width = 2;
constexpr float k_quote_background_alpha = 0.17F;

quirn::PaintQuad filled(quirn::Bounds bounds, quirn::Hsla color) {
  quirn::PaintQuad quad;
  quad.bounds = bounds;
  quad.background = quirn::solid_background(color);
  return quad;
}


// %g keeps six significant digits and drops trailing zeros, so 3.0 prints as 3 and 12.50 as 12.5.
// The longest result fits well within the buffer.
std::string number(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
  return buffer;
}

/// The line's run backgrounds, row by row, at `origin` (the first row's top-left).
void paint_run_backgrounds(quirn::ElementContext& cx, quirn::Point origin, const quirn::WrappedLine& line,
                           float line_height) {
  const quirn::LineLayout& shaped = line.layout();
  // Runs store only a length, so their positions come from adding the lengths up. Runs of 4 and 6
  // bytes cover 0 to 4 and 4 to 10; if the second row starts at 7, the second run is painted as 4
  // to 7 on the first row and 7 to 10 on the second.
  std::size_t run_start = 0;
  for (const quirn::DecorationRun& run : line.unwrapped.decorations) {
    const std::size_t run_end = run_start + run.len;
    if (run.background) {
      for (std::size_t r = 0; r < line.row_count(); ++r) {
        const std::size_t row_begin = line.row_start_index(r);
        const std::size_t row_end = r + 1 < line.row_count() ? line.row_start_index(r + 1) : line.len();
        const std::size_t from = std::max(run_start, row_begin);
        const std::size_t to = std::min(run_end, row_end);
        if (from >= to) continue;
        const float row_x = line.row_start_x(r);
        // x_for_index measures along the unwrapped line, so the row's own start is taken off: a
        // glyph at 230 in a row that starts at 200 lands at 30.
        const float x0 = quirn::x_for_index(shaped, from) - row_x;
        const float x1 = (to >= line.len() ? shaped.width : quirn::x_for_index(shaped, to)) - row_x;
        if (x1 <= x0) continue;
        cx.paint_quad(filled({{origin.x + x0, origin.y + static_cast<float>(r) * line_height}, {x1 - x0, line_height}},
                             *run.background));
      }
    }
    // Must also advance past runs without a background, or every later run would be painted too
    // far left.
    run_start = run_end;
  }
}

// Describes the frame from the same prepaint data that paint draws. Optional parts, such as
// scroll, focus or a row count other than one, are written only when they apply, so a plain input
// gives a short dump.
void dump_frame(quirn::ElementContext& cx, const TextInput& input, quirn::Bounds bounds, bool focused,
                const TextInputPrepaint& frame) {
  std::string head = "text-input #";
  head.append(input.id()).append(" ").append(quirn::format_bounds(bounds));
  if (input.scroll().x != 0 || input.scroll().y != 0) {
    head.append(" scroll=").append(number(input.scroll().x)).append(",").append(number(input.scroll().y));
  }
  if (focused) head.append(" focused");
  if (input.is_read_only()) head.append(" read-only");
  if (frame.layout->is_placeholder()) head.append(" placeholder");
  cx.dump(std::move(head));
  cx.dump_children([&] {
    const EditorLayout& layout = *frame.layout;
    // Indexed by the value of BlockKind, so the names must stay in the enum's order.
    static constexpr const char* k_kinds[] = {"quote", "code", "plain"};
    for (std::size_t i = 0; i < layout.lines().size(); ++i) {
      const quirn::WrappedLine& line = layout.lines()[i];
      std::string text = "line ";
      text.append(k_kinds[static_cast<int>(layout.line_kinds()[i])])
          .append(" \"")
          .append(line.unwrapped.text)
          .append("\" at ")
          .append(number(frame.text_origin.x + layout.block_shift(i)))
          .append(",")
          .append(number(frame.text_origin.y + layout.line_tops()[i]));
      if (line.row_count() != 1) text.append(" rows=").append(std::to_string(line.row_count()));
      // Only the first run's colour is reported, even when the line has several.
      if (!line.unwrapped.decorations.empty()) text.append(" color=").append(line.unwrapped.decorations[0].color.to_hex());
      cx.dump(std::move(text));
    }
    for (const quirn::PaintQuad& quad : frame.selection) cx.dump("selection " + quirn::format_bounds(quad.bounds));
    if (frame.caret && input.caret_visible()) cx.dump("caret " + quirn::format_bounds(frame.caret->bounds));
    if (frame.thumb) {
      cx.dump("thumb " + quirn::format_bounds(frame.thumb->bounds) + " alpha=" +
              number(frame.thumb->background.solid.a));
    }
  });
}

}  // namespace

// Turns the input's state and a finished layout into quads without changing the input. Layout
// positions are added to text_origin with no scroll term, so the origin passed in must already
// include the scroll.
TextInputPrepaint text_input_quads(const TextInput& input, quirn::Bounds bounds, bool focused,
                                   quirn::Point text_origin, std::shared_ptr<const EditorLayout> layout) {
  TextInputPrepaint frame;
  const protocol::DraftText& draft = input.draft();
  const float line_height = layout->line_height();
  const float scroll_y = input.scroll().y;
  const quirn::Hsla selection_color = quirn::rgb(k_selection_rgb);
  // The pair is the visible band in the layout's own coordinates: a scroll of 40 in a 100 high
  // input asks for selection rectangles between 40 and 140.
  for (const SelectionRect& rect : layout->selection_rects(draft.selection_start(), draft.selection_end(),
                                                           std::pair{scroll_y, scroll_y + bounds.size.height})) {
    frame.selection.push_back(
        filled({{text_origin.x + rect.x, text_origin.y + rect.y}, {rect.width, line_height}}, selection_color));
  }
  // A caret is made only for a focused, editable input whose selection is empty.
  if (focused && draft.selection_start() == draft.selection_end() && !input.is_read_only()) {
    // At a soft wrap one offset is both the end of a row and the start of the next; the flag says
    // which of the two gets the caret.
    const quirn::Point caret = layout->caret_position(draft.cursor(), input.caret_at_row_start());
    frame.caret = filled({{text_origin.x + caret.x, text_origin.y + caret.y}, {k_caret_width, line_height}},
                         quirn::rgb(k_input_text_rgb));
  }
  const float content = layout->content_height();
  const float height = bounds.size.height;
  if (layout->wraps() && content > height && (input.hovered() || focused || input.thumb_dragging())) {
    // The thumb takes the same share of the height as the visible part does of the content. Height
    // 100 over content 400 gives 25; content 1000 would give 10 and is raised to 18.
    float length = height / content * height;
    if (length <= k_min_thumb_length) length = k_min_thumb_length;
    const float lit = input.thumb_dragging() || input.scrollbar_hovered() || input.high_contrast();
    // The thumb travels over the height it leaves free: with height 100, content 400 and length
    // 25, a scroll of 150 out of 300 puts it at 37.5. The condition above keeps the divisor above
    // zero. It lies to the right of the bounds, past k_thumb_gap.
    quirn::PaintQuad thumb = filled(
        {{bounds.origin.x + bounds.size.width + k_thumb_gap,
          bounds.origin.y + scroll_y / (content - height) * (height - length)},
         {k_thumb_width, length}},
        quirn::rgb_alpha(k_input_text_rgb, lit ? k_thumb_alpha_lit : k_thumb_alpha_idle));
    thumb.corner_radii = quirn::Corners<float>::all(2);
    frame.thumb = thumb;
  }
  // Moved out last, because everything above still reads the layout.
  frame.layout = std::move(layout);
  frame.text_origin = text_origin;
  return frame;
}

// Captures how the input stands in its window at this moment, so the mouse listeners call it again
// for each event instead of keeping an old answer.
InputWindow input_window(quirn::ElementContext& cx, const TextInput& input, quirn::EntityId id) {
  InputWindow window;
  window.focused = input.focus_handle() && cx.is_focused(*input.focus_handle());
  const auto* handler = dynamic_cast<const TextInputHandler*>(cx.input_handler());
  // The cast gives null both when no handler is set and when it is of another kind; a handler for
  // a different input fails the id test.
  window.text_input_target = handler != nullptr && handler->input_id() == id;
  window.text_system = &cx.text_system();
  if (cx.window() != nullptr && cx.app() != nullptr) {
    // Looked up at each call: the handler keeps this description past the frame.
    window.notify_platform = [app = cx.app(), window_id = cx.window()->id()](quirn::TextInputChange change) {
      // The window is found by id and may be gone by then, in which case the change is dropped.
      if (quirn::Window* open = app->window(window_id)) open->platform_window().notify_text_input_change(change);
    };
  }
  return window;
}

// An input that already has a handle is only read; update_entity runs just when there is none yet.
quirn::FocusHandle text_input_focus_handle(quirn::App& app, const quirn::Entity<TextInput>& input) {
  if (const auto& handle = app.read(input).focus_handle()) return *handle;
  return app.update_entity(input, [&](TextInput& self, TextInput::Cx&) { return self.focus_handle(app); });
}

quirn::LayoutId TextInputElement::request_layout(quirn::ElementContext& cx) {
  // The layout engine reads the style until the frame is laid out, so the element keeps it.
  m_style.width = quirn::relative(1);
  return cx.request_measured_layout(
      m_style, [input = m_input, context = &cx](quirn::KnownSize known, quirn::AvailableSize available) {
        // Stays empty unless the available width is definite, so measure can tell a real width
        // from an open one.
        std::optional<float> width;
        if (available.width.kind == quirn::AvailableSpace::Kind::Definite) width = available.width.value;
        return context->app()->update_entity(input, [&](TextInput& self, TextInput::Cx&) {
          return self.measure(known.width, width, context->text_system());
        });
      });
}

// Runs inside update_entity because prepaint_scroll needs the input mutable.
void TextInputElement::prepaint(quirn::Bounds bounds, quirn::ElementContext& cx) {
  quirn::Window* window = cx.window();
  cx.app()->update_entity(m_input, [&](TextInput& input, TextInput::Cx& input_cx) {
    const bool focused = input.focus_handle() && cx.is_focused(*input.focus_handle());
    // A message field growing or shrinking changes the composer around it:
    // the window lays everything out again on the next frame.
    if (input.mode() == TextInputMode::Message && input.painted_bounds() &&
        input.painted_bounds()->size.height != bounds.size.height && window != nullptr) {
      // The first prepaint has no painted bounds and so asks for nothing. A change from 40 to 60
      // high schedules one refresh, and the frame is requested explicitly so that the callback
      // does not wait for other activity.
      input_cx.on_next_frame([id = window->id()](quirn::App& app) {
        if (quirn::Window* open = app.window(id)) open->refresh();
      });
      window->platform_window().request_next_frame();
    }
    auto [origin, layout] = input.prepaint_scroll(bounds, focused, cx.text_system());
    // Text runs only while a client uses the window: a long text costs.
    if (cx.accessibility_enabled() && !input.masked()) {
      // Must come before the layout is moved into text_input_quads. Masked inputs are left out, so
      // their text is not handed over here.
      input.accessible_text()->update(layout, input.draft(), origin, cx.scale_factor());
    }
    m_prepaint = text_input_quads(input, bounds, focused, origin, std::move(layout));
  });
}

void TextInputElement::paint(quirn::Bounds bounds, quirn::ElementContext& cx) {
  if (!m_prepaint) return;
  // Taken out and reset, so a second paint without a new prepaint returns early instead of drawing
  // an old frame.
  const TextInputPrepaint frame = std::move(*m_prepaint);
  m_prepaint.reset();
  quirn::App& app = *cx.app();
  const TextInput& input = app.read(m_input);
  const InputWindow window = input_window(cx, input, m_input.id());
  if (!input.is_read_only()) {
    if (window.focused) {
      // window was read before this handler was installed, so its target flag may still be false.
      // The copy given to the handler is set to true, since installing it makes this input the
      // target.
      InputWindow held = window;
      held.text_input_target = true;
      cx.set_input_handler(std::make_shared<TextInputHandler>(app, m_input, held, bounds), bounds);
    }
    // A drag begun in the input follows the pointer over the whole window
    // and ends wherever the button is released.
    const quirn::WeakEntity<TextInput> weak = m_input.downgrade();
    // Shared by the move and release listeners. The weak handle keeps them from prolonging the
    // input's life, and with no drag under way they do nothing.
    auto follow = [weak](quirn::Point position, bool held, bool released, quirn::ElementContext& ecx) {
      auto strong = weak.upgrade();
      if (!strong) return;
      ecx.app()->update_entity(*strong, [&](TextInput& self, TextInput::Cx& self_cx) {
        if (!self.pointer_dragging() && !self.thumb_dragging()) return;
        const InputWindow now = input_window(ecx, self, strong->id());
        const bool active = ecx.window() != nullptr && ecx.window()->is_active();
        if (held && active && now.focused && !self.is_read_only()) {
          self.drag_to(position, now, self_cx);
          return;
        }
        // A release applies its own position before the drag ends, so the selection reaches the
        // last point. A move with the button already up, a lost focus or an inactive window ends
        // the drag without moving anything.
        if (released && active && now.focused && !self.is_read_only()) self.drag_to(position, now, self_cx);
        self.end_drags(now, self_cx);
      });
    };
    cx.on_mouse_event<quirn::MouseMoveEvent>(
        [follow](const quirn::MouseMoveEvent& e, quirn::DispatchPhase phase, quirn::ElementContext& ecx) {
          // Acting in one phase only keeps an event from being applied twice.
          if (phase == quirn::DispatchPhase::Capture) {
            follow(e.position, e.pressed_button == quirn::MouseButton::Left, false, ecx);
          }
        });
    cx.on_mouse_event<quirn::MouseUpEvent>(
        [follow](const quirn::MouseUpEvent& e, quirn::DispatchPhase phase, quirn::ElementContext& ecx) {
          if (phase == quirn::DispatchPhase::Capture && e.button == quirn::MouseButton::Left) {
            follow(e.position, false, true, ecx);
          }
        });
  }

  if (cx.recording()) dump_frame(cx, input, bounds, window.focused, frame);
  const EditorLayout& layout = *frame.layout;
  const float line_height = layout.line_height();
  const float bottom = bounds.origin.y + bounds.size.height;
  // Sets top even when it returns false. Lines that only touch an edge count as visible: with
  // bounds starting at 100, a line at 80 with two rows of 10 is still painted.
  const auto visible = [&](std::size_t i, float& top) {
    top = frame.text_origin.y + layout.line_tops()[i];
    const float rows = static_cast<float>(layout.lines()[i].row_count());
    return top + rows * line_height >= bounds.origin.y && top <= bottom;
  };
  // The order sets the stacking: block and run backgrounds, then the selection, then glyphs, then
  // the caret. That is why the lines are walked twice; a single pass would let the selection cover
  // text or a background cover the selection.
  cx.with_content_mask(bounds, [&] {
    for (std::size_t i = 0; i < layout.lines().size(); ++i) {
      float top = 0;
      if (!visible(i, top)) continue;
      const quirn::WrappedLine& line = layout.lines()[i];
      const float block_height = static_cast<float>(line.row_count()) * line_height;
      const BlockKind kind = layout.line_kinds()[i];
      if (kind == BlockKind::CodeBlock) {
        cx.paint_quad(filled({{frame.text_origin.x, top}, {bounds.size.width, block_height}}, quirn::rgb(k_code_block_rgb)));
      } else if (kind == BlockKind::Quote) {
        cx.paint_quad(filled({{frame.text_origin.x, top}, {bounds.size.width, block_height}},
                             quirn::rgb_alpha(k_quote_rgb, k_quote_background_alpha)));
        cx.paint_quad(filled({{frame.text_origin.x, top}, {k_quote_bar_width, block_height}}, quirn::rgb(k_quote_rgb)));
        // Consecutive quote lines share one icon, on the first of them. Testing for index 0 first
        // keeps i - 1 from wrapping around.
        if (i == 0 || layout.line_kinds()[i - 1] != BlockKind::Quote) {
          quirn::svg().path("icons/quote.svg").text_color(quirn::rgb(k_quote_rgb)).paint(
              {{frame.text_origin.x + bounds.size.width - k_quote_icon_inset, top + k_quote_icon_top},
               {k_quote_icon_size, k_quote_icon_size}},
              cx);
        }
      }
      // block_shift moves the text and its run backgrounds, while the block's own band starts at
      // the unshifted origin.
      paint_run_backgrounds(cx, {frame.text_origin.x + layout.block_shift(i), top}, line, line_height);
    }
    for (const quirn::PaintQuad& quad : frame.selection) cx.paint_quad(quad);
    // Kept between lines and frames so its storage is reused; assign replaces the contents for
    // each line.
    thread_local std::vector<quirn::DecorationRun> runs;
    for (std::size_t i = 0; i < layout.lines().size(); ++i) {
      float top = 0;
      if (!visible(i, top)) continue;
      const quirn::WrappedLine& line = layout.lines()[i];
      // Backgrounds went under the selection above; the glyph pass draws none.
      runs.assign(line.unwrapped.decorations.begin(), line.unwrapped.decorations.end());
      for (quirn::DecorationRun& run : runs) run.background.reset();
      if (runs.empty()) {
        cx.paint_line({frame.text_origin.x + layout.block_shift(i), top}, line, line_height);
      } else {
        cx.paint_line({frame.text_origin.x + layout.block_shift(i), top}, line, line_height, runs);
      }
    }
    if (frame.caret) cx.paint_quad(*frame.caret, input.caret_visibility());
  });
  // Painted outside the content mask, which would clip it away, as it sits beyond the right edge
  // of the bounds.
  if (frame.thumb) cx.paint_quad(*frame.thumb);
}

}  // namespace veska::ui
