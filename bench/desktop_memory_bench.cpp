// The client's memory at rest: the program started on the local example's
// sign-in form under a private Xvfb, measured 5 s after its window is shown,
// beside the GL driver's floor (desktop_memory_floor: one window, the same
// context, one frame) measured the same way in the same run. Counters in MiB:
// resident, resident outside the driver's own libraries, the other shared
// libraries' share and the main heap's (brk) share, and the heap in use as
// malloc counts it inside the process (told by desktop_memory_heap_probe,
// loaded into the measured program); then the number of shared libraries
// mapped and of threads (the probe's own library and thread not counted). The time is
// the start to the shown window. Run it on an optimised build with llvmpipe.
// VESKA_MEMORY_BENCH_CLIENT names another build of the client to measure
// instead (a copy still named veska-desktop), so that two builds can be
// compared in one sitting. VESKA_MEMORY_BENCH_SMAPS names a folder that gets a
// copy of the measured process's smaps at each measurement, numbered in order,
// for telling what holds the memory.
//
// Signed in, the client runs against the kit served by its own process
// (veska-test-service) inside a private keyring session, driven through its
// window by XTest as a user would: BM_ChatResident measures it on its chat
// list and again after a chat of 300 messages was opened and read (the
// growth as a counter); BM_UseResident measures it on the chat list, then
// after one pass over the chat, every settings page, the own profile and a
// community's rooms (the growth as a counter). Both beside the same run's
// driver floor.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_driving.hpp"
#include "veska/testing/service_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto k_settle = std::chrono::seconds(5);
constexpr auto k_show_limit = std::chrono::seconds(60);
constexpr auto k_exit_limit = std::chrono::seconds(10);

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Stops `pid` and reaps it: SIGTERM to `signalled` (`pid` itself, or the
// program a dbus-run-session `pid` runs, so that the session ends by itself
// and takes its bus daemon with it), SIGKILL to both after the limit.
void stop(pid_t pid, pid_t signalled = -1) {
  if (pid <= 0) return;
  if (signalled <= 0) signalled = pid;
  kill(signalled, SIGTERM);
  const auto until = Clock::now() + k_exit_limit;
  while (Clock::now() < until) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(signalled, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

/// A private X server on the display VESKA_MEMORY_BENCH_DISPLAY (150 by default).
class PrivateXvfb {
 public:
  PrivateXvfb() {
    const char* const number = std::getenv("VESKA_MEMORY_BENCH_DISPLAY");
    m_display = std::string(":") + (number != nullptr ? number : "150");
    const fs::path socket = "/tmp/.X11-unix/X" + m_display.substr(1);
    m_pid = spawn({"Xvfb", m_display, "-noreset", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                  {"PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin")});
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (m_pid > 0 && Clock::now() < until && !fs::exists(socket)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fs::exists(socket)) m_x = XOpenDisplay(m_display.c_str());
  }
  ~PrivateXvfb() {
    if (m_x != nullptr) XCloseDisplay(m_x);
    stop(m_pid);
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  [[nodiscard]] bool ready() const { return m_x != nullptr; }
  [[nodiscard]] const std::string& display() const { return m_display; }
  [[nodiscard]] Display* x() const { return m_x; }

  /// Whether a top-level window is shown (there is no window manager: every
  /// program's window is a child of the root).
  [[nodiscard]] bool window_shown() const {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool shown = false;
    if (XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes{};
        shown = XGetWindowAttributes(m_x, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
                attributes.width > 1;
      }
      if (children != nullptr) XFree(children);
    }
    return shown;
  }

 private:
  std::string m_display;
  pid_t m_pid = -1;
  Display* m_x = nullptr;
};

struct Resident {
  double total = 0;
  double outside_driver = 0;
  double other_libraries = 0;
  double brk_heap = 0;
  double libraries = 0;
  double threads = 0;
};

// The client measured: the one built with this benchmark, unless
// VESKA_MEMORY_BENCH_CLIENT names another.
std::string client_program() {
  const char* const given = std::getenv("VESKA_MEMORY_BENCH_CLIENT");
  return given != nullptr && *given != '\0' ? std::string(given) : std::string(VESKA_MEMORY_BENCH_CLIENT);
}

// The GL driver's own libraries (Mesa, LLVM and what they bring).
const std::regex& driver_library() {
  static const std::regex pattern(
      "(libLLVM|libgallium|swrast|_dri|libGL|libEGL|libglapi|libgbm|libdrm|mesa|libvulkan|libelf|libz3|libsensors|"
      "libxcb-glx|libxcb-dri|libxshmfence|libedit)");
  return pattern;
}

// A copy of the process's smaps into the folder VESKA_MEMORY_BENCH_SMAPS
// names, when it names one.
void keep_smaps(pid_t pid) {
  static int taken = 0;
  const char* const folder = std::getenv("VESKA_MEMORY_BENCH_SMAPS");
  if (folder == nullptr || *folder == '\0') return;
  // Read as a stream: the kernel gives its files no size to copy by.
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::ofstream out(fs::path(folder) / (std::to_string(++taken) + "-" + std::to_string(pid) + ".smaps"));
  if (in && out) out << in.rdbuf();
}

std::optional<Resident> measure(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  if (!smaps) return std::nullopt;
  keep_smaps(pid);
  static const std::regex header("^[0-9a-f]+-[0-9a-f]+ \\S+ \\S+ \\S+ \\S+\\s*(.*)$");
  Resident out;
  std::string path;
  std::set<std::string> libraries;
  double total_kib = 0;
  double driver_kib = 0;
  double library_kib = 0;
  double heap_kib = 0;
  for (std::string line; std::getline(smaps, line);) {
    std::smatch match;
    if (std::regex_match(line, match, header)) {
      path = match[1];
      continue;
    }
    if (!line.starts_with("Rss:")) continue;
    const double kib = std::stod(line.substr(4));
    total_kib += kib;
    const bool library = path.find(".so") != std::string::npos;
    if (std::regex_search(path, driver_library())) {
      driver_kib += kib;
    } else if (library) {
      library_kib += kib;
    }
    if (library) libraries.insert(path);
    if (path == "[heap]") heap_kib += kib;
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) out.threads = std::stod(line.substr(8));
  }
  out.total = total_kib / 1024;
  out.outside_driver = (total_kib - driver_kib) / 1024;
  out.other_libraries = library_kib / 1024;
  out.brk_heap = heap_kib / 1024;
  out.libraries = static_cast<double>(libraries.size());
  return out;
}

// The process under `parent` (dbus-run-session) whose name is `name`.
pid_t child_named(pid_t parent, const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1) == name.substr(0, 15)) return std::stoi(id);
  }
  return -1;
}

