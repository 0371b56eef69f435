// The banner queue in its pop-up window on the headless platform and the test
// clock: placement, never taking the focus, the 7-second lifetime, hiding,
// session end, the main window's close, and the card's two controls.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::notification_banner {
namespace banner_queue_test {  // Named: the test program is built in unity batches.

using namespace std::chrono_literals;
using chat_preview::ChatPreview;

InAppNotification message(std::uint64_t chat, std::string title) {
  InAppNotification record;
  record.kind = 0;
  record.target.id = chat;
  record.title = std::move(title);
  record.body = "текст";
  return record;
}

// Owns the platform, the app and the queue for one test. The activation callback captures `this`,
// so a fixture must stay where it was built and not be copied or moved.
struct Banners {
  explicit Banners(float work_width = 1920) {
    quirn::PlatformDisplay display;
    display.id = 1;
    // The visible area is 40 shorter than the display. A window placed by the full bounds would
    // land at y 988 instead of the expected 948, so the two heights must stay different.
    display.bounds = {{0, 0}, {work_width, 1080}};
    display.visible_bounds = {{0, 0}, {work_width, 1040}};
    platform->set_displays({display});
    // EXPECT is used because ASSERT returns from the enclosing function, which a constructor does
    // not allow.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    queue = app->new_entity<Queue>([&](Queue::Cx&) {
      Queue q;
      // Activations are recorded by title, which lets a test check both that a click opened
      // something and which record it was.
      q.on_activate = [this](const InAppNotification& record, quirn::App&) { activated.push_back(record.title); };
      return q;
    });
  }
  // All records enter in one entity update, and the platform then runs its pending work, so the
  // window's state can be read as soon as this returns.
  void push(std::vector<InAppNotification> records) {
    app->update_entity(queue, [&](Queue& q, Queue::Cx& cx) { q.push(std::move(records), cx); });
    platform->run_until_idle();
  }
  [[nodiscard]] const Queue& read() const { return app->read(queue); }
  // Gives null before the first banner has opened a window and again after the queue closes with
  // the main window. Tests assert on it before using it.
  [[nodiscard]] quirn::TestPlatformWindow* window() const {
    return read().banner_window ? platform->window(*read().banner_window) : nullptr;
  }
  [[nodiscard]] std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& item : read().items.items()) out.push_back(item.title);
    return out;
  }

  // Members are initialised in declaration order and the app is created from the platform, so the
  // platform has to stay above it.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<Queue> queue;
  std::vector<std::string> activated;
};

TEST(BannerQueue, OpensItsPopUpWithoutFocus) {
  struct Case {
    float work_width;
    quirn::Point origin;
    float width;
  };
  // On the 1920 wide display x is 1920 - 344 - 14 = 1562 and y is 1040 - 92 = 948. On the 300 wide
  // one the card starts at the margin of 14 and is 272 wide.
  for (const Case c : {Case{1920, {1562, 948}, 344}, Case{300, {14, 948}, 272}}) {
    SCOPED_TRACE(c.work_width);
    Banners b(c.work_width);
    // One batch of four passes through the same three-place line as single pushes do: b, the
    // oldest waiting, gives way to d.
    b.push({message(1, "a"), message(2, "b"), message(3, "c"), message(4, "d")});
    EXPECT_EQ(b.titles(), (std::vector<std::string>{"a", "c", "d"}));
    auto* window = b.window();
    ASSERT_NE(window, nullptr);
    const quirn::WindowOptions& options = window->options();
    EXPECT_EQ(options.kind, quirn::WindowKind::PopUp);
    EXPECT_EQ(options.title, "Уведомление Veska");
    EXPECT_FALSE(options.focus);
    // The card's rounded corners show what lies behind the window.
    EXPECT_EQ(options.window_background, quirn::WindowBackgroundAppearance::Transparent);
    EXPECT_EQ(options.origin, c.origin);
    EXPECT_FLOAT_EQ(options.width, c.width);
    EXPECT_FLOAT_EQ(options.height, 78);
    EXPECT_EQ(window->activations(), 0);
  }
}

