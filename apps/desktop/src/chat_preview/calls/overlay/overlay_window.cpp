// The voice overlay window's life (opened when wanted, closed when not, and
// forgotten when the user closes it), its placement from the saved position
// and the user's drags, which are recorded once the window stands still.

#include <chrono>
#include <cmath>
#include <utility>

#include "veska/desktop/chat_preview/calls/voice_overlay.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/quirn/window.hpp"

#if defined(_WIN32)
#include "veska/windows_backend/overlay_window.hpp"
#else
#include "veska/linux_backend/linux_platform.hpp"
#endif

namespace veska::desktop::chat_preview::calls {

namespace overlay_window_parts {  // Named: the calls' sources compile in one batch.

/// A window manager's drag reports the window's place many times a second;
/// this long without a report, the drag is over.
constexpr quirn::Duration k_move_settled = std::chrono::milliseconds(350);

/// The process's one position store, made by the first opening.
std::shared_ptr<OverlayPositionStore> position_store() {
  static const std::shared_ptr<OverlayPositionStore> store = OverlayPositionStore::load();
  return store;
}

float wanted_height(const ChatPreview& view) {
  const auto model = voice_overlay_model(view);
  return voice_overlay_height(model ? model->participants.size() : 0);
}

/// Moves and sizes the window without raising or focusing it (on Windows
/// not during a drag, which the window's own tracking sees).
void place_overlay(quirn::App& app, quirn::Window& window, const quirn::Bounds& bounds, std::uint64_t display) {
  const std::uint64_t native = window.platform_window().native_handle();
#if defined(_WIN32)
  if (native != 0) {
    windows_backend::place_overlay_window(reinterpret_cast<void*>(native), reinterpret_cast<void*>(display), bounds);
    return;
  }
#else
  (void)display;
  if (auto* platform = dynamic_cast<linux_backend::LinuxPlatform*>(&app.platform())) {
    platform->place_window(native, bounds);
    return;
  }
#endif
  (void)app;
  window.resize(bounds.size);
}

/// On Windows the window itself reports where a drag left it; elsewhere the
/// overlay watches its moves (`VoiceOverlayView::follow_move`).
bool tracks_its_own_moves(quirn::App& app, quirn::Window& window, const std::shared_ptr<OverlayPositionStore>& store) {
#if defined(_WIN32)
  const std::uint64_t native = window.platform_window().native_handle();
  if (native == 0) return false;
  return windows_backend::track_overlay_moves(
      reinterpret_cast<void*>(native),
      [store, background = app.background_executor()](quirn::Point corner, const windows_backend::WindowsDisplay& display) {
        if (store->record(overlay_position_at(corner, display.to_platform()))) {
          background.spawn_detached([store] { store->save(); });
        }
      });
#else
  (void)app;
  (void)window;
  (void)store;
  return false;
#endif
}

bool same_spot(quirn::Point a, quirn::Point b) { return std::abs(a.x - b.x) < 1 && std::abs(a.y - b.y) < 1; }

bool differs(const quirn::Bounds& a, const quirn::Bounds& b) {
  return std::abs(a.origin.x - b.origin.x) >= 1 || std::abs(a.origin.y - b.origin.y) >= 1 ||
         std::abs(a.size.width - b.size.width) >= 1 || std::abs(a.size.height - b.size.height) >= 1;
}

void forget_voice_overlay_window(const quirn::WeakEntity<ChatPreview>& chat, quirn::App& app) {
  if (auto strong = chat.upgrade()) {
    app.update_entity(*strong, [](ChatPreview& view, ViewContext& vcx) {
      reading::on_voice_overlay_close_requested(view, vcx);
    });
  }
}

void open_voice_overlay(quirn::App& app, quirn::WeakEntity<ChatPreview> chat, std::optional<std::uint64_t> main_handle,
                        float height) {
  std::shared_ptr<OverlayPositionStore> store = position_store();
  const std::vector<quirn::PlatformDisplay> displays = app.platform().displays();
  const OverlayBounds target = overlay_bounds(store->snapshot(), height, displays, app.platform().primary_display());
  quirn::WindowOptions options;
  options.title = std::string(k_voice_overlay_title);
  options.kind = quirn::WindowKind::PopUp;
  // It draws its own header, which the user drags it by.
  options.hidden_title_bar = true;
  options.resizable = false;
  options.show = true;
  options.focus = false;
  options.window_background = quirn::WindowBackgroundAppearance::Transparent;
  options.origin = target.bounds.origin;
  options.display = target.display;
  options.width = target.bounds.size.width;
  options.height = target.bounds.size.height;
  auto opened = app.open_window(options, [&](quirn::Window& window, quirn::App& cx) {
    window.set_title(std::string(k_voice_overlay_title));
    window.on_should_close([chat](quirn::Window&, quirn::App& owner) {
      owner.defer([chat](quirn::App& later) { forget_voice_overlay_window(chat, later); });
      return true;
    });
    return cx.new_entity<VoiceOverlayView>([&](VoiceOverlayView::Cx& vcx) {
      return VoiceOverlayView(chat, store, main_handle, window, vcx);
    });
  });
  auto strong = chat.upgrade();
  if (!opened) {
    // Nothing is said; the next change of the call tries again.
    if (strong) {
      app.update_entity(*strong, [](ChatPreview& view, ViewContext& vcx) { reading::on_voice_overlay_open_failed(view, vcx); });
    }
    return;
  }
  const quirn::WindowId id = opened->id();
  bool wanted = false;
  if (strong) {
    app.update_entity(*strong, [&](ChatPreview& view, ViewContext& vcx) { wanted = finish_overlay_opening(view, id, vcx); });
  }
  // Restored, hung up or switched off while it opened: the window goes again.
  if (!wanted) app.close_window(id);
}

quirn::Task<void> settle_after(quirn::WeakEntity<VoiceOverlayView> view, quirn::AsyncApp app) {
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(k_move_settled);
  co_await pause;
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [](VoiceOverlayView& overlay, VoiceOverlayView::Cx& cx) { overlay.settle_move(cx); });
}

}  // namespace overlay_window_parts

