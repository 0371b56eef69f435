#pragma once

// X11 queries shared by the capture engine and the source list, each over
// the caller's connection.

#if !defined(_WIN32)

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/screen_capture/capture_sources.hpp"

namespace veska::screen_capture {

/// Composite 0.2 or later, MIT-SHM, DAMAGE and XFixes, or the missing one.
[[nodiscard]] std::expected<void, std::string> open_capture_connection(xcb_connection_t* c);
/// The top of the window's `_NET_FRAME_EXTENTS`, 0 without them.
[[nodiscard]] std::uint32_t window_caption_height(xcb_connection_t* c, xcb_window_t window);
/// The owning process: X-Resource's local client id, else `_NET_WM_PID`.
[[nodiscard]] std::optional<std::uint32_t> window_process_id(xcb_connection_t* c, xcb_window_t window);
/// RandR's active monitors; none without RandR 1.5.
[[nodiscard]] std::vector<ScreenRectangle> active_monitors(xcb_connection_t* c, xcb_window_t root);
/// Latin-1 (ICCCM's STRING) as UTF-8.
[[nodiscard]] std::string latin1_to_utf8(std::string_view bytes);

}  // namespace veska::screen_capture

#endif
