// A chat's reading entry on an online view without a window: the list place
// kept when the user leaves a chat, the list put back when a page arrives,
// the server's reading state stored, the history step, the end of a reading
// step and the jump highlight's 3 s on the test clock; the delivery mark an
// own message gets from its read flag; and the pictures a row prefetches.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::reading_entry_test {
namespace {

using namespace std::chrono_literals;
using client_core::message_actions::ReadingState;

// The session's account. The fixture makes it the first member of chat 0, so its even-tens
// messages count as the user's own.
const protocol::Uuid k_own_account = protocol::Uuid::parse(testing::k_account).value();
const protocol::Uuid k_peer = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value();

/// Chat 0 is a conversation of the session holding messages 10, 20 … 100
/// (its list: the header and ten rows); chat 1 a conversation the view
/// cannot name to the server (it never sends a request).
constexpr std::size_t k_direct = 0;
// Its entry gets `direct` but no members and no messages, so its list holds the header alone and a
// page request for it leaves only local changes to check.
constexpr std::size_t k_unnamed = 1;

// Unwraps without a check, so pass only values that `Position::create` accepts.
protocol::Position at(std::int64_t value) { return protocol::Position::create(value).value(); }

// Builds the view by hand inside `new_entity`: session, two chats and their lists are in place
// before any test runs. Tests change it through `update`, look at it through `read`, and move time
// only through `advance`.
struct ReadingView {
  ReadingView() {
    NewViewArgs args;
    args.online = true;
    args.online_setup = fx.setup();
    // This wall clock stands still. `advance` moves the platform's clock, which is the one the
    // highlight timer tests run on.
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    fx.view = fx.app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview view = ChatPreview::new_view(std::move(args), cx);
      // The session is set directly instead of by signing in. `announce_reading_state`
      // dereferences it for the account key, so it must be there first.
      view.online->session = testing::test_session();
      for (std::size_t i = 0; i < 2; ++i) {
        ChatEntry entry;
        // The composer is given index i before the entry is in the list. That holds because
        // entries are pushed in loop order: i equals `view.chats.size()` at this moment.
        entry.composer = message_tools::composer::new_composer_input(view, i, false, true, cx);
        entry.direct.emplace();
        if (i == k_direct) {
          entry.direct->first_member = k_own_account;
          entry.direct->second_member = k_peer;
          for (std::uint64_t id = 10; id <= 100; id += 10) {
            ChatMessage message;
            message.id = id;
            message.text = "сообщение " + std::to_string(id);
            // 20, 40 … 100 are the user's own messages, 10, 30 … 90 the peer's. The delivery mark
            // cases rely on it with 40 and 30.
            message.outgoing = id % 20 == 0;
            char server_id[40];
            // The number is padded to the twelve digits of the last group, so 10 gives
            // …000000000010. The 36 characters and the terminator fit the buffer, and none of
            // these ids equals the peer's, which ends in 1.
            std::snprintf(server_id, sizeof server_id, "cccccccc-dddd-4eee-8fff-%012llu",
                          static_cast<unsigned long long>(id));
            message.server_id = protocol::Uuid::parse(server_id).value();
            entry.messages.push_back(std::move(message));
          }
        }
        // One item more than the messages, for the header. A message's list item is therefore its
        // id divided by ten (message 30 is item 3), while its index in `messages` is one less.
        entry.message_list = quirn::ListState(entry.messages.size() + 1, quirn::ListAlignment::Bottom, 300, {});
        view.chats.push_back(std::move(entry));
      }
      return view;
    });
  }
  template <typename F>
  decltype(auto) update(F&& fn) {
    return fx.update(std::forward<F>(fn));
  }
  [[nodiscard]] const ChatPreview& read() const { return fx.read(); }
  void advance(std::chrono::milliseconds by) {
    // Moving the clock only makes timers due; running until idle lets their callbacks finish
    // before the test looks at the state.
    fx.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(by));
    fx.platform->run_until_idle();
  }
  /// The session's server keeps reading state (and, when asked, message details).
  void announce_reading_state(bool batch_details = false) {
    // Capabilities are stored per account key, so the key must come from the view's own session
    // for the view to find them.
    update([&](ChatPreview& view, ViewContext&) {
      const auto key = view.online->session->account_key();
      view.message_tools->capability_sets.reading_state.insert(key);
      if (batch_details) view.message_tools->capability_sets.batch_details.insert(key);
    });
  }

  testing::OnlineFixture fx;
};

