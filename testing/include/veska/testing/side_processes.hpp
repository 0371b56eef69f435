#pragma once

// The rig of the runs between two processes of one test program: the parent
// test spawns its own program twice, each copy running one DISABLED_ case as
// one side (in its own process group, its output in a log in the shared
// folder); the two sides meet through small marker files "<role>-<what>" in
// that folder, and a side that failed leaves "<role>-failed", on which the
// parent stops the other too instead of waiting out its limits.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace veska::testing {

inline std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// Writes `text` whole under `path`: the other side may read a marker the
/// moment it appears, so it appears only once written (a rename).
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path part = path;
  part += ".part";
  std::ofstream(part, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  std::error_code ignored;
  std::filesystem::rename(part, path, ignored);
}

/// Waits, without a window to run, until `marker` exists or `limit` passed.
[[nodiscard]] inline bool wait_for_marker(const std::filesystem::path& marker, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::filesystem::exists(marker);
}

/// The sides' shared folder, removed at the end whatever happened.
struct Meeting {
  std::filesystem::path path;
  explicit Meeting(std::string_view prefix) {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Meeting() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  Meeting(const Meeting&) = delete;
  Meeting& operator=(const Meeting&) = delete;
};

/// A spawned side: its process group (the wrappers, their daemons and the
/// side) and the file of all it wrote.
struct Child {
  std::string role;
  pid_t pid = -1;
  std::filesystem::path log;
  std::optional<int> status;

  [[nodiscard]] bool passed() const { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }
};

/// How a side is started: the wrappers before this program, the one case
/// it runs and what its environment adds.
struct SideLaunch {
  std::string role;
  std::filesystem::path meeting;
  std::vector<std::string> wrappers;
  std::string test_case;
  std::vector<std::string> environment;
};

inline Child spawn_side(const SideLaunch& launch) {
  Child child;
  child.role = launch.role;
  child.log = launch.meeting / ("side-" + launch.role + ".log");
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) env_text.emplace_back(*entry);
  env_text.insert(env_text.end(), launch.environment.begin(), launch.environment.end());
  std::vector<char*> env;
  for (std::string& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);

  std::vector<std::string> arg_text = launch.wrappers;
  arg_text.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  arg_text.emplace_back("--gtest_also_run_disabled_tests");
  arg_text.push_back("--gtest_filter=" + launch.test_case);
  std::vector<char*> args;
  for (std::string& arg : arg_text) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, child.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group: a stop reaches the wrappers, their daemons and the side.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  if (posix_spawn(&child.pid, args[0], &files, &attributes, args.data(), env.data()) != 0) child.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return child;
}

/// Waits for both sides until `limit`, calling `each_turn` ten times a
/// second; stops whatever still runs then, or as soon as one side failed
/// (the other would only wait for it).
inline void wait_for_sides(std::array<Child*, 2> children, const std::filesystem::path& meeting,
                           std::chrono::seconds limit, const std::function<void()>& each_turn = {}) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + limit;
  std::optional<steady_clock::time_point> stopped_at;
  for (;;) {
    if (each_turn) each_turn();
    bool running = false;
    for (Child* child : children) {
      if (child->status || child->pid <= 0) continue;
      int status = 0;
      if (waitpid(child->pid, &status, WNOHANG) == child->pid) {
        child->status = status;
      } else {
        running = true;
      }
    }
    if (!running) return;
    bool failed = false;
    for (const Child* child : children) failed = failed || std::filesystem::exists(meeting / (child->role + "-failed"));
    if (!stopped_at && (steady_clock::now() > deadline || failed)) {
      // A failed side ends by itself; the other is stopped after a moment.
      if (failed) std::this_thread::sleep_for(std::chrono::seconds(3));
      for (Child* child : children) {
        if (!child->status && child->pid > 0) kill(-child->pid, SIGTERM);
      }
      stopped_at = steady_clock::now();
    } else if (stopped_at && steady_clock::now() - *stopped_at > std::chrono::seconds(10)) {
      for (Child* child : children) {
        if (!child->status && child->pid > 0) kill(-child->pid, SIGKILL);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace veska::testing
