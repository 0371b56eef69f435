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
#include <filesystem>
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

// Xlib last: its macros would rewrite the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using veska::testing::ServiceProcess;
using Clock = std::chrono::steady_clock;

constexpr std::string_view k_user = "alexey";
constexpr std::string_view k_password = "kit-pass-7";
constexpr std::string_view k_peer_messages = "30";
/// The direct chat of the service's own account and its peer.
constexpr std::string_view k_chat = "a0000000-0000-4000-8000-000000000001:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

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
  ClientProcess(const fs::path& folder, const ServiceProcess& service) : m_log(folder / "client.log") {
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
    std::vector<std::string> arguments{VESKA_TEST_DESKTOP_PROGRAM, "--server", service.origin()};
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

/// Waits until `done` holds, at most `limit`; false then.
bool eventually(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

/// The viewable top-level window of process `pid` (there is no window manager).
std::optional<::Window> window_of(::Display* display, pid_t pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::optional<::Window> found;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
        found = children[i];
      }
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

/// Types `text` (letters, digits and "-") as key presses into the focused window.
void type(::Display* display, std::string_view text) {
  for (const char c : text) {
    const KeySym symbol = c == '-' ? XK_minus : static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(display, symbol);
    ASSERT_NE(code, 0) << "no key for " << c;
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

void press(::Display* display, KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

/// Empties the focused field (all of it selected, then erased).
void clear_field(::Display* display) {
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  press(display, XK_a);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  press(display, XK_BackSpace);
}

void click(::Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

std::string requests_text(ServiceProcess& service) {
  std::string out;
  for (const std::string& line : service.ask("requests").value_or(std::vector<std::string>{"(no answer)"})) {
    out += line + "\n";
  }
  return out;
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
  XSetInputFocus(display, *window, RevertToParent, CurrentTime);
  XSync(display, False);

  // Its installation bound over TLS through the trusted CA: the form asks
  // for the user name and the password.
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    return service.count_requests("GET /api/v1/instance").value_or(0) > 0 || !client.running();
  })) << client.log();

  // A wrong password is refused; the form then takes the right one. Typing
  // before the form has opened would be lost, so each attempt is repeated
  // until the service sees it.
  const auto sign_in_attempts = [&] { return service.count_requests("POST /api/v1/auth/password").value_or(0); };
  ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] {
    clear_field(display);
    type(display, k_user);
    press(display, XK_Return);
    clear_field(display);
    type(display, "wrong-1");
    press(display, XK_Return);
    return eventually(std::chrono::seconds(3), [&] { return sign_in_attempts() >= 1; }) || !client.running();
  })) << requests_text(service) << client.log();
  ASSERT_TRUE(client.running()) << client.log();
  ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] {
    // The refused password left the form with its user name and the
    // password field in focus.
    clear_field(display);
    type(display, k_password);
    press(display, XK_Return);
    return eventually(std::chrono::seconds(3), [&] { return sign_in_attempts() >= 2; }) || !client.running();
  })) << requests_text(service) << client.log();
  EXPECT_EQ(sign_in_attempts(), 2U);

  // Signed in, it lists its conversations; the peer's chat is the first row.
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    return service.count_requests("GET /api/v1/dm/conversations").value_or(0) > 0 || !client.running();
  })) << requests_text(service) << client.log();
  const auto geometry = veska::desktop::testing::x11_screen_geometry(display, *window);
  ASSERT_TRUE(geometry.has_value());
  const std::string history = "GET /api/v1/dm/conversations/" + std::string(k_chat) + "/messages";
  const auto history_pages = [&] { return service.count_requests(history).value_or(0); };
  const std::size_t before_click = history_pages();
  ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] {
    click(display, geometry->x + 246, geometry->y + 128);
    return eventually(std::chrono::seconds(3), [&] { return history_pages() > before_click; }) || !client.running();
  })) << requests_text(service) << client.log();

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

}  // namespace
