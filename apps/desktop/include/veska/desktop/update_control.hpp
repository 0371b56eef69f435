#pragma once

/// The title-bar update control of an installed copy: the release it offers,
/// the last installation's message and whether an installation runs, and
/// the two result steps that change them.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "veska/desktop/startup.hpp"
#include "veska/desktop/update_views.hpp"
#include "veska/desktop/updates/feed.hpp"
#include "veska/desktop/updates/installed_layout.hpp"
#include "veska/desktop/updates/release.hpp"
#include "veska/quirn/app.hpp"
#include "veska/runtime/join_handle.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/task.hpp"
#include "veska/ui/titlebar.hpp"

namespace veska::desktop::startup_update {

/// Shown when the installation task ended without an outcome.
inline constexpr std::string_view k_installation_interrupted_text = "Установка прервана. Повторите попытку.";

struct UpdateControl {
  static constexpr std::string_view k_type_name = "veska_desktop::startup_update::UpdateControl";

  updates::InstalledLayout layout;
  std::optional<updates::UpdateRelease> available;
  std::optional<std::string> message;
  bool installing = false;
  /// Starts the restart helper for the installed version (tests replace it).
  std::function<std::expected<void, std::error_code>(const updates::InstalledLayout&)> restart =
      [](const updates::InstalledLayout& layout) { return layout.spawn_restart_helper(); };
  /// Starts the installation of a release on the start-up update runtime
  /// (tests script its outcomes); none: the control cannot install.
  std::function<runtime::JoinHandle<updates::UpdateOutcome>(updates::UpdateRelease, updates::InstalledLayout)>
      start_installation;
  /// The periodic check (`start_background_check`): it ends with the control.
  quirn::Task<void> background_check;

  /// The click on the offer: starts one installation of the offered release
  /// and hands its outcome back; nothing while one runs or without an offer.
  void install_action(quirn::Context<UpdateControl>& cx);

  /// A check's result: a found release replaces a different offer and clears
  /// the message; nothing changes while an installation runs, without a
  /// release, or for the same version text.
  void on_update_checked(std::optional<updates::UpdateRelease> found, quirn::Context<UpdateControl>& cx);
  /// An installation's result (none: the task failed). Installed: the
  /// restart helper starts without "--autostart" and the application quits;
  /// otherwise the outcome's message shows and the offer stays.
  void on_update_installed(std::optional<updates::UpdateOutcome> outcome, quirn::Context<UpdateControl>& cx);

  /// What the title bar draws of it.
  [[nodiscard]] UpdateControlView view() const;
  /// The control in a title bar (the offer, the message, the busy look).
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx, quirn::Context<UpdateControl>& app_cx);
};

/// Starts one feed check on the start-up update runtime.
using CheckStarter = std::function<runtime::JoinHandle<updates::CheckResult>()>;

/// The control's periodic check, a task on the interface thread that the
/// control owns: waits 15 s the first time after a logon start (`autostart`),
/// else 300 s, checks and hands the answer to the control, then waits 300 s
/// again. It ends for good when a check task fails or the control goes (at
/// once, also while it waits); a control already gone starts none.
void start_background_check(quirn::App& app, quirn::WeakEntity<UpdateControl> control, CheckStarter start_check,
                            bool autostart);

/// The application-global update control of an installed copy; a copy that
/// is not installed has none.
struct UpdateControlGlobal {
  quirn::Entity<UpdateControl> control;
};

/// The control of an installed start: its layout, the release a silent
/// installation could not install, and the start-up message.
[[nodiscard]] UpdateControl update_control_from(const StartupState& state);

/// What a window's title bar is drawn from: its content, the unread count
/// passed through, the local badge flag and, when the application has one,
/// its update control beside the window buttons. The main window sets the
/// flag while it shows the local example; the sign-in view, the account
/// screens and the local-network window leave it clear. The bar draws the
/// badge only in its brand form, that is without content.
[[nodiscard]] ui::Titlebar with_update_control(std::optional<quirn::AnyElement> content, bool local,
                                               std::uint64_t unread_count, quirn::App& app);

/// The close action of the title bars that carry the control: an X11 window
/// is asked to close itself as its close button would (its should-close rule
/// decides, from the platform's event loop); any other window is removed at
/// the end of the current update.
void request_window_close(quirn::App& app, quirn::WindowId window);
/// The same for the window an element is drawn in (nothing outside a window).
void request_window_close(quirn::ElementContext& cx);

}  // namespace veska::desktop::startup_update
