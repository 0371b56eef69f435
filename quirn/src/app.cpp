/*
 * Runs the application's state changes through one queue of effects. Notifying, emitting,
 * deferring, setting a global or closing a window appends an effect; the queue is flushed when the
 * outermost update ends, or at once when no update is open. Flushing applies effects in order,
 * then releases dropped entities, and repeats until neither is left; closed windows are destroyed
 * last. Subscriptions live in shared subscriber sets keyed by entity, by global type or by one
 * fixed key for the whole app.
 */
#include "veska/quirn/app.hpp"

#include <algorithm>

#include "veska/quirn/window.hpp"

namespace veska::quirn {

namespace {
std::uint64_t type_key(TypeId type) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(type)); }
constexpr std::uint64_t k_app_key = 0;
}  // namespace

std::shared_ptr<App> App::create(std::shared_ptr<Platform> platform) {
  // The app must be owned by a shared pointer, since run, to_async and open_window_raw hand out
  // weak pointers to it.
  return std::make_shared<App>(std::move(platform));
}

App::App(std::shared_ptr<Platform> platform)
    : m_platform(std::move(platform)),
      m_foreground(m_platform->foreground_executor()),
      m_background(m_platform->background_executor()),
      m_entities(new detail::EntityStore(this)),
      m_event_subscribers(std::make_shared<detail::SubscriberSet>()),
      m_observers(std::make_shared<detail::SubscriberSet>()),
      m_global_observers(std::make_shared<detail::SubscriberSet>()),
      m_window_closed_observers(std::make_shared<detail::SubscriberSet>()) {}

App::~App() {
  // Windows hold their root views; then every entity goes, then the globals.
  m_windows.clear();
  m_closed_windows.clear();
  m_effects.clear();
  m_next_frame.clear();
  m_entities->shut_down();
  m_entities->release();
  for (auto& [type, slot] : m_globals) {
    if (slot.value != nullptr) slot.destroy(slot.value);
  }
}

void App::run(Callback<void(App&)> on_launch) {
  // The weak pointer keeps the platform's launch callback from owning the app; if the app is gone
  // by launch time, that is fatal.
  m_platform->run([weak = weak_from_this(), on_launch = std::move(on_launch)]() mutable {
    std::shared_ptr<App> app = weak.lock();
    if (!app) fatal(k_app_released);
    app->update([&](App& cx) { on_launch(cx); });
  });
}

void App::quit() { m_platform->quit(); }

AsyncApp App::to_async() { return AsyncApp(weak_from_this(), m_foreground, m_background); }

App::Borrow::Borrow(App& app) : m_app(app) {
  // The thread is checked first because m_borrowed is a plain flag that only the interface thread
  // may touch.
  if (!m_app.m_foreground.is_main_thread()) fatal("the app was used off the interface thread");
  if (m_app.m_borrowed) fatal("the app is already borrowed");
  m_app.m_borrowed = true;
}

void App::end_update() {
  // Nested updates only lower the count, so effects wait for the outermost one. During a flush the
  // running loop picks up whatever was queued.
  if (--m_pending_updates == 0 && !m_flushing) flush_effects();
}

void App::entity_dropped() {
  if (m_pending_updates == 0 && !m_flushing) flush_effects();
}

void App::notify(EntityId entity) {
  auto& slot = m_entities->slot(entity);
  // A stale id, whose slot now has another generation, is ignored. The pending flag merges
  // repeats: three notifies before a flush queue one effect.
  if (slot.generation != entity.generation || slot.notify_pending) return;
  slot.notify_pending = true;
  Effect effect;
  effect.kind = Effect::Kind::Notify;
  effect.entity = entity;
  m_effects.push_back(std::move(effect));
  if (m_pending_updates == 0 && !m_flushing) flush_effects();
}

void App::emit_raw(EntityId emitter, TypeId event, void* payload, void (*destroy)(void*)) {
  Effect effect;
  effect.kind = Effect::Kind::Emit;
  effect.entity = emitter;
  effect.type = event;
  // From here the effect owns the payload and destroys it after the subscribers have run, or when
  // the queue is cleared.
  effect.payload = std::unique_ptr<void, void (*)(void*)>(payload, destroy);
  m_effects.push_back(std::move(effect));
  if (m_pending_updates == 0 && !m_flushing) flush_effects();
}