void install_voice_overlay(ChatPreview& view) {
  view.hooks.sync_voice_overlay = [](ChatPreview& self, ViewContext& cx) {
    if (!voice_overlay_wanted(self)) {
      close_voice_overlay(self, cx);
      return;
    }
    CallSurfaceState& state = *self.call_surface_state;
    if (state.voice_overlay_window || state.voice_overlay_opening) return;
    state.voice_overlay_opening = true;
    const float height = overlay_window_parts::wanted_height(self);
    cx.defer([chat = cx.weak_entity(), main = self.main_window_handle, height](quirn::App& app) {
      overlay_window_parts::open_voice_overlay(app, chat, main, height);
    });
  };
}

void close_voice_overlay(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state) return;
  CallSurfaceState& state = *view.call_surface_state;
  state.voice_overlay_opening = false;
  const std::optional<quirn::WindowId> window = std::exchange(state.voice_overlay_window, std::nullopt);
  if (!window) return;
  cx.defer([id = *window](quirn::App& app) {
    if (app.window(id) != nullptr) app.close_window(id);
  });
}

bool finish_overlay_opening(ChatPreview& view, quirn::WindowId window, ViewContext&) {
  const bool wanted = voice_overlay_wanted(view);
  if (view.call_surface_state) {
    view.call_surface_state->voice_overlay_opening = false;
    if (wanted) view.call_surface_state->voice_overlay_window = window;
  }
  return wanted;
}

