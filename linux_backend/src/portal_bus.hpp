#pragma once

// The desktop portal's bus name and object path, which every portal client
// of this folder calls.

namespace veska::linux_backend::detail {

inline constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";

}  // namespace veska::linux_backend::detail
