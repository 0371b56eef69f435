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

/// Composite 0.2 or later, DAMAGE and XFixes, or the missing one.
[[nodiscard]] std::expected<void, std::string> open_capture_connection(xcb_connection_t* c);
/// MIT-SHM is there (a server on another machine may still refuse a segment).
[[nodiscard]] bool shared_memory_offered(xcb_connection_t* c);
/// The top of the window's `_NET_FRAME_EXTENTS`, 0 without them.
[[nodiscard]] std::uint32_t window_caption_height(xcb_connection_t* c, xcb_window_t window);
/// The owning process: X-Resource's local client id, else `_NET_WM_PID`.
[[nodiscard]] std::optional<std::uint32_t> window_process_id(xcb_connection_t* c, xcb_window_t window);
/// RandR's active monitors; without RandR 1.5 the root window's whole
/// area as one screen, as the source list names it.
[[nodiscard]] std::vector<ScreenRectangle> active_monitors(xcb_connection_t* c, xcb_window_t root);
/// Latin-1 (ICCCM's STRING) as UTF-8.
[[nodiscard]] std::string latin1_to_utf8(std::string_view bytes);
/// ICCCM's COMPOUND_TEXT as UTF-8: ASCII and the ISO 8859 right halves an
/// X library designates for European titles (Latin-1, -2, -9, Cyrillic), and
/// UTF-8 segments; a character of any other set is U+FFFD. Direction marks
/// and control bytes other than tab and newline are dropped.
[[nodiscard]] std::string compound_text_to_utf8(std::string_view bytes);
/// A window's title from one of its text properties (WM_NAME asked with any
/// type): STRING, UTF8_STRING or COMPOUND_TEXT as UTF-8; empty for another
/// type or format.
[[nodiscard]] std::string text_property_to_utf8(const xcb_get_property_reply_t* property, xcb_atom_t utf8_string,
                                                xcb_atom_t compound_text);

}  // namespace veska::screen_capture

#endif
