/*
 * Starts a program with its output tied to a pipe, drains the pipe, then collects the exit code.
 * Both platforms follow the same order: make the pipe, start the child with the write end, close
 * the parent's own write end, read until the end, wait for the child. Reading comes before waiting
 * because a child that fills the pipe blocks until somebody reads. Variables set through
 * set_environment reach the child because it is started with this process's environment.
 */
#include "run_captured.hpp"

#include <cstdlib>
#include <optional>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace veska::launcher::testing {
namespace {

// Drops every carriage return, even one that stands alone, so expected texts can use a plain "\n"
// on both platforms.
std::string without_carriage_returns(std::string text) {
  std::string out;
  for (const char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

}  // namespace

#if defined(_WIN32)

std::expected<Captured, std::error_code> run_captured(const std::filesystem::path& program,
                                                      std::span<const NativeString> arguments,
                                                      const std::filesystem::path& folder, CapturedStreams streams) {
  const auto fail = [] { return std::unexpected(std::error_code(static_cast<int>(::GetLastError()), std::system_category())); };
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // Both ends start out inheritable; the read end is then taken out, so the child gets only the
  // end it writes to.
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return fail();
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // Kept in a writable string because CreateProcessW may change the command line buffer it is
  // given.
  std::wstring line = windows_command_line(program.native(), arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = streams == CapturedStreams::OutputAndErrors ? write_end : ::GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.c_str(), &startup, &info);
  ::CloseHandle(write_end);
  // The parent's write end is closed by now whether or not the start worked; left open, it would
  // keep the pipe from ever reporting that all writers are gone.
  if (!started) {
    ::CloseHandle(read_end);
    return fail();
  }
  ::CloseHandle(info.hThread);
  Captured captured;
  char buffer[4096];
  // Reads until every copy of the pipe's write end is closed: a launcher's
  // output includes what the program it started writes after the launcher
  // itself ended. Wine may hand a copy to a process it starts on the
  // program's behalf (its desktop or services, which live on for the whole
  // session), so once the program has ended, ten seconds without output also
  // end the capture: what the launched program writes comes long before that.
  // A program that never ends is stopped after two minutes and fails its test
  // with a message instead of hanging the run.
  const ULONGLONG give_up_at = ::GetTickCount64() + 120'000;
  constexpr ULONGLONG k_quiet_after_exit_ms = 10'000;
  std::optional<ULONGLONG> quiet_since;
  for (;;) {
    DWORD available = 0;
    // Peeking returns at once, where ReadFile would block on a silent pipe and the time limits
    // below would never be checked.
    if (!::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) break;  // all writers gone
    if (available == 0) {
      const ULONGLONG now = ::GetTickCount64();
      if (::WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0) {
        // The quiet time runs only after the program has ended, and new output restarts it: with
        // an end at 3 s and the last output at 5 s, the capture stops at about 15 s.
        if (!quiet_since) quiet_since = now;
        if (now - *quiet_since >= k_quiet_after_exit_ms || now >= give_up_at) break;
      } else if (now >= give_up_at) {
        ::TerminateProcess(info.hProcess, 1);
        ::WaitForSingleObject(info.hProcess, 5'000);
        ::CloseHandle(info.hProcess);
        ::CloseHandle(read_end);
        return std::unexpected(std::make_error_code(std::errc::timed_out));
      }
      ::Sleep(5);
      continue;
    }
    quiet_since.reset();
    DWORD got = 0;
    if (!::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    captured.output.append(buffer, got);
  }
  ::CloseHandle(read_end);
  ::WaitForSingleObject(info.hProcess, 120'000);
  // A program can close its output before it ends, hence the wait above; asked too early,
  // GetExitCodeProcess gives STILL_ACTIVE, which is 259.
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  captured.exit_code = static_cast<int>(code);
  captured.output = without_carriage_returns(std::move(captured.output));
  return captured;
}

void set_environment(const char* name, const std::string& value) { ::SetEnvironmentVariableA(name, value.c_str()); }

#else

std::expected<Captured, std::error_code> run_captured(const std::filesystem::path& program,
                                                      std::span<const NativeString> arguments,
                                                      const std::filesystem::path& folder, CapturedStreams streams) {
  int pipe_ends[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 do not
  // carry the flag and stay open as its output.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  if (streams == CapturedStreams::OutputAndErrors) ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> copies(arguments.begin(), arguments.end());
  std::string program_text = program.native();
  std::vector<char*> argv{program_text.data()};
  // argv points into copies and program_text, so neither may change or go away before the spawn.
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int error = ::posix_spawn(&child, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) {
    ::close(pipe_ends[0]);
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  Captured captured;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero means that every copy of the write end is closed, including those of processes the
    // program started.
    if (got <= 0) break;
    captured.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal gets 128 plus the signal number, as in a shell: SIGKILL, 9, gives
  // 137.
  captured.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  captured.output = without_carriage_returns(std::move(captured.output));
  return captured;
}

void set_environment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

#endif

}  // namespace veska::launcher::testing
