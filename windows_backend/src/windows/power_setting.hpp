#pragma once

// The power setting whose broadcasts say whether the battery saver is on.

#include <windows.h>

namespace veska::windows_backend {

/// GUID_POWER_SAVING_STATUS.
inline constexpr GUID k_guid_power_saving_status = {
    0xE00958C0, 0xC213, 0x4ACE, {0xAC, 0x77, 0xFE, 0xCC, 0xED, 0x2E, 0xEE, 0xA5}};

}  // namespace veska::windows_backend
