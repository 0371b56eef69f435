/*
 * Finds the running program, starts others and waits for them to end, using /proc, posix_spawn and
 * a pidfd. Nothing is kept between calls: a process id is all that links a start to a later wait.
 * Path and start failures come back as error codes, while the wait reduces its outcome to a bool.
 */
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "veska/launcher/process.hpp"

extern char** environ;

namespace veska::launcher {

std::expected<std::filesystem::path, std::error_code> own_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

ProcessId current_process_id() noexcept { return static_cast<ProcessId>(::getpid()); }

std::expected<ProcessId, std::error_code> start_process(const std::filesystem::path& program,
                                                        std::span<const NativeString> arguments, ConsoleWindow) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  // argv holds raw pointers into program_text and copies, so both must stay alive and unchanged
  // until posix_spawn returns.
  std::string program_text = program.native();
  argv.push_back(program_text.data());
  std::vector<std::string> copies(arguments.begin(), arguments.end());
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn, never posix_spawnp: the program is an exact path and no
  // search path or shell takes part.
  const int error = ::posix_spawn(&child, program_text.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error number directly, so errno is not consulted.
  if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
  return static_cast<ProcessId>(child);
}

bool wait_for_process_exit(ProcessId process, std::chrono::milliseconds timeout) {
  // Zero names no single process, and a larger value would turn negative as a pid_t.
  if (process == 0 || process > static_cast<ProcessId>(INT32_MAX)) return true;
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(process), 0U);
  // A process that cannot be opened has already gone.
  if (fd < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  for (;;) {
    // Measured from a fixed deadline, so a signal does not restart the wait: interrupted after
    // 10,000 of 30,000 ms, poll gets about 20,000 next. The clamp to 0 matters because a negative
    // timeout makes poll wait forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd item{static_cast<int>(fd), POLLIN, 0};
    const int ready = ::poll(&item, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    ended = ready > 0;
    break;
  }
  ::close(static_cast<int>(fd));
  return ended;
}

}  // namespace veska::launcher
