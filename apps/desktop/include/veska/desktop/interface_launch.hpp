#pragma once

/// The interface's entry, as the program's start calls it: on Linux the
/// desktop shell (desktop_shell.hpp); the Windows build has no interface
/// yet, and there the entry ends the start with one line on standard error.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "veska/desktop/startup.hpp"
#include "veska/launcher/process.hpp"
#include "veska/platform/single_instance.hpp"

namespace veska::desktop::shell {

/// How the interface ended.
enum class InterfaceEnd : std::uint8_t { Quit, NoDisplay };

/// The program's exit status for how the interface ended: 0 after a quit,
/// non-zero when no window could be opened.
[[nodiscard]] inline int exit_status_of(InterfaceEnd end) { return end == InterfaceEnd::Quit ? 0 : 1; }

/// The interface: platform, application and loop; returns when the
/// application has quit. Without a display it says so on standard error
/// and returns `NoDisplay`. `single_instance` is the lock this start holds
/// (null without one): a later copy's show request brings the main window
/// to the front.
[[nodiscard]] InterfaceEnd launch_desktop_app(std::optional<StartupState> state,
                                              platform::SingleInstanceGuard* single_instance,
                                              std::span<const launcher::NativeString> arguments);

/// The hardware probe: its own window on the same platform, none of the
/// messenger's start (no lock, update, settings, tray or network). `started`
/// is when the program saw `--hardware`. Returns when the window closed;
/// without a display it says so and returns `NoDisplay`.
[[nodiscard]] InterfaceEnd launch_hardware_probe(std::chrono::steady_clock::time_point started);

}  // namespace veska::desktop::shell
