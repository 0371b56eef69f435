#pragma once

/// How the messenger names itself to the desktop: every window it opens
/// carries the id and class by which the desktop groups its windows and
/// finds its launcher entry (X11's WM_CLASS).

#include <string>
#include <string_view>

#include "veska/quirn/platform_window.hpp"

namespace veska::desktop {

inline constexpr std::string_view k_app_id = "veska-desktop";
inline constexpr std::string_view k_app_class = "Veska";

/// Gives `options` the messenger's id and class.
inline void name_application(quirn::WindowOptions& options) {
  options.app_id = std::string(k_app_id);
  options.app_class = std::string(k_app_class);
}

}  // namespace veska::desktop
