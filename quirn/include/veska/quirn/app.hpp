#pragma once

/// The application context. App owns the entities, the globals, the windows,
/// the executors and the platform. Entities are updated by lending
/// them out:
///
///   auto counter = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
///   app.update_entity(counter, [](Counter& c, Context<Counter>& cx) {
///     ++c.value;
///     cx.emit(Counter::Changed{c.value});  // delivered after this update, in order
///     cx.notify();                         // the view renders again on the next frame
///   });
///
/// Effects queued during an update (notifications, events, deferred calls,
/// global changes, closed windows) are delivered in the order they were
/// queued once the outermost update returns. A re-entrant update of an entity
/// that is already lent out stops the program, naming its type.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "veska/quirn/callback.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/keymap.hpp"
#include "veska/quirn/platform.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"

namespace veska::quirn {

template <typename T>
class Context;
class AsyncApp;

class Window;
class ElementContext;
template <class V>
class WindowHandle;

namespace detail {

template <typename F>
struct CallableArgs : CallableArgs<decltype(&std::remove_cvref_t<F>::operator())> {};
template <typename C, typename R, typename... A>
struct CallableArgs<R (C::*)(A...) const> {
  using Args = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct CallableArgs<R (C::*)(A...)> {
  using Args = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct CallableArgs<R (C::*)(A...) const noexcept> {
  using Args = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct CallableArgs<R (C::*)(A...) noexcept> {
  using Args = std::tuple<A...>;
};
/// The event type of a subscriber callback: the decayed type of its parameter at `index`.
template <typename F, std::size_t index>
using EventArg = std::remove_cvref_t<std::tuple_element_t<index, typename CallableArgs<F>::Args>>;

template <typename T>
void destroy_value(void* value) {
  delete static_cast<T*>(value);
}

}  // namespace detail

class App : public std::enable_shared_from_this<App> {
 public:
  /// The app of a platform. Held by a shared_ptr so tasks can hold it weakly.
  [[nodiscard]] static std::shared_ptr<App> create(std::shared_ptr<Platform> platform);
  explicit App(std::shared_ptr<Platform> platform);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  /// Runs the platform's loop; `on_launch` is called once on the interface thread.
  void run(Callback<void(App&)> on_launch);
  void quit();

  [[nodiscard]] Platform& platform() const { return *m_platform; }
  [[nodiscard]] const ForegroundExecutor& foreground_executor() const { return m_foreground; }
  [[nodiscard]] const BackgroundExecutor& background_executor() const { return m_background; }
  [[nodiscard]] AsyncApp to_async();

  /// Runs `fn` with the app borrowed (a second borrow is fatal), then flushes
  /// the effects. This is how platform callbacks and tasks enter the app.
  template <typename F>
  decltype(auto) update(F&& fn) {
    Borrow borrow(*this);
    UpdateScope scope(*this);
    return fn(*this);
  }
  [[nodiscard]] bool is_borrowed() const { return m_borrowed; }

  // --- Entities ---

  /// A new entity built by `build(Context<T>&)`, which returns the T.
  template <typename T, typename F>
  Entity<T> new_entity(F&& build) {
    const EntityId id = m_entities->reserve(type_id<T>(), type_name<T>());
    Entity<T> entity{AnyEntity(m_entities, id)};
    {
      UpdateScope scope(*this);
      Context<T> cx(*this, id);
      T* value = new T(build(cx));
      m_entities->finish_insert(id, value, &detail::destroy_value<T>);
    }
    return entity;
  }
  /// A new entity holding `value`.
  template <typename T>
  Entity<std::remove_cvref_t<T>> insert_entity(T&& value) {
    using V = std::remove_cvref_t<T>;
    return new_entity<V>([&](Context<V>&) { return V(std::forward<T>(value)); });
  }

  /// Lends the entity out to `fn(T&, Context<T>&)`, puts it back, and flushes
  /// the queued effects when this is the outermost update.
  template <typename T, typename F>
  decltype(auto) update_entity(const Entity<T>& entity, F&& fn) {
    T* value = static_cast<T*>(m_entities->lend(entity.id(), type_id<T>()));
    Lend lend(*this, entity.id());
    Context<T> cx(*this, entity.id());
    return fn(*value, cx);
  }

  template <typename T>
  [[nodiscard]] const T& read(const Entity<T>& entity) const {
    return entity.read(*this);
  }

  /// `fn(const Entity<T>&, const Event&, App&)` for every Event that the entity emits.
  template <typename Event = void, typename T, typename F>
  Subscription subscribe(const Entity<T>& emitter, F&& fn) {
    using E = std::conditional_t<std::is_void_v<Event>, detail::EventArg<F, 1>, Event>;
    WeakEntity<T> weak = emitter.downgrade();
    return subscribe_raw(emitter.id(), type_id<E>(),
                         [weak, fn = std::forward<F>(fn)](App& app, const void* payload) mutable {
                           auto strong = weak.upgrade();
                           if (strong) fn(*strong, *static_cast<const E*>(payload), app);
                           return true;
                         });
  }

  /// `fn(const Entity<T>&, App&)` whenever the entity is notified.
  template <typename T, typename F>
  Subscription observe(const Entity<T>& observed, F&& fn) {
    WeakEntity<T> weak = observed.downgrade();
    return observe_raw(observed.id(), [weak, fn = std::forward<F>(fn)](App& app, const void*) mutable {
      auto strong = weak.upgrade();
      if (strong) fn(*strong, app);
      return true;
    });
  }

  /// Marks the entity's views for rendering and calls its observers (after the current update).
  void notify(EntityId entity);

  // --- Effects ---

  /// Calls `fn` after the current update cycle (at once, when none is running).
  void defer(Callback<void(App&)> fn);
  /// Calls `fn` after the next frame a window draws.
  void on_next_frame(Callback<void(App&)> fn);
  /// Delivers the queued effects and releases dropped entities.
  void flush_effects();

  // --- Globals ---

  template <typename G>
  void set_global(G value) {
    set_global_raw(type_id<G>(), type_name<G>(), new G(std::move(value)), &detail::destroy_value<G>);
  }
  template <typename G>
  [[nodiscard]] bool has_global() const {
    return m_globals.contains(type_id<G>());
  }
  /// The global; asking for one that was never set is fatal.
  template <typename G>
  [[nodiscard]] const G& global() const {
    return *static_cast<const G*>(global_raw(type_id<G>(), type_name<G>()));
  }
  /// Lends the global out to `fn(G&, App&)`; observers hear of the change afterwards.
  template <typename G, typename F>
  decltype(auto) update_global(F&& fn) {
    G* value = static_cast<G*>(lend_global(type_id<G>(), type_name<G>()));
    LendGlobal lend(*this, type_id<G>());
    return fn(*value, *this);
  }
  /// `fn(App&)` after every change of the global G. Framework API (the tests
  /// use it; nothing in the program subscribes to a global yet).
  template <typename G, typename F>
  Subscription observe_global(F&& fn) {
    return observe_global_raw(type_id<G>(), [fn = std::forward<F>(fn)](App& app, const void*) mutable {
      fn(app);
      return true;
    });
  }

  // --- Key bindings ---

  /// The bindings every window's key dispatch matches against.
  [[nodiscard]] Keymap& keymap() { return m_keymap; }
  [[nodiscard]] const Keymap& keymap() const { return m_keymap; }
  /// A new focusable place; views keep it and elements track it.
  [[nodiscard]] FocusHandle focus_handle() { return FocusHandle(m_focus_map); }

  // --- Dialogs and the user's programs (dialogs.hpp, platform.hpp) ---

  /// Asks the user for files or folders; the dialog belongs to the active window.
  [[nodiscard]] PathsReceiver prompt_for_paths(const PathPromptOptions& options) {
    return m_platform->prompt_for_paths(options);
  }
  /// Asks the user for a name to save under.
  [[nodiscard]] NewPathReceiver prompt_for_new_path(const std::string& directory,
                                                    const std::optional<std::string>& suggested_name = std::nullopt) {
    return m_platform->prompt_for_new_path(directory, suggested_name);
  }
  /// Opens an http or https link in the user's browser; other links are logged and dropped.
  void open_url(std::string_view url) { m_platform->open_url(url); }
  /// Opens a file or folder with the user's program for it.
  void open_with_system(std::string_view path) { m_platform->open_with_system(path); }
  /// Shows a file selected in its folder.
  void reveal_path(std::string_view path) { m_platform->reveal_path(path); }

  // --- Windows (see window.hpp) ---

  /// Opens a window whose root view `build_root_view(Window&, App&)` makes
  /// (it returns an `Entity<V>`). The first frame comes from the platform's
  /// frame callback. Defined in window.hpp.
  template <class F>
  auto open_window(WindowOptions options, F&& build_root_view)
      -> std::expected<WindowHandle<typename std::invoke_result_t<F, Window&, App&>::Type>, Error>;
  /// Opens the platform window and its `Window`, without a root view yet.
  std::expected<Window*, Error> open_window_raw(const WindowOptions& options);
  /// Closes the window: it leaves the list at once and is destroyed, with its
  /// root view and platform window, after the current update; the
  /// window-closed observers hear of it then.
  void close_window(WindowId window);
  /// The open window, or null.
  [[nodiscard]] Window* window(WindowId window) const;
  [[nodiscard]] std::vector<WindowId> window_ids() const;
  /// `fn(App&, WindowId)` whenever a window has closed.
  Subscription on_window_closed(Callback<void(App&, WindowId)> fn);
  /// Runs the callbacks registered with on_next_frame (called by a window
  /// after it drew).
  void run_next_frame_callbacks();

  // --- Non-template core (used by the templates above and by Context) ---

  Subscription subscribe_raw(EntityId emitter, TypeId event, detail::SubscriberSet::Handler callback);
  Subscription observe_raw(EntityId observed, detail::SubscriberSet::Handler callback);
  Subscription observe_global_raw(TypeId global, detail::SubscriberSet::Handler callback);
  void emit_raw(EntityId emitter, TypeId event, void* payload, void (*destroy)(void*));
  [[nodiscard]] detail::EntityStore* entity_store() const { return m_entities; }
  /// Called by the store when an entity's last strong handle went away.
  void entity_dropped();

 private:
  struct Effect {
    enum class Kind : std::uint8_t { Notify, Emit, Defer, GlobalChanged, WindowClosed };
    Kind kind = Kind::Defer;
    EntityId entity{};
    TypeId type = nullptr;
    WindowId window{};
    std::unique_ptr<void, void (*)(void*)> payload{nullptr, nullptr};
    Callback<void(App&)> deferred;
  };

  struct GlobalSlot {
    void* value = nullptr;
    void (*destroy)(void*) = nullptr;
    std::string_view name;
    bool lent = false;
  };

  /// Counts nested updates; the outermost one flushes the effects on exit.
  class UpdateScope {
   public:
    explicit UpdateScope(App& app) : m_app(app) { ++m_app.m_pending_updates; }
    ~UpdateScope() { m_app.end_update(); }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

   private:
    App& m_app;
  };
  class Lend {
   public:
    Lend(App& app, EntityId id) : m_app(app), m_id(id) { ++m_app.m_pending_updates; }
    ~Lend() {
      m_app.m_entities->give_back(m_id);
      m_app.end_update();
    }
    Lend(const Lend&) = delete;
    Lend& operator=(const Lend&) = delete;

   private:
    App& m_app;
    EntityId m_id;
  };
  class LendGlobal {
   public:
    LendGlobal(App& app, TypeId type) : m_app(app), m_type(type) { ++m_app.m_pending_updates; }
    ~LendGlobal() {
      m_app.give_back_global(m_type);
      m_app.end_update();
    }
    LendGlobal(const LendGlobal&) = delete;
    LendGlobal& operator=(const LendGlobal&) = delete;

   private:
    App& m_app;
    TypeId m_type;
  };
  class Borrow {
   public:
    explicit Borrow(App& app);
    ~Borrow() { m_app.m_borrowed = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

   private:
    App& m_app;
  };
  friend class AsyncApp;

  void end_update();
  void apply(Effect& effect);
  void set_global_raw(TypeId type, std::string_view name, void* value, void (*destroy)(void*));
  [[nodiscard]] const void* global_raw(TypeId type, std::string_view name) const;
  void* lend_global(TypeId type, std::string_view name);
  void give_back_global(TypeId type);

  std::shared_ptr<Platform> m_platform;
  ForegroundExecutor m_foreground;
  BackgroundExecutor m_background;
  detail::EntityStore* m_entities;
  std::shared_ptr<detail::SubscriberSet> m_event_subscribers;
  std::shared_ptr<detail::SubscriberSet> m_observers;
  std::shared_ptr<detail::SubscriberSet> m_global_observers;
  std::shared_ptr<detail::SubscriberSet> m_window_closed_observers;
  std::deque<Effect> m_effects;
  std::vector<Callback<void(App&)>> m_next_frame;
  std::unordered_map<TypeId, GlobalSlot> m_globals;
  std::vector<std::unique_ptr<Window>> m_windows;
  Keymap m_keymap;
  std::shared_ptr<FocusMap> m_focus_map = std::make_shared<FocusMap>();
  // Closed windows wait here until the update that closed them has ended.
  std::vector<std::unique_ptr<Window>> m_closed_windows;
  std::uint64_t m_next_window = 1;
  int m_pending_updates = 0;
  bool m_flushing = false;
  bool m_borrowed = false;
};

/// The context an entity's update receives: the app plus the entity itself.
class ContextBase {
 public:
  ContextBase(App& app, EntityId id) : m_app(app), m_id(id) {}

  [[nodiscard]] App& app() const { return m_app; }

  /// The entity's views render again on the next frame; its observers are called
  /// after the current update (once, however often it was notified).
  void notify() { m_app.notify(m_id); }
  void defer(Callback<void(App&)> fn) { m_app.defer(std::move(fn)); }
  void on_next_frame(Callback<void(App&)> fn) { m_app.on_next_frame(std::move(fn)); }
  Subscription on_window_closed(Callback<void(App&, WindowId)> fn) {
    return m_app.on_window_closed(std::move(fn));
  }
  template <typename G>
  void set_global(G value) {
    m_app.set_global<G>(std::move(value));
  }
  template <typename G>
  [[nodiscard]] const G& global() const {
    return m_app.global<G>();
  }
  template <typename G, typename F>
  decltype(auto) update_global(F&& fn) {
    return m_app.update_global<G>(std::forward<F>(fn));
  }
  template <typename U, typename F>
  decltype(auto) update_entity(const Entity<U>& entity, F&& fn) {
    return m_app.update_entity(entity, std::forward<F>(fn));
  }
  template <typename U>
  [[nodiscard]] const U& read(const Entity<U>& entity) const {
    return m_app.read(entity);
  }
  template <typename U, typename F>
  Entity<U> new_entity(F&& build) {
    return m_app.new_entity<U>(std::forward<F>(build));
  }

 protected:
  App& m_app;
  EntityId m_id;
};

template <typename T>
class Context : public ContextBase {
 public:
  using ContextBase::ContextBase;

  [[nodiscard]] WeakEntity<T> weak_entity() const { return WeakEntity<T>(m_app.entity_store(), m_id); }
  /// A strong handle of this entity; fatal once it was released.
  [[nodiscard]] Entity<T> entity() const {
    auto strong = weak_entity().upgrade();
    if (!strong) fatal("the entity being updated was released: ", type_name<T>());
    return std::move(*strong);
  }

  /// Queues an event for this entity's subscribers, delivered after the current update.
  template <typename E>
  void emit(E event) {
    m_app.emit_raw(m_id, type_id<E>(), new E(std::move(event)), &detail::destroy_value<E>);
  }

  /// `fn(T&, const Entity<U>&, const Event&, Context<T>&)` for each Event of the
  /// emitter, while this entity lives and the subscription is kept.
  template <typename Event = void, typename U, typename F>
  Subscription subscribe(const Entity<U>& emitter, F&& fn) {
    using E = std::conditional_t<std::is_void_v<Event>, detail::EventArg<F, 2>, Event>;
    return m_app.subscribe_raw(
        emitter.id(), type_id<E>(),
        [self = weak_entity(), source = emitter.downgrade(), fn = std::forward<F>(fn)](
            App& app, const void* payload) mutable {
          auto strong = self.upgrade();
          if (!strong) return false;
          auto emitter = source.upgrade();
          if (!emitter) return true;
          app.update_entity(*strong, [&](T& value, Context<T>& cx) {
            fn(value, *emitter, *static_cast<const E*>(payload), cx);
          });
          return true;
        });
  }

  /// `fn(T&, const Entity<U>&, Context<T>&)` whenever the observed entity is notified.
  template <typename U, typename F>
  Subscription observe(const Entity<U>& observed, F&& fn) {
    return m_app.observe_raw(observed.id(), [self = weak_entity(), source = observed.downgrade(),
                                             fn = std::forward<F>(fn)](App& app, const void*) mutable {
      auto strong = self.upgrade();
      if (!strong) return false;
      auto target = source.upgrade();
      if (!target) return true;
      app.update_entity(*strong, [&](T& value, Context<T>& cx) { fn(value, *target, cx); });
      return true;
    });
  }

  /// `fn(T&, Context<T>&)` after the global G changed, while this entity lives.
  /// Framework API; no view of the program subscribes to a global yet.
  template <typename G, typename F>
  Subscription observe_global(F&& fn) {
    return m_app.observe_global_raw(type_id<G>(), [self = weak_entity(), fn = std::forward<F>(fn)](
                                                      App& app, const void*) mutable {
      auto strong = self.upgrade();
      if (!strong) return false;
      app.update_entity(*strong, [&](T& value, Context<T>& cx) { fn(value, cx); });
      return true;
    });
  }

  /// `fn(T&, Window&, Context<T>&)` after the window moved, was resized or
  /// changed between windowed, maximised and full screen; after it was
  /// hidden or shown; after it became active or inactive. Each runs while
  /// this entity lives, the subscription is kept and the window is open
  /// (defined in window.hpp).
  template <typename F>
  Subscription observe_window_bounds(Window& window, F&& fn);
  template <typename F>
  Subscription observe_window_visibility(Window& window, F&& fn);
  template <typename F>
  Subscription observe_window_activation(Window& window, F&& fn);
  /// `fn(T&, Window&, Context<T>&)` after the system's appearance changed.
  /// Framework API; no view of the program subscribes to it yet.
  template <typename F>
  Subscription observe_window_appearance(Window& window, F&& fn);
  /// The window's should-close hook: `fn(T&, Window&, Context<T>&)` answers
  /// whether the window may close (it may once this entity is gone).
  template <typename F>
  void on_window_should_close(Window& window, F&& fn);

  /// An input handler for an element this entity's view renders:
  /// `fn(T&, const Event&, Context<T>&)` runs with the entity lent out, so the
  /// handler updates its view (and notifies) without holding the app.
  ///   div().id("send").on_click(cx.listener([](Chat& chat, const ClickEvent&, Context<Chat>& cx) { … }))
  template <typename F>
  auto listener(F&& fn) const {
    using E = detail::EventArg<F, 1>;
    return [weak = weak_entity(), app = &m_app, fn = std::forward<F>(fn)](const E& event, ElementContext&) mutable {
      auto strong = weak.upgrade();
      if (!strong) return;
      app->update_entity(*strong, [&](T& value, Context<T>& cx) { fn(value, event, cx); });
    };
  }

  /// Spawns `fn(WeakEntity<T>, AsyncApp)`, a function returning a Task, on the
  /// interface thread. The first poll comes on a later turn of the main queue.
  template <typename F>
  auto spawn(F&& fn);
};

/// The app as a task holds it: a weak reference plus the executors. Using it
/// after the app is gone stops the program with k_app_released.
class AsyncApp {
 public:
  AsyncApp(std::weak_ptr<App> app, ForegroundExecutor foreground, BackgroundExecutor background)
      : m_app(std::move(app)), m_foreground(std::move(foreground)), m_background(std::move(background)) {}

  /// Borrows the app for `fn(App&)` and flushes the effects afterwards.
  template <typename F>
  decltype(auto) update(F&& fn) const {
    std::shared_ptr<App> app = upgrade();
    return app->update(std::forward<F>(fn));
  }

  /// Updates the entity, or answers the error "entity released".
  template <typename T, typename F>
  auto update_entity(const WeakEntity<T>& weak, F&& fn) const
      -> std::expected<std::invoke_result_t<F, T&, Context<T>&>, Error> {
    using R = std::invoke_result_t<F, T&, Context<T>&>;
    auto entity = weak.upgrade();
    if (!entity) return std::unexpected(entity.error());
    std::shared_ptr<App> app = upgrade();
    return app->update([&](App& cx) -> std::expected<R, Error> {
      if constexpr (std::is_void_v<R>) {
        cx.update_entity(*entity, std::forward<F>(fn));
        return {};
      } else {
        return cx.update_entity(*entity, std::forward<F>(fn));
      }
    });
  }

  [[nodiscard]] bool is_app_alive() const { return !m_app.expired(); }
  [[nodiscard]] const ForegroundExecutor& foreground() const { return m_foreground; }
  [[nodiscard]] const BackgroundExecutor& background() const { return m_background; }
  template <typename T>
  Task<T> spawn(Task<T> task) const {
    return m_foreground.spawn(std::move(task));
  }

 private:
  [[nodiscard]] std::shared_ptr<App> upgrade() const;

  std::weak_ptr<App> m_app;
  ForegroundExecutor m_foreground;
  BackgroundExecutor m_background;
};

template <typename T>
template <typename F>
auto Context<T>::spawn(F&& fn) {
  return m_app.foreground_executor().spawn(fn(weak_entity(), m_app.to_async()));
}

}  // namespace veska::quirn
