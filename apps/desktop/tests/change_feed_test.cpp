// The direct-conversation change feed against the loopback service: one page
// request at a time, the pages chained by their cursor, hidden histories and
// deleted messages applied to the loaded chats, the open chat brought up to
// date; and the prefetch order of the chats kept current.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "change_feed_support.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

namespace veska::desktop::chat_preview {
namespace {

using testing::ChainFixture;
using testing::change_event;
using testing::change_page;
using testing::FeedScript;
using testing::k_feed_path;
using testing::k_feed_peer;
using testing::run_feed_until;

// This is the peer of chat 1. The fixture signs in with k_feed_peer first, so the events for
// k_feed_peer concern chat 0, the open one.
constexpr std::string_view k_other_peer = "cccccccc-dddd-4eee-8fff-000000000002";

/// Signed in with chats for both peers, chat 0 open, the start's own feed
/// requests all answered.
struct FeedFixture {
  ChainFixture fx;
  // Shared with the service handler, so a test can change the answers after the fixture is built.
  // The tests lock its mutex around direct access to its fields.
  std::shared_ptr<FeedScript> script = std::make_shared<FeedScript>();

  FeedFixture() {
    testing::serve_feed(fx, script);
    testing::sign_in_with_direct_chats(fx, {std::string(k_feed_peer), std::string(k_other_peer)});
    fx.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 0, cx); });
    // Sign-in and opening the chat start requests of their own. Waiting for them here gives every
    // test a steady request count to measure from.
    settle();
    // A first page still loading could arrive in the middle of a test that puts its own rows or
    // counts history requests.
    run_feed_until(fx, [&] { return !fx.read().chats[0].direct->latest_loading; }, "the open chat's first page");
  }
  /// Runs until no page request is in flight.
  void settle() {
    run_feed_until(
        fx, [&] { return !tools().server->dm_changes_in_flight; }, "the change feed at rest");
  }
  [[nodiscard]] const MessageTools& tools() const { return *fx.read().message_tools; }
  /// Applies `page` as the answer of a request sent with `cursor`.
  void apply(const std::string& page, std::optional<std::int64_t> cursor) {
    // Skips the network: the page text is decoded as an answer would be and handed straight to
    // apply_dm_changes, so no page request is spent on it.
    auto decoded = client_core::decode_answer<client_core::Events<client_core::dm::MessageChange>>(page);
    // A failed ASSERT returns from this helper only; the calling test runs on with nothing
    // applied.
    ASSERT_TRUE(decoded.has_value()) << page;
    std::optional<protocol::Position> sent;
    // An empty cursor stands for the very first request, which has no position to continue from.
    if (cursor) sent = protocol::Position::create(*cursor).value();
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      message_tools::server::apply_dm_changes(view, std::move(*decoded), sent, cx);
    });
  }
  // False also when there is no sync run at all, so a caller that accepts a missing run has to
  // test for that separately.
  [[nodiscard]] bool direct_changes_stale() const {
    const ChatSyncRun* run = fx.online().chat_sync.run();
    return run != nullptr && run->stale_areas.contains(client_core::chat_sync::SyncArea::DirectChanges);
  }
};

TEST(ChangeFeed, TwoQuickFetchesSendOneRequestThenOneMoreWithTheNewCursor) {
  FeedFixture f;
  const std::size_t before = f.script->page_requests();
  {
    const std::lock_guard lock(f.script->mutex);
    // Must be set before the fetches: an unanswered first request is what makes the second call
    // meet one in flight.
    f.script->hold_pages = true;
  }
  f.fx.update([](ChatPreview& view, ViewContext& cx) {
    // Both calls share one update, so no answer can come between them. The first sends the
    // request, the second only leaves the dm_changes_again mark.
    message_tools::server::fetch_dm_changes(view, cx);
    message_tools::server::fetch_dm_changes(view, cx);
  });
  run_feed_until(f.fx, [&] { return f.script->page_requests() == before + 1; }, "the first page request");
  EXPECT_TRUE(f.tools().server->dm_changes_in_flight);
  EXPECT_TRUE(f.tools().server->dm_changes_again);
  {
    const std::lock_guard lock(f.script->mutex);
    // Lifted before the release, because the follow-up request goes out as soon as the held answer
    // is applied and would otherwise be held too, leaving settle() waiting.
    f.script->hold_pages = false;
  }
  f.script->release(&FeedScript::held_pages, {.chunks = {change_page({}, 41, false)}});
  run_feed_until(f.fx, [&] { return f.script->page_requests() == before + 2; }, "the page asked for again");
  f.settle();
  // Counted again after settling, to show that the mark was used up by one extra request and did
  // not cause a third.
  EXPECT_EQ(f.script->page_requests(), before + 2);
  const std::lock_guard lock(f.script->mutex);
  // The follow-up continues from 41, the cursor of the page just released, not from the one the
  // first request was sent with.
  EXPECT_EQ(f.script->page_targets.back(), std::string(k_feed_path) + "?after=41");
}

