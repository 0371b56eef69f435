// Page 7: its look with the permission section hidden and shown, the
// desktop's permission read on each showing and activation (only the latest
// read counts), the test button over the page's switches and volume, and a
// flip signed in: in force
// at once, saved with the untouched entry 4, and a state built before the
// account's preferences came replaced by theirs.

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "reading/fake_desktop.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace notification_page_test {

using veska::desktop::testing::find_centre;

/// A view of the online service (nothing is asked of it here).
NewViewArgs online_args(const testing::OnlineFixture& f) {
  NewViewArgs args;
  args.online = true;
  args.online_setup = f.setup();
  // This must follow the assignment above, since taking over `f.setup()` replaces the whole setup
  // together with its HTTP options.
  args.online_setup.http_options.system_roots = false;
  return args;
}

/// Signed in with the conversation with oneself listed: the chat screen, not its loading.
void sign_in_with_a_chat(ChatPreview& view, ViewContext& cx) {
  view.online->session = testing::test_session();
  ChatEntry chat;
  chat.composer = message_tools::composer::new_composer_input(view, 0, true, true, cx);
  chat.title = "Избранное";
  chat.favourites = true;
  // The move empties `chat`, so its composer, title and flag have to be filled in before this
  // line.
  view.chats.push_back(std::move(chat));
}


/// The local example with the settings open on page 7, nothing animated.
struct Page {
  // Members are built in the order they are declared: the app is created from this platform, so
  // `platform` has to stay above it.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  // Optional because the window can only be opened in the constructor body, after the fonts are
  // set up. Declared after `app`, it is also destroyed before it.
  std::optional<quirn::TestWindow> window;
  // The level of each chime the view asked for, in the order asked. It stays empty when nothing
  // was to sound.
  std::vector<float> chimes;

  /// At 800 px the page column scrolls: the test button is below its fold.
  explicit Page(float height = 800) {
    // A constructor cannot use the ASSERT macros, which return a value-less `return`, so a failure
    // is recorded here and construction goes on.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // The builder hands the new entity to the window and also keeps it in `view`, so later updates
    // and reads reach the same object that is drawn.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, height}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        // A fixed clock and a named time zone keep times in the dumps the same on each run and
        // machine.
        args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
        return ChatPreview::new_view(std::move(args), cx);
      });
      return view;
    }));
    // A second step after opening, because the window's id and the window itself are needed here
    // and do not exist while the view is being built.
    update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      // Banners belong to the main window; the program's shell names it.
      v.main_window = window->window().id();
      // The callback replaces real sound and keeps `this`, so a `Page` must stay where it was
      // constructed; the tests hold it as a local and never move it.
      v.play_chime = [this](std::uint8_t chime, float level) {
        EXPECT_EQ(chime, 0);
        chimes.push_back(level);
      };
      open_settings(v, window->window(), cx);
      select_settings_page(v, k_notifications_page, window->window(), cx);
    });
    settle();
  }
  template <class F>
  void update(F&& fn) {
    app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }
  // Pending work runs before the drawing, so the dump shows its results. Calling `draw` first
  // would give the look from before that work.
  std::string settle() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  bool click(const std::string& id) {
    // The space after the id ends it, so that a longer id starting with the same text is not taken
    // for it. The click's effects are not awaited here; the caller settles again before checking
    // them.
    const auto at = find_centre(settle(), "div#" + id + " ");
    if (!at) return false;
    window->click(*at);
    return true;
  }
  std::vector<std::string> banner_titles() const {
    std::vector<std::string> out;
    // Without a queue there are no banners, so the list is empty and a case expecting none needs
    // no special path.
    if (!read().banner_queue) return out;
    for (const auto& item : app->read(*read().banner_queue).items.items()) out.push_back(item.title);
    return out;
  }
};

TEST(NotificationsPage, PageGoldens) {
  quirn::GoldenLog log;
  {
    // Each look gets its own `Page`, so the switch flipped in the second block starts from the
    // defaults as well.
    Page page;
    log.add("the defaults, permission not read: no permission section", page.settle());
    log.add("the defaults, accessibility", page.window->dump_accessibility());
  }
  {
    Page page;
    page.update([](ChatPreview& v, ViewContext& cx) {
      // Written straight into the page's state, with no desktop behind it: the look depends on the
      // stored number and not on how it was read.
      v.settings->notifications->permission = 2;
      toggle_notification_switch(v, k_sounds_switch, cx);
    });
    log.add("off for Veska on the desktop, sounds off: the permission section, no volume", page.settle());
    log.add("permission shown, accessibility", page.window->dump_accessibility());
  }
  quirn::TestWindow::expect_golden("notification_pages", log.text());
}