void App::defer(Callback<void(App&)> fn) {
  Effect effect;
  effect.kind = Effect::Kind::Defer;
  effect.deferred = std::move(fn);
  m_effects.push_back(std::move(effect));
  if (m_pending_updates == 0 && !m_flushing) flush_effects();
}

void App::on_next_frame(Callback<void(App&)> fn) { m_next_frame.push_back(std::move(fn)); }

void App::run_next_frame_callbacks() {
  // Callbacks registered during this frame wait for the next one.
  auto callbacks = std::exchange(m_next_frame, {});
  for (auto& callback : callbacks) callback(*this);
}

void App::flush_effects() {
  if (m_flushing) return;
  m_flushing = true;
  for (;;) {
    while (!m_effects.empty()) {
      // Taken out of the queue before it is applied, because a handler may append more effects
      // while it runs.
      Effect effect = std::move(m_effects.front());
      m_effects.pop_front();
      apply(effect);
    }
    // Entities are released only once the queue is empty, so handlers of earlier effects have
    // already run. Releasing one may drop others or queue effects, hence the outer loop.
    std::vector<EntityId> dropped = m_entities->take_dropped();
    if (dropped.empty()) break;
    for (EntityId id : dropped) {
      m_event_subscribers->remove_key(id.key());
      m_observers->remove_key(id.key());
      m_entities->release_entity(id);
    }
  }
  // Cleared before the closed windows go, so that drops caused by their destruction can start a
  // flush of their own.
  m_flushing = false;
  if (!m_closed_windows.empty()) {
    // A closed window holds its root view: releasing it may queue more.
    auto closed = std::exchange(m_closed_windows, {});
    closed.clear();
    flush_effects();
  }
}

void App::apply(Effect& effect) {
  switch (effect.kind) {
    case Effect::Kind::Notify: {
      auto& slot = m_entities->slot(effect.entity);
      // The entity may have been released since the effect was queued, and its slot reused for
      // another.
      if (slot.generation != effect.entity.generation) return;
      // Reset before the observers run, so a notify made by one of them is queued again and not
      // lost.
      slot.notify_pending = false;
      for (auto& window : m_windows) {
        if (!window->is_dirty() && (window->root().id() == effect.entity || window->rendered_view(effect.entity))) {
          window->refresh();
        }
      }
      m_observers->call(effect.entity.key(), nullptr, *this, nullptr);
      return;
    }
    case Effect::Kind::Emit:
      m_event_subscribers->call(effect.entity.key(), effect.type, *this, effect.payload.get());
      return;
    case Effect::Kind::Defer:
      effect.deferred(*this);
      return;
    case Effect::Kind::GlobalChanged:
      m_global_observers->call(type_key(effect.type), nullptr, *this, nullptr);
      return;
    case Effect::Kind::WindowClosed:
      // The payload points into the effect, so observers may read the window id only during the
      // call.
      m_window_closed_observers->call(k_app_key, nullptr, *this, &effect.window);
      return;
  }
}

Subscription App::subscribe_raw(EntityId emitter, TypeId event, detail::SubscriberSet::Handler callback) {
  const auto id = m_event_subscribers->insert(emitter.key(), event, std::move(callback));
  return Subscription(m_event_subscribers, emitter.key(), id);
}

Subscription App::observe_raw(EntityId observed, detail::SubscriberSet::Handler callback) {
  const auto id = m_observers->insert(observed.key(), nullptr, std::move(callback));
  return Subscription(m_observers, observed.key(), id);
}

Subscription App::observe_global_raw(TypeId global, detail::SubscriberSet::Handler callback) {
  const auto id = m_global_observers->insert(type_key(global), nullptr, std::move(callback));
  return Subscription(m_global_observers, type_key(global), id);
}

// --- Globals ---

