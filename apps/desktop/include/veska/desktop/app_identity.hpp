#pragma once

/// How the messenger names itself to the desktop: every window it opens
/// carries the id and class by which the desktop groups its windows and
/// finds its launcher entry (X11's WM_CLASS), and the messenger's icon.

#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/platform_window.hpp"

namespace veska::desktop {

inline constexpr std::string_view k_app_id = "veska-desktop";
inline constexpr std::string_view k_app_class = "Veska";
/// The process's identity on Windows (its AppUserModelID), under which the
/// taskbar groups its windows and jump list and the notification centre
/// files its toasts; shown there as `k_app_class`.
inline constexpr std::string_view k_app_user_model_id = "Veska.Desktop";

/// The messenger's icon in the sizes desktops use, drawn once from the
/// brand mark the widget library embeds, in its amber; empty while the
/// assets or the picture decoder are not installed.
[[nodiscard]] std::vector<quirn::WindowIcon> application_icons();

/// Gives `options` the messenger's id, class and icon.
inline void name_application(quirn::WindowOptions& options) {
  options.app_id = std::string(k_app_id);
  options.app_class = std::string(k_app_class);
  options.icons = application_icons();
}

}  // namespace veska::desktop