TEST(BannerQueue, LifetimeReplacementAndHiding) {
  Banners b;
  b.push({message(1, "a")});
  // The pointer is kept for the whole test, so that the end can prove the same window came back
  // and not a new one.
  auto* window = b.window();
  ASSERT_NE(window, nullptr);
  b.platform->advance_clock(5s);
  b.push({message(1, "a2")});  // same target: new text, a fresh 7 seconds
  // The clock is now at 10 s. The first deadline at 7 s has passed without effect, because the
  // replacement at 5 s moved it to 12 s.
  b.platform->advance_clock(5s);
  EXPECT_EQ(b.titles(), std::vector<std::string>{"a2"});
  b.push({message(2, "b")});
  // At 12 s the front expires and the waiting banner takes its place; the window stays visible
  // since the line is not empty.
  b.platform->advance_clock(2s);
  EXPECT_EQ(b.titles(), std::vector<std::string>{"b"});
  EXPECT_TRUE(window->visible());
  b.platform->advance_clock(7s);
  EXPECT_TRUE(b.titles().empty());
  EXPECT_FALSE(window->visible()) << "the last dismissal hides the window";
  b.push({message(3, "c")});  // the same window shows again, still without the focus
  EXPECT_EQ(b.window(), window);
  EXPECT_TRUE(window->visible());
  EXPECT_EQ(window->activations(), 0);
}

TEST(BannerQueue, SessionEndAndMainWindowClose) {
  Banners b;
  b.push({message(1, "a"), message(2, "b")});
  auto* window = b.window();
  ASSERT_NE(window, nullptr);
  // The reset empties the line and hides the window but leaves it open, unlike the close further
  // down.
  b.app->update_entity(b.queue, [](Queue& q, Queue::Cx& cx) { q.reset(cx); });
  b.platform->run_until_idle();
  // The epoch counts ended sessions, here from 0 to 1. Deliveries carry the epoch they began with,
  // which is how a late one is told apart from a current one.
  EXPECT_EQ(b.read().epoch, 1U);
  EXPECT_TRUE(b.titles().empty());
  EXPECT_FALSE(window->visible());

  b.push({message(3, "c")});
  // The id is copied out first, because closing clears `banner_window` and the last check still
  // needs it to ask the app for that window.
  const quirn::WindowId id = *b.read().banner_window;
  b.app->update_entity(b.queue, [](Queue& q, Queue::Cx& cx) { q.close_with_main_window(cx); });
  b.platform->run_until_idle();
  EXPECT_TRUE(b.titles().empty());
  EXPECT_FALSE(b.read().banner_window);
  EXPECT_EQ(b.app->window(id), nullptr);
}

TEST(BannerQueue, CardControls) {
  Banners b;
  b.push({message(1, "Анна Петрова"), message(2, "Борис")});
  // Dereferencing the handle relies on the push above having opened the window. Clicks below are
  // in the window's own coordinates.
  quirn::TestWindow card(b.app, quirn::AnyWindowHandle(*b.read().banner_window));
  // Nothing in the queue has changed since the push, so a notification is needed to make it draw
  // again.
  b.app->update_entity(b.queue, [](Queue&, Queue::Cx& cx) { cx.notify(); });  // a recorded frame
  card.run_until_idle();
  const std::string dump = card.dump();
  EXPECT_NE(dump.find("div#notice-card"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"АП\""), std::string::npos) << dump;
  quirn::TestWindow::expect_golden("notice_card", dump);
  quirn::TestWindow::expect_golden("notice_card_a11y", card.dump_accessibility());
  // The window is 344 wide, so x 326 is 18 from its right edge, and y is 18 from the top. The
  // close button lies inside the card, and this click must not also count as one on the card.
  card.click({326, 18});  // the close button: no activation
  card.run_until_idle();
  EXPECT_TRUE(b.activated.empty());
  EXPECT_EQ(b.titles(), std::vector<std::string>{"Борис"});
  // After the close the second record is at the front. Clicking the card both reports it and takes
  // it out of the line, so the queue ends empty.
  card.click({100, 40});  // the card opens what it is about
  card.run_until_idle();
  EXPECT_EQ(b.activated, std::vector<std::string>{"Борис"});
  EXPECT_TRUE(b.titles().empty());
}

