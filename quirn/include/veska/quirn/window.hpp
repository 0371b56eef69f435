#pragma once

/// A window: its root view, its element state and last frame (the element
/// context), and the platform window it draws into.
///
///   WindowHandle<Chat> handle = app.open_window(WindowOptions{"Veska", 900, 640},
///       [](Window&, App& cx) { return cx.new_entity<Chat>([](Context<Chat>&) { return Chat{}; }); });
///
/// Frames follow the views: a view's `notify()` marks every window that
/// rendered it in its last frame dirty and asks the platform window for a frame.
/// The platform's frame callback renders only a dirty window (or a forced
/// frame), as one update of the app: render, layout, prepaint, paint, then the
/// scene goes to the platform window's `draw`; the effects queued meanwhile
/// are delivered once, after it. Input arrives through the platform window's
/// input callback and is dispatched inside one update too.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/base/try.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/dialogs.hpp"
#include "veska/quirn/display.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/view.hpp"

namespace veska::quirn {

namespace detail {
/// A window observer holding its entity weakly: `fn(T&, Window&, Context<T>&)`
/// runs with the entity lent out, nothing once it was released.
template <typename T, typename F>
Callback<void(Window&, App&)> window_observer(WeakEntity<T> self, F&& fn) {
  return [self = std::move(self), fn = std::forward<F>(fn)](Window& window, App& app) mutable {
    auto strong = self.upgrade();
    if (!strong) return;
    app.update_entity(*strong, [&](T& value, Context<T>& cx) { fn(value, window, cx); });
  };
}
}  // namespace detail

class Window {
 public:
  using RenderRoot = std::function<AnyElement()>;

  Window(App& app, WindowId id, std::unique_ptr<PlatformWindow> platform_window,
         std::shared_ptr<PlatformTextSystem> text_system);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] WindowId id() const { return m_id; }
  [[nodiscard]] PlatformWindow& platform_window() const { return *m_platform_window; }
  /// The element state, hitboxes, listeners and scene of the last frame.
  [[nodiscard]] ElementContext& element_context() const { return *m_cx; }
  [[nodiscard]] const Scene& scene() const { return m_cx->scene(); }
  [[nodiscard]] Size viewport_size() const { return m_size; }
  [[nodiscard]] float scale_factor() const { return m_scale; }
  [[nodiscard]] const AnyEntity& root() const { return m_root; }
  [[nodiscard]] bool is_active() const { return m_active; }
  /// Not shown, or minimised (as the platform window last reported it).
  [[nodiscard]] bool is_hidden() const { return m_hidden; }
  /// The platform's kind (windowed, maximised, full screen) and the
  /// rectangle the window returns to, read now.
  [[nodiscard]] WindowBounds window_bounds() const { return m_platform_window->window_bounds(); }
  /// Origin on the screen and content size (logical pixels), read now.
  [[nodiscard]] Bounds bounds() const { return m_platform_window->bounds(); }
  [[nodiscard]] bool is_maximized() const { return m_platform_window->is_maximized(); }
  [[nodiscard]] bool is_fullscreen() const { return m_platform_window->is_fullscreen(); }
  [[nodiscard]] WindowAppearance appearance() const { return m_platform_window->appearance(); }
  /// Where the pointer is now, in the window's logical pixels (outside the
  /// window too).
  [[nodiscard]] Point mouse_position() const { return m_platform_window->mouse_position(); }
  /// The display the platform window says it is on while that is listed,
  /// else the one under the window's centre, else the primary one; none on
  /// a platform without displays.
  [[nodiscard]] std::optional<PlatformDisplay> display() const;

  // Operations; a platform without a window manager ignores them.
  void minimize() { m_platform_window->minimize(); }
  /// Maximises the window, or restores it when it is maximised.
  void zoom() { m_platform_window->zoom(); }
  void toggle_fullscreen() { m_platform_window->toggle_fullscreen(); }
  /// Brings the window to the front with the focus.
  void activate() { m_platform_window->activate(); }
  /// Gives the content this size (logical pixels); the position stays.
  void resize(Size size) { m_platform_window->resize(size); }
  /// Shows (taking the focus or not) or hides the window.
  void set_visible(bool show, bool take_focus) { m_platform_window->set_visible(show, take_focus); }
  /// Asks for the user's attention without taking the focus: the task bar
  /// entry flashes or is marked until the user turns to the window. Nothing
  /// while the window is active, where the user already looks. Framework API
  /// for the client's shell (the backends flash the task bar entry).
  void request_user_attention() {
    if (!m_active) m_platform_window->request_attention();
  }

  /// Asked when the user closes the window (the close box, the window
  /// manager): `fn(Window&, App&)` answers whether it may close. One hook per
  /// window; a new one replaces the last. Without one the window closes.
  /// While the app is busy the hook cannot be asked and the window stays.
  void on_should_close(Callback<bool(Window&, App&)> fn) { m_close_hook->fn = std::move(fn); }
  /// Closes the window as `App::close_window` does.
  void close();