TEST(ChangeFeed, APageWithMoreAsksForTheNextAfterItsCursorAndStopsAtTheLast) {
  FeedFixture f;
  const std::size_t before = f.script->page_requests();
  {
    const std::lock_guard lock(f.script->mutex);
    // The first page ends at 70 and promises more, so a request after 70 must follow by itself;
    // the second ends at 90 without more and stops the chain.
    f.script->pages = {change_page({}, 70, true), change_page({}, 90, false)};
  }
  f.fx.update([](ChatPreview& view, ViewContext& cx) { message_tools::server::fetch_dm_changes(view, cx); });
  // The count alone is not enough: it reaches before + 2 when the second request arrives, while
  // its answer is still to be applied.
  run_feed_until(
      f.fx, [&] { return f.script->page_requests() == before + 2 && !f.tools().server->dm_changes_in_flight; },
      "both pages");
  f.settle();
  EXPECT_EQ(f.script->page_requests(), before + 2);
  EXPECT_EQ(f.tools().server->dm_changes_cursor, protocol::Position::create(90).value());
  const std::lock_guard lock(f.script->mutex);
  // The targets are indexed from zero, so before is this test's first request and before + 1 the
  // chained one.
  EXPECT_EQ(f.script->page_targets[before + 1], std::string(k_feed_path) + "?after=70");
}

TEST(ChangeFeed, APageWithMoreThatDidNotMoveTheCursorMarksTheAreaInsteadOfAskingAgain) {
  FeedFixture f;
  const std::size_t before = f.script->page_requests();
  // Sent with 50 and answered with 50: asking again would repeat the same request, and with the
  // same answer the paging would never end.
  f.apply(change_page({}, 50, true), 50);
  f.fx.platform->run_until_idle();
  EXPECT_FALSE(f.tools().server->dm_changes_in_flight);
  EXPECT_EQ(f.script->page_requests(), before);
  // The stale mark lives in the sync run, so it can be checked only while a run exists.
  EXPECT_TRUE(f.fx.online().chat_sync.run() == nullptr || f.direct_changes_stale());
  // A page that did move it goes on at once.
  f.apply(change_page({}, 60, true), 50);
  EXPECT_TRUE(f.tools().server->dm_changes_in_flight);
}

TEST(ChangeFeed, AFailedPageStopsThePagingAndKeepsTheCursor) {
  FeedFixture f;
  // Gives the feed a known cursor, 30, which the failure below must leave untouched.
  f.apply(change_page({}, 30, false), 20);
  const std::size_t before = f.script->page_requests();
  {
    const std::lock_guard lock(f.script->mutex);
    f.script->hold_pages = true;
  }
  f.fx.update([](ChatPreview& view, ViewContext& cx) { message_tools::server::fetch_dm_changes(view, cx); });
  run_feed_until(f.fx, [&] { return f.script->page_requests() == before + 1; }, "the page request");
  f.script->release(&FeedScript::held_pages, {.status = 500, .chunks = {"{}"}});
  f.settle();
  EXPECT_EQ(f.script->page_requests(), before + 1);
  // With the cursor still at 30, the next request covers the same stretch again and no change is
  // skipped.
  EXPECT_EQ(f.tools().server->dm_changes_cursor, protocol::Position::create(30).value());
  // The feed is asked again on its retry schedule, not at once.
  const auto& pace =
      f.fx.online().area_retries[static_cast<std::size_t>(client_core::chat_sync::SyncArea::DirectChanges)];
  EXPECT_TRUE(pace.due_at().has_value());
  // Even an explicit fetch sends nothing while the retry is not yet due.
  f.fx.update([](ChatPreview& view, ViewContext& cx) { message_tools::server::fetch_dm_changes(view, cx); });
  f.fx.platform->run_until_idle();
  EXPECT_EQ(f.script->page_requests(), before + 1);
}

