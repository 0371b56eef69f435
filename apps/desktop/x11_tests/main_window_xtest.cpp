// The real main window under Xvfb (CTest starts a 1920 × 1080 server): the
// launch step with "--preview-account" opens one 1240 × 680 window at the
// default margins, drawn by the OpenGL renderer, and its screenshot is kept
// beside the build; the title bar's close request closes it. Before its
// first frame the window shows the dark background, and it carries the
// messenger's icon. The real program ends when another client destroys its
// window or kills its connection, and the next start opens a window.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/imaging/image.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/window.hpp"
#include "veska/testing/temp_folder.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veska::desktop::shell {
namespace {

TEST(MainWindowOnX11, PreviewAccountOpensOneDefaultWindow) {
  auto platform = linux_backend::LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto* display = static_cast<::Display*>(platform->x_display());
  ASSERT_EQ(DisplayWidth(display, DefaultScreen(display)), 1920);
  ASSERT_EQ(DisplayHeight(display, DefaultScreen(display)), 1080);

  auto app = quirn::App::create(platform);
  ShellSeams seams = default_seams();
  seams.read_saved_bounds = [] { return std::optional<std::string>(); };
  LaunchCaptures captures;
  captures.arguments = {launcher::native_text("--preview-account")};
  app->update([&](quirn::App& cx) { on_app_launched(cx, std::move(captures), seams); });

  ASSERT_EQ(app->window_ids().size(), 1u);
  quirn::Window* window = app->window(app->window_ids().front());
  ASSERT_NE(window, nullptr);
  auto info = linux_backend::x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
  // Mapped and not drawn yet: the server shows the window's background,
  // which is the screens' dark one, not a white flash before the first frame.
  ASSERT_EQ(window->frame_count(), 0u);
  EXPECT_EQ(testing::x11_pixel_rgb(display, info->xid, 620, 340), 0x0B0D12u);
  testing::save_x11_screenshot(display, info->xid,
                               std::filesystem::path(VESKA_SCREENSHOT_DIR) / "desktop_main_window_unpainted.png");
  platform->run_until([&] { return window->frame_count() >= 1; });

  // The messenger's own icon: the amber brand mark in the usual sizes.
  const auto icons = testing::x11_window_icons(display, info->xid);
  std::vector<std::uint32_t> sides;
  for (const auto& icon : icons) sides.push_back(icon.width);
  EXPECT_EQ(sides, (std::vector<std::uint32_t>{16, 32, 48, 64, 128}));
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.width);
    EXPECT_EQ(icon.height, icon.width);
    ASSERT_EQ(icon.argb.size(), std::size_t{icon.width} * icon.height);
    EXPECT_EQ(icon.argb.front() >> 24, 0u);  // the corner lies outside the mark
    const std::size_t opaque = static_cast<std::size_t>(std::ranges::count_if(
        icon.argb, [](std::uint32_t pixel) { return pixel == 0xFFFBB73Eu; }));
    EXPECT_GT(opaque, icon.argb.size() / 4);
  }
  const auto geometry = testing::x11_screen_geometry(display, info->xid);
  ASSERT_TRUE(geometry.has_value());
  const auto [x, y, width, height] = *geometry;
  EXPECT_EQ(x, 24);
  EXPECT_EQ(y, 24);
  EXPECT_EQ(width, 1240u);
  EXPECT_EQ(height, 680u);
  EXPECT_EQ(testing::x11_window_name(display, info->xid), "Veska — вход");

  testing::save_x11_screenshot(display, info->xid,
                               std::filesystem::path(VESKA_SCREENSHOT_DIR) / "desktop_main_window.png");

  // The title bar's close asks the window itself, as the window manager's
  // close button would: the window goes from the event loop, not inside the
  // asking update, and closing the only window ends the application.
  app->update([&](quirn::App& cx) { startup_update::request_window_close(cx, window->id()); });
  EXPECT_EQ(app->window_ids().size(), 1u);
  platform->run_until([&] { return app->window_ids().empty(); });
  EXPECT_TRUE(app->window_ids().empty());
}