TEST(NotificationsPage, PermissionTexts) {
  struct Case {
    std::uint8_t permission;
    // Empty means that there is no text at all, which is a different result from an empty string.
    std::optional<std::string_view> text;
  };
  // A Linux desktop is "the system"; Windows names itself.
#if defined(_WIN32)
  const std::string_view veska_off = "Уведомления Veska выключены в Windows";
  const std::string_view all_off = "Уведомления выключены в Windows";
  const std::string_view service_missing = "Служба уведомлений Windows недоступна";
#else
  const std::string_view veska_off = "Уведомления Veska выключены в системе";
  const std::string_view all_off = "Уведомления выключены в системе";
  const std::string_view service_missing = "Служба уведомлений рабочего стола недоступна";
#endif
  // Only 2 to 5 have a text. 0, 1, the out-of-range 6 and the unknown marker give none, and the
  // administrator's wording is the same on both platforms.
  const Case cases[] = {{0, std::nullopt},
                        {1, std::nullopt},
                        {2, veska_off},
                        {3, all_off},
                        {4, "Уведомления отключены администратором"},
                        {5, service_missing},
                        {6, std::nullopt},
                        {k_permission_unknown, std::nullopt}};
  // The cast prints the value as a number; a `std::uint8_t` would be streamed as a character.
  for (const Case& c : cases) EXPECT_EQ(permission_text(c.permission), c.text) << int(c.permission);
}

TEST(NotificationsPage, TheTestButtonFollowsThePagesSwitchesAndVolume) {
  struct Case {
    const char* name;
    bool banners;
    bool sounds;
    std::uint8_t volume;
    std::size_t shown;
    std::vector<float> chimes;
  };
  // The level is the volume as a fraction: 50 gives 0.5. At volume 0 or with sounds off the chime
  // is not requested at all, so the expected list is empty rather than holding a 0.
  const Case cases[] = {
      {"banner with its chime", true, true, 50, 1, {0.5F}},
      {"pop-ups off: only the chime", false, true, 50, 0, {0.5F}},
      {"volume 0: a silent banner", true, true, 0, 1, {}},
      {"pop-ups off at volume 0: nothing", false, true, 0, 0, {}},
      {"sounds off: a silent banner", true, false, 50, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The taller window brings the test button into view, where a click can land on it.
    Page page(1000);
    page.update([&](ChatPreview& v, ViewContext& cx) {
      // These calls flip rather than set, so the table holds only while both switches are on by
      // default.
      if (!c.banners) toggle_notification_switch(v, k_banners_switch, cx);
      if (!c.sounds) toggle_notification_switch(v, k_sounds_switch, cx);
      // The value goes in through the slider and not through `volume_level`, so the case also
      // covers the way from the slider to the page's state.
      cx.update_entity(v.settings->notifications->volume,
                       [&](ui::SettingsSlider& slider, ui::SettingsSlider::Cx& scx) { slider.set_value(c.volume, scx); });
    });
    page.settle();
    // The mirrored value is checked after settling and before the click, so a wrong level further
    // down cannot come from a slider change that never arrived.
    EXPECT_EQ(page.read().settings->notifications->volume_level, c.volume) << "the slider's value is mirrored";
    ASSERT_TRUE(page.click("test-notification"));
    page.settle();
    const auto titles = page.banner_titles();
    // Stops the case on a wrong count, so `front()` below is never called on an empty list.
    ASSERT_EQ(titles.size(), c.shown);
    if (c.shown > 0) {
      EXPECT_EQ(titles.front(), "Тестовое уведомление");
    }
    // Exact comparison of floats is fine here because 0.5 has an exact binary form.
    EXPECT_EQ(page.chimes, c.chimes);
  }
}

TEST(NotificationsPage, SignedInAFlipActsAtOnceIsSavedAndKeepsEntryFour) {
  testing::OnlineFixture f;
  Preferences stored;
  // Values that can be recognised later: entry 4 off, entry 6 on against its default, and volume
  // 70. They show both that the account's state arrived and that a flip elsewhere leaves it alone.
  stored.notifications.enabled[4] = false;
  stored.notifications.enabled[6] = true;
  stored.notifications.volume = 70;
  auto [sender, receiver] = runtime::Watch<Preferences>::channel(stored);
  // A second subscription stands for whoever watches the preferences; through it the test sees
  // what the page publishes.
  auto seen = sender.subscribe();
  std::optional<quirn::TestWindow> window;
  EXPECT_TRUE(ui::ui_init(*f.app, ui::BuiltinFonts{}).has_value());
  window.emplace(quirn::TestWindow::open(f.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& app) {
    // The whole view (with its search field), so that the chat screen and the settings over it are drawn.
    f.view = app.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(online_args(f), cx); });
    return *f.view;
  }));
  // Page 7 opened before the account's preferences came: the defaults, saved nowhere.
  f.update([&](ChatPreview& view, ViewContext& cx) {
    view.animations_enabled = false;
    sign_in_with_a_chat(view, cx);
    open_settings(view, window->window(), cx);
    select_settings_page(view, k_notifications_page, window->window(), cx);
  });
  window->run_until_idle();
  // An ASSERT, because the lines below read through the optional.
  ASSERT_TRUE(f.read().settings->notifications.has_value());
  EXPECT_FALSE(f.read().settings->notifications->account_backed);
  EXPECT_FALSE(f.read().settings->notifications->switches[6]) << "the default";

  f.update([&](ChatPreview& view, ViewContext& cx) {
    // From here the view has the account's preferences. The notification makes it react, and the
    // page's state is exchanged while the window runs until idle.
    view.shared_preferences.emplace(sender);
    cx.notify();
  });
  window->run_until_idle();
  // The reference is taken only now, after the exchange, so it names the state built from the
  // account.
  const NotificationSettingsPage& page = *f.read().settings->notifications;
  EXPECT_TRUE(page.account_backed) << "the account's state replaced the defaults";
  EXPECT_TRUE(page.switches[6]);
  EXPECT_EQ(page.volume_level, 70);
  (void)seen.get_and_mark_seen();

  window->draw();
  // This row's id is its visible label, and it belongs to entry 2, which is the one checked below.
  const auto at = find_centre(window->dump(), "div#Новые сообщения ");
  ASSERT_TRUE(at.has_value());
  window->click(*at);
  window->run_until_idle();
  // Read through the chat rules instead of the page's own switches: this shows that the flip
  // reached the settings in use and not just the row.
  EXPECT_FALSE(chat_rules::notification_settings(f.read()).enabled[2]) << "in force before any write";
  // The stored value was marked seen before the click, so a change reported here comes from the
  // flip.
  ASSERT_TRUE(seen.has_changed());
  const Preferences saved = seen.get_and_mark_seen();
  EXPECT_FALSE(saved.notifications.enabled[2]);
  EXPECT_FALSE(saved.notifications.enabled[4]) << "the entry without a row is kept";
  EXPECT_TRUE(saved.notifications.enabled[6]);
  EXPECT_EQ(saved.notifications.volume, 70);
}

