// A whole synchronisation run of the root view against the loopback service
// announcing the interface watch and the chat socket; then the signed-in
// window against the kit's chat service, whose socket carries the peer's
// typing and the deletion of a message.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include <thread>

#include "online_support.hpp"
#include "veska/desktop/account_files/outbox.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using testing::ChainFixture;
using Step = veska::testing::WebSocketStep::Kind;
using Frame = veska::testing::Frame;

constexpr std::string_view k_ui_wait = "/api/v1/chat/ui/wait";
const std::string k_digest(64, 'a');

/// An interface version that passes the snapshot check, marked by `changes`.
std::string ui_update_json(int changes) {
  return R"({"version":{"changes":)" + std::to_string(changes) +
         R"(,"drafts":0,"reactions":0,"reading":0,"scheduled":0,"room_pin":null,"calls":")" + k_digest +
         R"(","voice_blocked":null,"activity":")" + k_digest + R"(","profiles":")" + k_digest +
         R"(","avatars":")" + k_digest + R"("},"activity":[]})";
}

std::string socket_update_json(int serial, int changes) {
  return R"({"serial":)" + std::to_string(serial) + R"(,"chat":{"direct":")" + k_digest + R"(","guilds":")" +
         k_digest + R"("},"ui":)" + ui_update_json(changes) + "}";
}

std::string session_target_of(const ChainFixture& fx) {
  return std::string(k_session_target_prefix) + session_key(fx.folders.installations(), fx.connection()).value();
}

std::optional<std::int64_t> applied_changes(const OnlineState& online) {
  const ChatSyncRun* run = online.chat_sync.run();
  if (run == nullptr || !run->last_snapshot) return std::nullopt;
  return run->last_snapshot->changes;
}

TEST(ChatSyncOnline, TheSocketDeliversWhileTheLongPollStepsAsideAndTheRunEndsWithItsInterest) {
  ChainFixture fx;
  fx.server->route("GET", "/api/v1/capabilities",
                   {.chunks = {testing::capabilities_json({"messages.batch_details", "chat.ui_watch", "chat.websocket"})}});
  // The socket delivers one update, then drops once the interest changed.
  fx.server->route_websocket("/api/v1/chat/socket",
                             {.steps = {{.kind = Step::AwaitMessage, .count = 1},
                                        {.frame = {Frame::Kind::Text, socket_update_json(1, 1)}},
                                        {.kind = Step::AwaitMessage, .count = 2},
                                        {.kind = Step::Drop}}});
  fx.server->route("POST", std::string(k_ui_wait), {.chunks = {ui_update_json(9)}, .stall = true});
  fx.write_last_origin_file(fx.origin());
  fx.open_online();
  fx.save_sign_in(session_target_of(fx));
  fx.begin();

  // The socket's checked update reaches the view; the long poll stays aside.
  fx.run_until([](const OnlineState& s) { return applied_changes(s) == 1; });
  EXPECT_EQ(fx.server->hits("POST", k_ui_wait), 0U);
  EXPECT_EQ(fx.server->websocket_connections(), 1U);

  // An interest change makes the socket resubscribe, and the kit drops it:
  // the long poll comes back, and its checked answer reaches the view.
  // The view's own interest changes (a person found by the people search),
  // so the upkeep that a dropped socket wakes publishes the same one.
  fx.update([](ChatPreview& view, ViewContext& cx) {
    client_core::dm::PersonMatch person;
    person.account_id = protocol::Uuid::parse("00000000-0000-0000-0000-0000000004d2").value();
    view.people_search_answers.people.emplace().push_back(std::move(person));
    direct_chats::publish_watch_interest(view, cx);
  });
  testing::wait_real([&] { return fx.server->hits("POST", k_ui_wait) > 0; }, "the long poll after the socket");
  fx.server->release_stalls();
  fx.run_until([](const OnlineState& s) { return applied_changes(s) == 9; });
  EXPECT_EQ(fx.server->websocket_messages(0).size(), 2U);

  // Without its interest sender the run's transports and its supervisor end,
  // and with them the interface loop.
  fx.update([](ChatPreview& view, ViewContext&) { view.online->chat_sync.run()->interest.reset(); });
  fx.run_until([](const OnlineState& s) { return s.chat_sync.run()->receive_loop.is_finished(); });
  testing::wait_real([&] { return fx.online().chat_sync.run()->supervisor.is_finished(); }, "the run's supervisor");
}

TEST(ChatSyncOnline, ASessionTheServerRevokedEndsWithItsTextAndItsSavedSignIn) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "the socket closes with 1008" : "the long poll answers 401");
    ChainFixture fx;
    std::vector<std::string> features = {"messages.batch_details", "chat.ui_watch"};
    if (socket) {
      features.emplace_back("chat.websocket");
      // The socket is refused at once, before it delivered anything; the
      // long poll, which follows it, never answers.
      fx.server->route_websocket("/api/v1/chat/socket",
                                 {.steps = {{.kind = Step::Close, .frame = {Frame::Kind::Close, "", 1008}}}});
      fx.server->route("POST", std::string(k_ui_wait), {.stall = true});
    } else {
      fx.server->route("POST", std::string(k_ui_wait), {.status = 401});
    }
    fx.server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    fx.write_last_origin_file(fx.origin());
    fx.open_online();
    fx.save_sign_in(session_target_of(fx));
    fx.begin();

    // The refusal can end the session before the test sees it running: the
    // wait is for its end, and the server's hits show the running session
    // was refused. Bounded in real time: a refusal the view ignores leaves
    // nothing to wait on.
    fx.run_until([&](const OnlineState& s) {
      return s.session == nullptr && !s.sign_in_in_flight &&
             fx.store->calls(client_core::FakeCredentialStore::Operation::Remove) == 1U;
    });
    if (socket) {
      EXPECT_GE(fx.server->websocket_connections(), 1U);
    } else {
      EXPECT_GE(fx.server->hits("POST", k_ui_wait), 1U);
    }
    EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>("Сеанс завершён. Войдите снова."));
    EXPECT_FALSE(fx.online().chat_sync.running());
    auto read = fx.online().runtime->block_on(fx.store->read_credentials(session_target_of(fx)));
    ASSERT_TRUE(read && read->has_value());
    EXPECT_FALSE(read->value().has_value());
  }
}

