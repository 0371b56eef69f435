#include "veska/quirn/window.hpp"

#include <algorithm>
#include <utility>

#include "veska/quirn/elements.hpp"

namespace veska::quirn {

namespace {

/// Runs `fn(Window&)` as one update of the app when the app and the window
/// still exist. A platform may call a window back while the app is in an
/// update already (a native message sent from inside a call the update made);
/// such a call is dropped, and answers false.
template <class F>
bool with_window(const std::weak_ptr<App>& weak, WindowId id, F&& fn) {
  std::shared_ptr<App> app = weak.lock();
  if (!app || app->is_borrowed()) return false;
  app->update([&](App& cx) {
    if (Window* window = cx.window(id)) fn(*window);
  });
  return true;
}

/// What the platform's input method reaches: the input handler of the last
/// frame's focused editor, each call inside one update of the app. With no
/// editor, or while the app is busy, questions answer nothing and edits are
/// dropped.
class WindowInputHandler final : public InputHandler {
 public:
  WindowInputHandler(std::weak_ptr<App> app, WindowId id) : m_app(std::move(app)), m_id(id) {}

  std::optional<Utf16Selection> selected_text_range() override {
    return ask<std::optional<Utf16Selection>>([](InputHandler& h) { return h.selected_text_range(); });
  }
  std::optional<Utf16Selection> selected_text_range_when(ReadOnlyQuery query) override {
    return ask<std::optional<Utf16Selection>>([&](InputHandler& h) { return h.selected_text_range_when(query); });
  }
  std::optional<Utf16Range> marked_text_range() override {
    return ask<std::optional<Utf16Range>>([](InputHandler& h) { return h.marked_text_range(); });
  }
  std::optional<std::string> text_for_range(Utf16Range range, Utf16Range* adjusted) override {
    return ask<std::optional<std::string>>([&](InputHandler& h) { return h.text_for_range(range, adjusted); });
  }
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override {
    ask<bool>([&](InputHandler& h) {
      if (h.accepts_text_input()) h.replace_text_in_range(range, text);
      return true;
    });
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selection) override {
    ask<bool>([&](InputHandler& h) {
      if (h.accepts_text_input()) h.replace_and_mark_text_in_range(range, text, selection);
      return true;
    });
  }
  void unmark_text() override {
    ask<bool>([](InputHandler& h) {
      h.unmark_text();
      return true;
    });
  }
  std::optional<Bounds> bounds_for_range(Utf16Range range) override {
    return ask<std::optional<Bounds>>([&](InputHandler& h) { return h.bounds_for_range(range); });
  }
  std::optional<std::size_t> character_index_for_point(Point point) override {
    return ask<std::optional<std::size_t>>([&](InputHandler& h) { return h.character_index_for_point(point); });
  }
  std::size_t text_length() override {
    return ask<std::size_t>([](InputHandler& h) { return h.text_length(); });
  }
  bool accepts_text_input() override {
    return ask<bool>([](InputHandler& h) { return h.accepts_text_input(); });
  }

 private:
  template <class R, class F>
  R ask(F&& fn) {
    R result{};
    with_window(m_app, m_id, [&](Window& window) {
      ElementContext& cx = window.element_context();
      if (InputHandler* handler = cx.input_handler()) result = fn(*handler);
      if (cx.needs_redraw()) window.refresh();
    });
    return result;
  }

