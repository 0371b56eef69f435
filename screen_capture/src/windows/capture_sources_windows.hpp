#pragma once

// The window and monitor queries behind the Windows source list, and the
// list and preview themselves (their seam is `system_capture_sources`).

#include <windows.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "veska/screen_capture/capture_sources.hpp"
#include "windows/graphics_capture.hpp"

namespace veska::screen_capture::windows {

/// Strict conversions: an unpaired surrogate or a bad byte fails.
[[nodiscard]] bool utf16_to_utf8(std::wstring_view wide, std::string& text);
[[nodiscard]] bool utf8_to_wide(std::string_view text, std::wstring& wide);

/// The window's title; empty when it has none.
[[nodiscard]] std::expected<std::string, std::string> read_window_title(HWND window);
/// The monitor's device name ("\\.\DISPLAY1").
[[nodiscard]] std::expected<std::string, std::string> monitor_device_name(HMONITOR monitor);
/// Visible, readable, neither child nor tool window, not minimised, not
/// cloaked (a failed query refuses), not excluded from capture.
[[nodiscard]] bool is_capturable_window(HWND window);

/// The windows of every process but `own_process`, then the monitors.
[[nodiscard]] std::expected<std::vector<CaptureSource>, CaptureError> list_capture_sources(std::uint32_t own_process);
/// One picture of `source`, within 950 ms of its capture's start.
[[nodiscard]] std::expected<PreviewFrame, CaptureError> preview_capture_source(const CaptureSource& source);
[[nodiscard]] std::expected<CaptureTarget, HRESULT> create_window_capture_item(HWND window);

}  // namespace veska::screen_capture::windows
