// The main window's hooks on the root view: its bounds followed into the
// window-state file, the notifications page refreshed on its activation,
// and the application-ready mark (its attention: reading/window_attention.cpp). Each observer holds the view weakly and lives in
// the view's subscriptions, so it ends with the view.

#include <chrono>
#include <memory>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/startup_diagnostics.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {
namespace {

WindowPlacement placement_of(quirn::WindowBoundsKind kind) {
  switch (kind) {
    case quirn::WindowBoundsKind::Maximized:
      return WindowPlacement::Maximized;
    case quirn::WindowBoundsKind::Fullscreen:
      return WindowPlacement::FullScreen;
    case quirn::WindowBoundsKind::Windowed:
      break;
  }
  return WindowPlacement::Windowed;
}

}  // namespace

void watch_main_window_bounds(ChatPreview& view, quirn::Window& window, std::shared_ptr<MainWindowRecord> record,
                              ViewContext& cx) {
  view.subscriptions.push_back(cx.observe_window_bounds(
      window, [record = std::move(record)](ChatPreview&, quirn::Window& changed, ViewContext& vcx) {
        const quirn::WindowBounds bounds = changed.window_bounds();
        const quirn::Bounds& restored = bounds.restore_bounds;
        record_main_window_bounds(
            record, changed.is_hidden(), placement_of(bounds.kind),
            WindowRect{restored.origin.x, restored.origin.y, restored.size.width, restored.size.height},
            vcx.app().background_executor());
      }));
}

void on_main_window_activated(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  const settings::SettingsWindow* shown = settings::settings_in(view, window);
  if (!window.is_active() || shown == nullptr || shown->page != settings::k_notifications_page) return;
  // The page's status may have changed while the window was behind others.
  if (view.hooks.refresh_notification_page) view.hooks.refresh_notification_page(view, window, cx);
}

void mark_application_ready(ChatPreview& view, quirn::Instant now) {
  if (view.startup_record.application_ready_ms) return;
  view.startup_record.application_ready_ms = milliseconds_between(view.startup_record.start, now);
}

void sync_voice_overlay(ChatPreview& view, ViewContext& cx) {
  // The floating voice overlay comes with the calls; until then nothing follows.
  if (view.hooks.sync_voice_overlay) view.hooks.sync_voice_overlay(view, cx);
}

void lan_back(ChatPreview& view, ViewContext& cx) {
  view.lan_lobby.reset();
  view.slots.replacement_view = nullptr;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