// Each case puts the list at a known item, optionally leaves requests in the chat's entry, and
// restores once. The order of precedence is the newest end, then the entry's place, then the
// caller's. Whatever the entry held is used up by the call, even when nothing was asked.
TEST(ReadingEntryRestore, TheEntrysRequestTheCallersOrTheNewestEnd) {
  struct Case {
    const char* name;
    bool entry;
    // The fields are the kind, the message position and the offset within its item. Kind 0 means
    // no request, which is what a used entry must show afterwards.
    ScrollRequest waiting;  // the entry's
    bool to_latest;
    ScrollRequest caller;
    std::optional<quirn::ListOffset> top;  // none: the list's end
    // The caller's request is passed by reference and can be replaced: with the entry waiting for
    // 50 and the caller for 30, the caller ends up holding the request for 50. With the newest end
    // asked, it keeps its own.
    ScrollRequest caller_after;
  };
  const ScrollRequest none{};
  // Item 2 is no case's target and not the end, so finding the list still there proves that it was
  // not moved.
  const quirn::ListOffset resting{2, 0};
  // A missing message is treated differently by source. Position 35 from the caller leaves the
  // list at rest, but from the entry it moves to message 40, item 4, and the offset 7 is dropped
  // to 0. Position 500 has no next message, so the entry falls back to item 10, the last one.
  const Case cases[] = {
      {"no entry: nothing", false, none, false, {1, at(30), 5}, resting, {1, at(30), 5}},
      {"nothing asked", true, none, false, none, resting, none},
      {"the caller's exact place", true, none, false, {1, at(30), 5}, quirn::ListOffset{3, 5}, {1, at(30), 5}},
      {"the caller's place no longer loaded", true, none, false, {1, at(35), 5}, resting, {1, at(35), 5}},
      {"the entry's place wins", true, {1, at(50), 7}, false, {1, at(30), 5}, quirn::ListOffset{5, 7},
       {1, at(50), 7}},
      {"the entry's place no longer loaded: the next message", true, {1, at(35), 7}, false, none,
       quirn::ListOffset{4, 0}, {1, at(35), 7}},
      {"past the last message: the last one", true, {1, at(500), 7}, false, none, quirn::ListOffset{10, 0},
       {1, at(500), 7}},
      {"the last message", true, none, false, {1, at(100), 3}, quirn::ListOffset{10, 3}, {1, at(100), 3}},
      {"the newest end first", true, {1, at(50), 7}, true, {1, at(30), 5}, std::nullopt, {1, at(30), 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingView reading;
    reading.update([&](ChatPreview& view, ViewContext& cx) {
      view.chats[k_direct].message_list.set_logical_scroll_top(resting);
      if (c.entry) {
        // Indexing creates the entry, so it happens only in the cases that want one; the first
        // case needs the chat to be absent from the map.
        ReadingEntry& entry = view.reading[k_direct];
        entry.scroll_request = c.waiting;
        entry.scroll_to_latest = c.to_latest;
        // A motion already waiting. Only the move to the newest end may turn it into Idle; the
        // other cases must leave it alone.
        entry.scroll_motion.step = ScrollMotion::Pending{true};
      }
      ScrollRequest caller = c.caller;
      reading::restore_scroll_position(view, k_direct, caller, cx);
      EXPECT_EQ(caller, c.caller_after);
    });
    const ChatPreview& view = reading.read();
    const quirn::ListState& list = view.chats[k_direct].message_list;
    if (c.top) {
      EXPECT_EQ(list.logical_scroll_top(), *c.top);
      EXPECT_FALSE(list.is_following_tail());
    } else {
      EXPECT_TRUE(list.is_following_tail());
    }
    if (!c.entry) continue;
    const ReadingEntry& entry = view.reading.at(k_direct);
    EXPECT_EQ(entry.scroll_request.kind, 0U);
    EXPECT_FALSE(entry.scroll_to_latest);
    // Without a laid-out viewport the move to the end is not animated.
    EXPECT_EQ(std::holds_alternative<ScrollMotion::Idle>(entry.scroll_motion.step), c.to_latest);
  }
}

// Three answers are applied in turn to one view, with read positions 30, 50 and 20, so the order
// matters: the second is newer than the first, the third older than both.
TEST(ReadingEntryApply, NewerStatesOnlyAndTheFirstDividerStays) {
  ReadingView reading;
  auto state = [](std::int64_t through, std::int64_t first_unread, std::uint64_t unread) {
    ReadingState value;
    value.read_through = at(through);
    value.first_unread = at(first_unread);
    value.unread_count = unread;
    return value;
  };
  reading.update([&](ChatPreview& view, ViewContext&) {
    view.reading[k_direct].seen_mentions = {at(20), at(30), at(50)};
    reading::apply_reading_state(view, k_direct, state(30, 40, 7));
    const ReadingEntry& entry = view.reading.at(k_direct);
    EXPECT_EQ(entry.unread_divider, at(40));
    // A mention at the read position goes, one past it stays.
    EXPECT_EQ(entry.seen_mentions, (std::set<protocol::Position>{at(50)}));
    // The count is also written to the chat itself, outside the reading entry.
    EXPECT_EQ(view.chats[k_direct].direct->unread_count, 7U);

    // This answer's first unread message is 60, yet the divider stays at 40 where the first answer
    // put it, while the count follows from 7 to 3.
    reading::apply_reading_state(view, k_direct, state(50, 60, 3));
    EXPECT_EQ(view.reading.at(k_direct).unread_divider, at(40));
    EXPECT_EQ(view.chats[k_direct].direct->unread_count, 3U);

    // An older answer changes nothing, not even the count.
    reading::apply_reading_state(view, k_direct, state(20, 30, 9));
    // The whole stored state is compared, so neither the read position 20 nor the first unread 30
    // of the older answer may have slipped in.
    EXPECT_EQ(view.reading.at(k_direct).state, state(50, 60, 3));
    EXPECT_EQ(view.chats[k_direct].direct->unread_count, 3U);
  });
}

// Leaving happens on the second call, when another chat than the selected one is named. It must
// unload the messages, end any step and clear what was pending, and touch the saved place only
// when the current one is meaningful.
TEST(ReadingEntrySave, LeavingKeepsThePlaceAndUnloadsTheChat) {
  struct Case {
    const char* name;
    bool reading_state;
    ReadingPhase phase;
    std::optional<quirn::ListOffset> top;  // none: at the end
    // Serves both ways: the test creates the entry beforehand when this is set, and expects it to
    // exist afterwards. When unset, leaving must not create one.
    bool entry_made;
    // At the newest end the expected place is the empty one, so the earlier place 70 is cleared
    // and not kept.
    ListPlace saved;
  };
  const ListPlace earlier{true, at(70), 0};
  const Case cases[] = {
      // (A place inside the list needs a laid-out list: the window tests keep it.)
      {"the newest end", true, 0, std::nullopt, true, {}},
      {"a running step keeps the earlier place", false, 2, quirn::ListOffset{3, 4}, true, earlier},
      {"no reading state, no step: no entry", false, 0, quirn::ListOffset{3, 4}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingView reading;
    if (c.reading_state) reading.announce_reading_state();
    reading.update([&](ChatPreview& view, ViewContext&) {
      view.selected_chat = k_direct;
      if (c.top) view.chats[k_direct].message_list.set_logical_scroll_top(*c.top);
      if (c.phase != 0 || c.entry_made) {
        ReadingEntry& entry = view.reading[k_direct];
        entry.phase = c.phase;
        entry.saved_place = earlier;
        // Expected as 5 at the end: one step forward for leaving the chat, and none for the call
        // that names the same chat.
        entry.generation = 4;
        entry.scroll_to_latest = true;
        entry.highlight_until.step = HighlightTimer::Pending{};
      }
      // Selecting the same chat again leaves everything.
      reading::save_reading_place(view, k_direct);
      EXPECT_EQ(view.chats[k_direct].messages.size(), 10U);
      reading::save_reading_place(view, k_unnamed);
    });
    const ChatPreview& view = reading.read();
    const ChatEntry& chat = view.chats[k_direct];
    EXPECT_TRUE(chat.messages.empty());
    // The header stays when the messages go, keeping the list at one item more than the messages.
    EXPECT_EQ(chat.message_list.item_count(), 1U);
    EXPECT_EQ(chat.direct->history_generation, 1U);
    // Fatal on a mismatch, because `at` below would throw for a chat without an entry.
    ASSERT_EQ(view.reading.contains(k_direct), c.entry_made);
    if (!c.entry_made) continue;
    const ReadingEntry& entry = view.reading.at(k_direct);
    EXPECT_EQ(entry.saved_place, c.saved);
    EXPECT_EQ(entry.phase, 0U);
    EXPECT_EQ(entry.generation, 5U);
    EXPECT_FALSE(entry.scroll_to_latest);
    EXPECT_TRUE(std::holds_alternative<HighlightTimer::Off>(entry.highlight_until.step));
  }
}

// Run on the chat that sends nothing, so what is seen afterwards comes from the request step
// itself and not from an answer.
TEST(ReadingEntryHistoryStep, TheStepMovesOnAndTheNewestPageClearsTheLocalCount) {
  struct Case {
    const char* name;
    ReadingPhase phase;
    bool fetch_in_flight;
    // None asks for the newest page; a position asks for the page before it.
    std::optional<protocol::Position> before;
    ReadingPhase phase_after;
    std::uint64_t generation_after;
    std::uint64_t unread_after;
  };
  // The three results are independent. Phases 1 and 3 both become 2, while 0 stays 0. The
  // generation rises only if a fetch was in flight. The count of 5 drops to 0 only for the newest
  // page, whether or not a step is running.
  const Case cases[] = {
      {"idle, the newest page", 0, false, std::nullopt, 0, 0, 0},
      {"idle, a page before a position", 0, false, at(40), 0, 0, 5},
      {"a running fetch is superseded", 1, true, at(40), 2, 1, 5},
      {"a running step without a fetch", 3, false, std::nullopt, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingView reading;
    reading.update([&](ChatPreview& view, ViewContext& cx) {
      view.chats[k_unnamed].direct->unread_count = 5;
      ReadingEntry& entry = view.reading[k_unnamed];
      entry.phase = c.phase;
      entry.fetch_in_flight = c.fetch_in_flight;
      reading::request_reading_page(view, k_unnamed, c.before, cx);
      // A stale chat index is dropped.
      reading::request_reading_page(view, 99, std::nullopt, cx);
    });
    const ReadingEntry& entry = reading.read().reading.at(k_unnamed);
    EXPECT_EQ(entry.phase, c.phase_after);
    EXPECT_EQ(entry.generation, c.generation_after);
    EXPECT_FALSE(entry.fetch_in_flight);
    EXPECT_EQ(reading.read().chats[k_unnamed].direct->unread_count, c.unread_after);
  }
}

// Arming the timer also settles the step, with no time advanced. From phase 2 it goes to 3 when
// the server offers message details, otherwise to 0; phase 0 has nothing to end.
TEST(ReadingEntryTimer, TheStepEndsAndAnAwaitedMentionNotLoadedIsForgotten) {
  struct Case {
    const char* name;
    bool batch_details;
    ReadingPhase phase;
    // 30 is a loaded message and 35 is not. The step that ends while waiting for 35 forgets it;
    // the other two cases keep their 30.
    std::int64_t awaited;
    ReadingPhase phase_after;
    bool awaited_kept;
  };
  const Case cases[] = {
      {"a step with message details asks for them", true, 2, 30, 3, true},
      {"a step without them ends", false, 2, 35, 0, false},
      {"no step", false, 0, 30, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingView reading;
    reading.announce_reading_state(c.batch_details);
    reading.update([&](ChatPreview& view, ViewContext& cx) {
      view.selected_chat = k_direct;
      ReadingEntry& entry = view.reading[k_direct];
      entry.phase = c.phase;
      entry.awaited_mention = AwaitedMention{at(c.awaited), std::nullopt};
      // Set in every case but expected to survive only in phase 3, so it is cleared even when no
      // step was running.
      entry.loading_newer = true;
      entry.scroll_request = {1, at(30), 0};
      entry.scroll_to_latest = true;
      entry.opened_at = cx.app().foreground_executor().now();
      reading::arm_reading_timer(view, k_direct, cx);
    });
    const ReadingEntry& entry = reading.read().reading.at(k_direct);
    EXPECT_EQ(entry.phase, c.phase_after);
    EXPECT_EQ(entry.awaited_mention.has_value(), c.awaited_kept);
    // Only a step that was running and came to 0 counts as ended. The case that starts in phase 0
    // must keep its opening time and both scroll requests.
    const bool ended = c.phase_after == 0 && c.phase != 0;
    EXPECT_EQ(entry.opened_at.has_value(), !ended);
    EXPECT_EQ(entry.scroll_request.kind, ended ? 0U : 1U);
    EXPECT_EQ(entry.scroll_to_latest, !ended);
    EXPECT_EQ(entry.loading_newer, c.phase_after == 3);
  }
}

// On the test clock the first jump at 0 s would end at 3 s and the second, at 2 s, ends at 5 s.
// The checks fall at 3.5 s, 4.9 s and 5.1 s.
TEST(ReadingEntryTimer, AJumpTargetStaysHighlightedThreeSecondsFromItsNewestPage) {
  ReadingView reading;
  // A jump leaves the highlight pending, without an end instant; arming the timer gives it one
  // counted from the current test time.
  auto jump = [&] {
    reading.update([](ChatPreview& view, ViewContext& cx) {
      ReadingEntry& entry = view.reading[k_direct];
      entry.highlight_position = at(30);
      entry.highlight_until.step = HighlightTimer::Pending{};
      reading::arm_reading_timer(view, k_direct, cx);
    });
  };
  auto running = [&] {
    return std::holds_alternative<HighlightTimer::Until>(reading.read().reading.at(k_direct).highlight_until.step);
  };
  jump();
  ASSERT_TRUE(running());
  reading.advance(2000ms);
  jump();
  // The first jump's timer ends and finds the second jump's instant.
  reading.advance(1500ms);
  EXPECT_TRUE(running());
  reading.advance(1400ms);
  EXPECT_TRUE(running());
  reading.advance(200ms);
  EXPECT_FALSE(running());
  // `running` is also false for a pending highlight, so the final state is checked by name.
  EXPECT_TRUE(std::holds_alternative<HighlightTimer::Off>(reading.read().reading.at(k_direct).highlight_until.step));
}

TEST(OutgoingMessageRead, TheReadFlagOrThePeersReadPosition) {
  struct Case {
    const char* name;
    std::size_t chat;
    std::uint64_t message;
    bool unacknowledged;
    bool tools;
    bool read_flag;
    // None leaves the chat without an activity record, which differs from a known position before
    // the message.
    std::optional<std::int64_t> peers_read_through;
    // No value means that no mark applies at all; false means the message is sent but not known to
    // be read.
    std::optional<bool> expected;
  };
  // The read flag and the peer's position are alternatives: either is enough, and the flag holds
  // even when the position is only 30. The position counts inclusively, so 40 marks message 40 as
  // read and 39 does not.
  const Case cases[] = {
      {"another person's message", k_direct, 30, false, true, true, 100, std::nullopt},
      {"a chat index out of range", 7, 40, false, true, true, 100, std::nullopt},
      {"not acknowledged yet", k_direct, 40, true, true, true, 100, std::nullopt},
      {"its read flag, no read position", k_direct, 40, false, true, true, std::nullopt, true},
      {"its read flag, the peer read up to before it", k_direct, 40, false, true, true, 30, true},
      {"the peer read through it", k_direct, 40, false, true, false, 40, true},
      {"the peer read up to before it", k_direct, 40, false, true, false, 39, false},
      {"neither", k_direct, 40, false, true, false, std::nullopt, false},
      {"without the message tools", k_direct, 40, false, false, true, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingView reading;
    reading.update([&](ChatPreview& view, ViewContext&) {
      view.message_tools->loaded_messages[{k_direct, c.message}].read = c.read_flag;
      if (c.peers_read_through) {
        ChatActivity& activity = view.message_tools->chat_activity[k_direct];
        activity.read_through_known = true;
        activity.peers_read_through = *c.peers_read_through;
      }
      // Must come last, since the lines above write into the tools. Dropping them takes both the
      // flag and the position away, hence false despite a flag and a position of 100.
      if (!c.tools) view.message_tools.reset();
    });
    const ChatPreview& view = reading.read();
    // Message 40 is at index 3. The copy lets the case clear the server id without changing the
    // view, and it is taken from chat 0 even when the index under test is out of range.
    ChatMessage message = view.chats[k_direct].messages[c.message / 10 - 1];
    // The nil id stands for a message the server has not acknowledged.
    if (c.unacknowledged) message.server_id = protocol::Uuid{};
    EXPECT_EQ(outgoing_message_read(view, c.chat, message), c.expected);
  }
}

// Eight fetches may run at once, so six pictures all fit with none running and five fit with
// three. Nine running must give none, not a wrapped-around unsigned budget.
TEST(MessageListMediaPrefetch, TheBudgetLeftAndNoSecondTryOfAFailedFetch) {
  struct Case {
    const char* name;
    std::size_t running;
    bool second_failed;
    // Positions count across both fields: 0 is the first attachment and n is `more_attachments[n -
    // 1]`.
    std::vector<std::size_t> fetched;
  };
  // Six animated pictures of the service, then a plain file.
  const Case cases[] = {
      {"nothing running", 0, false, {0, 1, 2, 3, 4, 5}},
      {"three running: five more", 3, false, {0, 1, 2, 3, 4}},
      {"eight running: none", 8, false, {}},
      {"more than eight running: none", 9, false, {}},
      {"a failed fetch is not tried again", 0, true, {0, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingView reading;
    std::vector<std::size_t> fetched;
    reading.update([&](ChatPreview& view, ViewContext& cx) {
      auto attachment = [](std::uint64_t n, bool picture) {
        client_core::dm::Attachment record;
        char id[40];
        std::snprintf(id, sizeof id, "eeeeeeee-dddd-4eee-8fff-%012llu", static_cast<unsigned long long>(n));
        record.id = protocol::Uuid::parse(id).value();
        record.name = picture ? "кадр.gif" : "отчёт.pdf";
        record.kind = picture ? client_core::dm::AttachmentKind::Image : client_core::dm::AttachmentKind::File;
        AttachmentItem item;
        item.server = std::make_shared<const client_core::dm::Attachment>(std::move(record));
        item.animated = picture;
        return item;
      };
      LoadedMessage& loaded = view.message_tools->loaded_messages[{k_direct, 10}];
      loaded.first_attachment = attachment(0, true);
      for (std::uint64_t n = 1; n < 6; ++n) loaded.more_attachments.push_back(attachment(n, true));
      // The file takes position 6. With nothing running there is still room for it in the budget,
      // so its absence shows that it is skipped for its kind.
      loaded.more_attachments.push_back(attachment(6, false));
      for (std::size_t n = 0; n < c.running; ++n) {
        // Value 0 marks a running fetch. They belong to the other chat, which shows that the
        // budget is shared between chats. The id leaves room for one digit only, enough for the
        // nine entries 0 to 8.
        view.media_fetches[{k_unnamed, protocol::Uuid::parse("ffffffff-dddd-4eee-8fff-00000000000" +
                                                             std::to_string(n)).value()}] = 0;
      }
      // Value 1 marks a failed fetch; this one is position 1. It takes no place in the budget and
      // is passed over, so the pictures after it are still fetched.
      if (c.second_failed) view.media_fetches[{k_direct, loaded.more_attachments[0].server->id}] = 1;
      // Stands in for the real fetch and only records the position; it adds nothing to
      // `media_fetches` itself.
      view.hooks.fetch_media_file = [&](ChatPreview&, std::size_t chat, std::uint64_t message, std::size_t position,
                                        ViewContext&) {
        EXPECT_EQ(chat, k_direct);
        EXPECT_EQ(message, 10U);
        fetched.push_back(position);
      };
      message_list::prefetch_message_media(view, k_direct, 10, cx);
      // A message without attachments fetches nothing.
      message_list::prefetch_message_media(view, k_direct, 20, cx);
    });
    // The order is compared too: pictures are asked for from the first position on.
    EXPECT_EQ(fetched, c.fetched);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::reading_entry_test
