// The cross-built client program under Wine against the kit served by its
// own (Linux) process, as a person on Windows would use them. The client
// reads Windows' root store, so the kit's CA is first added to the current
// user's "Root" store of the Wine prefix by a small Windows helper (and taken
// out at the end); nothing in the client is switched off. The client is
// started with data folders of its own, signs in over TLS through its form
// (keys typed into its X window), lists its chats and sends a file picked in
// the system's attach dialog (its name typed by xdotool); its sign-in is then
// read back from Credential Manager. The window closed to the notification
// area comes back at a second start, which ends at once without a
// single-instance warning; the icon's menu quits; a new start is signed in
// without the form, and its "start with Windows" switch sets and removes the
// Run value "Veska". The test sees the client only through its X window, the
// helper and what the service was asked.
//
// Run by the cross build's CTest inside its own xvfb-run, against the Wine
// prefix and server of the "wine_prefix" fixture: VESKA_WINE_CLIENT and
// VESKA_WINE_CLIENT_HELPER name the cross-built programs, WINE the runner.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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
using veska::desktop::process_testing::WindowDriver;

constexpr std::string_view k_user = "alexey";
constexpr std::string_view k_password = "kit-pass-7";
constexpr std::string_view k_sign_in = "POST /api/v1/auth/password";
constexpr std::string_view k_listing = "GET /api/v1/dm/conversations";

std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

/// The Windows name of a Linux path (Wine's Z: drive).
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

