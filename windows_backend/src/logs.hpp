#pragma once

// The loggers of this module's sources, one per subject; several sources log
// under one subject, and a source names its logger after it.

#include "veska/base/log.hpp"

namespace veska::windows_backend {

inline constexpr log::Logger k_platform_log{"windows_backend::platform"};
inline constexpr log::Logger k_dialog_log{"windows_backend::dialog"};
inline constexpr log::Logger k_events_log{"windows_backend::events"};
inline constexpr log::Logger k_window_log{"windows_backend::window"};
inline constexpr log::Logger k_display_log{"windows_backend::display"};
inline constexpr log::Logger k_devices_log{"windows_backend::directx_devices"};
inline constexpr log::Logger k_vsync_log{"windows_backend::vsync"};
inline constexpr log::Logger k_renderer_log{"windows_backend::directx_renderer"};

}  // namespace veska::windows_backend