  /// Asks the user with a small modal window over this one: the level's
  /// title ("Info", "Warning", "Critical"), the message as heading, the
  /// detail under it and one button per answer, in order. The receiver gets
  /// the chosen answer's index. Escape and the close box choose the cancel
  /// answer, and are refused when there is none. While the prompt is open
  /// this window takes no keys or presses. The prompt closes without an
  /// answer when this window closes or the receiver is dropped (checked
  /// every 100 ms); asked on a closed window, it shows nothing, logs "dialog
  /// owner has closed" and the receiver ends without a value.
  [[nodiscard]] PromptReceiver prompt(PromptRequest request);
  /// The open prompts of this window, oldest first.
  [[nodiscard]] std::vector<WindowId> open_prompts() const;

  /// `fn(Window&, App&)`, inside an update, after the window moved, was
  /// resized, or was maximised, restored or made full screen; while the
  /// subscription is kept and the window is open.
  Subscription observe_bounds(Callback<void(Window&, App&)> fn);
  /// The same after the window was hidden or shown again (`is_hidden()`).
  Subscription observe_visibility(Callback<void(Window&, App&)> fn);
  /// The same after the window became active or inactive (`is_active()`).
  Subscription observe_activation(Callback<void(Window&, App&)> fn);
  /// The same after the system's appearance (light, dark) changed.
  Subscription observe_appearance(Callback<void(Window&, App&)> fn);

  /// The window's title (its accessibility root's name too).
  [[nodiscard]] const std::string& title() const { return m_title; }
  void set_title(std::string_view title);
  /// Calls `fn` (after the update that saw it) each time the focus enters
  /// `handle`'s element or an element inside it, while the subscription lives.
  Subscription on_focus_in(const FocusHandle& handle, Callback<void(App&)> fn) {
    return m_focus_observers.subscribe(handle, FocusEdge::In, std::move(fn));
  }
  /// Likewise each time the focus leaves the element and everything inside it.
  /// Framework API beside `on_focus_in`; no view of the program listens for it yet.
  Subscription on_focus_out(const FocusHandle& handle, Callback<void(App&)> fn) {
    return m_focus_observers.subscribe(handle, FocusEdge::Out, std::move(fn));
  }

  /// Whether frames build the accessibility tree: a client (a screen reader)
  /// has asked for the window. From then on each frame sends the platform
  /// window's adapter what changed since the last one.
  [[nodiscard]] bool accessibility_active() const { return m_a11y->wanted; }
  /// The tree of the last frame built with accessibility active.
  [[nodiscard]] const std::optional<AccessibilityTree>& accessibility_tree() const {
    return m_cx->accessibility_tree();
  }

  /// Replaces the root view once the current update has ended; the old root
  /// is released then, and the window renders the new one.
  template <class V>
  void replace_root_view(Entity<V> root);

  /// The window must render on its next frame callback; asks for one.
  void refresh();
  /// Frees the atlas tiles of every frame of the image and its decoded
  /// frames (image.hpp); drawing it again decodes it again.
  void drop_image(std::uint64_t image_id);
  [[nodiscard]] bool is_dirty() const { return m_dirty; }
  /// A paint visibility of the last frame changed (paint_visibility.hpp): the
  /// next frame callback draws the last frame's scene again where it changed,
  /// rendering no view; a render asked for meanwhile covers it.
  void repaint();
  /// Frames rendered so far (frame callbacks that found nothing to do do not count).
  [[nodiscard]] std::uint64_t frame_count() const { return m_frames; }
  /// Frames drawn from the last frame's scene with only visibilities changed.
  /// Test seam: for the tests of repaints without a new scene.
  [[nodiscard]] std::uint64_t repaint_count() const { return m_repaints; }
  /// Whether the last frame rendered this view.
  [[nodiscard]] bool rendered_view(EntityId view) const;

  /// Called by views while they render (see view.hpp).
  void record_rendered_view(EntityId view);

  // --- Driven by App --------------------------------------------------------

  /// Stores the root view and how to render it; marks the window dirty.
  void set_root(AnyEntity root, RenderRoot render);
  /// One frame: renders when dirty or forced, draws the scene into the
  /// platform window. Runs inside an update of the app.
  void frame(bool force);
  /// Sends an input event through the last frame's dispatch tree.
  DispatchEventResult dispatch_input(const PlatformInput& input);
  void set_callbacks(std::weak_ptr<App> app);

  /// The id of the window's own accessibility node, the tree's root.
  static constexpr std::uint64_t k_accessibility_root = 0;

