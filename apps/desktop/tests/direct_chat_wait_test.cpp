// The direct chat wait: which received messages raise a notice and what the
// cycle makes of them (tables of the pure steps), and the chain of cycles of
// a signed-in view against the kit's fake chat service: banners or one
// chime, the unreachable mark of a failed cycle, a page with more events,
// stale outcomes and the end of the session.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "account_files_support.hpp"
#include "online_support.hpp"
#include "reading/fake_desktop.hpp"
#include "veska/desktop/account_files/outbox.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/reading/toasts.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::chat_wait_test {
namespace {

using namespace std::chrono_literals;
using client_core::dm::DeliveryEvent;
using client_core::dm::DirectMessage;
using direct_chats::CycleAlert;
using testing::ChainFixture;
using veska::testing::ChatFault;
using veska::testing::ChatMessageFlags;
using veska::testing::ChatRoute;
using veska::testing::FakeChatService;

using testing::person_id;

protocol::Uuid uuid(const std::string& text) { return protocol::Uuid::parse(text).value(); }
protocol::Position at(std::int64_t value) { return protocol::Position::create(value).value(); }

// --- The pure steps ---

TEST(ChatWaitNotice, WhichMessagesNotifyAndWithWhatBody) {
  const protocol::Uuid own = uuid(std::string(testing::k_account));
  const protocol::Uuid peer = uuid(person_id(1));
  std::string long_text;
  std::string cut_text;
  for (int i = 0; i < 130; ++i) long_text += "ж";
  for (int i = 0; i < 120; ++i) cut_text += "ж";
  struct Case {
    const char* name;
    protocol::Uuid author;
    std::string content;
    bool silent = false;
    bool spoiler = false;
    bool muted = false;
    std::int64_t position = 20;
    std::optional<std::int64_t> cleared_through;
    std::optional<std::string> body;  // none: no notice
  };
  const Case cases[] = {
      {"a peer's message", peer, "Привет", false, false, false, 20, std::nullopt, "Привет"},
      {"an own message", own, "Привет", false, false, false, 20, std::nullopt, std::nullopt},
      {"a silent message", peer, "тихо", true, false, false, 20, std::nullopt, std::nullopt},
      {"a muted author", peer, "Привет", false, false, true, 20, std::nullopt, std::nullopt},
      {"a spoiler", peer, "тайна", false, true, false, 20, std::nullopt, "Сообщение со спойлером"},
      {"130 characters cut to 120", peer, long_text, false, false, false, 20, std::nullopt, cut_text},
      {"at direct_notified_through", peer, "Привет", false, false, false, 10, std::nullopt, std::nullopt},
      {"below direct_notified_through", peer, "Привет", false, false, false, 9, std::nullopt, std::nullopt},
      {"at the clear point", peer, "Привет", false, false, false, 20, 20, std::nullopt},
      {"before the clear point", peer, "Привет", false, false, false, 20, 25, std::nullopt},
      {"after the clear point", peer, "Привет", false, false, false, 20, 19, "Привет"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectMessage message;
    message.author_id = c.author;
    message.content = c.content;
    message.silent = c.silent;
    message.has_spoiler = c.spoiler;
    std::optional<protocol::Position> cleared;
    if (c.cleared_through) cleared = at(*c.cleared_through);
    const direct_chats::NoticeContext context{.chat = 3, .title = "Анна", .cleared_through = cleared, .own = own,
                                              .notified_through = 10, .author_muted = c.muted};
    const auto notice = direct_chats::chat_wait_notice(message, at(c.position), context);
    ASSERT_EQ(notice.has_value(), c.body.has_value());
    if (!notice) continue;
    EXPECT_EQ(notice->body, *c.body);
    EXPECT_EQ(notice->title, "Анна");
    EXPECT_EQ(notice->kind, 0);
    EXPECT_EQ(notice->target.id, 3U);
    EXPECT_EQ(notice->peer_account, peer);
  }
}

TEST(ChatWaitNotice, TheCycleAlertFollowsTheWindowAndTheSwitches) {
  struct Case {
    const char* name;
    bool messages = true;
    bool sound = true;
    bool enabled = true;
    std::uint8_t volume = 50;
    bool window_active = false;
    bool outside_view = false;
    bool has_notices = true;
    CycleAlert alert;
  };
  const Case cases[] = {
      {"inactive: banners, the selected chat's too", true, true, true, 50, false, false, true,
       {CycleAlert::Kind::Banners, 0.5F}},
      {"inactive without notices: nothing", true, true, true, 50, false, true, false, {}},
      {"active, another chat: one chime", true, true, true, 50, true, true, true, {CycleAlert::Kind::Chime, 0.5F}},
      {"active, only the selected chat: nothing", true, true, true, 50, true, false, true, {}},
      {"active, volume 0: nothing", true, true, true, 0, true, true, true, {}},
      {"active, sound off: nothing", true, false, true, 50, true, true, true, {}},
      {"active, messages off: nothing", false, true, true, 50, true, true, true, {}},
      {"inactive, messages off: nothing", false, true, true, 50, false, true, true, {}},
      {"inactive, pop-ups off: nothing", true, true, false, 50, false, true, true, {}},
      {"the volume is capped at 100", true, true, true, 250, true, true, true, {CycleAlert::Kind::Chime, 1.0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat_rules::NotificationSettings settings;
    settings.enabled[0] = c.enabled;
    settings.enabled[1] = c.sound;
    settings.enabled[2] = c.messages;
    settings.volume = c.volume;
    EXPECT_EQ(direct_chats::cycle_alert(settings, c.window_active, c.outside_view, c.has_notices), c.alert);
  }
}

TEST(ChatWaitNotice, TheNextCycleComesAtOnceOnlyWithSomethingNew) {
  DeliveryEvent event;
  struct Case {
    const char* name;
    bool has_more;
    bool with_event;
    bool has_version;
    std::uint32_t delay;
  };
  const Case cases[] = {
      {"more events: at once", true, true, false, 0},
      {"more announced but no event: 2 s, not a loop", true, false, true, 2},
      {"a version: at once", false, true, true, 0},
      {"no version: 2 s", false, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_core::dm::EventPage page;
    page.has_more = c.has_more;
    if (c.with_event) page.events.push_back(event);
    EXPECT_EQ(direct_chats::next_chat_wait_delay(page, c.has_version), c.delay);
  }
}

// --- The chain against the fake service ---

/// A signed-in view (no window) whose list holds "Избранное", Анна and
/// boris, with the fake chat service behind it. Unless the version wait is
/// wanted, the service answers no chat version, so after the first cycle
/// each cycle waits 2 s of the test clock and polls the events.
struct WaitChain : ChainFixture {
  FakeChatService chats{*server, std::string(testing::k_account)};
  std::string anna;
  std::string boris;
  std::vector<float> chimes;

  enum class Versions : std::uint8_t { None, Served };

  explicit WaitChain(Versions versions = Versions::None) : ChainFixture(testing::DirectRoutes::FromTest) {
    // The received messages are cached in the account's protected files.
    (void)veska::desktop::testing::scramble_protection();
    // No chat synchronisation: the chat wait fetches every change.
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json({"messages.batch_details"})}});
    if (versions == Versions::None) chats.fail(ChatRoute::Wait, ChatFault{.status = 404, .times = 1000});
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    anna = chats.add_conversation({.id = person_id(1), .username = "anna", .display_name = "Анна"});
    boris = chats.add_conversation({.id = person_id(2), .username = "boris"});
    chats.deliver(anna, person_id(1), "привет");
    chats.deliver(boris, person_id(2), "здравствуй");
  }

  /// Restores the saved sign-in and waits for the first cycle's outcome.
  void sign_in() {
    write_last_origin_file(origin());
    open_online();
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    update([&](ChatPreview& view, ViewContext&) {
      view.main_window = quirn::WindowId{41};
      view.play_chime = [this](std::uint8_t chime, float level) {
        EXPECT_EQ(chime, 0);
        chimes.push_back(level);
      };
    });
    // The first cycle's outcome stored the version, or the time to ask for one again.
    run_until([](const OnlineState& s) { return s.chat_wait->chat_version || s.chat_wait->chat_wait_retry_at; });
  }

  /// Lets the 2 s delay pass and waits for that cycle's outcome.
  void next_cycle(std::chrono::seconds delay = 2s) {
    const std::uint64_t armed = online().chat_wait->chat_wait_generation;
    clock->advance(delay);
    run_until(
        [armed](const OnlineState& s) { return s.chat_wait->chat_wait_generation > armed || s.session == nullptr; });
  }

  [[nodiscard]] std::size_t chat_titled(std::string_view title) const {
    const auto& list = read().chats;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].title == title) return i;
    }
    throw testing::WaitGaveUp("no chat titled " + std::string(title));
  }
  [[nodiscard]] const DirectChat& direct(std::string_view title) const { return *read().chats[chat_titled(title)].direct; }

  void select(std::string_view title) {
    const std::size_t chat = chat_titled(title);
    update([chat](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, chat, cx); });
    run_until([&](const OnlineState&) { return !direct(title).latest_loading; });
  }

  [[nodiscard]] std::vector<notification_banner::InAppNotification> banners() const {
    if (!read().banner_queue) return {};
    const auto& items = app->read(*read().banner_queue).items.items();
    return {items.begin(), items.end()};
  }
};

