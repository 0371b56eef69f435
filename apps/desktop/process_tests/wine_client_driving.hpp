#pragma once

// Running the cross-built client under Wine from a native test program, as
// the whole-process Wine runs do: Windows programs started by the Wine
// runner (WINE) with their output in a log, the Windows test helper
// (VESKA_WINE_CLIENT_HELPER) and its answers, the client's X windows, and
// the Wine prefix put back as it was (the kit's CA, the saved sign-in, the
// autostart values) whatever the test's outcome.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/testing/service_process.hpp"
#include "veska/testing/side_processes.hpp"
#include "veska/testing/temp_folder.hpp"
// Last: it brings Xlib, whose macros would rewrite the names of the headers above.
#include "client_driving.hpp"

extern char** environ;

namespace veska::desktop::wine_testing {

namespace fs = std::filesystem;
using veska::desktop::process_testing::eventually;

inline std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

/// The Windows name of a Linux path (Wine's Z: drive).
inline std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

/// A folder of the test's own, removed with everything in it.
struct Folder {
  fs::path path = veska::testing::make_temp_folder("veska-wine-client-");
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

/// A Windows program under Wine, its output in `log`. A run cut short kills
/// the Wine process (the helper's job object takes the client with it); one
/// started in a process group of its own (`Group::Own`) is asked to end
/// first and then killed with everything it started.
class WineProcess {
 public:
  enum class Group : std::uint8_t { Shared, Own };

  WineProcess(std::vector<std::string> arguments, fs::path log, Group group = Group::Shared)
      : m_log(std::move(log)), m_group(group) {
    arguments.insert(arguments.begin(), required_env("WINE"));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (group == Group::Own) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (posix_spawn(&m_pid, argv[0], &files, &attributes, argv.data(), environ) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
  }
  ~WineProcess() {
    if (!running()) return;
    if (m_group == Group::Own) {
      kill(-m_pid, SIGTERM);
      if (!wait_for(std::chrono::seconds(5))) kill(-m_pid, SIGKILL);
    } else {
      kill(m_pid, SIGKILL);
    }
    (void)wait_for(std::chrono::seconds(10));
  }
  WineProcess(const WineProcess&) = delete;
  WineProcess& operator=(const WineProcess&) = delete;

  [[nodiscard]] bool running() {
    if (m_pid <= 0 || m_status) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
    return !m_status;
  }
  /// The exit status once it has ended within `limit`.
  std::optional<int> wait_for(std::chrono::seconds limit) {
    (void)eventually(limit, [&] { return !running(); });
    if (!m_status || !WIFEXITED(*m_status)) return std::nullopt;
    return WEXITSTATUS(*m_status);
  }
  [[nodiscard]] std::string log() const { return veska::testing::read_file(m_log); }

 private:
  fs::path m_log;
  Group m_group;
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

/// One helper command to its end (at most 60 s): its exit status and output.
struct HelperAnswer {
  std::optional<int> status;
  std::string output;
};
inline HelperAnswer helper(const fs::path& folder, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), required_env("VESKA_WINE_CLIENT_HELPER"));
  WineProcess process(std::move(arguments), folder / "helper.log");
  HelperAnswer answer;
  answer.status = process.wait_for(std::chrono::seconds(60));
  answer.output = process.log();
  return answer;
}

/// The first line a helper command printed.
inline std::string first_line(const HelperAnswer& answer) {
  std::string line = answer.output.substr(0, answer.output.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

/// Xlib's default answer to an error ends the program. Wine makes and drops
/// X windows all the time, so a window gone between a look at the tree and a
/// read of its properties or pixels is no failure: those calls then answer
/// nothing, which the callers take as "not there". Other errors are printed.
inline int tolerate_gone_windows(::Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadMatch || error->error_code == BadDrawable) return 0;
  char text[256] = {};
  XGetErrorText(error->display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, static_cast<int>(error->request_code));
  return 0;
}

/// The display of DISPLAY with the error handler above; none without one.
inline ::Display* open_display() {
  ::Display* display = XOpenDisplay(nullptr);
  if (display != nullptr) XSetErrorHandler(tolerate_gone_windows);
  return display;
}

/// The client program's viewable top-level X window larger than 400 × 300
/// (Wine names its class after the program): a child of the root, or of
/// the frame a window manager put around it.
inline std::optional<::Window> client_window(::Display* display) {
  const auto matches = [&](::Window window) {
    XClassHint hint{};
    bool found = false;
    if (XGetClassHint(display, window, &hint) != 0) {
      XWindowAttributes attributes{};
      found = hint.res_class != nullptr && std::string_view(hint.res_class) == "veska-desktop.exe" &&
              XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
              attributes.width > 400 && attributes.height > 300;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    return found;
  };
  const auto children_of = [&](::Window window) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    std::vector<::Window> out;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
      out.assign(children, children + count);
      XFree(children);
    }
    return out;
  };
  for (const ::Window top : children_of(DefaultRootWindow(display))) {
    if (matches(top)) return top;
    for (const ::Window inner : children_of(top)) {
      if (matches(inner)) return inner;
    }
  }
  return std::nullopt;
}

/// A viewable top-level X window titled `title` (its _NET_WM_NAME, which
/// Wine sets in UTF-8).
inline std::optional<::Window> window_named(::Display* display, std::string_view title) {
  const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::optional<::Window> found;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XWindowAttributes attributes{};
    if (XGetWindowProperty(display, children[i], name_atom, 0, 256, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && format == 8 &&
        std::string_view(reinterpret_cast<const char*>(data), items) == title &&
        XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
      found = children[i];
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

/// Every request the service served so far and each sign-in's answer, one a
/// line (for failure messages).
inline std::string requests_text(veska::testing::ServiceProcess& service) {
  return veska::desktop::process_testing::service_record_text(service);
}

/// Takes the autostart values, the sign-in `target` (when named) out of
/// Credential Manager and the kit's CA `ca` out of the prefix's Root store,
/// whatever the test's outcome.
struct PrefixCleanup {
  fs::path folder;
  std::string ca;
  std::string target;
  ~PrefixCleanup() {
    (void)helper(folder, {"forget-autostart"});
    if (!target.empty()) (void)helper(folder, {"forget-credential", target});
    if (!ca.empty()) (void)helper(folder, {"distrust-root", ca});
  }
};

}  // namespace veska::desktop::wine_testing
