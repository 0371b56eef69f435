// The desktop's notification list against a fake `org.freedesktop.Notifications`
// on a private session bus: what a toast is listed with, when nothing is
// listed, and the removal of a group; the do-not-disturb switch by schema;
// the program's notification setting by GNOME's schemas and the service;
// the desktop's notification settings opened by their fixed command.

#include "veska/platform/desktop_integration.hpp"

#include <chrono>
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

// Adds nothing to the base fixture but a suite name of its own. GoogleTest does not allow one
// suite to mix `TEST` and `TEST_F`, so the tests that need no bus stand under other suite names.
class DesktopNotificationsBus : public linux_backend::testing::PrivateSessionBusTest {};

TEST_F(DesktopNotificationsBus, AToastIsListedSilentlyAndStaysListed) {
  // `persistence` is what lets the toast be listed at all, and `body-markup` is what makes the
  // body be escaped. The later tests leave out one or the other.
  FakeNotifications fake({"body", "persistence", "body-markup"});
  ASSERT_TRUE(fake.ready());
  const auto desktop = desktop_notifications();
  EXPECT_TRUE(desktop->show_toast("account", 1, "Анна <a>", "a<b> & c\nдальше"));
  const auto listed = fake.listed();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].app, "Veska");
  // The title is never markup; the body's markup characters show as given.
  EXPECT_EQ(listed[0].summary, "Анна <a>");
  // The line feed is dropped with nothing in its place, so "c" and "дальше" meet. Each of `<`, `>`
  // and `&` is escaped once: the ampersands of the entities themselves are not escaped again.
  EXPECT_EQ(listed[0].body, "a&lt;b&gt; &amp; cдальше");
  EXPECT_EQ(listed[0].urgency, 0);
  EXPECT_TRUE(listed[0].suppress_sound);
  EXPECT_FALSE(listed[0].transient);
  // In the notification protocol -1 leaves the expiry to the service, while 0 would mean that the
  // toast never expires.
  EXPECT_EQ(listed[0].timeout, -1);
}

TEST_F(DesktopNotificationsBus, WithoutBodyMarkupTheTextGoesAsItIsCutTo160Characters) {
  FakeNotifications fake({"persistence"});
  ASSERT_TRUE(fake.ready());
  const auto desktop = desktop_notifications();
  std::string long_body;
  // "ж" takes two bytes in UTF-8, so this is 161 characters in 322 bytes. The expected text is the
  // first 320 bytes, which shows that the limit counts characters and the cut never splits one.
  for (int i = 0; i < 161; ++i) long_body += "ж";
  EXPECT_TRUE(desktop->show_toast("account", 1, "t", "a<b>"));
  EXPECT_TRUE(desktop->show_toast("account", 2, "t", long_body));
  const auto listed = fake.listed();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].body, "a<b>");
  EXPECT_EQ(listed[1].body, long_body.substr(0, 160 * 2));
}

// Text capabilities alone are not enough: without `persistence` the call returns false and nothing
// reaches the list, not even a toast that would pass by.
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
  // A second removal of the same group and the removal of an unknown one must both do nothing. If
  // the group's entries were kept after the first removal, 1 and 3 would show up twice in the
  // closed list.
  desktop->remove_toast_group("first");
  desktop->remove_toast_group("none");
  EXPECT_EQ(fake.closed(), (std::vector<std::uint32_t>{1, 3}));
}

// No fake is made here, so nobody answers on the bus. Showing reports false, and removing a group
// merely has to return.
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
  // The first text is split into two literals because a hex escape takes every hex digit that
  // follows: `\x7Fb` would be read as one escape, swallowing the "b".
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
  // The order matters here: cutting to 160 first would keep only control characters and leave an
  // empty text. Removing the 200 of them first leaves 170 letters, of which 160 stay.
  EXPECT_EQ(clean_toast_text(std::string(200, '\x02') + std::string(170, 'a'), false), std::string(160, 'a'));
}