TEST(DirectChatWait, AnInactiveWindowGetsABannerForEveryChatTheSelectedOneToo) {
  WaitChain chain;
  chain.sign_in();
  chain.select("Анна");
  const std::size_t anna_rows = chain.read().chats[chain.chat_titled("Анна")].messages.size();
  chain.update([](ChatPreview& view, ViewContext&) { view.banners_suppressed = false; });
  chain.chats.deliver(chain.anna, person_id(1), "Как дела?");
  const std::int64_t last = chain.chats.deliver(chain.boris, person_id(2), "Увидимся завтра");
  chain.next_cycle();
  chain.platform->run_until_idle();

  const auto shown = chain.banners();
  ASSERT_EQ(shown.size(), 2U);
  EXPECT_EQ(shown[0].title, "Анна");
  EXPECT_EQ(shown[0].body, "Как дела?");
  EXPECT_EQ(shown[1].title, "boris");
  EXPECT_EQ(shown[1].body, "Увидимся завтра");
  EXPECT_TRUE(chain.chimes.empty());
  // Both messages are applied: the open chat's rows, the other chat's badge.
  EXPECT_EQ(chain.read().chats[chain.chat_titled("Анна")].messages.size(), anna_rows + 1);
  EXPECT_EQ(chain.read().chats[chain.chat_titled("Анна")].messages.back().text, "Как дела?");
  EXPECT_EQ(chain.direct("boris").unread_count, 1U);
  EXPECT_EQ(chain.direct("boris").preview.text, "Увидимся завтра");
  EXPECT_EQ(chain.read().direct_chats.direct_events_after, last);
  EXPECT_EQ(chain.read().direct_chats.direct_notified_through, last);
  // The received messages went to the account's local page cache first.
  ASSERT_TRUE(chain.online().account_files.has_value());
  const auto cached = Mailbox::find_page(*chain.online().account_files, protocol::parse_dm_key(chain.boris).value());
  ASSERT_TRUE(cached.has_value());
  ASSERT_FALSE(cached->messages.empty());
  EXPECT_EQ(cached->messages.front().message.content, "Увидимся завтра");
}