/// A temporary home, its folders and the environment of a program run in it.
class PrivateHome {
 public:
  PrivateHome() {
    std::string pattern = (fs::temp_directory_path() / "veska-memory-XXXXXX").string();
    m_path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    fs::create_directories(m_path / "run");
    fs::permissions(m_path / "run", fs::perms::owner_all);
  }
  ~PrivateHome() {
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  [[nodiscard]] const fs::path& path() const { return m_path; }

  [[nodiscard]] std::vector<std::string> environment(const std::string& display) const {
    const char* const path = std::getenv("PATH");
    return {"HOME=" + m_path.string(),
            "XDG_CONFIG_HOME=" + (m_path / ".config").string(),
            "XDG_DATA_HOME=" + (m_path / ".local/share").string(),
            "XDG_CACHE_HOME=" + (m_path / ".cache").string(),
            "XDG_RUNTIME_DIR=" + (m_path / "run").string(),
            "DISPLAY=" + display,
            "LIBGL_ALWAYS_SOFTWARE=1",
            "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin")};
  }

 private:
  fs::path m_path;
};

// The heap in use the probe inside the measured program tells, in bytes;
// none when it does not answer within the limit.
std::optional<double> ask_heap_probe(const fs::path& answer) {
  const fs::path request = answer.string() + ".ask";
  std::error_code ignored;
  fs::remove(answer, ignored);
  std::ofstream(request).put('\n');
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    std::ifstream in(answer);
    double bytes = 0;
    if (in >> bytes) return bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Starts `program` in a private home on a private X server (through
// dbus-run-session when `session_bus`), waits for its window and the settle
// time, and reports what the process holds.
void measure_start(benchmark::State& state, const std::string& program, bool session_bus) {
  for (auto _ : state) {
    const PrivateXvfb x;
    if (!x.ready()) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    const PrivateHome home;
    // The probe goes into the measured program alone, not into the bus
    // session that starts it.
    const fs::path heap_answer = home.path() / "heap-in-use";
    std::vector<std::string> arguments{"env", "LD_PRELOAD=" VESKA_MEMORY_BENCH_HEAP_PROBE,
                                       "VESKA_HEAP_PROBE=" + heap_answer.string(), program};
    if (session_bus) arguments.insert(arguments.begin(), {"dbus-run-session", "--"});
    const auto started = Clock::now();
    const pid_t launched = spawn(arguments, home.environment(x.display()));
    if (launched < 0) {
      state.SkipWithError("the program did not start");
      return;
    }
    while (!x.window_shown() && Clock::now() - started < k_show_limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto shown = Clock::now();
    const pid_t measured = session_bus ? child_named(launched, fs::path(program).filename().string()) : launched;
    std::optional<Resident> resident;
    std::optional<double> heap_in_use;
    if (shown - started < k_show_limit && measured > 0) {
      std::this_thread::sleep_for(k_settle);
      resident = measure(measured);
      heap_in_use = ask_heap_probe(heap_answer);
    }
    stop(launched, measured);
    if (!resident) {
      state.SkipWithError("no window within 60 s, or the process was gone");
      return;
    }
    if (!heap_in_use) {
      state.SkipWithError("the heap probe inside the program did not answer within 10 s");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(shown - started).count());
    state.counters["resident_MiB"] = resident->total;
    state.counters["outside_driver_MiB"] = resident->outside_driver;
    state.counters["other_libraries_MiB"] = resident->other_libraries;
    state.counters["brk_heap_MiB"] = resident->brk_heap;
    state.counters["heap_in_use_MiB"] = *heap_in_use / (1024 * 1024);
    state.counters["libraries"] = resident->libraries - 1;
    state.counters["threads"] = resident->threads - 1;
  }
}

void BM_StartResident(benchmark::State& state) { measure_start(state, client_program(), true); }
BENCHMARK(BM_StartResident)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartResident_driver_floor(benchmark::State& state) {
  measure_start(state, VESKA_MEMORY_BENCH_FLOOR, false);
}
BENCHMARK(BM_StartResident_driver_floor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- signed in

namespace driving = veska::desktop::process_testing;
constexpr std::string_view k_password = "kit-pass-7";

/// The release client signed in to the service through its form, on a
/// private X server, in a private keyring session; what went wrong when it
/// could not be.
class SignedInClient {
 public:
  SignedInClient(const PrivateXvfb& x, const PrivateHome& home, std::vector<std::string> service_arguments)
      : m_heap_answer(home.path() / "heap-in-use") {
    service_arguments.insert(service_arguments.end(), {"--password", std::string(k_password)});
    auto started = veska::testing::ServiceProcess::start(VESKA_MEMORY_BENCH_SERVICE, home.path(),
                                                         std::move(service_arguments));
    if (!started) {
      m_failure = "the service did not start: " + started.error();
      return;
    }
    m_service.emplace(std::move(*started));
    std::vector<std::string> environment = home.environment(x.display());
    // The service's CA, the way any OpenSSL program is told of a trusted root.
    environment.push_back("SSL_CERT_FILE=" + m_service->ca_file().string());
    m_launched = spawn({VESKA_MEMORY_BENCH_KEYRING, "env", "LD_PRELOAD=" VESKA_MEMORY_BENCH_HEAP_PROBE,
                        "VESKA_HEAP_PROBE=" + m_heap_answer.string(), client_program(), "--server",
                        m_service->origin()},
                       environment);
    std::optional<Window> window;
    if (!driving::eventually(std::chrono::seconds(60), [&] {
          m_measured = child_named(m_launched, "veska-desktop");
          if (m_measured > 0) window = driving::window_of(x.x(), m_measured);
          return window.has_value();
        })) {
      m_failure = "no window of the client within 60 s";
      return;
    }
    m_window.emplace(x.x(), *window);
    if (!driving::eventually(std::chrono::seconds(30), [&] { return requests("GET /api/v1/instance") > 0; })) {
      m_failure = "the client did not reach the service";
      return;
    }
    if (!driving::submit_sign_in(*m_window, *m_service, "alexey", k_password) ||
        !driving::eventually(std::chrono::seconds(30), [&] { return requests("GET /api/v1/dm/conversations") > 0; })) {
      m_failure = "the client did not sign in";
    }
  }
  ~SignedInClient() {
    stop(m_launched, m_measured);
    if (m_service) (void)m_service->stop();
  }
  SignedInClient(const SignedInClient&) = delete;
  SignedInClient& operator=(const SignedInClient&) = delete;

  [[nodiscard]] const std::string& failure() const { return m_failure; }
  [[nodiscard]] const driving::WindowDriver& window() const { return *m_window; }
  [[nodiscard]] veska::testing::ServiceProcess& service() { return *m_service; }

  /// What the client holds after the settle time, with its heap in use.
  [[nodiscard]] std::optional<std::pair<Resident, double>> settled_measure() {
    std::this_thread::sleep_for(k_settle);
    auto resident = measure(m_measured);
    auto heap = ask_heap_probe(m_heap_answer);
    if (!resident || !heap) return std::nullopt;
    return std::pair{*resident, *heap / (1024 * 1024)};
  }

  [[nodiscard]] std::size_t requests(std::string_view prefix) {
    return m_service ? m_service->count_requests(prefix).value_or(0) : 0;
  }
  [[nodiscard]] bool something_read() {
    return m_service && !m_service->ask("reads").value_or(std::vector<std::string>{}).empty();
  }

 private:
  fs::path m_heap_answer;
  std::optional<veska::testing::ServiceProcess> m_service;
  std::optional<driving::WindowDriver> m_window;
  pid_t m_launched = -1;
  pid_t m_measured = -1;
  std::string m_failure;
};

void report(benchmark::State& state, const std::string& prefix, const std::pair<Resident, double>& measured) {
  state.counters[prefix + "resident_MiB"] = measured.first.total;
  state.counters[prefix + "outside_driver_MiB"] = measured.first.outside_driver;
  state.counters[prefix + "heap_in_use_MiB"] = measured.second;
  state.counters[prefix + "threads"] = measured.first.threads - 1;
}

// Signed in on the chat list, then with the peer's 300 messages opened and
// read as far as the window shows them.
void BM_ChatResident(benchmark::State& state) {
  for (auto _ : state) {
    const PrivateXvfb x;
    if (!x.ready()) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    const PrivateHome home;
    SignedInClient client(x, home, {"--peer-messages", "300"});
    if (!client.failure().empty()) {
      state.SkipWithError(client.failure().c_str());
      return;
    }
    const auto listed = client.settled_measure();
    const auto started = Clock::now();
    if (!listed || !driving::open_peer_chat(client.window(), client.service()) ||
        !driving::eventually(std::chrono::seconds(30), [&] { return client.something_read(); })) {
      state.SkipWithError("the chat was not opened and read");
      return;
    }
    const auto opened = Clock::now();
    const auto in_chat = client.settled_measure();
    if (!in_chat) {
      state.SkipWithError("the client was gone or its heap probe did not answer");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(opened - started).count());
    report(state, "", in_chat.value());
    report(state, "list_", listed.value());
    state.counters["chat_growth_MiB"] = in_chat->first.total - listed->first.total;
  }
}
BENCHMARK(BM_ChatResident)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Signed in on the chat list, then after one pass over everything a user
// reaches without a call: the chat read down and up with messages sent and
// received, every settings page, the own profile, the community's rooms and
// the saved messages.
void BM_UseResident(benchmark::State& state) {
  for (auto _ : state) {
    const PrivateXvfb x;
    if (!x.ready()) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    const PrivateHome home;
    SignedInClient client(x, home, {"--peer-messages", "300", "--community", "Клуб", "--rooms", "общий,новости"});
    if (!client.failure().empty()) {
      state.SkipWithError(client.failure().c_str());
      return;
    }
    const auto at_start = client.settled_measure();
    const auto started = Clock::now();
    if (!at_start || !driving::open_peer_chat(client.window(), client.service())) {
      state.SkipWithError("the chat was not opened");
      return;
    }
    driving::use_pass(client.window(), client.service(), 1);
    const auto used = Clock::now();
    const auto after_use = client.settled_measure();
    if (!after_use || client.requests("GET /api/v1/account/profile") == 0 ||
        client.requests(driving::k_room_history) == 0 ||
        client.requests("POST /api/v1/dm/conversations/") == 0) {
      state.SkipWithError("the path did not reach its chat, profile and community");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(used - started).count());
    report(state, "", after_use.value());
    report(state, "start_", at_start.value());
    state.counters["use_growth_MiB"] = after_use->first.total - at_start->first.total;
  }
}
BENCHMARK(BM_UseResident)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
