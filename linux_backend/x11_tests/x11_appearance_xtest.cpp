// A window's appearance follows the desktop portal's colour scheme: read
// when the platform starts and changed by the settings signal, with fake
// services on a private session bus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_desktop.hpp"
#include "veska/linux_backend/linux_platform.hpp"

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

TEST(X11Appearance, WindowsFollowThePortalsColourScheme) {
  // The private bus clears DISPLAY so that nothing autolaunches a bus on
  // the display; the windows here need it back.
  const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  setenv("DISPLAY", display.c_str(), 1);
  {
    test_support::FakeDesktop desktop({1});
    auto platform = LinuxPlatform::create();
    ASSERT_FALSE(platform->is_headless());
    WindowOptions options;
    options.width = 100;
    options.height = 80;
    auto window = platform->open_window(WindowId{1}, options);
    ASSERT_TRUE(window.has_value());
    int changes = 0;
    (*window)->on_appearance_changed([&changes] { ++changes; });
    platform->run_until([&] { return (*window)->appearance() == WindowAppearance::Dark; });
    EXPECT_EQ(changes, 1);

    desktop.emit_color_scheme(0);  // no preference: light
    platform->run_until([&] { return changes == 2; });
    EXPECT_EQ((*window)->appearance(), WindowAppearance::Light);
    window->reset();
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
  setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace veska::linux_backend
