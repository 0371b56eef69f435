// The message tools against the loopback service, signed in through the
// start chain: the chat's feature tests follow what the server announced,
// the composer error line expires on the test clock, the people search
// starts one pair of requests for the last of several quick restarts, and
// the presence ticker clears the chats' due marks while its session lasts.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "composer_error_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using testing::ChainFixture;

constexpr std::string_view k_people = "/api/v1/dm/people";
constexpr std::string_view k_discover = "/api/v1/communities/discover";

quirn::Duration clock_step(std::chrono::milliseconds value) { return std::chrono::duration_cast<quirn::Duration>(value); }

/// Signs in with a saved sign-in of the loopback service announcing
/// `features`, then adds a direct conversation (chat 0) and opens it.
void sign_in_with_chat(ChainFixture& fx, const std::vector<std::string>& features) {
  fx.server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
  fx.server->route("GET", std::string(k_people), {.chunks = {"[]"}});
  fx.server->route("GET", std::string(k_discover), {.chunks = {"[]"}});
  // The change feed the upkeep polls stays open: its answers would add to
  // the ones these tests count.
  fx.server->route("GET", "/api/v1/social/dm-changes", {.stall = true});
  // So do the scheduled counts of "Избранное" and of the test's chat.
  const protocol::Uuid own = protocol::Uuid::parse(testing::k_account).value();
  for (const protocol::Uuid& peer : {own, protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value()}) {
    fx.server->route("GET", "/api/v1/social/dm/" + protocol::DmKey::create(own, peer).value().to_string() +
                                "/scheduled-count",
                     {.stall = true});
  }
  fx.write_last_origin_file(fx.origin());
  fx.open_online();
  // No picture version batch starts: its request and answer would add to
  // the ones these tests count.
  fx.update([](ChatPreview& view, ViewContext&) { view.profiles->avatars.batch_running = true; });
  fx.save_sign_in(std::string(k_session_target_prefix) +
                  session_key(fx.folders.installations(), fx.connection()).value());
  fx.begin();
  // The last origin, the binding, the restore, the session's files, the
  // conversation list, the features, the blocked accounts and the drafts list.
  fx.run_until([](const OnlineState& s) { return s.session != nullptr && s.results_handled >= 8; });
  fx.update([](ChatPreview& view, ViewContext& cx) {
    // The test's chat takes the place of the signed-in list ("Избранное").
    view.chats.clear();
    view.direct_chats = {};
    ChatEntry entry;
    entry.composer = message_tools::composer::new_composer_input(view, 0, false, true, cx);
    entry.direct.emplace();
    entry.direct->first_member = view.online->session->account_id();
    entry.direct->second_member = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value();
    view.chats.push_back(std::move(entry));
    reading::select_chat(view, 0, cx);
  });
  // Selecting the direct chat asks for its newest page (this service has none).
  fx.run_until([](const OnlineState& s) { return s.results_handled >= 9; });
}

TEST(MessageToolsOnline, FeatureTestsFollowWhatTheServerAnnounced) {
  struct Case {
    const char* name;
    std::vector<std::string> features;
    bool batch_details;
    bool delivery_modes;
    bool scoped_search;
  };
  const Case cases[] = {
      {"delivery modes without batch details",
       {"messages.delivery_modes", "messages.scoped_search", "messages.reading_state"}, false, false, false},
      {"batch details and delivery modes", {"messages.batch_details", "messages.delivery_modes"}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainFixture fx;
    sign_in_with_chat(fx, c.features);
    // The features answer may come after the other session-start answers.
    if (c.batch_details) {
      testing::wait_real(
          [&] {
            fx.platform->run_until_idle();
            return message_tools::server::chat_server_supports_batch_details(fx.read(), 0);
          },
          "the server's features");
    }
    const ChatPreview& view = fx.read();
    ASSERT_TRUE(message_tools::server::chat_server_context(view, 0).has_value());
    EXPECT_EQ(message_tools::server::chat_server_supports_batch_details(view, 0), c.batch_details);
    EXPECT_EQ(message_tools::server::chat_server_supports_delivery_modes(view, 0), c.delivery_modes);
    EXPECT_EQ(message_tools::server::chat_server_supports_scoped_search(view, 0), c.scoped_search);
    EXPECT_FALSE(message_tools::server::chat_server_supports_reading_state(view, 0));
  }
}

TEST(MessageToolsOnline, AnErrorUnderTheOpenChatsComposerGoesAfterFourAndAHalfSeconds) {
  ChainFixture fx;
  sign_in_with_chat(fx, {"messages.batch_details"});
  fx.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::state::show_composer_error(view, 0, "Не удалось отправить сообщение", cx);
  });
  auto field_notice = [&] { return fx.app->read(fx.read().chats[0].composer).error_text(); };
  fx.platform->advance_clock(clock_step(4499ms));
  EXPECT_EQ(composer_error(fx.read(), 0), "Не удалось отправить сообщение");
  EXPECT_EQ(field_notice(), std::nullopt) << "the notice bar shows it, not the field's own line too";
  fx.platform->advance_clock(clock_step(1ms));
  EXPECT_EQ(composer_error(fx.read(), 0), std::nullopt);
  EXPECT_EQ(field_notice(), std::nullopt);
}

