#pragma once

#include <string_view>

namespace veska::desktop::chat_preview::media::downloads {

/// Whether Windows keeps `name` for a device: CON, PRN, AUX, NUL, COM0–COM9
/// or LPT0–LPT9 (also with ¹, ² or ³), in any case, alone or before a dot,
/// trailing spaces ignored ("nul.txt", "Com1 .log"). What is written under
/// such a name goes to the device, so the Windows build saves it under its
/// numbered form, the number put before every extension ("NUL (2).tar.gz":
/// "NUL.tar (2).gz" would still be the device).
[[nodiscard]] bool is_windows_device_name(std::string_view name);

/// Whether this build's file system keeps device names (Windows).
#ifdef _WIN32
inline constexpr bool k_device_names_reserved = true;
#else
inline constexpr bool k_device_names_reserved = false;
#endif

}  // namespace veska::desktop::chat_preview::media::downloads