TEST(BannerQueue, CardPictureOrInitials) {
  Banners b;
  // The picture lookup has to be in place before the push, since the first card is drawn from it.
  b.app->update_entity(b.queue, [](Queue& q, Queue::Cx&) {
    q.picture = [](const InAppNotification& record, quirn::App&) -> std::optional<quirn::ImageSource> {
      // An empty result is the ordinary answer for a record without a picture, and the card then
      // falls back to initials.
      if (record.source_kind != 1) return std::nullopt;
      // The check below looks for the image element in the dump and not for pixels, so these few
      // bytes are enough.
      return quirn::ImageSource::from_bytes({0x89, 'P', 'N', 'G'});
    };
  });
  auto community = message(1, "Вечерний клуб");
  community.source_kind = 1;
  b.push({community, message(2, "Борис")});
  quirn::TestWindow card(b.app, quirn::AnyWindowHandle(*b.read().banner_window));
  b.app->update_entity(b.queue, [](Queue&, Queue::Cx& cx) { cx.notify(); });
  card.run_until_idle();
  EXPECT_NE(card.dump().find("img "), std::string::npos) << card.dump();
  // Picture and initials exclude each other: with the image shown, the two letters of the title
  // must be absent.
  EXPECT_EQ(card.dump().find("\"ВК\""), std::string::npos);
  card.click({326, 18});
  card.run_until_idle();
  // A person without a cached picture: the initials in a circle.
  EXPECT_EQ(card.dump().find("img "), std::string::npos);
  EXPECT_NE(card.dump().find("\"Б\""), std::string::npos);
}

