// What the Windows build's desktop services answer where Windows' runtime
// classes are missing, as under Wine: the notification list takes nothing
// and knows no setting, and the animations setting reads as off.

#include <gtest/gtest.h>

#include <thread>

#include "veska/platform/desktop_integration.hpp"
#include "veska/platform/system_animations.hpp"

namespace veska::platform {
namespace {

TEST(WindowsDesktopServices, NotificationsListNothingAndAnimationsReadOff) {
  const auto desktop = desktop_notifications();
  ASSERT_NE(desktop, nullptr);
  EXPECT_FALSE(desktop->toasts_enabled());
  EXPECT_FALSE(desktop->show_toast("account", 7, "Анна", "Привет"));
  desktop->remove_toast_group("account");
  const auto setting = desktop->notification_setting();
  ASSERT_FALSE(setting.has_value());
  EXPECT_EQ(setting.error(), NotificationSettingError::Unavailable);
  EXPECT_FALSE(desktop->open_notification_settings());

  // Wine registers no UISettings: the setting that cannot be read is off,
  // on this thread and on one with no apartment of its own.
  const auto animations = desktop_system_animations();
  ASSERT_NE(animations, nullptr);
  EXPECT_FALSE(animations->enabled());
  EXPECT_FALSE(ui_animations_enabled());
  bool elsewhere = true;
  std::thread([&] { elsewhere = animations->enabled(); }).join();
  EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace veska::platform
