// The reaction inbox against the loopback service: refreshes asked for
// during a load fold into one more load, an answer with more pages is
// followed from its cursor (at most 20 pages a round), arrivals raise one
// notification per thread and none for a muted actor, and the reaction
// highlight lasts 5 s with one target at a time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"

namespace veska::desktop::chat_preview {
namespace reaction_inbox_test {

using namespace std::chrono_literals;
using testing::ChainFixture;

constexpr std::string_view k_inbox = "/api/v1/social/reaction-inbox";
const std::string k_peer = "cccccccc-dddd-4eee-8fff-000000000001";
const std::string k_actor = "cccccccc-dddd-4eee-8fff-000000000002";

std::string inbox_json(std::int64_t after, bool more, const std::string& arrivals = "") {
  return R"({"after":")" + std::to_string(after) + R"(","more":)" + (more ? "true" : "false") +
         R"(,"threads":[],"mentions":[],"arrivals":[)" + arrivals + "]}";
}

/// A reaction of the test actor with `emoji` on message `position` of the
/// direct conversation of `low` and `high`.
std::string arrival_json(const std::string& low, const std::string& high, std::int64_t position, bool muted = false) {
  return R"({"thread":{"kind":"dm","id":")" + low + ":" + high + R"("},"target":{"message":")" +
         testing::person_id(static_cast<std::size_t>(position)) + R"(","position":")" +
         std::to_string(position) + R"(","through":")" + std::to_string(position) + R"("},"actor":")" + k_actor +
         R"(","name":"Пётр","emoji":"👍","muted":)" + (muted ? "true" : "false") + "}";
}

/// Waits until no inbox load runs.
void settle(ChainFixture& fx) {
  testing::wait_real(
      [&] {
        fx.platform->run_until_idle();
        return !fx.read().message_tools->reaction_inbox_in_flight;
      },
      "the reaction inbox's load");
}

/// Signed in with the reaction inbox announced, a direct chat (chat 0) and
/// the inbox's first page loaded (its cursor at 5; without `route_inbox` the
/// test's own handler answers the inbox).
void sign_in(ChainFixture& fx, bool route_inbox = true) {
  fx.server->route("GET", "/api/v1/capabilities",
                   {.chunks = {testing::capabilities_json({"messages.batch_details", "messages.reaction_inbox"})}});
  fx.server->route("GET", "/api/v1/dm/people", {.chunks = {"[]"}});
  fx.server->route("GET", "/api/v1/communities/discover", {.chunks = {"[]"}});
  fx.server->route("GET", "/api/v1/social/dm-changes", {.stall = true});
  if (route_inbox) fx.server->route("GET", std::string(k_inbox), {.chunks = {inbox_json(5, false)}});
  fx.write_last_origin_file(fx.origin());
  fx.open_online();
  fx.save_sign_in(std::string(k_session_target_prefix) +
                  session_key(fx.folders.installations(), fx.connection()).value());
  fx.begin();
  // The sign-in's results, the account preferences among them.
  fx.run_until([](const OnlineState& s) { return s.session != nullptr && s.results_handled >= 9; });
  // The features answer may come after the other session-start answers.
  testing::wait_real(
      [&] {
        fx.platform->run_until_idle();
        return fx.read().message_tools && fx.read().message_tools->reaction_inbox_supported;
      },
      "the server's features");
  fx.update([](ChatPreview& view, ViewContext& cx) {
    view.chats.clear();
    view.direct_chats = {};
    ChatEntry entry;
    entry.composer = message_tools::composer::new_composer_input(view, 0, false, true, cx);
    entry.direct.emplace();
    entry.direct->first_member = view.online->session->account_id();
    entry.direct->second_member = protocol::Uuid::parse(k_peer).value();
    view.chats.push_back(std::move(entry));
    pins::refresh_reaction_inbox(view, cx);
  });
  settle(fx);
}

