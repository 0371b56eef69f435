#pragma once

/// The keyboard vocabulary of the messenger's windows: the key contexts the
/// root elements carry, the root actions under their full names, and the
/// application's key table, installed at launch in five batches.
///
/// The launch step adds batch 1 right after the widget library is set up and
/// batches 2 to 5 once the main window's view exists; each batch is one
/// `add_bindings` call, so the order of the calls is the order of the table
/// (a later binding wins over an earlier one at the same level).

#include <string_view>
#include <vector>

#include "veska/quirn/app.hpp"
#include "veska/quirn/keymap.hpp"

namespace veska::desktop::chat_preview {

/// Moves the keyboard focus to the chat search field.
struct FocusSearch {
  static constexpr std::string_view k_action_name = "chat_preview::FocusSearch";
};
/// Leaves the settings content shown in this window.
struct CloseSettings {
  static constexpr std::string_view k_action_name = "chat_preview::CloseSettings";
};
/// Leaves the full-screen view of a shared screen.
struct ExitScreenFullscreen {
  static constexpr std::string_view k_action_name = "chat_preview::ExitScreenFullscreen";
};
/// Writes the input diagnostics capture; no key of the table reaches it.
struct CaptureInputDiagnostics {
  static constexpr std::string_view k_action_name = "chat_preview::CaptureInputDiagnostics";
};
/// Starts the history scroll probe of the history-load mode.
struct MeasureHistoryScroll {
  static constexpr std::string_view k_action_name = "chat_preview::MeasureHistoryScroll";
};
/// Writes the start-up diagnostics capture.
struct CaptureStartupDiagnostics {
  static constexpr std::string_view k_action_name = "chat_preview::CaptureStartupDiagnostics";
};

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::community_management {

/// Closes the community panel.
struct DismissCommunity {
  static constexpr std::string_view k_action_name = "community_management::DismissCommunity";
};

}  // namespace veska::desktop::community_management

namespace veska::desktop {

/// The root element's key context of every top-level page.
inline constexpr std::string_view k_app_key_context = "VeskaUi";
/// The main window's root while the settings content is shown.
inline constexpr std::string_view k_settings_key_context = "VeskaUi VeskaSettings";
/// The main window's root while the community panel is open.
inline constexpr std::string_view k_community_panel_key_context = "VeskaUi VeskaCommunityPanel";
/// The full-screen view of a shared screen.
inline constexpr std::string_view k_screen_fullscreen_key_context = "VeskaUi VeskaScreenFullscreen";

/// The number of batches of the key table.
inline constexpr int k_key_table_batches = 5;

/// The bindings of one batch (1 to 5), in table order. A batch number outside
/// 1..5, or a table text that does not parse, is a programming error and
/// stops the program.
[[nodiscard]] std::vector<quirn::KeyBinding> key_table_batch(int batch);
/// Ctrl+Shift+F9 → the history scroll probe, in "VeskaUi"; bound only in the
/// history-load mode.
[[nodiscard]] quirn::KeyBinding history_probe_binding();

}  // namespace veska::desktop
