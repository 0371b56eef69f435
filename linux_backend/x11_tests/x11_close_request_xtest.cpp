// A window that asks itself to close: the request comes back through the
// event loop as the window manager's close message would, so should-close
// decides, and nothing runs inside the asking call.

#include <gtest/gtest.h>

#include <chrono>

#include "veska/linux_backend/close_request.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/test_platform.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

TEST(X11CloseRequest, RunsShouldCloseFromTheEventLoopAndClosesWhenItAgrees) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto opened = platform->open_window(WindowId{7}, WindowOptions{"", 200, 120});
  ASSERT_TRUE(opened.has_value());
  std::unique_ptr<PlatformWindow> window = std::move(*opened);
  int asked = 0;
  int closed = 0;
  bool agree = false;
  window->on_should_close([&] {
    ++asked;
    return agree;
  });
  window->on_close([&] { ++closed; });

  ASSERT_TRUE(request_close(*window));
  EXPECT_EQ(asked, 0) << "the request waits for the event loop";
  platform->run_until([&] { return asked == 1; });
  EXPECT_EQ(closed, 0) << "should-close refused: the window stays";

  agree = true;
  ASSERT_TRUE(request_close(*window));
  platform->run_until([&] { return closed == 1; });
  EXPECT_EQ(asked, 2);
}

// Another client destroys the window: it closes whatever should-close
// answers, which is still run so the window's owner can settle.
TEST(X11CloseRequest, AWindowDestroyedByAnotherClientCloses) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto opened = platform->open_window(WindowId{8}, WindowOptions{"", 200, 120});
  ASSERT_TRUE(opened.has_value());
  std::unique_ptr<PlatformWindow> window = std::move(*opened);
  const auto info = x11_window_info(*window);
  ASSERT_TRUE(info.has_value());
  int asked = 0;
  int closed = 0;
  window->on_should_close([&] {
    ++asked;
    return false;
  });
  window->on_close([&] { ++closed; });

  ::Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, info->xid);
  XSync(other, False);
  XCloseDisplay(other);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  platform->run_until([&] { return closed == 1 || std::chrono::steady_clock::now() > deadline; });
  ASSERT_EQ(closed, 1) << "the destroyed window was not closed";
  EXPECT_EQ(asked, 1);
  // The framework drops it now; the window it stood for is gone already.
  window.reset();
}

TEST(X11CloseRequest, AWindowOfAnotherPlatformIsNotAsked) {
  TestPlatform headless;
  auto opened = headless.open_window(WindowId{1}, WindowOptions{});
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(request_close(**opened));
}

}  // namespace
}  // namespace veska::linux_backend
