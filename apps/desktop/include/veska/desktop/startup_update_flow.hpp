#pragma once

/// The start-up update window of a normal launcher start: before the main
/// window opens, the feed check's answer decides whether a newer release is
/// installed first (with the small progress window) and the program restarts,
/// or the main window opens, carrying a message when the installation failed.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "veska/desktop/startup.hpp"
#include "veska/desktop/update_views.hpp"
#include "veska/desktop/updates/feed.hpp"
#include "veska/desktop/updates/installed_layout.hpp"
#include "veska/desktop/updates/installer.hpp"
#include "veska/desktop/updates/release.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/window.hpp"
#include "veska/runtime/join_handle.hpp"

namespace veska::desktop::startup_update {

/// The root view of the start-up update window.
struct ProgressWindow {
  static constexpr std::string_view k_type_name = "veska_desktop::startup_update::ProgressWindow";

  ProgressState state;

  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx, quirn::Context<ProgressWindow>& app_cx);
};

/// Opens the start-up update window ("Veska — обновление", 356 × 148) centred
/// on `display` (the primary display when none is given or it is gone);
/// `focus` is false for the secondary-monitor test, which must not take the
/// keyboard from the tester.
[[nodiscard]] std::expected<quirn::WindowHandle<ProgressWindow>, quirn::Error> open_progress_window(
    quirn::App& app, ProgressState initial, std::optional<std::uint64_t> display, bool focus);

/// Starts one installation on the start-up update runtime, publishing its
/// progress through the writer it is handed.
using InstallationStarter = std::function<runtime::JoinHandle<updates::UpdateOutcome>(
    updates::UpdateRelease, updates::InstalledLayout, updates::UpdateProgress)>;

/// What the flow is handed besides the start-up state and the check.
struct StartupUpdateInputs {
  /// Where the progress window opens.
  std::optional<std::uint64_t> display;
  /// False in the secondary-monitor test: the window opens without the focus.
  bool focus = true;
  /// Opens the main window with the (possibly changed) start-up state.
  std::function<void(quirn::App&, StartupState)> open_main_window;
  /// Empty: `updates::download_and_install` on the state's update runtime.
  InstallationStarter start_installation;
  /// Empty: the installed layout's restart helper, arguments unchanged.
  std::function<std::expected<void, std::error_code>(const updates::InstalledLayout&)> restart;
  /// Empty: `open_progress_window` with `display` and `focus`.
  std::function<std::expected<quirn::WindowHandle<ProgressWindow>, quirn::Error>(quirn::App&, ProgressState)>
      open_window;
};

/// Starts the flow as a detached interface task and returns at once. It waits
/// for the check's answer (showing the window in its checking stage after
/// 150 ms), installs a found release with live progress and restarts, or
/// opens the main window; every failure ends in the main window, with the
/// installation's message when one ran.
void run_startup_update(quirn::App& app, StartupState state, runtime::JoinHandle<updates::CheckResult> check,
                        StartupUpdateInputs inputs);

}  // namespace veska::desktop::startup_update
