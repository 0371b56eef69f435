#pragma once

/// The first code of the messenger process: it decides from the command line
/// alone whether it is the hardware probe, the restart helper, an installed
/// start by the launcher or a plain start; every start takes the single
/// instance (a later copy asks the running one to show itself and ends), and
/// for an installed start settles,
/// before any window, the layout, a silent update at a logon start, the single
/// instance, the hand-over to a newer installed version and the silent
/// installation. What is left for the interface goes in one StartupState.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "veska/desktop/updates/installed_layout.hpp"
#include "veska/desktop/updates/release.hpp"
#include "veska/launcher/process.hpp"
#include "veska/platform/single_instance.hpp"

namespace veska::runtime {
class Runtime;
}

namespace veska::desktop {

/// What the process is, from its arguments after the program path.
enum class ProcessRole : std::uint8_t { HardwareProbe, RestartHelper, Installed, Plain };

/// "--hardware" anywhere wins; "--veska-restart-after-exit" counts only as
/// the first argument; then "--veska-installed" anywhere. Flags match whole
/// arguments exactly.
[[nodiscard]] ProcessRole classify_command_line(std::span<const launcher::NativeString> arguments);

/// A decimal process id of 32 bits: valid UTF-8, an optional leading "+",
/// digits only, at most 4294967295.
[[nodiscard]] std::optional<launcher::ProcessId> parse_process_id(const launcher::NativeString& text);

/// The flags of an installed start and the arguments it passes on: every
/// argument but "--veska-updated", "--veska-installed" and "--install-updates".
struct InstalledArguments {
  bool autostart = false;
  bool updated = false;
  launcher::NativeArguments forwarded;
};
[[nodiscard]] InstalledArguments read_installed_arguments(std::span<const launcher::NativeString> arguments);

/// The program's text when the restart after an installation could not start.
inline constexpr std::string_view k_restart_failed_text = "Не удалось перезапустить Veska. Повторите попытку.";

/// What an installed start hands to the interface (moved, never copied).
struct StartupState {
  updates::InstalledLayout layout;
  /// Set only when a silently found release could not be installed or the
  /// restart after it failed.
  std::optional<updates::UpdateRelease> pending_release;
  std::shared_ptr<runtime::Runtime> update_runtime;
  /// A constant text for the user (a built-in update text or the restart text).
  std::optional<std::string_view> message;
  bool autostart = false;
  /// A normal launcher start: the start-up update window comes before the main window.
  bool show_startup_update = false;
  /// The single-instance lock, which the process start keeps (and releases)
  /// itself; the interface only sets its show handler. Null without a lock.
  platform::SingleInstanceGuard* single_instance = nullptr;

  StartupState() = default;
  StartupState(StartupState&&) noexcept = default;
  StartupState& operator=(StartupState&&) noexcept = default;
  StartupState(const StartupState&) = delete;
  StartupState& operator=(const StartupState&) = delete;
};

/// The parts the process start calls out to: the interface and the probe
/// window come with the windows; tests replace the rest.
/// Installs the Linux per-user data protection (the key in the Secret
/// Service) unless a protection is installed already.
void install_keyring_protection();

struct DesktopProcess {
  /// The interface; returns when it has ended. The state is that of an
  /// installed start; the guard is the single-instance lock this start holds
  /// (null when the lock could not be set up), whatever kind of start it is.
  std::function<void(std::optional<StartupState>, platform::SingleInstanceGuard*)> launch_desktop_app;
  /// The hardware probe window; returns when it is closed.
  std::function<void()> run_hardware_probe;

  updates::UpdateSettings update_settings = {};
  std::function<std::expected<updates::InstalledLayout, std::error_code>(launcher::NativeArguments)> detect_layout =
      &updates::InstalledLayout::detect;
  /// The lock, with the dock action a later copy hands the running one.
  std::function<std::expected<std::optional<platform::SingleInstanceGuard>, std::error_code>(
      platform::SignalRunning, std::optional<std::size_t>)>
      acquire_single_instance = [](platform::SignalRunning signal, std::optional<std::size_t> dock_action) {
        return platform::acquire_single_instance(platform::k_single_instance_name, signal, dock_action);
      };
  std::chrono::milliseconds process_exit_wait = launcher::k_process_exit_wait;
  /// Installs the protection every private file passes (once per process),
  /// before an interface starts.
  std::function<void()> install_private_data_protection = &install_keyring_protection;
};

/// The dock menu's index a start names with "--dock-action N" (N in
/// decimal, below 1000; the taskbar's jump list starts its tasks so), if it
/// names one.
[[nodiscard]] std::optional<std::size_t> dock_action_argument(std::span<const launcher::NativeString> arguments);

#if defined(_WIN32)
/// The Windows program is a windowed one, so it never has a console of its
/// own: it writes to the standard handles its starter passed it, and where
/// it was passed none it writes to the console of the program that started
/// it, when that one has a console (a command prompt). Called first in `main`.
void attach_starters_console();
#endif

/// `main`: every argument, the program path first. Always returns; the exit
/// status is the interface's (`launch_desktop_app` reports it).
void run_main(std::span<const launcher::NativeString> arguments, DesktopProcess& process);

/// The dispatch between restart helper, installed start and plain start;
/// `arguments` come after the program path.
void run_desktop_process(std::span<const launcher::NativeString> arguments, DesktopProcess& process);

}  // namespace veska::desktop
