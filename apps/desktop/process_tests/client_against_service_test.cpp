// The real client program against the kit served by its own process, as a
// person would use them: the program started with `--server`, trusting the
// kit's CA through OpenSSL's SSL_CERT_FILE, signed in through its form by
// keys typed into its window (a wrong password first), the chat opened by a
// click, and its messages read. Both are separate processes; this test sees
// the client only through its window and what the service was asked.
// Runs inside xvfb-run and the private keyring (the sign-in is saved there).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "veska/testing/service_process.hpp"
#include "veska/testing/side_processes.hpp"
#include "veska/testing/temp_folder.hpp"
#include "x11_screenshot.hpp"
// Last: it brings Xlib, whose macros would rewrite the names of the headers above.
#include "client_driving.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using veska::testing::ServiceProcess;
using Clock = std::chrono::steady_clock;
using veska::desktop::process_testing::eventually;
using veska::desktop::process_testing::window_of;
using veska::desktop::process_testing::WindowDriver;

constexpr std::string_view k_user = "alexey";
constexpr std::string_view k_password = "kit-pass-7";
constexpr std::string_view k_peer_messages = "30";

struct Folder {
  fs::path path = veska::testing::make_temp_folder("veska-client-process-");
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

/// The client program, in its own data folders, its output in `log`.
class ClientProcess {
 public:
  ClientProcess(const fs::path& folder, const ServiceProcess& service, std::string program = VESKA_TEST_DESKTOP_PROGRAM)
      : m_log(folder / "client.log") {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("XDG_DATA_HOME=") && !text.starts_with("XDG_CONFIG_HOME=") &&
          !text.starts_with("XDG_CACHE_HOME=") && !text.starts_with("SSL_CERT_")) {
        environment.emplace_back(text);
      }
    }
    environment.push_back("XDG_DATA_HOME=" + (folder / "data").string());
    environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    environment.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
    // The kit's CA, the way any OpenSSL program is told of a trusted root.
    environment.push_back("SSL_CERT_FILE=" + service.ca_file().string());
    environment.emplace_back("LIBGL_ALWAYS_SOFTWARE=1");
    std::vector<std::string> arguments{std::move(program), "--server", service.origin()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&m_pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~ClientProcess() { (void)stop(); }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return m_pid; }
  [[nodiscard]] bool running() {
    if (m_pid <= 0 || m_status) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
    return !m_status;
  }
  [[nodiscard]] std::string log() const { return veska::testing::read_file(m_log); }
  /// Ends it as a session's end would (SIGTERM), killing it after 10 s.
  std::optional<int> stop() {
    if (!running()) return m_status;
    kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) {
      kill(m_pid, SIGKILL);
      int status = 0;
      waitpid(m_pid, &status, 0);
      m_status = status;
    }
    return m_status;
  }

 private:
  fs::path m_log;
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

std::string requests_text(ServiceProcess& service) {
  return veska::desktop::process_testing::service_record_text(service);
}

TEST(ClientAgainstService, SignsInThroughItsFormOpensTheChatAndReadsItsMessages) {
  const Folder folder;
  auto started = ServiceProcess::start(VESKA_TEST_SERVICE_PROGRAM, folder.path,
                                       {"--password", std::string(k_password), "--user", std::string(k_user),
                                        "--peer", "anna", "--peer-display", "Анна Смирнова", "--peer-messages",
                                        std::string(k_peer_messages)});
  ASSERT_TRUE(started.has_value()) << started.error();
  ServiceProcess& service = *started;
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no X display (run under xvfb-run)";

  ClientProcess client(folder.path, service);
  ASSERT_GT(client.pid(), 0);
  std::optional<::Window> window;
  ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] {
    window = window_of(display, client.pid());
    return window.has_value() || !client.running();
  }) && window) << "no window of the client\n" << client.log();
  const WindowDriver driver(display, *window);

  // Its installation bound over TLS through the trusted CA: the form asks
  // for the user name and the password.
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    return service.count_requests("GET /api/v1/instance").value_or(0) > 0 || !client.running();
  })) << client.log();

  // A wrong password is refused; the form then takes the right one.
  using veska::desktop::process_testing::submit_sign_in;
  ASSERT_EQ(submit_sign_in(driver, service, k_user, "wrong-1"), 1U) << requests_text(service) << client.log();
  ASSERT_TRUE(client.running()) << client.log();
  // Signed in, it lists its conversations; the peer's chat is the first row.
  // The form is typed again while the service refuses what arrived.
  const auto listed = [&] { return service.count_requests("GET /api/v1/dm/conversations").value_or(0) > 0; };
  ASSERT_TRUE(veska::desktop::process_testing::sign_in_until_accepted(driver, service, k_user, k_password))
      << requests_text(service) << client.log();
  (void)eventually(std::chrono::seconds(30), [&] { return listed() || !client.running(); });
  // The wrong password came first and was refused as such.
  const auto answers = service.ask("sign-ins").value_or(std::vector<std::string>{});
  ASSERT_GE(answers.size(), 2U) << requests_text(service);
  EXPECT_TRUE(answers.front().starts_with("refused wrong-password user=expected user-bytes=6 password-bytes=7 "))
      << answers.front();
  ASSERT_TRUE(listed()) << requests_text(service) << client.log();
  // The list carries no unread counts: the row's badge for the messages that
  // were there before the sign-in comes from the chat's reading state, asked
  // for before the chat is opened.
  const auto reading_asked = [&] {
    for (const std::string& line : service.ask("requests").value_or(std::vector<std::string>{})) {
      if (line.starts_with("GET /api/v1/social/dm/") && line.find("/reading") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] { return reading_asked() || !client.running(); }) &&
              reading_asked())
      << requests_text(service) << client.log();
  ASSERT_TRUE(veska::desktop::process_testing::open_peer_chat(driver, service))
      << requests_text(service) << client.log();

  // What it showed of the chat was read, and only that: a read position
  // among the peer's messages (positions 1 to 30) reached the service, short
  // of the newest, which a window of 680 px cannot show beside the first.
  std::vector<std::string> reads;
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    reads = service.ask("reads").value_or(std::vector<std::string>{});
    return !reads.empty() || !client.running();
  })) << requests_text(service) << client.log();
  for (const std::string& position : reads) {
    EXPECT_GE(std::stoll(position), 1) << position;
    EXPECT_LT(std::stoll(position), std::stoll(std::string(k_peer_messages))) << position;
  }
  ASSERT_TRUE(client.running()) << client.log();
  veska::desktop::testing::save_x11_screenshot(display, *window,
                                               fs::path(VESKA_SCREENSHOT_DIR) / "svc-client-against-service.png");

  (void)client.stop();
  XCloseDisplay(display);
  const auto ended = service.stop();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
}

