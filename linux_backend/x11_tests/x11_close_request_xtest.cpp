// A window that asks itself to close: the request comes back through the
// event loop as the window manager's close message would, so should-close
// decides, and nothing runs inside the asking call.

#include <gtest/gtest.h>

#include "veska/linux_backend/close_request.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/test_platform.hpp"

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

TEST(X11CloseRequest, AWindowOfAnotherPlatformIsNotAsked) {
  TestPlatform headless;
  auto opened = headless.open_window(WindowId{1}, WindowOptions{});
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(request_close(**opened));
}

}  // namespace
}  // namespace veska::linux_backend