TEST(NotificationsPage, TheDesktopsSettingBecomesThePermission) {
  using Setting = std::expected<std::uint8_t, platform::NotificationSettingError>;
  struct Case {
    Setting setting;
    std::uint8_t permission;
  };
  // Known settings move up by one, 0 to 1 through 4 to 5, which leaves 0 free for a program that
  // is not registered. An unlisted value such as 200 ends at 5, the same as an unavailable
  // service.
  const Case cases[] = {{0, 1},
                        {1, 2},
                        {2, 3},
                        {3, 4},
                        {4, 5},
                        {200, 5},
                        {std::unexpected(platform::NotificationSettingError::NotRegistered), 0},
                        {std::unexpected(platform::NotificationSettingError::Unavailable), 5}};
  for (const Case& c : cases) {
    // Errors are printed as negative numbers, error 0 as -1, so they cannot be confused with a
    // setting of 0 in the failure text.
    EXPECT_EQ(permission_of(c.setting), c.permission) << (c.setting ? int(*c.setting) : -1 - int(c.setting.error()));
  }
}

TEST(NotificationsPage, EachShowingAndActivationReadsThePermissionAndOnlyTheLatestReadCounts) {
  Page page;
  auto desktop = std::make_shared<testing::FakeDesktop>();
  // One prepared answer for the one read that follows; setting 1 becomes permission 2.
  desktop->settings = {1};
  // Another page, then this one again: a showing.
  const auto show = [&](ChatPreview& v, ViewContext& cx) {
    select_settings_page(v, k_index_page, page.window->window(), cx);
    select_settings_page(v, k_notifications_page, page.window->window(), cx);
  };
  page.update([&](ChatPreview& v, ViewContext& cx) {
    // The desktop is put in place after the page was first opened, so the first read counted is
    // the one from `show` below.
    v.desktop_integration = desktop;
    show(v, cx);
  });
  std::string dump = page.settle();
  EXPECT_EQ(page.read().settings->notifications->permission, 2);
  EXPECT_NE(dump.find(std::string(permission_text(2).value())), std::string::npos) << dump;

  // Two showings in quick succession, the first read answering last: only
  // the second's outcome is stored.
  desktop->settings = {std::unexpected(platform::NotificationSettingError::NotRegistered), 3};
  // Both reads are started before any background work runs, so two are waiting at once. The
  // answers are handed out in the order the reads run: the second showing's read runs first and
  // gets `NotRegistered`, the held one gets 3.
  page.update([&](ChatPreview& v, ViewContext& cx) {
    show(v, cx);
    show(v, cx);
  });
  // Takes the first showing's read out of the queue, so that settling runs only the second.
  quirn::Runnable first = page.platform->dispatcher().pop_background();
  ASSERT_TRUE(static_cast<bool>(first));
  page.settle();
  EXPECT_EQ(page.read().settings->notifications->permission, 0) << "the second read's answer";
  first.run();
  dump = page.settle();
  // Had the late answer been stored, setting 3 would have made this 4.
  EXPECT_EQ(page.read().settings->notifications->permission, 0) << "the replaced read's answer is dropped";
  EXPECT_EQ(dump.find("notification-permission-status"), std::string::npos) << "0 shows no section";

  // The window coming forward reads it again and leaves the page where it was scrolled.
  desktop->settings = {3};
  page.update([&](ChatPreview& v, ViewContext& cx) {
    // Set before the refresh, so that a reset to the top would show in the offset compared at the
    // end.
    v.settings->notifications->sections.scroll.set_offset({0, -40});
    // The hook is called directly in place of a real activation of the window.
    v.hooks.refresh_notification_page(v, page.window->window(), cx);
  });
  dump = page.settle();
  EXPECT_EQ(page.read().settings->notifications->permission, 4);
  EXPECT_NE(dump.find("Уведомления отключены администратором"), std::string::npos) << dump;
  EXPECT_EQ(page.read().settings->notifications->sections.scroll.offset().y, -40) << "no scroll on activation";
  // One read for the first showing, two for the quick pair and one for the activation; the dropped
  // read counts too.
  EXPECT_EQ(desktop->setting_reads(), 4);
}