// The memory backend holds no stored values, so each key reads as its schema's default and the
// user's own settings play no part. It has to be chosen before GSettings is first used, since the
// default backend is picked once per process.
TEST(ToastSwitch, DoNotDisturbBySchema) {
  using testing_support::schema;
  using testing_support::SchemaFolder;
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  struct Case {
    const char* name;
    std::string xml;
    bool expected;
  };
  // A missing schema counts as banners on, even though another schema has a `show-banners` that is
  // false. A key that is there but is not a boolean counts as off.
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

/// GNOME's two notification schemas with these defaults: the applications
/// GNOME keeps an entry for, the program's entry's `enable` and the
/// desktop's `show-banners`. Each folder gets a path of its own, so no case
/// reads another's values.
std::string gnome_schemas(const std::string& children, bool enable, bool banners) {
  static int next = 0;
  // Defaults are written as GVariant text, which needs the words; `std::to_string` on a bool would
  // give 1 or 0.
  const auto boolean = [](bool on) { return on ? std::string("true") : std::string("false"); };
  // `children` goes in as raw GVariant text, such as `['other-app']`, and is not escaped for XML.
  // The application schema has no path because it is relocatable: one schema serves every
  // application's entry, each at its own path.
  return R"(<schemalist><schema id="org.gnome.desktop.notifications" path="/veska/test/notifications-)" +
         std::to_string(next++) + R"(/"><key name="show-banners" type="b"><default>)" + boolean(banners) +
         R"(</default></key><key name="application-children" type="as"><default>)" + children +
         R"(</default></key></schema><schema id="org.gnome.desktop.notifications.application">)" +
         R"(<key name="enable" type="b"><default>)" + boolean(enable) + "</default></key></schema></schemalist>";
}

TEST_F(DesktopNotificationsBus, TheProgramsSettingFollowsGnomesEntries) {
  using testing_support::SchemaFolder;
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  // One answering service stays up for all cases, so the results differ by schema alone.
  FakeNotifications fake({"persistence"});
  ASSERT_TRUE(fake.ready());
  using Setting = std::expected<std::uint8_t, NotificationSettingError>;
  struct Case {
    const char* name;
    std::string xml;
    Setting expected;
  };
  // 0 is allowed, 1 is off for the program and 2 is do not disturb. With both switches off the
  // result is 1, so the program's own switch is looked at first. Without an entry in the list the
  // result is `NotRegistered`, whatever `enable` says. Without GNOME's schemas an answering
  // service is enough for 0.
  const Case cases[] = {
      {"never listed", gnome_schemas("[]", true, true), std::unexpected(NotificationSettingError::NotRegistered)},
      {"only another program listed", gnome_schemas("['other-app']", true, true),
       std::unexpected(NotificationSettingError::NotRegistered)},
      {"allowed", gnome_schemas("['other-app', 'veska-desktop']", true, true), 0},
      {"off for the program", gnome_schemas("['veska-desktop']", false, true), 1},
      {"do not disturb", gnome_schemas("['veska-desktop']", true, false), 2},
      {"off for the program under do not disturb", gnome_schemas("['veska-desktop']", false, false), 1},
      {"no GNOME schemas",
       testing_support::schema("org.example.other", R"(<key name="show-banners" type="b"><default>false</default></key>)"),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchemaFolder folder(c.xml);
    ASSERT_TRUE(folder.compiled());
    EXPECT_EQ(desktop_notifications(folder.path())->notification_setting(), c.expected);
  }
}

TEST_F(DesktopNotificationsBus, WithoutAServiceOrWithASilentOneTheSettingIsUnavailable) {
  using testing_support::SchemaFolder;
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  // These schemas alone would give 0, so `Unavailable` below can only come from the service.
  SchemaFolder folder(gnome_schemas("['veska-desktop']", true, true));
  ASSERT_TRUE(folder.compiled());
  const auto desktop = desktop_notifications(folder.path());
  EXPECT_EQ(desktop->notification_setting(), std::unexpected(NotificationSettingError::Unavailable)) << "no service";

  // This fake is made not to answer. The same `desktop` object is asked again, and the wait
  // measured below shows that it makes a new call instead of repeating its earlier result.
  FakeNotifications silent({"persistence"}, false);
  ASSERT_TRUE(silent.ready());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(desktop->notification_setting(), std::unexpected(NotificationSettingError::Unavailable));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1500)) << "the call's bound, not an early refusal";
  EXPECT_LT(waited, std::chrono::seconds(5)) << "bounded by the call's 2 s";
}

TEST(NotificationSettingsPanel, GnomesPanelIsStartedByItsFixedCommandAndAMissingOneIsAFalse) {
  // The starter captures both variables by reference, so they are declared before `desktop` and
  // outlive it. Changing `installed` later changes what the next start reports.
  std::vector<std::vector<std::string>> started;
  bool installed = true;
  const auto desktop = desktop_notifications(std::nullopt, [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return installed;
  });
  EXPECT_TRUE(desktop->open_notification_settings());
  installed = false;
  EXPECT_FALSE(desktop->open_notification_settings()) << "not on PATH";
  const std::vector<std::string> command{"gnome-control-center", "notifications"};
  // The failed start was tried with the same command, and no other command was tried after it.
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{command, command}));
  EXPECT_FALSE(desktop_notifications()->open_notification_settings()) << "no starter: nothing opens";
}

}  // namespace desktop_notifications_test
}  // namespace veska::platform
