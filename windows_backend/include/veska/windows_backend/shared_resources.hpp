#pragma once

/// The backend's process-wide resources, each made on first use in a run-once
/// cell (an initialiser runs at most once, also when it fails; every later
/// caller, on any thread, reads what it stored): the window class of every UI
/// window, the system cursors and the text rendering constants taken from
/// DirectWrite. The rules that need no Windows header are portable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct HWND__;

namespace veska::windows_backend {

/// The class every UI window is created by.
inline constexpr std::wstring_view k_ui_window_class = L"Quirn::Window";

/// The gamma ratios, enhanced contrasts and subpixel order the glyph shaders use.
struct TextRenderingParams {
  std::array<float, 4> gamma_ratios{};
  float grayscale_enhanced_contrast = 0;
  float enhanced_contrast = 0;
  bool bgr_pixel_geometry = false;
  friend bool operator==(const TextRenderingParams&, const TextRenderingParams&) = default;
};

/// The row of the gamma table for a system gamma: ten times the gamma rounded
/// half away from zero (negative: 0), limited to 10..22, minus 10.
[[nodiscard]] std::size_t gamma_table_row(float gamma);

/// The constants for the system's rendering parameters: the gamma row scaled
/// by (65536 / 65025 × 4, 256 / 255 × 4, 65536 / 65025 × 4, 256 / 255 × 4).
[[nodiscard]] TextRenderingParams text_rendering_params_for(float gamma, float grayscale_enhanced_contrast,
                                                            float enhanced_contrast, bool bgr_pixel_geometry);

#if defined(_WIN32)
/// A UI window's procedure.
using WindowProcedure = std::intptr_t (*)(HWND__*, unsigned, std::uintptr_t, std::intptr_t);

/// Registers "Quirn::Window" once per process with the procedure and the icon
/// the first window creation passes; later calls do nothing.
void register_window_class(WindowProcedure procedure, void* icon);

/// Whether this process runs under Wine with its windows decorated by the X
/// window manager (the X11 driver's "Decorated", this program's own
/// AppDefaults entry first, on unless it says otherwise). Read once; false
/// on Windows.
[[nodiscard]] bool wine_decorates_windows();

/// The shared system cursor (HCURSOR) of a cursor identifier (IDC_ARROW,
/// 32512, …), loaded once; null, logged once, when it cannot be loaded.
[[nodiscard]] void* system_cursor(std::uint32_t identifier);

/// The process's text rendering constants from DirectWrite's default
/// rendering parameters, computed once; a failing DirectWrite call is fatal.
[[nodiscard]] const TextRenderingParams& text_rendering_params();
#endif

}  // namespace veska::windows_backend