TEST(ChangeFeed, HiddenHistoryBelowOrAtTheLatestPosition) {
  struct Case {
    const char* name;
    // The last hidden position, itself included: through 3 removes rows 1 to 3 and keeps 4 and 5.
    std::int64_t through;
    std::vector<std::uint64_t> rows_left;
    bool cleared;
  };
  const Case cases[] = {
      {"below the latest: newer rows stay, the chat stays open", 3, {4, 5}, false},
      {"at the latest: the chat is blank, closed and no longer prefetched", 5, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedFixture f;
    f.fx.update([](ChatPreview& view, ViewContext&) {
      testing::put_rows(view, 0, {1, 2, 3, 4, 5});
      // Needs some text beforehand, or an emptied preview could not be told from one that was
      // never filled.
      view.chats[0].direct->preview.text = "сообщение 5";
    });
    f.apply(change_page({change_event(80, k_feed_peer, "history_hidden", "00000000-0000-4000-8000-000000000000",
                                      c.through)},
                        80, false),
            79);
    const ChatPreview& view = f.fx.read();
    std::vector<std::uint64_t> left;
    for (const ChatMessage& row : view.chats[0].messages) left.push_back(row.id);
    EXPECT_EQ(left, c.rows_left);
    // The list holds one item more than there are rows, so two remaining rows give 3 items and a
    // blank chat still gives 1.
    EXPECT_EQ(view.chats[0].message_list.item_count(), c.rows_left.size() + 1);
    EXPECT_EQ(view.chats[0].direct->history_floor, protocol::Position::create(c.through).value());
    EXPECT_EQ(view.message_tools->server->cleared_chats.contains(0), c.cleared);
    EXPECT_EQ(view.selected_chat.has_value(), !c.cleared);
    EXPECT_EQ(view.chats[0].direct->preview.text.empty(), c.cleared);
    bool prefetched = false;
    // The open chat normally belongs to the prefetch order, so its absence shows that clearing
    // took it out.
    for (const PrefetchTarget& target : message_tools::server::history_prefetch_order(view))
      prefetched = prefetched || target.chat == 0;
    EXPECT_EQ(prefetched, !c.cleared);
  }
}

TEST(ChangeFeed, ADeletedMessageLeavesTheOpenChatButNotABackgroundOne) {
  FeedFixture f;
  f.fx.update([](ChatPreview& view, ViewContext&) {
    testing::put_rows(view, 0, {1, 2, 3});
    testing::put_rows(view, 1, {1, 2, 3});
  });
  // One page carries both events, so each must be matched to its own chat. Row number 2 is named
  // in both chats, but under different ids.
  f.apply(change_page({change_event(90, k_feed_peer, "message_deleted", testing::feed_row_id(0, 2)),
                       change_event(91, k_other_peer, "message_hidden", testing::feed_row_id(1, 2))},
                      91, false),
          89);
  const ChatPreview& view = f.fx.read();
  ASSERT_EQ(view.chats[0].messages.size(), 2U);
  EXPECT_EQ(view.chats[0].messages[1].id, 3U);
  EXPECT_EQ(view.chats[0].message_list.item_count(), 3U);
  // The background chat keeps its three loaded rows after the event.
  EXPECT_EQ(view.chats[1].messages.size(), 3U);
}

TEST(ChangeFeed, WhatThePageTouchesDecidesHowTheOpenChatCatchesUp) {
  struct Case {
    const char* name;
    std::string kind;
    // The cursor the page was requested with; its absence outweighs the kind of event, as the
    // third case shows with a reaction.
    std::optional<std::int64_t> cursor;
    bool history_loaded;
    bool details_at_once;
  };
  const Case cases[] = {
      {"reactions only: its details at once", "reaction_added", 99, false, true},
      {"another change: its newest page again", "message_edited", 99, true, false},
      {"the first page, without a cursor: its newest page again", "reaction_removed", std::nullopt, true, false},
  };
  const std::string messages_path = "/api/v1/dm/conversations/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedFixture f;
    f.fx.update([](ChatPreview& view, ViewContext&) { testing::put_rows(view, 0, {1, 2}); });
    // Lets work already queued finish before the baselines are taken, so it is not counted as
    // caused by the page.
    f.fx.platform->run_until_idle();
    auto history_requests = [&] {
      std::size_t count = 0;
      // Counts the GET requests for a conversation's messages among all the service has received,
      // so only differences from a baseline mean anything.
      for (const auto& request : f.fx.server->requests()) {
        count += request.method == "GET" && request.target.starts_with(messages_path) &&
                 request.target.find("/messages") != std::string::npos;
      }
      return count;
    };
    const std::size_t history_before = history_requests();
    const std::size_t details_before = f.script->details_requests();
    f.apply(change_page({change_event(100, k_feed_peer, c.kind, testing::feed_row_id(0, 2))}, 100, false), c.cursor);
    // Only what starts at once: the test clock does not move.
    if (c.details_at_once) {
      run_feed_until(f.fx, [&] { return f.script->details_requests() == details_before + 1; }, "the details request");
    }
    if (c.history_loaded) {
      run_feed_until(f.fx, [&] { return history_requests() == history_before + 1; }, "the newest page request");
    }
    f.fx.platform->run_until_idle();
    // Both counters are checked in every case: the expected request came exactly once and the
    // other kind did not come at all.
    EXPECT_EQ(f.script->details_requests(), details_before + (c.details_at_once ? 1 : 0));
    EXPECT_EQ(history_requests(), history_before + (c.history_loaded ? 1 : 0));
  }
}

