#pragma once

/// Starting and waiting for processes without a shell: the program and each
/// argument are handed to the system as separate items (posix_spawn on Linux;
/// CreateProcessW with the platform's quoting on Windows), so no argument can
/// be read as a command.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace veska::launcher {

/// An argument as the operating system holds it (UTF-16 on Windows, bytes on
/// Linux), so nothing is lost by converting it.
using NativeString = std::filesystem::path::string_type;
using NativeArguments = std::vector<NativeString>;

/// An ASCII text as a native string (flags, numbers).
[[nodiscard]] NativeString native_text(std::string_view ascii);

using ProcessId = std::uint32_t;

/// Whether a started program may get a console window of its own (Windows
/// only; Linux starts no windows for a process).
enum class ConsoleWindow : std::uint8_t { Default, None };

/// The full path of the running program.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> own_executable_path();

/// The id of the running process.
[[nodiscard]] ProcessId current_process_id() noexcept;

/// Starts `program` with `arguments` (not counting the program itself). The
/// new process inherits the standard handles, the environment and the
/// working folder; it is not waited for.
[[nodiscard]] std::expected<ProcessId, std::error_code> start_process(const std::filesystem::path& program,
                                                                      std::span<const NativeString> arguments,
                                                                      ConsoleWindow window);

/// The time the restart helper waits for the old copy.
inline constexpr std::chrono::milliseconds k_process_exit_wait{30'000};

/// True when the process has ended within `timeout` or cannot be opened at
/// all (it has already gone); false on time-out or a failed wait.
[[nodiscard]] bool wait_for_process_exit(ProcessId process, std::chrono::milliseconds timeout = k_process_exit_wait);

/// The Windows command line of a program and its arguments: each item quoted
/// and escaped so that the standard parser gives it back unchanged.
[[nodiscard]] std::wstring windows_command_line(std::wstring_view program, std::span<const std::wstring> arguments);

}  // namespace veska::launcher