TEST(DirectChatWait, AnActiveWindowChimesOncePerCycleAndOnlyForOtherChats) {
  WaitChain chain;
  chain.sign_in();
  chain.select("Анна");
  chain.update([](ChatPreview& view, ViewContext&) { view.banners_suppressed = true; });
  chain.chats.deliver(chain.boris, person_id(2), "раз");
  chain.chats.deliver(chain.boris, person_id(2), "два");
  chain.chats.deliver(chain.anna, person_id(1), "три");
  chain.next_cycle();
  EXPECT_EQ(chain.chimes, std::vector<float>{0.5F});
  // Only the open chat: no chime.
  chain.chats.deliver(chain.anna, person_id(1), "четыре");
  chain.next_cycle();
  EXPECT_EQ(chain.chimes, std::vector<float>{0.5F});
  EXPECT_EQ(chain.read().chats[chain.chat_titled("Анна")].messages.back().text, "четыре");
  chain.platform->run_until_idle();
  EXPECT_TRUE(chain.banners().empty());
}

TEST(DirectChatWait, NewMessagesOffOnThePageRaisesNeitherABannerNorADesktopEntry) {
  WaitChain chain;
  chain.sign_in();
  auto desktop = std::make_shared<testing::FakeDesktop>();
  auto [sender, toasts] = reading::ToastChannel::channel(reading::k_toast_batches);
  chain.update([&](ChatPreview& view, ViewContext& cx) {
    view.banners_suppressed = false;
    view.desktop_integration = desktop;
    view.toast_sender.emplace(std::move(sender));
    // The page's switch acts on the next message before any preferences write.
    settings::ensure_notification_page(view, cx);
    settings::toggle_notification_switch(view, settings::k_new_messages_switch, cx);
  });
  chain.chats.deliver(chain.boris, person_id(2), "не видно");
  chain.next_cycle();
  chain.platform->run_until_idle();
  EXPECT_TRUE(chain.banners().empty());
  EXPECT_FALSE(toasts.try_recv().has_value());
  EXPECT_EQ(chain.direct("boris").preview.text, "не видно") << "the message itself is applied";

  chain.update([](ChatPreview& view, ViewContext& cx) {
    settings::toggle_notification_switch(view, settings::k_new_messages_switch, cx);
  });
  chain.chats.deliver(chain.boris, person_id(2), "видно");
  chain.next_cycle();
  chain.platform->run_until_idle();
  const auto shown = chain.banners();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].body, "видно");
  const auto batch = toasts.try_recv();
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(*batch, (reading::ToastBatch{reading::Toast{"boris", "видно"}}));
  EXPECT_FALSE(toasts.try_recv().has_value());
}