TEST(ReactionInbox, RefreshesDuringALoadFoldIntoOneMoreAndMorePagesFollowTheCursor) {
  ChainFixture fx;
  sign_in(fx);
  settle(fx);
  const std::size_t before = fx.server->hits("GET", k_inbox);
  fx.update([](ChatPreview& view, ViewContext& cx) {
    pins::refresh_reaction_inbox(view, cx);
    // Asked for twice more while the load runs: one follow-up.
    for (int n = 0; n < 2; ++n) {
      if (view.message_tools->reaction_inbox_in_flight) view.message_tools->reaction_inbox_refresh_pending = true;
    }
  });
  settle(fx);
  EXPECT_EQ(fx.server->hits("GET", k_inbox), before + 2);

  // A page with more behind it is followed from its new cursor.
  fx.server->route("GET", std::string(k_inbox) + "?after=5", {.chunks = {inbox_json(6, true)}});
  fx.server->route("GET", std::string(k_inbox) + "?after=6", {.chunks = {inbox_json(6, false)}});
  fx.update([](ChatPreview& view, ViewContext& cx) { pins::refresh_reaction_inbox(view, cx); });
  settle(fx);
  EXPECT_EQ(fx.read().message_tools->reaction_inbox->reaction_inbox_after, protocol::Position::create(6).value());
  bool asked_from_six = false;
  for (const auto& request : fx.server->requests()) asked_from_six |= request.target == std::string(k_inbox) + "?after=6";
  EXPECT_TRUE(asked_from_six);
}

TEST(ReactionInbox, ArrivalsNotifyOncePerThreadAndNotForAMutedActor) {
  ChainFixture fx;
  sign_in(fx);
  settle(fx);
  const std::string own = fx.read().online->session->account_id().to_string();
  const std::string other = "cccccccc-dddd-4eee-8fff-000000000009";
  const auto [low, high] = own < other ? std::pair(own, other) : std::pair(other, own);
  // Three reactions in a chat that is not open, while banners only chime.
  fx.server->route("GET", std::string(k_inbox) + "?after=5",
                   {.chunks = {inbox_json(9, false, arrival_json(low, high, 6) + "," + arrival_json(low, high, 7) + "," +
                                                        arrival_json(low, high, 8))}});
  std::vector<std::uint8_t> chimes;
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    view.banners_suppressed = true;
    view.play_chime = [&](std::uint8_t kind, float) { chimes.push_back(kind); };
    pins::refresh_reaction_inbox(view, cx);
  });
  settle(fx);
  EXPECT_EQ(chimes, std::vector<std::uint8_t>{0});

  // The actor muted: nothing.
  chimes.clear();
  fx.server->route("GET", std::string(k_inbox) + "?after=9",
                   {.chunks = {inbox_json(10, false, arrival_json(low, high, 10))}});
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    pins::mute_peer(view, protocol::Uuid::parse(k_actor).value(), PeerMute::indefinite());
    pins::refresh_reaction_inbox(view, cx);
  });
  settle(fx);
  EXPECT_TRUE(chimes.empty());
}

TEST(ReactionInbox, ACursorThatKeepsMovingIsFollowedTwentyPagesARound) {
  ChainFixture fx;
  sign_in(fx);
  settle(fx);
  for (int page = 5; page < 40; ++page) {
    fx.server->route("GET", std::string(k_inbox) + "?after=" + std::to_string(page),
                     {.chunks = {inbox_json(page + 1, true)}});
  }
  const std::size_t before = fx.server->requests().size();
  fx.update([](ChatPreview& view, ViewContext& cx) { pins::refresh_reaction_inbox(view, cx); });
  settle(fx);
  std::size_t pages = 0;
  const auto requests = fx.server->requests();
  std::string asked;
  for (std::size_t at = before; at < requests.size(); ++at) {
    if (!requests[at].target.starts_with(k_inbox)) continue;
    ++pages;
    asked += requests[at].target + " ";
  }
  EXPECT_EQ(pages, 20u) << asked;
}