TEST(BannerDelivery, TheDecisionOfAnEvent) {
  protocol::Uuid::Bytes muted_bytes{};
  muted_bytes[15] = 7;
  const protocol::Uuid muted(muted_bytes);
  struct Case {
    const char* name;
    bool from_muted;
    std::uint8_t chime;
    bool suppressed;
    bool banner_wanted;
    std::uint8_t volume;
    std::size_t banners;
    std::vector<float> chimes;
  };
  // The expected level is the volume capped at 100 and divided by 100: 50 gives 0.5 and 250 gives
  // 1.0. For a muted peer the chime number decides: 11 drops the whole event, while 1 passes with
  // both banner and sound.
  const Case cases[] = {
      {"a wanted banner with its chime", false, 11, false, true, 50, 1, {0.5F}},
      {"a muted peer's room activity is dropped", true, 11, false, true, 50, 0, {}},
      {"a muted peer's mention still shows", true, 1, false, true, 50, 1, {0.5F}},
      {"the window in front: only the chime, capped at 100", false, 10, true, true, 250, 0, {1.0F}},
      {"no banner wanted, volume 0: nothing", false, 10, false, false, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chat_preview::testing::OnlineFixture f;
    f.open(ChatPreview::create_online(f.setup()));
    std::vector<float> chimes;
    f.update([&](ChatPreview& view, chat_preview::ViewContext& cx) {
      // Without a main window no banner is taken, so every case sets one before the event.
      view.main_window = quirn::WindowId{41};
      chat_preview::testing::mute_peer(view, muted);
      view.banners_suppressed = c.suppressed;
      view.play_chime = [&](std::uint8_t, float level) { chimes.push_back(level); };
      auto record = message(1, "a");
      // In the other cases the record keeps its default account, which is not the muted one even
      // though the mute itself is set.
      if (c.from_muted) record.peer_account = muted;
      notification_banner::notify_event(view, record, c.banner_wanted, true, c.volume, c.chime, cx);
    });
    f.platform->run_until_idle();
    // The view makes its queue when a banner first needs it. An absent queue therefore counts as
    // zero banners.
    const std::size_t banners = f.read().banner_queue ? f.app->read(*f.read().banner_queue).items.size() : 0;
    EXPECT_EQ(banners, c.banners);
    EXPECT_EQ(chimes, c.chimes);
  }
}

TEST(BannerDelivery, EverySourceFillsTheDecisionTheSameWay) {
  struct Case {
    const char* name;
    bool category;
    bool banners;
    bool sound;
    std::uint8_t volume;
    EventChoice choice;
  };
  // The category gates both outputs, then each has its own switch, and sound also needs a volume
  // above 0. The volume is passed on even when both are off, as in the second row with 50, and is
  // cut from 250 to 100.
  const Case cases[] = {
      {"all on", true, true, true, 50, {true, true, 50}},
      {"the category off silences both", false, true, true, 50, {false, false, 50}},
      {"pop-ups off: only the sound", true, false, true, 50, {false, true, 50}},
      {"volume 0: no sound", true, true, true, 0, {true, false, 0}},
      {"the volume is capped at 100", true, true, true, 250, {true, true, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationSwitches switches;
    switches.banners = c.banners;
    switches.sound = c.sound;
    switches.volume = c.volume;
    EXPECT_EQ(event_choice(c.category, switches), c.choice);
  }
  // Offline, only the room activity of communities stays quiet.
  const NotificationSwitches defaults;
  EXPECT_TRUE(defaults.direct_messages && defaults.mentions && defaults.incoming_calls);
  EXPECT_FALSE(defaults.room_activity);
  EXPECT_EQ(defaults.volume, 50);
}

TEST(BannerDelivery, TheTestNotification) {
  struct Case {
    const char* name;
    bool banners;
    bool sound;
    std::uint8_t volume;
    bool suppressed;
    std::size_t shown;
    std::vector<float> chimes;
  };
  // Unlike real events, the test notification ignores the suppression by the window in front: the
  // user asked for it and is looking at the settings. The pop-up and sound switches still hold, so
  // volume 80 without pop-ups gives just a chime at 0.8.
  const Case cases[] = {
      {"a banner with its chime", true, true, 50, false, 1, {0.5F}},
      {"a banner even with the window in front", true, true, 50, true, 1, {0.5F}},
      {"pop-ups off: only the chime", false, true, 80, false, 0, {0.8F}},
      {"pop-ups off and volume 0: nothing", false, true, 0, false, 0, {}},
      {"sound off: a silent banner", true, false, 50, false, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chat_preview::testing::OnlineFixture f;
    f.open(ChatPreview::create_online(f.setup()));
    std::vector<float> chimes;
    f.update([&](ChatPreview& view, chat_preview::ViewContext& cx) {
      view.main_window = quirn::WindowId{41};
      view.banners_suppressed = c.suppressed;
      // The account's preferences, as its files or the service gave them.
      view.shared_preferences.emplace(runtime::Watch<Preferences>::channel({}).first);
      // Slot 0 of `enabled` switches the pop-ups and slot 1 the sound; swapping them would turn
      // the silent banner into a lone chime.
      view.shared_preferences->modify([&](Preferences& preferences) {
        preferences.notifications.enabled[0] = c.banners;
        preferences.notifications.enabled[1] = c.sound;
        preferences.notifications.volume = c.volume;
      });
      view.play_chime = [&](std::uint8_t chime, float level) {
        EXPECT_EQ(chime, 0);
        chimes.push_back(level);
      };
      notification_banner::send_test_notification(view, cx);
    });
    f.platform->run_until_idle();
    const Queue* queue = f.read().banner_queue ? &f.app->read(*f.read().banner_queue) : nullptr;
    // The size is asserted first because the front is dereferenced below, and a missing queue is
    // read as size 0.
    ASSERT_EQ(queue ? queue->items.size() : 0U, c.shown);
    if (c.shown > 0) {
      const InAppNotification& front = *queue->items.front();
      EXPECT_EQ(front.kind, 4);
      EXPECT_EQ(front.title, "Тестовое уведомление");
      EXPECT_EQ(front.body, "Так выглядят новые уведомления.");
      // A nil account ties the notification to no peer.
      EXPECT_TRUE(front.peer_account.is_nil());
    }
    EXPECT_EQ(chimes, c.chimes);
  }
}

TEST(BannerDelivery, ABatchOfAnEndedSessionIsDropped) {
  chat_preview::testing::OnlineFixture f;
  f.open(ChatPreview::create_online(f.setup()));
  int chimes = 0;
  f.update([&](ChatPreview& view, chat_preview::ViewContext& cx) {
    view.play_chime = [&](std::uint8_t, float) { ++chimes; };
    // Before the view's first frame no main window takes banners.
    notification_banner::push_notification_banner(view, {message(1, "a")}, true, 0.5F, 1, cx);
    // Checked inside the update, before the window id is set: the refused push must not even
    // create the queue, and it does not ring either, as the count of one below shows.
    EXPECT_FALSE(view.banner_queue.has_value());
    view.main_window = quirn::WindowId{41};
    notification_banner::push_notification_banner(view, {message(1, "a")}, true, 0.5F, 1, cx);
  });
  f.platform->run_until_idle();
  ASSERT_TRUE(f.read().banner_queue);
  // The handle is copied so that the same queue can be read after the sign-out.
  const auto queue = *f.read().banner_queue;
  EXPECT_EQ(f.app->read(queue).items.size(), 1U);
  EXPECT_EQ(chimes, 1);

  // Returning to sign-in resets the queue, which empties it and raises its epoch from 0 to 1. The
  // deliveries below pass 0 for a stale batch and 1 for a current one.
  f.update([](ChatPreview& view, chat_preview::ViewContext& cx) { online::return_to_sign_in(view, cx, std::nullopt); });
  f.platform->run_until_idle();
  EXPECT_TRUE(f.app->read(queue).items.empty());
  // A delivery that started before the sign-out adds nothing and stays silent.
  f.update([](ChatPreview& view, chat_preview::ViewContext& cx) {
    notification_banner::deliver_banner_batch(view, {message(2, "b")}, 0, true, 0.5F, 1, cx);
  });
  EXPECT_TRUE(f.app->read(queue).items.empty());
  EXPECT_EQ(chimes, 1);
  // A current one with the volume at 0 shows without a chime.
  f.update([](ChatPreview& view, chat_preview::ViewContext& cx) {
    notification_banner::deliver_banner_batch(view, {message(3, "c")}, 1, true, 0.0F, 1, cx);
  });
  EXPECT_EQ(f.app->read(queue).items.size(), 1U);
  EXPECT_EQ(chimes, 1);
  // A muted peer's record never reaches the queue, nor rings; a batch left
  // empty by it stays silent.
  protocol::Uuid::Bytes muted_bytes{};
  muted_bytes[15] = 7;
  const protocol::Uuid muted(muted_bytes);
  f.update([&](ChatPreview& view, chat_preview::ViewContext& cx) {
    chat_preview::testing::mute_peer(view, muted);
    auto from_muted = message(4, "muted");
    from_muted.peer_account = muted;
    // The muted record is filtered out before the chime is decided, so a batch holding nothing
    // else leaves the count at 1.
    notification_banner::deliver_banner_batch(view, {from_muted}, 1, true, 0.5F, 1, cx);
    EXPECT_EQ(chimes, 1);
    auto other = message(5, "d");
    // The batch rings once for what remains of it, not once per record, which takes the count to
    // 2.
    notification_banner::deliver_banner_batch(view, {from_muted, other}, 1, true, 0.5F, 1, cx);
  });
  const auto& items = f.app->read(queue).items;
  // The two left are c from the delivery at volume 0 and d from the mixed batch.
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items.items().back().title, "d");
  EXPECT_EQ(chimes, 2);
}

}  // namespace banner_queue_test
}  // namespace veska::desktop::chat_preview::notification_banner