void App::set_global_raw(TypeId type, std::string_view name, void* value, void (*destroy)(void*)) {
  GlobalSlot& slot = m_globals[type];
  // A lent value is in use through a raw pointer, and replacing it would destroy it under its
  // user.
  if (slot.lent) fatal("cannot set a global while it is being updated: ", name);
  // The new value is in place before the old one is destroyed, so a destructor that reads this
  // global finds the new one.
  void* old = std::exchange(slot.value, value);
  auto old_destroy = std::exchange(slot.destroy, destroy);
  slot.name = name;
  if (old != nullptr) old_destroy(old);
  Effect effect;
  effect.kind = Effect::Kind::GlobalChanged;
  effect.type = type;
  m_effects.push_back(std::move(effect));
  if (m_pending_updates == 0 && !m_flushing) flush_effects();
}

const void* App::global_raw(TypeId type, std::string_view name) const {
  auto found = m_globals.find(type);
  if (found == m_globals.end()) fatal("no global of this type was set: ", name);
  if (found->second.lent) fatal("cannot read a global while it is being updated: ", name);
  return found->second.value;
}

void* App::lend_global(TypeId type, std::string_view name) {
  auto found = m_globals.find(type);
  if (found == m_globals.end()) fatal("no global of this type was set: ", name);
  if (found->second.lent) fatal("cannot update a global while it is already being updated: ", name);
  // The value stays in its slot and only the flag changes; until give_back_global, reading,
  // setting or lending this global again is fatal.
  found->second.lent = true;
  return found->second.value;
}

void App::give_back_global(TypeId type) {
  m_globals[type].lent = false;
  Effect effect;
  effect.kind = Effect::Kind::GlobalChanged;
  effect.type = type;
  // Only queued here, with no flush: observers hear of the change at the next flush.
  m_effects.push_back(std::move(effect));
}

// --- Windows ---

std::expected<Window*, Error> App::open_window_raw(const WindowOptions& options) {
  // The number is used up even if the platform fails to open the window, so a later window never
  // gets the same id.
  const WindowId id{m_next_window++};
  VESKA_ASSIGN_OR_RETURN(std::unique_ptr<PlatformWindow> platform_window, m_platform->open_window(id, options));
  auto window = std::make_unique<Window>(*this, id, std::move(platform_window), m_platform->text_system());
  window->set_callbacks(weak_from_this());
  window->set_title(options.title);
  m_windows.push_back(std::move(window));
  // The window is held by unique pointer, so this address stays valid when m_windows grows, until
  // the window is closed and destroyed.
  return m_windows.back().get();
}

void App::close_window(WindowId window) {
  auto found = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& w) { return w->id() == window; });
  if (found == m_windows.end()) return;
  // The window may be the one whose frame or input handling is running, so it
  // is destroyed only once the update has ended (see flush_effects).
  UpdateScope scope(*this);
  // This leaves a null entry in m_windows until the erase, and searches call through each entry,
  // so nothing may come between the two lines.
  m_closed_windows.push_back(std::move(*found));
  m_windows.erase(found);
  Effect effect;
  effect.kind = Effect::Kind::WindowClosed;
  effect.window = window;
  // Observers run after the window has left m_windows, so looking up its id from one of them gives
  // null.
  m_effects.push_back(std::move(effect));
}

Window* App::window(WindowId window) const {
  auto found = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& w) { return w->id() == window; });
  return found == m_windows.end() ? nullptr : found->get();
}

std::vector<WindowId> App::window_ids() const {
  std::vector<WindowId> ids;
  for (const auto& window : m_windows) ids.push_back(window->id());
  return ids;
}

Subscription App::on_window_closed(Callback<void(App&, WindowId)> fn) {
  const auto id = m_window_closed_observers->insert(
      k_app_key, nullptr, [fn = std::move(fn)](App& app, const void* payload) mutable {
        fn(app, *static_cast<const WindowId*>(payload));
        return true;
      });
  return Subscription(m_window_closed_observers, k_app_key, id);
}

// --- AsyncApp ---

std::shared_ptr<App> AsyncApp::upgrade() const {
  // The caller holds the returned pointer, which keeps the app alive while it is used.
  std::shared_ptr<App> app = m_app.lock();
  if (!app) fatal(k_app_released);
  return app;
}

}  // namespace veska::quirn