TEST(ChangeFeed, PrefetchOrderListsTheOpenChatOnceThenThe32NewestOthers) {
  FeedFixture f;
  f.fx.update([](ChatPreview& view, ViewContext& cx) {
    const protocol::Uuid own = view.online->session->account_id();
    // Keeps just the fixture's two chats, so the entries added below have an index equal to i.
    view.chats.resize(2);
    for (std::size_t i = 2; i < 42; ++i) {
      ChatEntry entry;
      entry.composer = message_tools::composer::new_composer_input(view, i, false, true, cx);
      entry.direct.emplace();
      entry.direct->first_member = own;
      entry.direct->second_member = protocol::Uuid::parse(testing::feed_row_id(i, 7)).value();
      // Chats 2…41 at latest positions 1000 + (i % 20): ties keep list order.
      entry.direct->last_message_id = 1000 + static_cast<std::int64_t>(i % 20);
      // The revision repeats the index, so a target can be traced back to its chat.
      entry.direct->revision = i;
      view.chats.push_back(std::move(entry));
    }
    // Chats 5 and 6 would otherwise make the cut. Among the added chats, positions 1019 down to
    // 1004 fill 32 places, two chats each, and these two stand at 1005 and 1006. Without them the
    // places reach down to 1003.
    view.chats[5].favourites = true;
    view.message_tools->server->cleared_chats.insert(6);
    // A library scope is shown as well, and chat 0 must still appear just once.
    view.library.shown_scope = [](const ChatPreview&) { return std::optional<LibraryScope>(LibraryScope{0, 0, 0}); };
  });
  const std::vector<PrefetchTarget> order = message_tools::server::history_prefetch_order(f.fx.read());
  // The open chat plus the 32 others; the remaining chats are left out.
  ASSERT_EQ(order.size(), 33U);
  EXPECT_EQ(order[0].chat, 0U);
  std::size_t zero = 0;
  for (const PrefetchTarget& target : order) zero += target.chat == 0;
  EXPECT_EQ(zero, 1U);
  // 1019 first (chats 19 and 39), then 1018 (18, 38)…
  EXPECT_EQ(order[1].chat, 19U);
  EXPECT_EQ(order[2].chat, 39U);
  EXPECT_EQ(order[3].chat, 18U);
  EXPECT_EQ(order[1].revision, std::optional<std::uint64_t>(19));
  for (const PrefetchTarget& target : order) {
    EXPECT_NE(target.chat, 5U);
    EXPECT_NE(target.chat, 6U);
  }
  // Without the batch details nothing is prefetched.
  f.fx.update([](ChatPreview& view, ViewContext&) { view.message_tools->capability_sets = {}; });
  // Even the open chat drops out, though it is still selected.
  EXPECT_TRUE(message_tools::server::history_prefetch_order(f.fx.read()).empty());
}

}  // namespace
}  // namespace veska::desktop::chat_preview
