// Restart: a hidden PowerShell waits for this process to end and starts the
// program again; the application quits once it has started.

#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "logs.hpp"
#include "veska/windows_backend/restart_script.hpp"
#include "veska/windows_backend/windows_platform.hpp"
#include "windows/platform/platform_members.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {
namespace {

// An entry matches when the name is followed directly by its equals sign. For the name PATH, the
// entry Path=C:\bin has '=' at index 4 and matches, while PATHEXT=.EXE has 'E' there and does not.
// The size test comes first because it keeps that index within the entry.
bool same_variable_name(std::wstring_view entry, std::wstring_view name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(entry[i]) != std::towupper(name[i])) return false;
  }
  return true;
}

// The inherited environment with the variables added (replacing ones of
// the same name, which Windows compares without case), as a block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::wstring> names;
  for (const auto& [name, value] : added) names.push_back(to_wide(name));
  std::wstring block;
  // Without an inherited block, the result holds the added variables alone.
  if (wchar_t* inherited = GetEnvironmentStringsW()) {
    // The inherited block is a run of NUL-terminated strings closed by an empty one, so each step
    // skips the text and its NUL, and an empty entry ends the loop.
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      bool replaced = false;
      for (const std::wstring& name : names) replaced = replaced || same_variable_name(text, name);
      // The inherited entry is left out so that the value appended below is the one the child
      // finds.
      if (replaced) continue;
      block.append(text);
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : added) {
    block += to_wide(name) + L"=" + to_wide(value);
    block.push_back(L'\0');
  }
  // The extra NUL forms the empty string that ends the block: A=1, NUL, B=2, NUL, NUL.
  block.push_back(L'\0');
  return block;
}

std::expected<void, std::string> start_hidden_process(const HiddenProcess& process) {
  std::string command_line = quote_command_line_argument(process.program);
  for (const std::string& argument : process.arguments) command_line += " " + quote_command_line_argument(argument);
  // CreateProcessW may write into the command line, so it needs a buffer of its own that is not
  // const.
  std::wstring wide_command_line = to_wide(command_line);
  std::wstring environment = environment_block(process.environment);
  const std::wstring program = to_wide(process.program);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // The program is passed by itself as well as first on the command line, so the system need not
  // work out where its path ends. The environment flag must stay: without it the block would be
  // read as ANSI text.
  if (!CreateProcessW(program.c_str(), wide_command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &started)) {
    return std::unexpected(describe_last_error());
  }
  // Not waited for: it outlives this process.
  CloseHandle(started.hThread);
  // Closing these handles gives up access to the child but does not end it.
  CloseHandle(started.hProcess);
  return {};
}

std::optional<std::string> search_program(const wchar_t* name) {
  wchar_t found[MAX_PATH];
  const DWORD length = SearchPathW(nullptr, name, nullptr, MAX_PATH, found, nullptr);
  // SearchPathW returns 0 when nothing is found and the needed size when the buffer is too small,
  // so a length of MAX_PATH or more means that the buffer holds no usable path.
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  auto text = from_wide(std::wstring_view(found, length));
  if (!text) return std::nullopt;
  return std::move(*text);
}

// PowerShell 7 first, then Windows PowerShell: on the search path, then in
// the system's own folder.
std::optional<std::string> find_system_powershell() {
  if (auto pwsh = search_program(L"pwsh.exe")) return pwsh;
  if (auto powershell = search_program(L"powershell.exe")) return powershell;
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  const std::wstring path = std::wstring(system, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  // This path is put together rather than searched for, so its existence has to be checked here.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  auto text = from_wide(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Everything the posted task needs, held by value, so that the task does not reach back into the
// platform's members when it runs.
struct RestartRequest {
  std::string powershell;
  std::vector<std::string> arguments;
  std::string program;
  std::uint32_t process_id = 0;
};

void run_restart_script(const RestartRequest& request, const ProcessStart& start) {
  HiddenProcess process;
  process.program = request.powershell;
  process.arguments = {"-command", std::string(k_restart_script)};
  // The script's text stays fixed and its inputs travel as environment variables, so a path with
  // spaces or quotes needs no escaping inside the script.
  process.environment = {
      {std::string(k_restart_pid_variable), std::to_string(request.process_id)},
      {std::string(k_restart_executable_variable), request.program},
      {std::string(k_restart_arguments_variable), restart_argument_string(request.arguments)},
  };
  // A start function supplied through the platform's system replaces the real one; when it is
  // empty, CreateProcessW is used.
  auto started = start ? start(process) : start_hidden_process(process);
  if (!started) {
    k_platform_log.error("failed to spawn restart script: ", started.error());
    return;
  }
  // WM_QUIT goes to the queue of the calling thread, so this has to run on the main thread. It is
  // posted only after a successful start: a failed one leaves the application running.
  PostQuitMessage(0);
}

}  // namespace

void WindowsPlatform::restart(std::optional<std::string> program, std::vector<std::string> arguments) {
  const std::uint32_t process_id = GetCurrentProcessId();
  std::optional<std::string> own_path;
  // The own path is read even if the caller names a program. A failure is only logged here, and
  // stops the restart only when no program was given.
  if (auto path = app_path()) {
    own_path = std::move(*path);
  } else {
    k_platform_log.error("Reading the program's path: ", path.error().message());
  }
  if (!program) program = std::move(own_path);
  if (!program) return;
  // The outer optional says whether the search was made, the inner one what it found. A search
  // that found nothing is therefore remembered too and not repeated.
  if (!m->powershell) m->powershell = m->system.find_powershell ? m->system.find_powershell() : find_system_powershell();
  if (!*m->powershell) {
    k_platform_log.error(k_powershell_unavailable);
    return;
  }
  RestartRequest request{**m->powershell, std::move(arguments), std::move(*program), process_id};
  m->message_window.dispatcher->dispatch_on_main_thread(
      quirn::Runnable::from_fn([request = std::move(request), start = m->system.start_process] {
        run_restart_script(request, start);
      }),
      quirn::TaskPriority::Low);
}

}  // namespace veska::windows_backend