VoiceOverlayView::VoiceOverlayView(quirn::WeakEntity<ChatPreview> root, std::shared_ptr<OverlayPositionStore> positions,
                                   std::optional<std::uint64_t> main_handle, quirn::Window& window, Cx& cx)
    : chat(std::move(root)), store(std::move(positions)), main_window_handle(main_handle), m_window(window.id()) {
  if (auto strong = chat.upgrade()) {
    // Every change of the root view may change the rows, and with them the height.
    m_subscriptions.push_back(
        cx.observe(*strong, [](VoiceOverlayView& self, const quirn::Entity<ChatPreview>& observed, Cx& ocx) {
          quirn::Window* shown = ocx.app().window(self.m_window);
          if (shown == nullptr) return;
          if (voice_overlay_model(ocx.app().read(observed))) {
            self.ensure_placement(*shown, overlay_window_parts::wanted_height(ocx.app().read(observed)), ocx);
          }
          ocx.notify();
        }));
  }
  if (!overlay_window_parts::tracks_its_own_moves(cx.app(), window, store)) {
    m_rest = window.bounds().origin;
    m_subscriptions.push_back(window.observe_bounds([weak = cx.weak_entity()](quirn::Window& moved, quirn::App& app) {
      if (auto strong = weak.upgrade()) {
        app.update_entity(*strong, [&](VoiceOverlayView& self, Cx& vcx) { self.follow_move(moved, vcx); });
      }
    }));
  }
}

void VoiceOverlayView::ensure_placement(quirn::Window& window, float height, Cx& cx) {
  // A drag is never fought.
  if (moving) return;
  const std::optional<SavedOverlayPos> snapshot = store->snapshot();
  const std::vector<quirn::PlatformDisplay> displays = cx.app().platform().displays();
  const OverlayBounds target = overlay_bounds(snapshot, height, displays, cx.app().platform().primary_display());
  if (!target.display || !overlay_window_parts::differs(window.bounds(), target.bounds)) return;
  cx.defer([weak = cx.weak_entity(), id = m_window, bounds = target.bounds, display = *target.display,
            snapshot](quirn::App& app) {
    auto strong = weak.upgrade();
    quirn::Window* shown = app.window(id);
    if (!strong || shown == nullptr) return;
    bool place = false;
    app.update_entity(*strong, [&](VoiceOverlayView& self, Cx&) {
      // A position recorded since: the next check places the window by it.
      place = !self.moving && self.store->snapshot() == snapshot;
      if (place) self.placed = bounds;
    });
    if (place) overlay_window_parts::place_overlay(app, *shown, bounds, display);
  });
}

void VoiceOverlayView::follow_move(quirn::Window& window, Cx& cx) {
  const quirn::Point origin = window.bounds().origin;
  if (!moving) {
    const bool resting = m_rest && overlay_window_parts::same_spot(origin, *m_rest);
    const bool asked = placed && overlay_window_parts::same_spot(origin, placed->origin);
    if (asked) m_rest = origin;
    if (resting || asked) return;
  }
  moving = true;
  // Each report restarts the wait; the drag ends when the reports stop.
  m_settle = cx.spawn([](quirn::WeakEntity<VoiceOverlayView> view, quirn::AsyncApp app) {
    return overlay_window_parts::settle_after(std::move(view), std::move(app));
  });
}

void VoiceOverlayView::settle_move(Cx& cx) {
  moving = false;
  m_settle.reset();
  quirn::Window* window = cx.app().window(m_window);
  if (window == nullptr) return;
  const quirn::Point now = window->bounds().origin;
  const std::optional<quirn::Point> from = std::exchange(m_rest, now);
  if (from && *from == now) return;
  const std::optional<quirn::PlatformDisplay> display = window->display();
  if (!display) return;
  if (store->record(overlay_position_at(now, *display))) {
    cx.app().background_executor().spawn_detached([positions = store] { positions->save(); });
  }
  // A drop partly outside the work area comes back inside it.
  if (auto strong = chat.upgrade()) ensure_placement(*window, overlay_window_parts::wanted_height(cx.app().read(*strong)), cx);
}

}  // namespace veska::desktop::chat_preview::calls