 private:
  /// Shared with the adapter's activation handler, which may run while the
  /// app is busy and the window cannot be reached.
  struct AccessibilityFlag {
    bool wanted = false;
  };
  /// The first client request: from now on frames build the tree; answers
  /// with the whole tree of a frame drawn at once.
  std::optional<AccessibilityTree> activate_accessibility();
  void send_accessibility_update();
  enum class Change : std::uint8_t { Bounds = 1, Visibility = 2, Activation = 3, Appearance = 4 };
  /// Shared with the platform window's should-close callback.
  struct CloseHook {
    Callback<bool(Window&, App&)> fn;
  };
  Subscription observe(Change change, Callback<void(Window&, App&)> fn);
  void changed(Change change);

  App& m_app;
  WindowId m_id;
  std::unique_ptr<PlatformWindow> m_platform_window;
  std::unique_ptr<ElementContext> m_cx;
  AnyEntity m_root;
  RenderRoot m_render_root;
  std::vector<EntityId> m_rendered_views;
  Size m_size;
  float m_scale = 1;
  std::uint64_t m_frames = 0;
  std::uint64_t m_repaints = 0;
  bool m_dirty = false;
  bool m_repaint = false;
  bool m_active = false;
  bool m_hidden = false;
  bool m_rendering = false;
  std::shared_ptr<detail::SubscriberSet> m_observers = std::make_shared<detail::SubscriberSet>();
  std::string m_title;
  std::shared_ptr<AccessibilityFlag> m_a11y = std::make_shared<AccessibilityFlag>();
  std::shared_ptr<CloseHook> m_close_hook = std::make_shared<CloseHook>();
  /// The prompts opened over this window (closed ones are pruned on use).
  std::vector<WindowId> m_prompts;
  FocusObservers m_focus_observers;
  /// What the adapter was last given (the base of the next update).
  std::optional<AccessibilityTree> m_a11y_sent;
};

/// A window whose root view is a `V`; it names a window without keeping it open.
class AnyWindowHandle {
 public:
  AnyWindowHandle() = default;
  explicit AnyWindowHandle(WindowId id) : m_id(id) {}
  [[nodiscard]] WindowId id() const { return m_id; }
  friend bool operator==(const AnyWindowHandle&, const AnyWindowHandle&) = default;

 private:
  WindowId m_id;
};

template <class V>
class WindowHandle : public AnyWindowHandle {
 public:
  using AnyWindowHandle::AnyWindowHandle;

  /// Lends the root view out to `fn(V&, Window&, Context<V>&)`; nothing
  /// happens when the window has closed or its root is no longer a `V`.
  template <class F>
  void update(App& app, F&& fn) const {
    Window* window = app.window(id());
    if (window == nullptr) return;
    auto root = downcast<V>(window->root());
    if (!root) return;
    app.update_entity(*root, [&](V& value, Context<V>& cx) { fn(value, *window, cx); });
  }
};

template <class V>
void Window::replace_root_view(Entity<V> root) {
  m_app.defer([id = m_id, root = std::move(root)](App& app) mutable {
    Window* window = app.window(id);
    if (window == nullptr) return;
    AnyEntity any = root.any();
    window->set_root(std::move(any), [root = std::move(root)] { return AnyElement(view(root)); });
  });
}

template <typename T>
template <typename F>
Subscription Context<T>::observe_window_bounds(Window& window, F&& fn) {
  return window.observe_bounds(detail::window_observer(weak_entity(), std::forward<F>(fn)));
}
template <typename T>
template <typename F>
Subscription Context<T>::observe_window_visibility(Window& window, F&& fn) {
  return window.observe_visibility(detail::window_observer(weak_entity(), std::forward<F>(fn)));
}
template <typename T>
template <typename F>
Subscription Context<T>::observe_window_activation(Window& window, F&& fn) {
  return window.observe_activation(detail::window_observer(weak_entity(), std::forward<F>(fn)));
}
template <typename T>
template <typename F>
Subscription Context<T>::observe_window_appearance(Window& window, F&& fn) {
  return window.observe_appearance(detail::window_observer(weak_entity(), std::forward<F>(fn)));
}
template <typename T>
template <typename F>
void Context<T>::on_window_should_close(Window& window, F&& fn) {
  window.on_should_close([self = weak_entity(), fn = std::forward<F>(fn)](Window& w, App& app) mutable {
    auto strong = self.upgrade();
    if (!strong) return true;
    return app.update_entity(*strong, [&](T& value, Context<T>& cx) -> bool { return fn(value, w, cx); });
  });
}

template <class F>
auto App::open_window(WindowOptions options, F&& build_root_view)
    -> std::expected<WindowHandle<typename std::invoke_result_t<F, Window&, App&>::Type>, Error> {
  using V = typename std::invoke_result_t<F, Window&, App&>::Type;
  VESKA_ASSIGN_OR_RETURN(Window * window, open_window_raw(options));
  Entity<V> root = build_root_view(*window, *this);
  AnyEntity any = root.any();
  window->set_root(std::move(any), [root = std::move(root)] { return AnyElement(view(root)); });
  return WindowHandle<V>(window->id());
}

}  // namespace veska::quirn
