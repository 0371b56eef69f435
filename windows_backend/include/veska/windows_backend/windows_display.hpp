#pragma once

/// The monitors as the window layer sees them: one display record per
/// monitor handle, built on demand (nothing cached), with the monitor's scale,
/// its full and work-area rectangles in logical pixels and a uuid that stays
/// the same for the same device across configuration changes. Windows only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "veska/quirn/display.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::windows_backend {

struct WindowsDisplay {
  /// The HMONITOR; its value is also the display id.
  void* handle = nullptr;
  std::uint64_t display_id = 0;
  float scale_factor = 1;
  quirn::Bounds bounds;
  quirn::Bounds visible_bounds;
  /// The monitor rectangle in device pixels: x, y, width, height.
  std::array<std::int32_t, 4> physical_bounds{};
  std::array<std::uint8_t, 16> uuid{};

  /// The framework's record, with the refresh interval read now.
  [[nodiscard]] quirn::PlatformDisplay to_platform() const;
};

/// The uuid of a monitor's device name: the 32 UTF-16 units of the whole
/// name buffer, each high byte first, as a name-based (version 5, SHA-1)
/// uuid in the DNS namespace.
[[nodiscard]] std::array<std::uint8_t, 16> display_uuid(std::span<const char16_t, 32> device_name);

/// The display of a monitor, or none (logged) when its information, or its
/// DPI, cannot be read.
[[nodiscard]] std::optional<WindowsDisplay> display_of_monitor(void* monitor);
/// The primary monitor's display, or none (logged).
[[nodiscard]] std::optional<WindowsDisplay> primary_monitor_display();
/// Every monitor's display, in the order the system lists them; the ones
/// that cannot be read are left out.
[[nodiscard]] std::vector<WindowsDisplay> all_displays();
/// The time between two refreshes of the monitor, none when the system
/// reports only its hardware default (0 or 1 Hz) or cannot say.
[[nodiscard]] std::optional<quirn::Duration> display_refresh_interval(void* monitor);

/// Where windows find their monitors: the system's, or a test's stand-in
/// with several monitors at their own scales (a test display has one).
class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  [[nodiscard]] virtual std::optional<WindowsDisplay> primary() = 0;
  [[nodiscard]] virtual std::vector<WindowsDisplay> all() = 0;
  /// The monitor (HMONITOR) `window` (HWND) is on; none while it is on none.
  [[nodiscard]] virtual void* monitor_of_window(void* window) = 0;
  [[nodiscard]] virtual std::optional<WindowsDisplay> display_of(void* monitor) = 0;
};

/// The system's monitors, through the functions above.
[[nodiscard]] std::shared_ptr<MonitorSource> system_monitor_source();

}  // namespace veska::windows_backend
