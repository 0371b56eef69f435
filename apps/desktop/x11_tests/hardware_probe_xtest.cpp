// The built program's hardware probe end to end: `veska-desktop --hardware`
// under Xvfb on the private PulseAudio daemon, driven through XTest as a
// tester would: the history check, a line typed in Cyrillic and sent, the
// six device checks pressed one after another, the window closed; then the
// report it left.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "veska/testing/temp_folder.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace veska::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// The program under test, in its own process group; stopped at the end.
struct ProbeProgram {
  pid_t pid = -1;
  fs::path log;
  ProbeProgram(const fs::path& folder, const fs::path& report) : log(folder / "program.log") {
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) env_text.emplace_back(*entry);
    env_text.push_back("VESKA_PROBE_REPORT=" + report.string());
    std::vector<char*> env;
    for (std::string& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
    std::string program = VESKA_TEST_DESKTOP_PROGRAM;
    std::string flag = "--hardware";
    std::vector<char*> args{program.data(), flag.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid, args[0], &files, &attributes, args.data(), env.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
  }
  /// Whether it ended within `limit`, with its exit status.
  std::optional<int> wait_for_end(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (pid > 0 && Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  ~ProbeProgram() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  ProbeProgram(const ProbeProgram&) = delete;
  ProbeProgram& operator=(const ProbeProgram&) = delete;
};

/// The top-level window titled `title`, once it is viewable; 0 after 20 s.
unsigned long find_window(::Display* display, std::string_view title) {
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (testing::x11_window_name(display, children[i]) == std::string(title) &&
            XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
          const unsigned long found = children[i];
          XFree(children);
          return found;
        }
      }
      if (children != nullptr) XFree(children);
    }
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

struct Tester {
  ::Display* display = nullptr;
  unsigned long xid = 0;

  void click(int x, int y) {
    const auto place = testing::x11_screen_geometry(display, xid);
    ASSERT_TRUE(place.has_value());
    XTestFakeMotionEvent(display, DefaultScreen(display), place->x + x, place->y + y, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(150ms);
  }
  /// Types one character: its keysym on a spare key code for the press, as
  /// the server's US layout has no Cyrillic letters.
  void type_character(KeySym sym) {
    int low = 0, high = 0;
    XDisplayKeycodes(display, &low, &high);
    KeyCode code = XKeysymToKeycode(display, sym);
    const bool spare = code == 0;
    if (spare) {
      code = static_cast<KeyCode>(high - 1);
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(display, code, 2, both, 1);
      XSync(display, False);
      std::this_thread::sleep_for(50ms);
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(50ms);
    if (spare) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display, code, 2, none, 1);
      XSync(display, False);
    }
  }
  /// The checks column's stop button shows while a check runs: the spot it
  /// covers is the panel's colour at rest.
  [[nodiscard]] bool running() {
    return testing::x11_pixel_rgb(display, xid, 1160, 492).value_or(0x111318) != 0x111318;
  }
  /// Presses a check's button and waits until the check is over.
  void run_check(int y, std::chrono::seconds limit) {
    click(1040, y);
    const auto deadline = Clock::now() + limit;
    std::this_thread::sleep_for(300ms);
    while (running()) {
      ASSERT_LT(Clock::now(), deadline) << "the check at y " << y << " did not end within " << limit.count() << " s";
      std::this_thread::sleep_for(100ms);
    }
  }
};

TEST(HardwareProbeOnX11, TheTypedLineAndTheChecksEndInTheReport) {
  const fs::path folder = veska::testing::make_temp_folder("veska-hardware-probe-");
  const fs::path report = folder / "report.json";
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  ProbeProgram program(folder, report);
  ASSERT_GT(program.pid, 0);
  Tester tester{display, find_window(display, "Veska — Linux P1")};
  ASSERT_NE(tester.xid, 0u) << read_file(program.log);
  const auto place = testing::x11_screen_geometry(display, tester.xid);
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->width, 1180u);
  EXPECT_EQ(place->height, 760u);
  // No window manager here: the window takes the keyboard from the test.
  XSetInputFocus(display, tester.xid, RevertToParent, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(500ms);

  // The history of 10 000 built afresh first, then a line typed and sent:
  // 10 001 messages.
  tester.run_check(63, 15s);
  tester.click(500, 724);
  for (const KeySym sym : {XK_Cyrillic_pe, XK_Cyrillic_er, XK_Cyrillic_o, XK_Cyrillic_ve, XK_Cyrillic_ie, XK_Cyrillic_er,
                           XK_Cyrillic_ka, XK_Cyrillic_a}) {
    tester.type_character(sym);
  }
  std::this_thread::sleep_for(300ms);
  fs::create_directories(VESKA_SCREENSHOT_DIR);
  testing::save_x11_screenshot(display, tester.xid, fs::path(VESKA_SCREENSHOT_DIR) / "hardware_probe_typed.png");
  tester.type_character(XK_Return);
  std::this_thread::sleep_for(300ms);

  // The device checks' buttons, top to bottom: devices, microphone, tone,
  // system sound, transport, capture.
  tester.run_check(235, 10s);
  tester.run_check(278, 15s);
  tester.run_check(321, 10s);
  tester.run_check(364, 15s);
  tester.run_check(407, 20s);
  tester.run_check(450, 15s);
  testing::save_x11_screenshot(display, tester.xid, fs::path(VESKA_SCREENSHOT_DIR) / "hardware_probe_checks.png");

  // The close: the window manager's part, asked as one would.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = tester.xid;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, tester.xid, False, NoEventMask, &close);
  XSync(display, False);
  const std::optional<int> status = program.wait_for_end(20s);
  ASSERT_TRUE(status.has_value()) << "the program did not end when its window closed\n" << read_file(program.log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_file(program.log);
  XCloseDisplay(display);

  const std::string text = read_file(report);
  ASSERT_FALSE(text.empty()) << read_file(program.log);
  std::size_t at = 0;
  for (const char* key : {"\"fixture_messages\": ", "\"text_bytes\": ", "\"render_calls\": ",
                          "\"maximum_rows_per_frame\": ", "\"first_render_request_ms\": ", "\"session_ms\": ",
                          "\"probes\": ["}) {
    const std::size_t next = text.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in order\n" << text;
    at = next;
  }
  EXPECT_NE(text.find("\"fixture_messages\": 10001,"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"first_render_request_ms\": null"), std::string::npos) << text;
  for (const char* word : {"devices", "microphone", "tone", "system-audio", "transport", "capture", "history"}) {
    EXPECT_NE(text.find("\"probe\": \"" + std::string(word) + "\""), std::string::npos) << word << "\n"
                                                                                        << text << "\n"
                                                                                        << read_file(program.log);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace veska::desktop