struct Folder {
  fs::path path = veska::testing::make_temp_folder("veska-wine-client-");
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

/// A Windows program under Wine, its output in `log`; a run cut short kills
/// the Wine process (the helper's job object takes the client with it).
class WineProcess {
 public:
  WineProcess(std::vector<std::string> arguments, fs::path log) : m_log(std::move(log)) {
    arguments.insert(arguments.begin(), required_env("WINE"));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&m_pid, argv[0], &files, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~WineProcess() {
    if (running()) {
      kill(m_pid, SIGKILL);
      (void)wait_for(std::chrono::seconds(10));
    }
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
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

/// One helper command to its end (at most 60 s): its exit status and output.
struct HelperAnswer {
  std::optional<int> status;
  std::string output;
};
HelperAnswer helper(const fs::path& folder, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), required_env("VESKA_WINE_CLIENT_HELPER"));
  WineProcess process(std::move(arguments), folder / "helper.log");
  HelperAnswer answer;
  answer.status = process.wait_for(std::chrono::seconds(60));
  answer.output = process.log();
  return answer;
}

/// The client program's viewable top-level X window (Wine names its class
/// after the program).
std::optional<::Window> client_window(::Display* display) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::optional<::Window> found;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    XWindowAttributes attributes{};
    if (XGetClassHint(display, children[i], &hint) != 0) {
      if (hint.res_class != nullptr && std::string_view(hint.res_class) == "veska-desktop.exe" &&
          XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
          attributes.width > 400 && attributes.height > 300) {
        found = children[i];
      }
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

/// A viewable top-level X window titled `title` (its _NET_WM_NAME, which
/// Wine sets in UTF-8).
std::optional<::Window> window_named(::Display* display, std::string_view title) {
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

/// The saved sign-ins in Credential Manager, one line each: target, user
/// name and the secret's size.
std::vector<std::string> saved_sign_ins(const fs::path& folder) {
  const HelperAnswer listed = helper(folder, {"credentials", "quirn:url=Veska/session/v1/*"});
  std::vector<std::string> lines;
  std::string line;
  for (const char c : listed.output) {
    if (c == '\n') {
      if (line.starts_with("quirn:url=")) lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  return lines;
}

std::string requests_text(ServiceProcess& service) {
  std::string out;
  for (const std::string& line : service.ask("requests").value_or(std::vector<std::string>{"(no answer)"})) {
    out += line + "\n";
  }
  return out;
}

/// Takes the kit's CA out of the prefix's Root store and the sign-in out of
/// Credential Manager again, whatever the test's outcome.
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

/// The first line a helper command printed.
std::string first_line(const HelperAnswer& answer) {
  std::string line = answer.output.substr(0, answer.output.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

TEST(WindowsClientAgainstService, SignsInOverTlsKeepsItsSignInHandsOverToTheRunningCopyAndStartsWithWindows) {
  ASSERT_FALSE(required_env("WINE").empty()) << "WINE names the Wine runner";
  ASSERT_FALSE(required_env("VESKA_WINE_CLIENT").empty()) << "VESKA_WINE_CLIENT names veska-desktop.exe";
  ASSERT_FALSE(required_env("VESKA_WINE_CLIENT_HELPER").empty());
  const Folder folder;
  auto started = ServiceProcess::start(VESKA_TEST_SERVICE_PROGRAM, folder.path,
                                       {"--password", std::string(k_password), "--user", std::string(k_user),
                                        "--peer", "anna", "--peer-display", "Анна Смирнова", "--peer-messages", "30"});
  ASSERT_TRUE(started.has_value()) << started.error();
  ServiceProcess& service = *started;
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no X display (run under xvfb-run)";

  PrefixCleanup cleanup{folder.path, windows_path(service.ca_file()), ""};
  const HelperAnswer trusted = helper(folder.path, {"trust-root", cleanup.ca});
  ASSERT_EQ(trusted.status, 0) << trusted.output;
  // No autostart entry yet, and an installed launcher in the user's
  // programs folder for the general page to offer one.
  ASSERT_EQ(helper(folder.path, {"forget-autostart"}).status, 0);
  const fs::path launcher = folder.path / "profile" / "Local" / "Programs" / "Veska" / "Veska.exe";
  fs::create_directories(launcher.parent_path());
  std::ofstream(launcher).put('\0');

  const std::string data = windows_path(folder.path / "profile");
  const std::string client_program = windows_path(required_env("VESKA_WINE_CLIENT"));
  const auto start_client = [&](std::string_view name) {
    return std::make_unique<WineProcess>(
        std::vector<std::string>{required_env("VESKA_WINE_CLIENT_HELPER"), "run", data, client_program, "--server",
                                 service.origin()},
        folder.path / (std::string(name) + ".log"));
  };
  const auto listings = [&] { return service.count_requests(k_listing).value_or(0); };
  const auto sign_ins = [&] { return service.count_requests(k_sign_in).value_or(0); };

  const std::vector<std::string> before = saved_sign_ins(folder.path);
  auto first = start_client("first");
  std::optional<::Window> window;
  ASSERT_TRUE(eventually(std::chrono::seconds(90), [&] {
    window = client_window(display);
    return window.has_value() || !first->running();
  }) && window) << "no window of the client\n" << first->log();
  const WindowDriver driver(display, *window);

  // Its installation bound over TLS through the CA added to the store.
  ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] {
    return service.count_requests("GET /api/v1/instance").value_or(0) > 0 || !first->running();
  })) << requests_text(service) << first->log();
  ASSERT_TRUE(first->running()) << first->log();

  // Signed in through the form, it lists its conversations. The form is
  // filled again only while nothing is listed 20 s after an attempt (a key
  // reaching the field out of turn on a loaded machine is refused).
  for (int round = 0; round < 3 && listings() == 0 && first->running(); ++round) {
    ASSERT_TRUE(veska::desktop::process_testing::submit_sign_in(driver, service, k_user, k_password).has_value())
        << requests_text(service) << first->log();
    (void)eventually(std::chrono::seconds(20), [&] { return listings() > 0 || !first->running(); });
  }
  ASSERT_GT(listings(), 0U) << requests_text(service) << first->log();
  ASSERT_TRUE(veska::desktop::process_testing::open_peer_chat(driver, service))
      << requests_text(service) << first->log();
  veska::desktop::testing::save_x11_screenshot(display, *window,
                                               fs::path(VESKA_SCREENSHOT_DIR) / "wine-client-signed-in.png");

  // A file picked in the system's attach dialog, its name typed by xdotool
  // as a user types it, is attached and sent.
  const fs::path note = folder.path / "note.txt";
  std::ofstream(note) << "Привет из Wine";
  driver.click(464, 636);
  std::optional<::Window> dialog;
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    dialog = window_named(display, "Прикрепить файл или фото");
    return dialog.has_value();
  })) << "no attach dialog\n" << first->log();
  const WindowDriver picker(display, *dialog);
  picker.click(428, 467, std::chrono::milliseconds(300));
  ASSERT_EQ(std::system(("xdotool type --delay 60 '" + windows_path(note) + "'").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  picker.press(XK_Return);
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] { return !window_named(display, "Прикрепить файл или фото"); }));
  std::this_thread::sleep_for(WindowDriver::k_step);
  veska::desktop::testing::save_x11_screenshot(display, *window,
                                               fs::path(VESKA_SCREENSHOT_DIR) / "wine-client-attached.png");
  driver.click(767, 430);
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    return service.count_requests("PUT /api/v1/files/").value_or(0) > 0;
  })) << requests_text(service) << first->log();

  // The sign-in is one new generic credential of Credential Manager, named
  // by the installation, with the session beside its secret.
  std::vector<std::string> added;
  ASSERT_TRUE(eventually(std::chrono::seconds(20), [&] {
    added.clear();
    for (const std::string& line : saved_sign_ins(folder.path)) {
      if (std::find(before.begin(), before.end(), line) == before.end()) added.push_back(line);
    }
    return !added.empty();
  })) << "no new credential";
  ASSERT_EQ(added.size(), 1U) << "more than one new credential";
  cleanup.target = added[0].substr(0, added[0].find(' '));
  EXPECT_NE(added[0].find(" user="), std::string::npos) << added[0];
  EXPECT_EQ(added[0].find(" user= "), std::string::npos) << added[0];
  EXPECT_EQ(added[0].find(" bytes=0"), std::string::npos) << added[0];

  // Closed, the window goes to the notification area; a second start hands
  // over to the running copy, which shows it again, and ends at once.
  const auto close_window = [&] {
    // The title bar's close button, the window's top right corner.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, *window, &attributes);
    driver.click(attributes.width - 20, 16, std::chrono::milliseconds(200));
  };
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    close_window();
    return eventually(std::chrono::seconds(3), [&] { return !client_window(display).has_value(); });
  })) << first->log();
  ASSERT_TRUE(first->running()) << "closing the window ended the program\n" << first->log();
  {
    auto second = start_client("second");
    const auto ended = second->wait_for(std::chrono::seconds(60));
    EXPECT_EQ(ended, 0) << second->log();
    EXPECT_NE(second->log().find("программа уже запущена"), std::string::npos) << second->log();
    EXPECT_EQ(second->log().find("single-instance"), std::string::npos) << second->log();
  }
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] { return client_window(display).has_value(); }))
      << "the running copy did not show its window\n" << first->log();
  EXPECT_EQ(first->log().find("single-instance"), std::string::npos) << first->log();

  // The icon's menu, as the shell opens it at a right click, quits.
  constexpr int k_menu_x = 700;
  constexpr int k_menu_y = 400;
  bool menu_shot = false;
  ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] {
    const HelperAnswer asked = helper(folder.path, {"tray-menu", std::to_string(k_menu_x), std::to_string(k_menu_y)});
    if (asked.status != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    if (!std::exchange(menu_shot, true)) {
      veska::desktop::testing::save_x11_screenshot(display, DefaultRootWindow(display),
                                                   fs::path(VESKA_SCREENSHOT_DIR) / "wine-client-tray-menu.png");
    }
    // "Выйти из Veska", the menu's second item, chosen by the X pointer.
    XTestFakeMotionEvent(display, -1, k_menu_x + 40, k_menu_y + 30, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return first->wait_for(std::chrono::seconds(10)).has_value();
  })) << first->log();
  EXPECT_EQ(first->wait_for(std::chrono::seconds(1)), 0) << first->log();

  // A new start is signed in from Credential Manager: it lists its chats
  // with no new sign-in.
  const std::size_t signed_in = sign_ins();
  const std::size_t listed = listings();
  auto restarted = start_client("restarted");
  ASSERT_TRUE(eventually(std::chrono::seconds(90), [&] { return listings() > listed || !restarted->running(); }))
      << requests_text(service) << restarted->log();
  EXPECT_EQ(sign_ins(), signed_in) << requests_text(service);
  ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
    window = client_window(display);
    return window.has_value();
  }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  veska::desktop::testing::save_x11_screenshot(display, *window,
                                               fs::path(VESKA_SCREENSHOT_DIR) / "wine-client-restarted.png");

  // "Start with Windows" on the general settings page sets the Run value
  // "Veska" to the installed launcher; switched off, the value goes.
  const WindowDriver again(display, *window);
  again.click(40, 64);
  again.click(126, 178);
  again.click(616, 207);
  const std::string command = "\"" + windows_path(launcher) + "\" --autostart";
  again.click(838, 308);
  std::string run_value;
  EXPECT_TRUE(eventually(std::chrono::seconds(20), [&] {
    run_value = first_line(helper(folder.path, {"run-value"}));
    return run_value == command;
  })) << run_value << " instead of " << command;
  veska::desktop::testing::save_x11_screenshot(display, *window,
                                               fs::path(VESKA_SCREENSHOT_DIR) / "wine-client-autostart.png");
  again.click(838, 308);
  EXPECT_TRUE(eventually(std::chrono::seconds(20), [&] {
    run_value = first_line(helper(folder.path, {"run-value"}));
    return run_value == "none";
  })) << run_value;

  restarted.reset();
  XCloseDisplay(display);
  const auto ended = service.stop();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
}

}  // namespace