TEST(DirectChatWait, AFailedCycleMarksTheServerUnreachableUntilTheNextPage) {
  WaitChain chain;
  chain.sign_in();
  chain.chats.fail(ChatRoute::Events, ChatFault{.status = 503});
  chain.chats.deliver(chain.boris, person_id(2), "после сбоя");
  chain.next_cycle();
  EXPECT_TRUE(chain.online().server_unreachable);
  EXPECT_EQ(chain.direct("boris").unread_count, 0U);
  // Retried after 5 s, without notices.
  ASSERT_TRUE(chain.clock->wait_for_timer_in(5s).has_value()) << chain.clock->describe_timers();
  chain.next_cycle(5s);
  EXPECT_FALSE(chain.online().server_unreachable);
  EXPECT_EQ(chain.direct("boris").unread_count, 1U);
}

// A chat without traffic: the retried version wait ends with the version the
// client already holds and brings no events page; the answer alone must clear
// the mark, or the network badge reads a weak connection at any ping.
TEST(DirectChatWait, AnIdleVersionWaitAfterAFailedCycleClearsTheUnreachableMark) {
  WaitChain chain(WaitChain::Versions::Served);
  chain.sign_in();
  const auto held = [&](const OnlineState&) { return chain.chats.held_waits() == 1; };
  chain.run_until(held);
  // A failed version wait is passed over for the events page; both failing fails the pass.
  chain.chats.fail(ChatRoute::Wait, ChatFault{.status = 503});
  chain.chats.fail(ChatRoute::Events, ChatFault{.status = 503});
  chain.chats.answer_waits();
  chain.run_until([](const OnlineState& s) { return s.server_unreachable; });
  const std::size_t pages = chain.server->hits("GET", "/api/v1/dm/events");
  ASSERT_TRUE(chain.clock->wait_for_timer_in(5s).has_value()) << chain.clock->describe_timers();
  chain.clock->advance(5s);
  chain.run_until(held);
  chain.chats.answer_waits();
  chain.run_until([](const OnlineState& s) { return !s.server_unreachable; });
  EXPECT_EQ(chain.server->hits("GET", "/api/v1/dm/events"), pages);
}

TEST(DirectChatWait, UnauthorizedEndsTheSession) {
  WaitChain chain;
  chain.sign_in();
  chain.chats.fail(ChatRoute::Events, ChatFault{.status = 401});
  chain.next_cycle();
  chain.run_until([](const OnlineState& s) { return s.session == nullptr; });
  EXPECT_EQ(chain.online().sign_in_message, std::optional<std::string>("Сеанс завершён. Войдите снова."));
  EXPECT_FALSE(chain.online().chat_wait->chat_wait_task.is_spawned());
}

TEST(DirectChatWait, APageWithMoreEventsAsksAgainWithoutTheVersion) {
  WaitChain chain(WaitChain::Versions::Served);
  chain.sign_in();
  // The chain rests in the service's held version wait.
  testing::wait_real([&] { return chain.chats.held_waits() == 1; }, "the held chat wait");
  const auto plain_waits = [&] {
    std::size_t count = 0;
    for (const auto& request : chain.server->requests()) {
      if (request.target == "/api/v1/chat/wait") ++count;
    }
    return count;
  };
  ASSERT_EQ(plain_waits(), 1U);  // the session's first, without a version
  chain.chats.add_history(chain.boris, 60);
  const std::int64_t newest = chain.chats.messages(chain.boris).back().position;
  chain.run_until([&](const OnlineState&) { return chain.read().direct_chats.direct_events_after == newest; });
  // 50 events with more to come: the next wait went out without a version
  // and returned at once.
  EXPECT_EQ(plain_waits(), 2U);
  EXPECT_EQ(chain.direct("boris").last_message_id, newest);
  EXPECT_EQ(chain.server->hits("GET", "/api/v1/dm/events"), 3U);
}

