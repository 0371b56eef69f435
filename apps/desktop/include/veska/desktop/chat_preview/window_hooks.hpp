#pragma once

/// The main window's hooks on the root view: its bounds, activation, the
/// voice overlay and the application's readiness. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop {
class MainWindowRecord;
}  // namespace veska::desktop

namespace veska::desktop::chat_preview {

// --- Window hooks ---
/// Follows the main window's bounds into `record` (and its file).
void watch_main_window_bounds(ChatPreview& view, quirn::Window& window, std::shared_ptr<MainWindowRecord> record,
                              ViewContext& cx);
/// Refreshes the notifications page when the main window comes forward
/// while the settings show it.
void on_main_window_activated(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Records once how long the start took until the hooks were in place
/// (`now` on the interface's clock).
void mark_application_ready(ChatPreview& view, quirn::Instant now);
/// Shows or hides the floating voice overlay to match the main window.
void sync_voice_overlay(ChatPreview& view, ViewContext& cx);
/// The LAN screen's back control: the view that stood in for the chat
/// screen goes, and the chat screen returns.
void lan_back(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview
