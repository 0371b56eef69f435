#pragma once

// How a program is started without a console window (CREATE_NO_WINDOW):
// left alone, the console made for it, which has no window, would take its
// output. It writes where this process does instead, as it would on Linux
// (the installer, the restart helper and what it starts after an update).

#include <windows.h>

namespace veska::launcher {

inline constexpr DWORD k_windowless_flags = CREATE_NO_WINDOW;

inline STARTUPINFOW windowless_startup() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  return startup;
}

}  // namespace veska::launcher
