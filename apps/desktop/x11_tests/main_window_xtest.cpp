// The real main window under Xvfb (CTest starts a 1920 × 1080 server): the
// launch step with "--preview-account" opens one 1240 × 680 window at the
// default margins, drawn by the OpenGL renderer, and its screenshot is kept
// beside the build; the title bar's close request closes it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/imaging/image.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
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
  platform->run_until([&] { return window->frame_count() >= 1; });

  auto info = linux_backend::x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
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

}  // namespace
}  // namespace veska::desktop::shell
