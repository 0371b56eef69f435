// A prompt: a small modal window over its owner with a heading, a text and
// one button per answer, drawn by the framework itself.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "veska/base/log.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"

namespace veska::quirn {

namespace {

// Window::prompt offers the request to the platform first and, when that yields nothing, opens a
// dialog window whose view holds the sending end of a one-shot channel, while the caller gets the
// receiving end at once. Clicks, keys and the close box all end in choose, which sends the index
// of the picked answer and closes the window. The prompt also closes without an answer when its
// owner closes or when a periodic check finds the receiver gone.
constexpr log::Logger k_window_log{"quirn::window"};

/// How often a prompt looks whether anyone still waits for its answer.
constexpr Duration k_receiver_check = std::chrono::milliseconds(100);

constexpr float k_width = 440;
constexpr float k_padding = 20;

/// Lines `text` takes at about `per_line` characters a line.
float line_count(std::string_view text, std::size_t per_line) {
  float lines = 0;
  std::size_t run = 0;
  const auto end_paragraph = [&] {
    // Rounds up to whole lines, and an empty paragraph still takes one: 100 characters at 44 a
    // line give (100 + 43) / 44 = 3.
    lines += static_cast<float>(std::max<std::size_t>(1, (run + per_line - 1) / per_line));
    run = 0;
  };
  for (const char c : text) {
    if (c == '\n') {
      end_paragraph();
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++run;  // one character per UTF-8 lead byte
    }
  }
  // The last paragraph has no newline to end it, so it is counted here; empty text is therefore
  // one line and "a\n" is two.
  end_paragraph();
  return lines;
}

/// The window's height for the request: the heading, the text and the buttons.
float prompt_height(const PromptRequest& request) {
  // An estimate made before any layout. A 44-character message with three answers and no detail
  // gives 20 + 21 + 20 + 40 + 20 = 121.
  float height = k_padding + line_count(request.message, 44) * 21;
  if (request.detail) height += 12 + line_count(*request.detail, 52) * 18.5f;
  // Assumes four buttons to a row, so five answers reserve two rows; a request without answers
  // still reserves one.
  const float button_rows = std::ceil(static_cast<float>(std::max<std::size_t>(1, request.answers.size())) / 4);
  return height + 20 + button_rows * 40 + k_padding;
}

// The view behind one prompt. buttons[i] is the focus handle of request.answers[i], and that same
// index is what goes to the receiver, so the two lists must keep equal length and order.
struct PromptView {
  PromptRequest request;
  runtime::Oneshot<std::size_t>::Sender answer;
  WindowId window;
  FocusHandle root;
  std::vector<FocusHandle> buttons;
  Subscription owner_closed;
  bool focused = false;

  [[nodiscard]] std::optional<std::size_t> index_of(PromptAnswer::Kind kind) const {
    for (std::size_t i = 0; i < request.answers.size(); ++i) {
      if (request.answers[i].kind == kind) return i;
    }
    return std::nullopt;
  }

  void choose(std::size_t index, App& app) {
    // Sent before the close, so the answer does not depend on when the closing window releases
    // this view and its sender.
    answer.send(index);
    app.close_window(window);
  }

  /// Escape and the close box: the cancel answer, refused without one.
  void cancel(App& app) {
    if (const std::optional<std::size_t> index = index_of(PromptAnswer::Kind::Cancel)) choose(*index, app);
  }

  void key_down(const KeyDownEvent& event, ElementContext& cx, App& app) {
    const KeyPress& key = event.key_press;
    const Modifiers& m = key.modifiers;
    // Shift is let through because Shift+Tab walks backwards.
    if (m.control || m.alt || m.platform) return;
    if (key.key == "escape") {
      cancel(app);
    } else if (key.key == "enter" || key.key == "space") {
      std::optional<std::size_t> chosen;
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (cx.is_focused(buttons[i])) chosen = i;
      }
      // A focused button wins over the confirm answer. Space has no such fallback and does nothing
      // when no button is focused.
      if (!chosen && key.key == "enter") chosen = index_of(PromptAnswer::Kind::Confirm);
      if (chosen) choose(*chosen, app);
    } else if (key.key == "tab") {
      if (m.shift) {
        cx.focus_previous(&root);
      } else {
        cx.focus_next(&root);
      }
    }
  }