  std::weak_ptr<App> m_app;
  WindowId m_id;
};

}  // namespace

Window::Window(App& app, WindowId id, std::unique_ptr<PlatformWindow> platform_window,
               std::shared_ptr<PlatformTextSystem> text_system)
    : m_app(app),
      m_id(id),
      m_platform_window(std::move(platform_window)),
      m_cx(std::make_unique<ElementContext>(m_platform_window->sprite_atlas(), std::move(text_system))),
      m_size(m_platform_window->content_size()),
      m_scale(m_platform_window->scale_factor()),
      m_active(m_platform_window->is_active()),
      m_hidden(m_platform_window->is_hidden()) {
  m_cx->set_window(&app, this);
}

Window::~Window() = default;

void Window::set_callbacks(std::weak_ptr<App> app) {
  PlatformWindow& pw = *m_platform_window;
  const WindowId id = m_id;
  pw.on_request_frame([app, id, raw = &pw](RequestFrameOptions options) {
    // A frame the busy app could not take is asked for again: a platform
    // whose frame clock stops while no window waits would not call again.
    if (!with_window(app, id, [&](Window& window) { window.frame(options.force_render); })) {
      raw->request_next_frame();
    }
  });
  pw.on_input([app, id](const PlatformInput& input) {
    DispatchEventResult result;
    with_window(app, id, [&](Window& window) { result = window.dispatch_input(input); });
    return result;
  });
  pw.on_active_status_change([app, id](bool active) {
    with_window(app, id, [&](Window& window) {
      window.m_active = active;
      window.refresh();
      window.changed(Change::Activation);
    });
  });
  pw.on_resize([app, id](Size size, float scale) {
    with_window(app, id, [&](Window& window) {
      window.m_size = size;
      window.m_scale = scale;
      window.refresh();
      window.changed(Change::Bounds);
    });
  });
  pw.on_moved([app, id] { with_window(app, id, [&](Window& window) { window.changed(Change::Bounds); }); });
  pw.on_visibility_change([app, id](bool hidden) {
    with_window(app, id, [&](Window& window) {
      window.m_hidden = hidden;
      window.changed(Change::Visibility);
    });
  });
  pw.on_should_close([app, id, hook = m_close_hook] {
    if (!hook->fn) return true;
    bool allow = false;
    with_window(app, id, [&](Window& window) {
      // Taken out while it runs: it may replace itself or close the window.
      Callback<bool(Window&, App&)> fn = std::move(hook->fn);
      allow = fn(window, window.m_app);
      if (!hook->fn) hook->fn = std::move(fn);
    });
    return allow;
  });
  // A window layer that decides itself what a title-bar point does (a drag
  // handled by the system, the buttons' hover and press) asks here, between
  // events: the answer is the area the pointer was over in the last frame.
  pw.on_hit_test_window_control([app, id] {
    std::optional<WindowControlArea> area;
    with_window(app, id, [&](Window& window) { area = window.m_cx->window_control_area(); });
    return area;
  });
  pw.on_close([app, id] { with_window(app, id, [&](Window& window) { window.m_app.close_window(window.id()); }); });
  pw.on_appearance_changed([app, id] {
    with_window(app, id, [&](Window& window) {
      window.refresh();
      window.changed(Change::Appearance);
    });
  });

  AccessibilityHandlers handlers;
  handlers.activation = [app, id, flag = m_a11y, raw = &pw]() -> std::optional<AccessibilityTree> {
    std::optional<AccessibilityTree> tree;
    if (with_window(app, id, [&](Window& window) { tree = window.activate_accessibility(); })) return tree;
    // The app is busy: the client gets a placeholder, and the next frame the
    // whole tree. The handler lives in the platform window, so `raw` does too.
    flag->wanted = true;
    raw->request_next_frame();
    return std::nullopt;
  };
  // Requests arrive on the client's threads: each is carried over to the
  // interface thread and run against the frame current by then.
  handlers.action = [app, id, weak = std::weak_ptr(m_app.foreground_executor().dispatcher())](
                        const AccessibilityActionRequest& request) {
    const std::shared_ptr<PlatformDispatcher> dispatcher = weak.lock();
    if (!dispatcher) return;
    dispatcher->dispatch_on_main_thread_default(Runnable::from_fn([app, id, request] {
      with_window(app, id, [&](Window& window) {
        if (window.m_cx->perform_accessibility_action(request) && window.m_cx->needs_redraw()) window.refresh();
      });
    }));
  };
  pw.install_accessibility_handlers(std::move(handlers));
  pw.set_input_handler(std::make_shared<WindowInputHandler>(app, id));
}

Subscription Window::observe_bounds(Callback<void(Window&, App&)> fn) { return observe(Change::Bounds, std::move(fn)); }
Subscription Window::observe_visibility(Callback<void(Window&, App&)> fn) {
  return observe(Change::Visibility, std::move(fn));
}
Subscription Window::observe_activation(Callback<void(Window&, App&)> fn) {
  return observe(Change::Activation, std::move(fn));
}

Subscription Window::observe_appearance(Callback<void(Window&, App&)> fn) {
  return observe(Change::Appearance, std::move(fn));
}

std::optional<PlatformDisplay> Window::display() const {
  const std::vector<PlatformDisplay> displays = m_app.platform().displays();
  // The platform's own answer first: a window in the logical overlap of a
  // denser monitor and its neighbour has its centre on both.
  if (const PlatformDisplay* own = asked_display(displays, m_platform_window->display_id(), bounds())) return *own;
  return m_app.platform().primary_display();
}

void Window::close() { m_app.close_window(m_id); }

Subscription Window::observe(Change change, Callback<void(Window&, App&)> fn) {
  const auto key = static_cast<std::uint64_t>(change);
  const auto id = m_observers->insert(key, nullptr, [fn = std::move(fn)](App& app, const void* payload) mutable {
    fn(*static_cast<Window*>(const_cast<void*>(payload)), app);
    return true;
  });
  return Subscription(m_observers, key, id);
}

void Window::changed(Change change) {
  // The set outlives a call that closes the window: a closed window waits
  // for the end of the update before it is released.
  std::shared_ptr<detail::SubscriberSet> observers = m_observers;
  observers->call(static_cast<std::uint64_t>(change), nullptr, m_app, this);
}

void Window::set_title(std::string_view title) {
  if (m_title == title) return;
  m_title = title;
  m_platform_window->set_title(title);
  if (m_a11y->wanted) refresh();
}

std::optional<AccessibilityTree> Window::activate_accessibility() {
  m_a11y->wanted = true;
  // A frame now: its update reaches an adapter that is not active yet and is
  // dropped, and its tree is the answer.
  frame(true);
  if (!m_cx->accessibility_tree()) m_platform_window->request_next_frame();
  return m_cx->accessibility_tree();
}

void Window::send_accessibility_update() {
  const std::optional<AccessibilityTree>& tree = m_cx->accessibility_tree();
  if (!tree) return;
  AccessibilityUpdate update = diff_trees(m_a11y_sent ? &*m_a11y_sent : nullptr, *tree);
  m_a11y_sent = *tree;
  m_platform_window->update_accessibility_tree(update);
}

void Window::set_root(AnyEntity root, RenderRoot render) {
  m_root = std::move(root);
  m_render_root = std::move(render);
  refresh();
}

void Window::refresh() {
  if (m_dirty) return;
  m_dirty = true;
  m_platform_window->request_next_frame();
}

void Window::repaint() {
  if (m_dirty || m_repaint) return;
  m_repaint = true;
  m_platform_window->request_next_frame();
}

void PaintVisibility::set_shown(bool shown) {
  State& state = *m_state;
  if (state.shown == shown) return;
  state.shown = shown;
  const std::shared_ptr<App> app = state.app.lock();
  if (!app) return;
  std::erase_if(state.windows, [&](WindowId id) {
    Window* window = app->window(id);
    if (window == nullptr || !window->element_context().painted_under(*this)) return true;
    window->repaint();
    return false;
  });
}

bool Window::rendered_view(EntityId view) const {
  return std::find(m_rendered_views.begin(), m_rendered_views.end(), view) != m_rendered_views.end();
}

void Window::record_rendered_view(EntityId view) {
  if (!rendered_view(view)) m_rendered_views.push_back(view);
}

void Window::frame(bool force) {
  // The first frame after a client asked builds the whole tree, changed or not.
  const bool start_accessibility = m_a11y->wanted && !m_a11y_sent;
  if (m_rendering) return;
  if (!m_dirty && !force && !start_accessibility) {
    // Only what was painted under a changed visibility differs: the last
    // frame's scene is brought up to date, and only its damage is drawn.
    if (std::exchange(m_repaint, false) && m_cx->repaint_visibilities()) {
      ++m_repaints;
      m_platform_window->draw(m_cx->scene());
    }
    return;
  }
  m_rendering = true;
  m_dirty = false;
  m_rendered_views.clear();
  if (m_a11y->wanted) {
    AccessibilityNode root;
    root.id = k_accessibility_root;
    root.role = AccessibilityRole::Window;
    if (!m_title.empty()) root.name = m_title;
    m_cx->set_accessibility_root(std::move(root));
  }
  m_cx->draw(m_render_root ? m_render_root() : AnyElement(div()), m_size, m_scale);
  // The new scene was painted under the visibilities as they are now,
  // including a change made while the views rendered.
  m_repaint = false;
  // A forced frame (the window was exposed, the device recovered) may find
  // the window's pixels gone, so it is drawn whole, changed or not.
  if (force) m_cx->damage_whole_frame();
  m_rendering = false;
  ++m_frames;
  if (m_cx->needs_redraw()) refresh();  // focus asked for while rendering
  m_focus_observers.observe(m_cx->focus_path(), m_app);
  send_accessibility_update();
  m_platform_window->draw(m_cx->scene());
  if (InputHandler* handler = m_cx->input_handler()) {
    // The input method's window follows the caret (the selection's end).
    if (const std::optional<Utf16Selection> selection = handler->selected_text_range()) {
      const std::size_t caret = selection->reversed ? selection->range.start : selection->range.end;
      if (const std::optional<Bounds> bounds = handler->bounds_for_range({caret, caret})) {
        m_platform_window->update_ime_position(*bounds);
      }
    }
  }
  m_app.platform().set_cursor_style(m_cx->cursor_style());
  m_app.run_next_frame_callbacks();
}

std::vector<WindowId> Window::open_prompts() const {
  std::vector<WindowId> open;
  for (WindowId id : m_prompts) {
    if (m_app.window(id) != nullptr) open.push_back(id);
  }
  return open;
}

DispatchEventResult Window::dispatch_input(const PlatformInput& input) {
  if (!m_prompts.empty()) {
    m_prompts = open_prompts();
    // A modal prompt is open: keys and presses go to it, not here; the
    // pointer still moves (hover ends, the cursor follows).
    const bool passive = std::holds_alternative<MouseMoveEvent>(input) || std::holds_alternative<MouseExitEvent>(input) ||
                         std::holds_alternative<ModifiersChangedEvent>(input);
    if (!m_prompts.empty() && !passive) {
      if (std::holds_alternative<MouseDownEvent>(input)) {
        if (Window* prompt = m_app.window(m_prompts.back())) prompt->activate();
      }
      return {false, true};
    }
  }
  // A key goes where the screen shows the focus: a press that moved the focus
  // (or anything else still waiting for its frame) is drawn first, so that the
  // newly focused field has registered its input handler and key context.
  // Otherwise keys typed right after a click, before the next frame, went to
  // the field that lost the focus or were dropped.
  if (std::holds_alternative<KeyDownEvent>(input) && !m_rendering) {
    if (m_cx->needs_redraw()) refresh();
    if (m_dirty) frame(false);
    // A view that focused a field while that frame was drawn (a dialog
    // opened by the click moves the keyboard to its field) has it from the
    // next frame on: that one is drawn too, or the key goes to the field the
    // dialog took the focus from.
    if (m_dirty) frame(false);
  }
  // A press is hit-tested against the last frame's hitboxes and goes to its
  // listeners: one that comes after the view changed but before the frame
  // that shows it is drawn first. Otherwise a press right after a dialog
  // closed (by a key, or by the dialog's own button whose release closed
  // it) went to the dialog's backdrop, which is gone from the screen.
  if (std::holds_alternative<MouseDownEvent>(input) && !m_rendering) {
    if (m_cx->needs_redraw()) refresh();
    if (m_dirty) frame(false);
    // What is still moving into its place is hit where it comes to rest:
    // the press ends the running animations and is hit-tested against the
    // frame that shows them ended. Otherwise a press on the account menu's
    // first row right after Escape brought the menu back, while the menu
    // slid in again from the left, landed on the settings' backdrop.
    if (m_cx->end_running_animations()) {
      refresh();
      frame(false);
    }
  }
  m_cx->dispatch(input);
  if (std::holds_alternative<KeyDownEvent>(input)) m_app.platform().hide_cursor_until_mouse_moves();
  m_focus_observers.observe(m_cx->focus_path(), m_app);
  DispatchEventResult result{!m_cx->propagation_stopped(), m_cx->default_prevented()};
  // A left press on a drag area of the title bar that no element took moves
  // the window; the window buttons act through their own click handlers.
  if (const auto* down = std::get_if<MouseDownEvent>(&input);
      down != nullptr && down->button == MouseButton::Left && result.propagate && !result.default_prevented &&
      m_cx->window_control_area() == WindowControlArea::Drag) {
    m_platform_window->start_window_move();
  }
  // Only an event that changed something (hover, a pressed or focused
  // element, a listener's refresh) asks for a frame; views that changed
  // notified and marked the window already.
  if (m_cx->needs_redraw()) refresh();
  // Hover decides the cursor; a pointer event may have moved it onto another element.
  if (is_pointer_event(input)) m_app.platform().set_cursor_style(m_cx->cursor_style());
  return result;
}

}  // namespace veska::quirn