/// The signed-in window against the kit's chat service announcing the
/// interface watch and the chat socket: "Избранное" and a conversation with
/// Анна holding three messages.
struct KitScreen : ChainFixture {
  static constexpr std::string_view k_anna = "00000000-0000-4000-8000-000000000001";
  veska::testing::FakeChatService chats{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;
  std::string anna;

  KitScreen() : ChainFixture(testing::DirectRoutes::FromTest) {
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "chat.ui_watch", "chat.websocket"})}});
    chats.serve_interface_routes();
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    anna = chats.add_conversation({.id = std::string(k_anna), .username = "anna", .display_name = "Анна"});
    for (const char* text : {"первое", "второе", "третье"}) chats.deliver(anna, k_anna, text);
    window.emplace(open_online_window());
    save_sign_in(session_target_of(*this));
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    wait_for("the conversation list", [&] { return chat_of_anna().has_value(); });
  }

  [[nodiscard]] std::optional<std::size_t> chat_of_anna() const {
    const auto& list = read().chats;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].title == "Анна") return i;
    }
    return std::nullopt;
  }
  /// Runs the loop until `done`; the kit's interface version goes to each
  /// new subscription of the socket (the interest moves while the list
  /// loads), once: a second copy arriving late would hold the marks on.
  void wait_for(std::string_view what, const std::function<bool()>& done) {
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          (void)chats.push_interface_to_new_subscription();
          return done();
        },
        what);
  }
  [[nodiscard]] std::string drawn() {
    window->draw();
    return window->dump();
  }
};

TEST(ChatSyncOnline, ThePeersTypingFromTheKitsSocketShowsInTheListUntilItsMarksRunOut) {
  KitScreen screen;
  const std::size_t chat = *screen.chat_of_anna();
  // Until the socket delivers, the list polls: a batch refresh answered after
  // the socket's update would give the mark its own 8 s instead of 32 s.
  screen.wait_for("the chat synchronisation, no batch refresh in flight", [&] {
    return direct_chats::upkeep_synchronised(screen.read()) && !screen.read().message_tools->batch_refresh_in_flight;
  });
  screen.chats.set_peer_live(screen.anna, {.presence = "online", .typing = true});
  screen.wait_for("the typing mark", [&] {
    return message_tools::server::chat_typing_shown(screen.read(), chat, screen.app->foreground_executor().now());
  });
  EXPECT_NE(screen.drawn().find("печатает..."), std::string::npos);
  EXPECT_GE(screen.chats.interface_pushes(), 1U);
  // No update comes for 32 s: a frame then no longer shows it.
  screen.platform->advance_clock(31s);
  screen.platform->run_until_idle();
  EXPECT_NE(screen.drawn().find("печатает..."), std::string::npos);
  screen.platform->advance_clock(1s);
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.drawn().find("печатает..."), std::string::npos);
}

TEST(ChatSyncOnline, AMessageThePeerDeletesLeavesTheOpenChatAndItsCachedPage) {
  KitScreen screen;
  const std::size_t chat = *screen.chat_of_anna();
  screen.update([&](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, chat, cx); });
  const protocol::DmKey key = protocol::parse_dm_key(screen.anna).value();
  const auto cached_rows = [&] {
    const auto& files = screen.read().online->account_files;
    const auto page = files ? Mailbox::find_page(*files, key) : std::nullopt;
    return page ? page->messages.size() : 0U;
  };
  screen.wait_for("the open chat's page, cached", [&] {
    return screen.read().chats[chat].messages.size() == 3 && cached_rows() == 3;
  });
  // The deletion is to come through the change feed, read after the cursor
  // of its first page. That page (asked for as "latest" with the first
  // interface version, which a late socket can bring after the page above)
  // would skip a deletion made before it, and the open chat's reload would
  // bring it instead: a row that slides out on the test clock.
  screen.wait_for("the change feed's cursor, the open chat loaded", [&] {
    const ChatPreview& view = screen.read();
    return view.message_tools && view.message_tools->server->dm_changes_cursor &&
           !view.message_tools->server->dm_changes_in_flight && !view.chats[chat].direct->latest_loading;
  });
  const std::int64_t second = screen.chats.messages(screen.anna)[1].position;
  (void)screen.chats.add_change({.conversation = screen.anna, .kind = "message_deleted", .message = second});
  screen.wait_for("the deleted message gone from the chat and its cached page", [&] {
    return screen.read().chats[chat].messages.size() == 2 && cached_rows() == 2;
  });
  std::vector<std::string> texts;
  for (const ChatMessage& message : screen.read().chats[chat].messages) texts.push_back(message.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"первое", "третье"}));
  const std::vector<std::string> feed = screen.chats.change_targets();
  EXPECT_NE(std::ranges::find(feed, "/api/v1/social/dm-changes?after=0"), feed.end());
}

}  // namespace
}  // namespace veska::desktop::chat_preview