// --- The real program, its window destroyed by another client ---

/// A started copy of the messenger with its own home and runtime folders,
/// so its instance lock is the test's own.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::filesystem::path& home) {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "veska-desktop";
    // The folders follow the home; no session bus reaches the user's own services.
    constexpr std::string_view k_dropped[] = {"HOME=",           "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=",
                                              "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",  "DBUS_SESSION_BUS_ADDRESS="};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (std::ranges::none_of(k_dropped, [&](std::string_view name) { return text.starts_with(name); })) {
        environment.emplace_back(text);
      }
    }
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    std::filesystem::create_directories(home / "run");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    std::string flag = "--preview-account";
    char* argv[] = {path.data(), flag.data(), nullptr};
    m_pid = ::fork();
    if (m_pid == 0) {
      ::execve(path.c_str(), argv, envp.data());
      ::_exit(127);
    }
  }
  ~ProgramCopy() {
    if (m_pid > 0 && !m_ended) {
      ::kill(m_pid, SIGKILL);
      (void)ended_within(std::chrono::seconds(5));
    }
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  [[nodiscard]] pid_t pid() const { return m_pid; }

  /// Whether the process ended (is reaped) within `limit`.
  [[nodiscard]] bool ended_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_ended) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_ended = true;
        m_status = status;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_ended;
  }
  /// How the ended process ended: "exit N" or "signal N".
  [[nodiscard]] std::string ending() const {
    if (!m_ended) return "running";
    if (WIFEXITED(m_status)) return "exit " + std::to_string(WEXITSTATUS(m_status));
    if (WIFSIGNALED(m_status)) return "signal " + std::to_string(WTERMSIG(m_status));
    return "status " + std::to_string(m_status);
  }

 private:
  pid_t m_pid = -1;
  bool m_ended = false;
  int m_status = 0;
};

/// The mapped top-level window whose _NET_WM_PID is `pid`, once it appears
/// within `limit`; nothing after that or when the process ended first.
std::optional<::Window> wait_for_window_of(::Display* display, ProgramCopy& copy, std::chrono::seconds limit) {
  const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && !copy.ended_within(std::chrono::milliseconds(0))) {
    XSync(display, False);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    std::optional<::Window> found;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr && format == 32 && items == 1 &&
            *reinterpret_cast<const long*>(data) == static_cast<long>(copy.pid())) {
          XWindowAttributes attributes{};
          if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
            found = children[i];
          }
        }
        if (data != nullptr) XFree(data);
      }
      if (children != nullptr) XFree(children);
    }
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Another client destroys the main window: the program ends and frees its
// instance lock, so the next start opens a window of its own instead of
// handing over to a copy without one. That copy ends too when another
// client kills its connection.
TEST(MainWindowOnX11, AProgramWhoseWindowIsDestroyedElsewhereEndsAndTheNextStartOpens) {
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const std::filesystem::path home = veska::testing::make_temp_folder("veska-destroyed-window-");

  {
    ProgramCopy first(home);
    const auto window = wait_for_window_of(display, first, std::chrono::seconds(60));
    ASSERT_TRUE(window.has_value()) << "the first copy showed no window";
    XDestroyWindow(display, *window);
    XSync(display, False);
    EXPECT_TRUE(first.ended_within(std::chrono::seconds(15))) << "the first copy lives on without its window";
    // Its own end, drafts and settings written, not a crash on the window that went.
    EXPECT_EQ(first.ending(), "exit 0");
  }
  {
    ProgramCopy second(home);
    const auto window = wait_for_window_of(display, second, std::chrono::seconds(60));
    ASSERT_TRUE(window.has_value()) << "the next start opened no window (it found the lock taken)";
    XKillClient(display, *window);
    XSync(display, False);
    EXPECT_TRUE(second.ended_within(std::chrono::seconds(15))) << "the second copy lives on without its connection";
    EXPECT_EQ(second.ending(), "exit 0");
  }
  XCloseDisplay(display);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace
}  // namespace veska::desktop::shell
