#pragma once

// What a window's look asks of the desktop compositor: the Windows build
// (which decides what the compositor offers), its window attributes and the
// accent policy behind a window's transparent pixels. Behind a narrow seam,
// so a test on a system that reports an older build (Wine) sees what a newer
// build is asked. Interface thread.

#include <windows.h>

#include <cstdint>
#include <memory>

#include "veska/quirn/platform_window.hpp"

namespace veska::windows_backend {

/// The compositor's window attributes the windows set.
inline constexpr DWORD k_dwm_nc_rendering_policy = 2;
inline constexpr DWORD k_dwm_use_immersive_dark_mode = 20;
inline constexpr DWORD k_dwm_window_corner_preference = 33;
inline constexpr DWORD k_dwm_border_color = 34;
inline constexpr DWORD k_dwm_system_backdrop_type = 38;

/// The accent states of the accent policy.
inline constexpr std::uint32_t k_accent_disabled = 0;
inline constexpr std::uint32_t k_accent_transparent_gradient = 2;
inline constexpr std::uint32_t k_accent_blur_behind = 4;

/// The first builds with the accent policy and with system backdrops.
inline constexpr std::uint32_t k_accent_policy_build = 17763;
inline constexpr std::uint32_t k_system_backdrop_build = 22621;

/// The 16-byte accent record the compositor is handed.
struct AccentPolicy {
  std::uint32_t state = 0;
  std::uint32_t flags = 0;
  std::uint32_t gradient_color = 0;
  std::uint32_t animation_id = 0;
  friend bool operator==(const AccentPolicy&, const AccentPolicy&) = default;
};
static_assert(sizeof(AccentPolicy) == 16);

class WindowComposition {
 public:
  virtual ~WindowComposition() = default;
  /// The Windows build number; 0 when it cannot be read.
  [[nodiscard]] virtual std::uint32_t windows_build() = 0;
  /// A 4-byte window attribute; false when the compositor refused it.
  virtual bool set_attribute(HWND window, DWORD attribute, DWORD value) = 0;
  /// The accent policy of the window, when the system has the call at all.
  virtual void set_accent_policy(HWND window, const AccentPolicy& accent) = 0;
};

/// The system's compositor, shared by all windows.
[[nodiscard]] std::shared_ptr<WindowComposition> system_window_composition();

/// What lies behind the window's drawing: the accent policy for opaque,
/// transparent and blurred windows (from build 17763), the system backdrop
/// for the two materials (from build 22621; nothing before).
void apply_background_appearance(WindowComposition& composition, HWND window,
                                 quirn::WindowBackgroundAppearance appearance);

/// The window frame dark with a dark appearance, light otherwise; a refusal
/// is logged.
void set_window_dark_mode(WindowComposition& composition, HWND window, quirn::WindowAppearance appearance);

/// A pop-up's frame: square corners, no border colour, no frame drawn by the
/// compositor. Refusals are ignored.
void apply_window_frame_style(WindowComposition& composition, HWND window);

}  // namespace veska::windows_backend
