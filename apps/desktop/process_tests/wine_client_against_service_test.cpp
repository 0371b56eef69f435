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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "veska/testing/service_process.hpp"
#include "veska/testing/side_processes.hpp"
#include "x11_screenshot.hpp"
// Last: it brings Xlib, whose macros would rewrite the names of the headers above.
#include "wine_client_driving.hpp"

namespace {

namespace fs = std::filesystem;
using veska::testing::ServiceProcess;
using veska::desktop::process_testing::eventually;
using veska::desktop::process_testing::WindowDriver;
using veska::desktop::wine_testing::client_window;
using veska::desktop::wine_testing::first_line;
using veska::desktop::wine_testing::Folder;
using veska::desktop::wine_testing::helper;
using veska::desktop::wine_testing::HelperAnswer;
using veska::desktop::wine_testing::PrefixCleanup;
using veska::desktop::wine_testing::required_env;
using veska::desktop::wine_testing::requests_text;
using veska::desktop::wine_testing::window_named;
using veska::desktop::wine_testing::windows_path;
using veska::desktop::wine_testing::WineProcess;

constexpr std::string_view k_user = "alexey";
constexpr std::string_view k_password = "kit-pass-7";
constexpr std::string_view k_sign_in = "POST /api/v1/auth/password";
constexpr std::string_view k_listing = "GET /api/v1/dm/conversations";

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
  ::Display* display = veska::desktop::wine_testing::open_display();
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

  // Signed in through the form (typed again while the service refuses what
  // arrived), it lists its conversations.
  ASSERT_TRUE(veska::desktop::process_testing::sign_in_until_accepted(
      driver, service, k_user, k_password, 3, [&](std::size_t attempt) {
        veska::desktop::testing::save_x11_screenshot(
            display, *window, fs::path(VESKA_SCREENSHOT_DIR) / ("wine-sign-in-refused-" + std::to_string(attempt) + ".png"));
      }))
      << requests_text(service) << first->log();
  (void)eventually(std::chrono::seconds(60), [&] { return listings() > 0 || !first->running(); });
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