/// The resident size and threads of process `pid`, from its status.
struct Held {
  double resident_mib = 0;
  int threads = 0;
};
std::optional<Held> held_by(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Held held;
  bool read = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) {
      held.resident_mib = std::stod(line.substr(6)) / 1024;
      read = true;
    } else if (line.starts_with("Threads:")) {
      held.threads = std::stoi(line.substr(8));
    }
  }
  return read ? std::optional<Held>(held) : std::nullopt;
}

std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

// A user's long run, by hand: signed in, the client goes through the chat,
// every settings page, the profile and the community's rooms again and again
// for VESKA_USER_RUN_MINUTES (5 unless set), with the peer answering each
// message; VESKA_USER_RUN_CLIENT names another build of the program (the
// release one). Each pass prints what the client holds; it must not end, log
// an error or grow by more than 40 MiB over its first pass.
// From the top folder, in one line: xvfb-run -a -s "-noreset -screen 0 1920x1080x24"
// platform/tests/with_private_keyring.sh build/test/apps/desktop/veska_apps_desktop_process_tests
// --gtest_also_run_disabled_tests --gtest_filter='*LongUserRun'
TEST(ClientAgainstService, DISABLED_LongUserRun) {
  const auto minutes = std::stoi(env_or("VESKA_USER_RUN_MINUTES", "5"));
  ASSERT_TRUE(minutes >= 1 && minutes <= 240) << "VESKA_USER_RUN_MINUTES takes 1 to 240";
  const Folder folder;
  auto started = ServiceProcess::start(VESKA_TEST_SERVICE_PROGRAM, folder.path,
                                       {"--password", std::string(k_password), "--peer-messages", "300",
                                        "--community", "Клуб", "--rooms", "общий,новости"});
  ASSERT_TRUE(started.has_value()) << started.error();
  ServiceProcess& service = *started;
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no X display (run under xvfb-run)";
  ClientProcess client(folder.path, service, env_or("VESKA_USER_RUN_CLIENT", VESKA_TEST_DESKTOP_PROGRAM));
  std::optional<::Window> window;
  ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] {
    window = window_of(display, client.pid());
    return window.has_value() || !client.running();
  }) && window) << client.log();
  const WindowDriver driver(display, *window);
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    return service.count_requests("GET /api/v1/instance").value_or(0) > 0 || !client.running();
  })) << client.log();
  ASSERT_EQ(veska::desktop::process_testing::submit_sign_in(driver, service, k_user, k_password), 1U);
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    return service.count_requests("GET /api/v1/dm/conversations").value_or(0) > 0 || !client.running();
  })) << client.log();
  ASSERT_TRUE(veska::desktop::process_testing::open_peer_chat(driver, service)) << client.log();

  const auto end = Clock::now() + std::chrono::minutes(minutes);
  std::optional<Held> first;
  Held last;
  int passes = 0;
  while (Clock::now() < end) {
    veska::desktop::process_testing::use_pass(driver, service, ++passes);
    ASSERT_TRUE(client.running()) << "the client ended in pass " << passes << "\n" << client.log();
    const auto held = held_by(client.pid());
    ASSERT_TRUE(held.has_value());
    if (!first) first = held;
    last = *held;
    std::printf("pass %d: resident %.1f MiB, %d threads\n", passes, held->resident_mib, held->threads);
    std::fflush(stdout);
  }
  veska::desktop::testing::save_x11_screenshot(display, *window,
                                               fs::path(VESKA_SCREENSHOT_DIR) / "svc-user-run-end.png");
  const std::size_t sent = service.count_requests("POST /api/v1/dm/conversations/").value_or(0);
  std::printf("%d passes in %d min: resident %.1f → %.1f MiB, threads %d → %d, %zu messages sent\n", passes,
              minutes, first->resident_mib, last.resident_mib, first->threads, last.threads, sent);
  EXPECT_GE(sent, static_cast<std::size_t>(passes) * 3);
  EXPECT_GE(service.count_requests(veska::desktop::process_testing::k_room_history).value_or(0),
            static_cast<std::size_t>(passes));
  EXPECT_LE(last.resident_mib, first->resident_mib + 40);
  const std::string log = client.log();
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  (void)client.stop();
  XCloseDisplay(display);
  EXPECT_TRUE(service.stop().has_value());
}

}  // namespace