TEST(DirectChatWait, StaleAndStrayOutcomesChangeNothingOrSkipTheMessage) {
  WaitChain chain;
  chain.sign_in();
  const DirectChat before = chain.direct("Анна");
  const std::int64_t cursor = chain.read().direct_chats.direct_events_after;
  // A conversation the list does not hold, then Анна's.
  const std::string stray = FakeChatService::conversation_key(person_id(7), std::string(testing::k_account));
  const auto outcome = [&] {
    client_core::chat_sync::ChatWaitEvents events;
    const std::pair<std::string, int> sent[] = {{stray, 7}, {chain.anna, 1}};
    std::int64_t position = cursor;
    for (const auto& [key, author] : sent) {
      DeliveryEvent::Received received;
      received.position = at(++position);
      received.message.conversation_id = protocol::parse_dm_key(key).value();
      received.message.author_id = uuid(person_id(author));
      received.message.content = "из ниоткуда";
      events.page.events.push_back(DeliveryEvent{received});
    }
    client_core::chat_sync::ChatWaitSuccess success;
    success.events = std::move(events);
    return client_core::chat_sync::ChatWaitOutcome(std::move(success));
  };
  const std::uint64_t generation = chain.online().chat_wait->chat_wait_generation;
  chain.update([&](ChatPreview& view, ViewContext& cx) {
    direct_chats::apply_chat_wait_result(view, outcome(), generation - 1, false, cx);
  });
  EXPECT_EQ(chain.direct("Анна").last_message_id, before.last_message_id);
  EXPECT_EQ(chain.read().direct_chats.direct_events_after, cursor);
  EXPECT_EQ(chain.online().chat_wait->chat_wait_generation, generation);  // nothing scheduled

  // The current cycle: the message of a conversation the list does not hold
  // is skipped (logged), the rest is applied and the cursor moves past both.
  chain.update([&](ChatPreview& view, ViewContext& cx) {
    direct_chats::apply_chat_wait_result(view, outcome(), generation, false, cx);
  });
  EXPECT_EQ(chain.direct("Анна").last_message_id, cursor + 2);
  EXPECT_EQ(chain.direct("Анна").preview.text, "из ниоткуда");
  EXPECT_EQ(chain.read().direct_chats.direct_events_after, cursor + 2);
  EXPECT_EQ(chain.online().chat_wait->chat_wait_generation, generation + 1);
}

// The pass reads the conversation index it was given on the network runtime
// while the view replaces the index again and again (conversations opened
// by the passes and by the view), with every core kept busy.
TEST(DirectChatWaitStress, PassesReadTheirIndexWhileTheViewReplacesIt) {
  veska::testing::BusyCores busy;
  WaitChain chain;
  chain.sign_in();
  constexpr int k_rounds = 30;
  constexpr int k_opened_per_round = 4;
  const protocol::Uuid own = uuid(std::string(testing::k_account));
  int opened = 0;
  std::int64_t last = 0;
  for (int round = 0; round < k_rounds; ++round) {
    const std::string n = std::to_string(round);
    const std::string guest = chain.chats.add_conversation({.id = person_id(100 + round), .username = "guest" + n});
    chain.chats.deliver(guest, person_id(100 + round), "привет " + n);
    last = chain.chats.deliver(chain.boris, person_id(2), "раунд " + n);
    const std::uint64_t armed = chain.online().chat_wait->chat_wait_generation;
    chain.clock->advance(2s);
    testing::wait_real(
        [&] {
          chain.platform->run_until_idle();
          if (opened < (round + 1) * k_opened_per_round) {
            const protocol::Uuid peer = uuid(person_id(1'000 + opened));
            client_core::dm::Conversation conversation;
            conversation.id = protocol::DmKey::create(own, peer).value();
            conversation.peer_id = peer;
            conversation.peer_username = "opened" + std::to_string(opened);
            chain.update([&](ChatPreview& view, ViewContext& cx) {
              direct_chats::ensure_chat_composer(view, conversation, cx);
            });
            ++opened;
          }
          return chain.online().chat_wait->chat_wait_generation > armed;
        },
        "the cycle of round " + n);
  }
  const ChatPreview& view = chain.read();
  // Every chat once in the index, every guest's chat made by a pass and its message applied.
  ASSERT_NE(view.direct_chats.conversation_index, nullptr);
  EXPECT_EQ(view.direct_chats.conversation_index->size(), view.chats.size());
  for (int round = 0; round < k_rounds; ++round) {
    EXPECT_EQ(chain.direct("guest" + std::to_string(round)).preview.text, "привет " + std::to_string(round));
  }
  EXPECT_EQ(chain.direct("boris").last_message_id, last);
  EXPECT_EQ(chain.direct("boris").unread_count, static_cast<std::uint64_t>(k_rounds));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::chat_wait_test
