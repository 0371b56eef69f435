#pragma once

/// How a restart hands the program over to a hidden PowerShell process that
/// waits for this process to end and starts the program again. The script
/// is a constant: the process id, the program and its arguments reach it
/// only through three environment variables, so no path or argument is ever
/// spliced into script text. Portable, so the escaping is tested everywhere.

#include <string>
#include <string_view>
#include <vector>

namespace veska::windows_backend {

inline constexpr std::string_view k_restart_pid_variable = "QUIRN_RESTART_PID";
inline constexpr std::string_view k_restart_executable_variable = "QUIRN_RESTART_EXECUTABLE";
inline constexpr std::string_view k_restart_arguments_variable = "QUIRN_RESTART_ARGUMENTS";

/// The script PowerShell runs with -command: reads the three variables,
/// removes them from its own environment (the restarted program must not
/// inherit them), then polls every 100 ms until the process has gone and
/// starts the program, with the argument string as its argument list when
/// that is not empty. It holds no double quote, so it travels as one
/// command-line argument unchanged.
inline constexpr std::string_view k_restart_script =
    "$restartPid = $env:QUIRN_RESTART_PID; "
    "$restartExecutable = $env:QUIRN_RESTART_EXECUTABLE; "
    "$restartArguments = $env:QUIRN_RESTART_ARGUMENTS; "
    "Remove-Item -Path Env:QUIRN_RESTART_PID, Env:QUIRN_RESTART_EXECUTABLE, Env:QUIRN_RESTART_ARGUMENTS "
    "-ErrorAction SilentlyContinue; "
    "while ($true) { "
    "if (-not (Get-Process -Id ([int]$restartPid) -ErrorAction SilentlyContinue)) { "
    "if ($restartArguments) { Start-Process -FilePath $restartExecutable -ArgumentList $restartArguments } "
    "else { Start-Process -FilePath $restartExecutable }; "
    "break }; "
    "Start-Sleep -Milliseconds 100 }";

/// One argument as the Windows command line carries it: enclosed in double
/// quotes; a run of backslashes before a quote is doubled and the quote gets
/// one more; a run at the end is doubled (it stands before the closing
/// quote); every other backslash is copied as it is.
[[nodiscard]] std::string quote_command_line_argument(std::string_view argument);

/// QUIRN_RESTART_ARGUMENTS: the quoted arguments joined by single spaces;
/// the empty string for no arguments.
[[nodiscard]] std::string restart_argument_string(const std::vector<std::string>& arguments);

}  // namespace veska::windows_backend