TEST(NotificationsPage, TheSettingsButtonOpensTheDesktopsOwnAndSaysWhenThereAreNone) {
  Page page;
  auto desktop = std::make_shared<testing::FakeDesktop>();
  // One answer for each of the two showings in this test. Setting 2 becomes permission 3, which
  // has a text, so the section with the button is drawn.
  desktop->settings = {2, 2};
  page.update([&](ChatPreview& v, ViewContext& cx) {
    v.desktop_integration = desktop;
    select_settings_page(v, k_index_page, page.window->window(), cx);
    select_settings_page(v, k_notifications_page, page.window->window(), cx);
  });
  // The id is the same on each platform, whatever its prefix says.
  ASSERT_TRUE(page.click("windows-notification-settings")) << page.settle();
  std::string dump = page.settle();
  EXPECT_EQ(desktop->settings_opened.load(), 1);
  EXPECT_EQ(dump.find(k_desktop_settings_missing), std::string::npos) << "opened: nothing to say";

  // Now the desktop has no settings program to open. The attempt is still counted, so the counter
  // goes to 2 while the message appears.
  desktop->settings_program = false;
  ASSERT_TRUE(page.click("windows-notification-settings"));
  dump = page.settle();
  EXPECT_EQ(desktop->settings_opened.load(), 2);
  EXPECT_NE(dump.find(k_desktop_settings_missing), std::string::npos) << dump;
  // The message has to be in the accessibility tree as well, not just drawn.
  EXPECT_NE(page.window->dump_accessibility().find(k_desktop_settings_missing), std::string::npos);

  // The next showing starts without the message.
  page.update([&](ChatPreview& v, ViewContext& cx) {
    select_settings_page(v, k_index_page, page.window->window(), cx);
    select_settings_page(v, k_notifications_page, page.window->window(), cx);
  });
  EXPECT_EQ(page.settle().find(k_desktop_settings_missing), std::string::npos);
}

}  // namespace notification_page_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
