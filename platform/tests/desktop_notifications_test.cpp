// The desktop's notification list against a fake `org.freedesktop.Notifications`
// on a private session bus: what a toast is listed with, when nothing is
// listed, and the removal of a group; the do-not-disturb switch by schema.

#include "veska/platform/desktop_integration.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/linux_backend/testing/fake_portal.hpp"
#include "veska/platform/testing/fake_notifications.hpp"
#include "schema_folder.hpp"

namespace veska::platform {
namespace desktop_notifications_test {  // Named: the test program is built in unity batches.

using testing::FakeNotifications;

class DesktopNotificationsBus : public linux_backend::testing::PrivateSessionBusTest {};

TEST_F(DesktopNotificationsBus, AToastIsListedSilentlyAndStaysListed) {
  FakeNotifications fake({"body", "persistence", "body-markup"});
  ASSERT_TRUE(fake.ready());
  const auto desktop = desktop_notifications();
  EXPECT_TRUE(desktop->show_toast("account", 1, "Анна <a>", "a<b> & c\nдальше"));
  const auto listed = fake.listed();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].app, "Veska");
  // The title is never markup; the body's markup characters show as given.
  EXPECT_EQ(listed[0].summary, "Анна <a>");
  EXPECT_EQ(listed[0].body, "a&lt;b&gt; &amp; cдальше");
  EXPECT_EQ(listed[0].urgency, 0);
  EXPECT_TRUE(listed[0].suppress_sound);
  EXPECT_FALSE(listed[0].transient);
  EXPECT_EQ(listed[0].timeout, -1);
}

TEST_F(DesktopNotificationsBus, WithoutBodyMarkupTheTextGoesAsItIsCutTo160Characters) {
  FakeNotifications fake({"persistence"});
  ASSERT_TRUE(fake.ready());
  const auto desktop = desktop_notifications();
  std::string long_body;
  for (int i = 0; i < 161; ++i) long_body += "ж";
  EXPECT_TRUE(desktop->show_toast("account", 1, "t", "a<b>"));
  EXPECT_TRUE(desktop->show_toast("account", 2, "t", long_body));
  const auto listed = fake.listed();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].body, "a<b>");
  EXPECT_EQ(listed[1].body, long_body.substr(0, 160 * 2));
}

TEST_F(DesktopNotificationsBus, AServiceWithoutPersistenceListsNothing) {
  FakeNotifications fake({"body", "body-markup"});
  ASSERT_TRUE(fake.ready());
  EXPECT_FALSE(desktop_notifications()->show_toast("account", 1, "t", "b"));
  EXPECT_TRUE(fake.listed().empty());
}

TEST_F(DesktopNotificationsBus, RemovingAGroupClosesEachOfItsEntriesOnly) {
  FakeNotifications fake({"persistence"});
  ASSERT_TRUE(fake.ready());
  const auto desktop = desktop_notifications();
  EXPECT_TRUE(desktop->show_toast("first", 1, "t", "1"));
  EXPECT_TRUE(desktop->show_toast("second", 2, "t", "2"));
  EXPECT_TRUE(desktop->show_toast("first", 3, "t", "3"));
  desktop->remove_toast_group("first");
  desktop->remove_toast_group("first");
  desktop->remove_toast_group("none");
  EXPECT_EQ(fake.closed(), (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(DesktopNotificationsBus, WithoutAServiceNothingIsShown) {
  const auto desktop = desktop_notifications();
  EXPECT_FALSE(desktop->show_toast("account", 1, "t", "b"));
  desktop->remove_toast_group("account");
}

TEST(ToastText, ControlCharactersGoBeforeTheCut) {
  struct Case {
    const char* text;
    bool markup;
    const char* expected;
  };
  const Case cases[] = {
      {"a\x01\x7F"
       "b\tc",
       false, "abc"},
      // A line break is taken out, not turned into a space.
      {"Привет\r\nкак дела?\n", false, "Приветкак дела?"},
      {"\xC2\x85x", false, "x"},            // C1 control U+0085
      {"\xFFok", false, "\xEF\xBF\xBDok"},  // a stray byte becomes U+FFFD
      {"<&>", true, "&lt;&amp;&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clean_toast_text(c.text, c.markup), c.expected);
  }
  EXPECT_EQ(clean_toast_text(std::string(200, '\x02') + std::string(170, 'a'), false), std::string(160, 'a'));
}

TEST(ToastSwitch, DoNotDisturbBySchema) {
  using testing_support::schema;
  using testing_support::SchemaFolder;
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  struct Case {
    const char* name;
    std::string xml;
    bool expected;
  };
  const Case cases[] = {
      {"banners on", schema("org.gnome.desktop.notifications", R"(<key name="show-banners" type="b"><default>true</default></key>)"), true},
      {"do not disturb", schema("org.gnome.desktop.notifications", R"(<key name="show-banners" type="b"><default>false</default></key>)"), false},
      {"no schema", schema("org.example.other", R"(<key name="show-banners" type="b"><default>false</default></key>)"), true},
      {"key of another type", schema("org.gnome.desktop.notifications", R"(<key name="show-banners" type="s"><default>'x'</default></key>)"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchemaFolder folder(c.xml);
    ASSERT_TRUE(folder.compiled());
    EXPECT_EQ(desktop_notifications(folder.path())->toasts_enabled(), c.expected);
  }
}

}  // namespace desktop_notifications_test
}  // namespace veska::platform