TEST(MessageToolsOnline, ThreeSearchRestartsWithin300MsStartOnePairForTheLastText) {
  ChainFixture fx;
  sign_in_with_chat(fx, {"messages.batch_details"});
  const char* const texts[] = {"ivan_pe", "ivan_pet", "ivan_petr"};
  for (const std::string text : texts) {
    if (text != texts[0]) fx.platform->advance_clock(clock_step(100ms));
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      message_tools::state::arm_people_search_requests(view, text, text, cx);
    });
  }
  fx.platform->advance_clock(clock_step(299ms));
  EXPECT_EQ(fx.read().people_search_generation, 3U);
  const std::uint64_t handled = fx.online().results_handled;
  fx.platform->advance_clock(clock_step(1ms));  // 300 ms after the last restart
  // Both requests go out and their answers come back (whatever they hold)
  // before the count is taken.
  testing::wait_real(
      [&] {
        fx.platform->run_until_idle();
        return fx.server->hits("GET", k_people) > 0 && fx.server->hits("GET", k_discover) > 0;
      },
      "the two searches");
  fx.run_until([&](const OnlineState& s) { return s.results_handled >= handled + 2; });
  fx.platform->advance_clock(clock_step(1000ms));
  EXPECT_EQ(fx.server->hits("GET", k_people), 1U);
  EXPECT_EQ(fx.server->hits("GET", k_discover), 1U);
  for (const auto& request : fx.server->requests()) {
    if (request.target.starts_with(k_people)) {
      EXPECT_EQ(request.target, std::string(k_people) + "?q=ivan_petr");
    }
    if (request.target.starts_with(k_discover)) {
      EXPECT_EQ(request.target, std::string(k_discover) + "?query=ivan_petr");
    }
  }
}

TEST(MessageToolsOnline, ThePeopleSearchStartsNothingAfterSignOut) {
  ChainFixture fx;
  sign_in_with_chat(fx, {"messages.batch_details"});
  fx.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::state::arm_people_search_requests(view, std::string("ivan_petr"), std::string("ivan_petr"), cx);
    online::return_to_sign_in(view, cx, std::nullopt);
  });
  // Nothing starts after the sign-out: no search, and the direct chat wait
  // whose version watch the sign-out closed fetches no events page with the
  // ended session. (Requests the session started before may still land.)
  const std::size_t events = fx.server->hits("GET", "/api/v1/dm/events");
  fx.platform->advance_clock(clock_step(1000ms));
  for (int turn = 0; turn < 20; ++turn) {
    fx.platform->run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fx.server->hits("GET", "/api/v1/dm/events"), events);
  EXPECT_EQ(fx.server->hits("GET", k_people), 0U);
  EXPECT_EQ(fx.server->hits("GET", k_discover), 0U);
}

// The sign-in starts the presence ticker. Each second it clears the chats'
// typing and activity marks that are due (an end equal to now included) and
// publishes the presence; a tick that finds another session ends it.
TEST(MessageToolsOnline, ThePresenceTickClearsDueMarksAndEndsWithItsSession) {
  ChainFixture fx;
  sign_in_with_chat(fx, {"messages.batch_details"});
  // The features are one of the start's answers, which come in no fixed order.
  testing::wait_real(
      [&] {
        fx.platform->run_until_idle();
        return fx.read().presence_ticker.has_value();
      },
      "the ticker the server's features start");
  // An activity request the start sent publishes the presence when it
  // answers: it must be over before the count begins.
  testing::wait_real(
      [&] {
        fx.platform->run_until_idle();
        return !fx.read().activity.in_flight;
      },
      "the start's activity request");
  auto publishes = std::make_shared<int>(0);
  quirn::Instant start;
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    ASSERT_TRUE(view.presence_ticker.has_value());
    EXPECT_FALSE(view.presence_ticker->is_finished()) << "the sign-in started it";
    // A ticker started now, so that its ticks fall on known instants.
    view.presence_ticker.reset();
    view.hooks.publish_presence = [publishes](ChatPreview&, ViewContext&) { ++*publishes; };
    // No activity request starts: its result publishes the presence too.
    view.activity.in_flight = true;
    start = cx.app().foreground_executor().now();
    message_tools::server::start_presence_ticker(view, cx);
    ChatActivity& activity = view.message_tools->chat_activity[0];
    activity.typing_names = {std::make_shared<const std::string>("peer")};
    activity.typing_until = start + clock_step(1000ms);
    activity.active_until = start + clock_step(1500ms);
  });
  // The ticker's task starts and sets its first pause.
  fx.platform->run_until_idle();
  EXPECT_EQ(*publishes, 1) << "the start publishes at once";
  const auto tick = [&] {
    fx.platform->advance_clock(clock_step(1000ms));
    fx.platform->run_until_idle();
  };
  tick();
  const ChatActivity& activity = fx.read().message_tools->chat_activity.at(0);
  EXPECT_FALSE(activity.typing_until.has_value()) << "an end equal to the tick's instant is over";
  EXPECT_TRUE(activity.typing_names.empty());
  EXPECT_TRUE(activity.active_until.has_value());
  EXPECT_EQ(*publishes, 2);
  tick();
  EXPECT_FALSE(fx.read().message_tools->chat_activity.at(0).active_until.has_value());
  EXPECT_EQ(*publishes, 3);

  // Another session: the next tick ends the ticker; a start serves the new one.
  fx.update([](ChatPreview& view, ViewContext&) { ++view.online->session_epoch; });
  tick();
  tick();
  EXPECT_EQ(*publishes, 3);
  EXPECT_TRUE(fx.read().presence_ticker->is_finished());
  fx.update([](ChatPreview& view, ViewContext& cx) { message_tools::server::start_presence_ticker(view, cx); });
  EXPECT_EQ(*publishes, 4);
  fx.platform->run_until_idle();
  tick();
  EXPECT_EQ(*publishes, 5);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