  AnyElement render(ElementContext& cx, Context<PromptView>& vcx) {
    // Done on the first render only; repeating it would pull the focus back after the user has
    // tabbed to another button.
    if (!focused && !buttons.empty()) {
      // The confirm answer has the focus first, else the first answer.
      focused = true;
      // Index 0 is valid because buttons is not empty, and a found index fits because there is one
      // button per answer.
      cx.focus(buttons[index_of(PromptAnswer::Kind::Confirm).value_or(0)]);
    }
    Div row = div().flex().flex_row().flex_wrap().justify_end().gap(8);
    for (std::size_t i = 0; i < request.answers.size(); ++i) {
      const PromptAnswer& a = request.answers[i];
      const bool primary = a.kind == PromptAnswer::Kind::Confirm;
      row.child(div()
                    .id(ElementId("prompt-answer", static_cast<std::int64_t>(i)))
                    .track_focus(buttons[i])
                    .px_(16)
                    .py(7)
                    .rounded(6)
                    .border(1)
                    .border_color(rgb(primary ? 0x2563EB : 0xC4C9D0))
                    .bg(rgb(primary ? 0x2563EB : 0xFFFFFF))
                    .text_color(rgb(primary ? 0xFFFFFF : 0x1F2328))
                    .cursor_pointer()
                    .focus([](StyleEdit& s) { s.border_color(rgb(0x1E40AF)).border(2); })
                    .on_click(vcx.listener([i](PromptView& view, const ClickEvent&, Context<PromptView>& c) {
                      view.choose(i, c.app());
                    }))
                    .accessibility(AccessibilityRole::Button, a.label)
                    .child(text(a.label).whitespace_nowrap()));
    }
    Div body = std::move(div()
                             .id("prompt")
                             .track_focus(root)
                             .size_full()
                             .flex()
                             .flex_col()
                             .p(k_padding)
                             .gap(12)
                             .bg(rgb(0xFFFFFF))
                             .text_color(rgb(0x1F2328))
                             .accessibility(AccessibilityRole::Dialog, request.message)
                             .on_key_down([weak = vcx.weak_entity(), app = &vcx.app()](const KeyDownEvent& event,
                                                                                      KeyEventControl& control) {
                               // The handler holds the view weakly, so it must check that the view
                               // still exists before using it.
                               auto view = weak.upgrade();
                               if (!view || control.element_context() == nullptr) return;
                               ElementContext& ecx = *control.element_context();
                               app->update_entity(*view, [&](PromptView& v, Context<PromptView>&) {
                                 v.key_down(event, ecx, *app);
                               });
                               // Reached even for keys that key_down ignores, so those do not
                               // travel on from the prompt either.
                               control.stop_propagation();
                             }));
    body.child(text(request.message).text_size(16).font_weight(FontWeight::Semibold));
    if (request.detail) body.child(text(*request.detail).text_color(rgb(0x3D444D)));
    // An empty stretching element takes up the spare height and keeps the buttons at the bottom,
    // since the window height is only estimated.
    body.child(div().flex_1());
    body.child(std::move(row));
    return AnyElement(std::move(body));
  }
};

// Runs beside the view without keeping it alive. It ends when the app is gone, the view can no
// longer be updated, or it has closed the window itself.
Task<void> watch_receiver(WeakEntity<PromptView> view, AsyncApp cx) {
  for (;;) {
    co_await cx.foreground().timer(k_receiver_check);
    if (!cx.is_app_alive()) co_return;
    std::expected<bool, Error> open = cx.update_entity(view, [](PromptView& v, Context<PromptView>& c) {
      if (!v.answer.is_closed()) return true;
      c.app().close_window(v.window);
      return false;
    });
    if (!open || !*open) co_return;
  }
}

}  // namespace

PromptReceiver Window::prompt(PromptRequest request) {
  auto channel = runtime::Oneshot<std::size_t>::channel();
  runtime::Oneshot<std::size_t>::Sender& sender = channel.first;
  PromptReceiver& receiver = channel.second;
  // A window no longer registered under its id cannot own a prompt. The caller still gets a
  // receiver, but the sender goes away with the local channel, unanswered.
  if (m_app.window(m_id) != this) {
    k_window_log.error(k_dialog_owner_closed);
    return std::move(receiver);
  }
  // The request is not moved here, because the fallback below still needs it whole.
  if (auto native = platform_window().prompt(request)) return std::move(*native);
  WindowOptions options;
  options.title = std::string(prompt_title(request.level));
  options.kind = WindowKind::Dialog;
  options.width = k_width;
  // Must be computed before the builder below moves the request into the view.
  options.height = prompt_height(request);
  options.resizable = false;
  const Bounds owner = bounds();
  options.origin = Point{owner.center().x - options.width / 2, owner.center().y - options.height / 2};
  const WindowId owner_id = m_id;
  auto opened = m_app.open_window(options, [&](Window& window, App& app) {
    return app.new_entity<PromptView>([&](Context<PromptView>& vcx) {
      // Moves out of request and sender, which are captured by reference, so the builder can run
      // only once and only during this call.
      PromptView view{std::move(request), std::move(sender), window.id(), app.focus_handle(), {}, {}, false};
      // The root keeps a handle for key events, but Tab should stop at the answers only.
      view.root.tab_stop(false);
      for (std::size_t i = 0; i < view.request.answers.size(); ++i) view.buttons.push_back(app.focus_handle());
      // Both ids are captured by value because the listener outlives this call.
      view.owner_closed = vcx.on_window_closed([owner_id, prompt = window.id()](App& a, WindowId closed) {
        if (closed == owner_id) a.close_window(prompt);
      });
      vcx.spawn([](WeakEntity<PromptView> weak, AsyncApp async) { return watch_receiver(std::move(weak), std::move(async)); })
          .detach();
      return view;
    });
  });
  if (!opened) {
    k_window_log.error("the prompt window could not open: ", opened.error().message());
    return std::move(receiver);
  }
  Window* window = m_app.window(opened->id());
  window->on_should_close([](Window& w, App& app) {
    // The close box answers as Escape does; the window closes through the answer.
    if (auto view = downcast<PromptView>(w.root())) {
      app.update_entity(*view, [&](PromptView& v, Context<PromptView>&) { v.cancel(app); });
    }
    // Refuses the direct close, so with no cancel answer the close box leaves the prompt open.
    return false;
  });
  m_prompts.push_back(opened->id());
  return std::move(receiver);
}

}  // namespace veska::quirn