TEST(ReactionInboxStress, RefreshesAndAcknowledgementsRacingSlowAnswersKeepOneLoadAndEndWithOne) {
  const veska::testing::BusyCores busy;
  // Each answer leaves 3 ms after its request: a request arriving before
  // the previous answer left means two loads were in flight. (Declared
  // before the service, whose thread uses them until it stops.)
  constexpr auto k_answer_delay = std::chrono::milliseconds(3);
  std::mutex lock;
  std::chrono::steady_clock::time_point previous_answer{};
  std::chrono::steady_clock::time_point last_request{};
  std::size_t overlaps = 0;
  std::int64_t after = 5;
  ChainFixture fx;
  fx.server->handle_unrouted([&](const veska::testing::RecordedRequest& request, veska::testing::PendingAnswer answer) {
    if (request.method != "GET" || !request.target.starts_with(k_inbox)) {
      answer.answer({.status = 404});
      return;
    }
    std::int64_t cursor = 0;
    {
      const std::scoped_lock guard(lock);
      const auto now = std::chrono::steady_clock::now();
      if (now < previous_answer) ++overlaps;
      previous_answer = now + k_answer_delay;
      last_request = now;
      cursor = ++after;
    }
    answer.answer_after(k_answer_delay, {.chunks = {inbox_json(cursor, false)}});
  });
  sign_in(fx, false);
  const client_core::session::AccountKey session = fx.read().online->session->account_key();
  std::mt19937 random(20261219);
  std::chrono::steady_clock::time_point last_trigger{};
  for (int round = 0; round < 300; ++round) {
    const bool acknowledgement = random() % 2 == 0;
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      if (acknowledgement) {
        pins::on_reaction_inbox_acknowledged(view, {}, session, cx);
      } else {
        direct_chats::refresh_stale_area(view, client_core::chat_sync::SyncArea::ReactionInbox, cx);
      }
    });
    last_trigger = std::chrono::steady_clock::now();
    // Now and then the answers that came back are applied between triggers.
    if (random() % 3 == 0) fx.platform->run_until_idle();
  }
  settle(fx);
  const std::scoped_lock guard(lock);
  EXPECT_EQ(overlaps, 0u) << "never two inbox loads in flight";
  EXPECT_GT(last_request, last_trigger) << "the last refresh is followed by a load";
  EXPECT_FALSE(fx.read().message_tools->reaction_inbox_refresh_pending);
  EXPECT_EQ(fx.read().message_tools->reaction_inbox->reaction_inbox_after, protocol::Position::create(after).value());
}

TEST(ReactionHighlight, OneTargetForFiveSeconds) {
  ChainFixture fx;
  sign_in(fx);
  using client_core::message_actions::ReactionTarget;
  const ReactionTarget first{protocol::Uuid::parse(k_actor).value(), protocol::Position::create(3).value(),
                             protocol::Position::create(3).value()};
  ReactionTarget second = first;
  second.position = protocol::Position::create(4).value();
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    pins::open_reaction_target(view, 0, first, cx);
    pins::open_reaction_target(view, 0, second, cx);
  });
  ASSERT_TRUE(fx.read().message_tools->reaction_highlight.has_value());
  EXPECT_EQ(fx.read().message_tools->reaction_highlight->second, first);
  fx.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(4999ms));
  EXPECT_TRUE(fx.read().message_tools->reaction_highlight.has_value());
  fx.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(1ms));
  EXPECT_FALSE(fx.read().message_tools->reaction_highlight.has_value());
  fx.update([&](ChatPreview& view, ViewContext& cx) { pins::open_reaction_target(view, 0, second, cx); });
  EXPECT_EQ(fx.read().message_tools->reaction_highlight->second, second);
}

}  // namespace reaction_inbox_test
}  // namespace veska::desktop::chat_preview
