/*
 * Finds the running program, starts others and waits for them by id through Win32 calls. A start
 * gives up both handles at once and returns just the id, so a later wait must open the process
 * again. Path and start failures carry the thread's last error, while the wait answers with a
 * bool.
 */
#include <windows.h>

#include <string>

#include "veska/launcher/process.hpp"
#include "windows/last_error.hpp"
#include "windows/windowless_start.hpp"

namespace veska::launcher {

std::expected<std::filesystem::path, std::error_code> own_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // The length excludes the terminator when the path fits and equals the buffer size when it was
    // cut, so only a smaller value is complete.
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(last_error());
    // A full buffer means the path may have been cut: try again with more room.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // Doubling from 260 gives 520, 1040 and so on up to 33280, the last size tried before giving
    // up.
    if (buffer.size() >= 32768) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    buffer.resize(buffer.size() * 2);
  }
}

ProcessId current_process_id() noexcept { return ::GetCurrentProcessId(); }

std::expected<ProcessId, std::error_code> start_process(const std::filesystem::path& program,
                                                        std::span<const NativeString> arguments, ConsoleWindow window) {
  std::wstring line = windows_command_line(program.native(), arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  // The default start passes no explicit standard handles; the windowless one must name them.
  if (window == ConsoleWindow::None) {
    startup = windowless_startup();
    flags |= k_windowless_flags;
  }
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &info)) {
    return std::unexpected(last_error());
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

bool wait_for_process_exit(ProcessId process, std::chrono::milliseconds timeout) {
  // SYNCHRONIZE is the one right that waiting needs.
  HANDLE handle = ::OpenProcess(SYNCHRONIZE, FALSE, process);
  // A process that cannot be opened has already gone.
  if (handle == nullptr) return true;
  const DWORD result = ::WaitForSingleObject(handle, static_cast<DWORD>(timeout.count()));
  ::CloseHandle(handle);
  // A time-out and a failed wait both give false.
  return result == WAIT_OBJECT_0;
}

}  // namespace veska::launcher
