#pragma once

// The calling thread's last Win32 error as an error code.

#include <windows.h>

#include <system_error>

namespace veska::launcher {

inline std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

}  // namespace veska::launcher
