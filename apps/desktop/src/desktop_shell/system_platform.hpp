#pragma once

// The shell's window platform and what the start takes from it, behind one
// seam: X11 with the OpenGL renderer on Linux. The Windows build has no
// window platform yet, so there the factory ends the start with one line.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "veska/desktop/interface_launch.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/gpu_adapter.hpp"
#include "veska/quirn/platform.hpp"
#include "veska/ui/init.hpp"

namespace veska::quirn {
class Window;
}

namespace veska::desktop::shell {

/// The graphics adapters the platform can render on, as the settings page
/// lists them; empty when it cannot tell.
[[nodiscard]] std::vector<quirn::GpuAdapterInfo> system_gpu_adapters();

/// A text that changes when an adapter is plugged in or removed.
[[nodiscard]] std::string system_adapter_mark();

/// The bundled fonts: the "Golos Text" faces and the emoji font.
[[nodiscard]] std::expected<ui::BuiltinFonts, quirn::Error> system_builtin_fonts();

/// The desktop's notification list, with its notification settings opened
/// by a program started from PATH (never through a shell).
[[nodiscard]] std::shared_ptr<platform::DesktopIntegration> system_desktop_integration();

/// The main window's icon in the notification area, where the platform has
/// one (Windows): its menu opens and quits the program, and closing the
/// window only hides it there. With `restore_maximized` the next show of a
/// window that starts hidden is maximised. Nothing on Linux.
void install_notification_area_icon(quirn::Window& window, bool restore_maximized);

/// The window platform, rendering on the adapter `adapters` picks; or how
/// the interface ends when there is no display to open a window on, its
/// one line already written to standard error.
[[nodiscard]] std::expected<std::shared_ptr<quirn::Platform>, InterfaceEnd> open_system_platform(
    std::shared_ptr<quirn::GpuAdapterSelection> adapters);

/// Linux: gives the activity detection the window manager's view of the
/// desktop (the active window's program, the programs with windows and
/// their icons) on an X connection of its own; nothing without one. The
/// platform's start calls it.
void install_activity_window_source();

}  // namespace veska::desktop::shell
