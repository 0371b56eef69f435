// The standard streams of the windowed Windows program. Windows gives a
// windowed program the standard handles its starter passed (the launcher's,
// a test's pipe, Wine's own from the terminal) and never a console; one
// started from a command prompt without handles attaches to that console,
// so what it writes still shows there, as a console program's would.

#include <windows.h>

#include <cstdio>
#include <io.h>

#include "veska/desktop/startup.hpp"

namespace veska::desktop {
namespace {

/// Whether the standard handle is one a stream can write to: a file, a
/// pipe or a console.
bool usable(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

/// `stream` on the attached console's output, which the process's standard
/// handle then names too (for the programs it starts).
void write_to_console(FILE* stream, DWORD which) {
  if (std::freopen("CONOUT$", "w", stream) == nullptr) return;
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  if (handle != -1) SetStdHandle(which, reinterpret_cast<HANDLE>(handle));
}

}  // namespace

void attach_starters_console() {
  const bool output = usable(STD_OUTPUT_HANDLE);
  const bool errors = usable(STD_ERROR_HANDLE);
  if (output && errors) return;
  // Refused as "access denied" when this process already has a console
  // (Wine hands a starter's console to a windowed program too).
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
  if (!output) write_to_console(stdout, STD_OUTPUT_HANDLE);
  if (!errors) write_to_console(stderr, STD_ERROR_HANDLE);
}

}  // namespace veska::desktop
