// A direct chat's history pages against the kit's fake chat service: the
// newest page kept in the account's outbox file and shown from there while
// the service cannot be reached, the three retry buttons' handlers, and the
// view's side of the merges (its list items, hidden messages, detaching).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::direct_history_cache_test {
namespace {

using testing::peer_id;
using veska::testing::ChatFault;
using veska::testing::ChatRoute;

/// The service with one conversation of 120 messages.
struct Service : testing::DirectService {
  // The base class is built first, so the fake service is already running here. The history gets
  // positions 1 to 120; with pages of 50, the newest page is 71 to 120 and the one before it 21 to
  // 70. The row counts and cursors in the tests below rest on these numbers.
  Service() {
    conversation = chats.add_conversation({.id = peer_id(1), .username = "peer1"});
    chats.add_history(conversation, 120);
  }
  std::string conversation;

  /// The positions of the page the outbox file keeps (empty: none).
  [[nodiscard]] std::vector<std::int64_t> cached_positions() const {
    // Read from the file on disk, not from a client's memory, so it can be called while no client
    // exists. A file that does not load and a file without pages both give an empty result. The
    // order is the stored one; callers that need the newest position search for it.
    std::vector<std::int64_t> positions;
    const auto mailbox = AccountFiles::load_mailbox(scope());
    if (!mailbox || mailbox->pages.empty()) return positions;
    for (const auto& message : mailbox->pages.front().second.messages) positions.push_back(message.position.value());
    return positions;
  }
  // Loading a page and sending a message share the same path part, so the method tells them apart.
  [[nodiscard]] std::size_t history_requests() const { return requests("GET", "/messages"); }
  [[nodiscard]] std::size_t send_requests() const { return requests("POST", "/messages"); }
};

/// A restarted client: chat 0 the conversation, chat 1 a room chat.
struct Client : testing::DirectClient {
  // The service is taken by reference and has to outlive the client. Building a second client on
  // the same service is what the tests call a restart: the view starts empty, while the account
  // folder keeps its outbox file.
  explicit Client(Service& service) : DirectClient(service, {{.peer = 1}, {.peer = 0}}) {}
  [[nodiscard]] const ChatEntry& chat() const { return read().chats[0]; }
  /// Asks for a page of chat 0 and waits for its answer to be applied.
  void load(std::optional<protocol::Position> before) {
    // The wait below looks at a flag alone, so it depends on the load raising latest_loading
    // before this update returns; otherwise it would end before the answer. Pages before a cursor
    // use the same flag when asked for through this call.
    update([&](ChatPreview& v, ViewContext& cx) { direct_chats::load_direct_history(v, 0, before, cx); });
    wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the history page");
  }
};

// Wraps a plain number as the optional cursor the history calls take. The number has to be a valid
// position, as the result is unwrapped unchecked.
std::optional<protocol::Position> at(std::int64_t value) { return protocol::Position::create(value).value(); }

// Each case runs on a fresh service: an optional first client fills the outbox file, a fault is
// scripted, and a restarted client then loads once. What it shows can come from the answer or from
// the file, and the row count, latest_due and the file's content tell which.
TEST(DirectHistoryCache, CacheClasses) {
  enum class Fault { None, Status503, Drop, Status404 };
  struct Case {
    const char* name;
    bool primed;  // an earlier client saved the newest page
    bool before;  // the restarted client asks for a page before a cursor
    Fault fault;
    std::size_t rows_shown;
    // Expected value of latest_due after the load: the newest page is still owed, even when cached
    // rows are on screen.
    bool failed;
    bool cache_kept;
  };
  // The 49 in the last case comes from the cursor: the page before position 50 is 1 to 49, which
  // cannot be mistaken for the 50 cached rows at 71 to 120.
  const Case cases[] = {
      {"503 with a cached page shows it", true, false, Fault::Status503, 50, true, true},
      {"a dropped connection shows it too", true, false, Fault::Drop, 50, true, true},
      {"503 without a cached page shows nothing", false, false, Fault::Status503, 0, true, false},
      {"404 forgets the cached page", true, false, Fault::Status404, 0, true, false},
      {"a fetched page replaces the cached one", true, false, Fault::None, 50, false, true},
      {"a page before a cursor never reads the cache", true, true, Fault::Status503, 0, true, true},
      {"nor removes it", true, true, Fault::Status404, 0, true, true},
      {"nor saves over it", true, true, Fault::None, 49, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    std::vector<std::int64_t> newest;
    // The first client is destroyed at the end of this block, before the restarted one opens the
    // same account folder.
    if (c.primed) {
      Client first(service);
      first.load(std::nullopt);
      ASSERT_EQ(first.chat().messages.size(), 50U);
      // Read straight after the load with no further wait, so the page has to be in the file by
      // the time latest_loading falls.
      newest = service.cached_positions();
      ASSERT_EQ(newest.size(), 50U);
    }
    // Scripted after the priming load; set earlier, the fault would hit the first client and leave
    // nothing in the file.
    switch (c.fault) {
      case Fault::None: break;
      case Fault::Status503: service.chats.fail(ChatRoute::History, {.status = 503}); break;
      // The client may try a dropped GET again; every try is dropped here.
      case Fault::Drop: service.chats.fail(ChatRoute::History, {.kind = ChatFault::Kind::Drop, .times = 5}); break;
      case Fault::Status404: service.chats.fail(ChatRoute::History, {.status = 404}); break;
    }
    Client restarted(service);
    restarted.load(c.before ? at(50) : std::nullopt);
    const ChatEntry& chat = restarted.chat();
    EXPECT_EQ(chat.messages.size(), c.rows_shown);
    // Holds without rows too: an empty chat still has one list item.
    EXPECT_EQ(chat.message_list.item_count(), c.rows_shown + 1);
    EXPECT_EQ(chat.direct->latest_due, c.failed);
    // A failed load that still shows rows can only have taken them from the file. Row ids are
    // positions, so the last row must carry the highest cached position, 120.
    if (c.failed && c.rows_shown > 0) {
      // The cached page is the newest one: its last row and cursor.
      EXPECT_EQ(static_cast<std::int64_t>(chat.messages.back().id), *std::max_element(newest.begin(), newest.end()));
      EXPECT_EQ(chat.direct->preview.text, "сообщение 120");
      EXPECT_TRUE(chat.direct->older_cursor.has_value());
    }
    // A 404 for the newest page empties the cache, but a 404 for a page before a cursor says
    // nothing about the newest page and leaves it alone.
    EXPECT_EQ(!service.cached_positions().empty(), c.cache_kept);
    // Comparing the positions, not just their number, shows that the page before the cursor did
    // not replace the saved one. The cases that get here are all primed, so the list to compare
    // with is filled.
    if (c.before && c.cache_kept) {
      EXPECT_EQ(service.cached_positions(), newest);
    }
  }
}

// Follows one cached page through two changes: 50 positions (71 to 120), then 49 once 120 is
// forgotten, then 19 once everything up to and including 100 is cleared, which leaves 101 to 119.
TEST(DirectHistoryCache, ServerChangesFollowIntoTheCachedPage) {
  Service service;
  const auto key = protocol::parse_dm_key(service.conversation).value();
  const protocol::Uuid newest = protocol::Uuid::parse(service.chats.messages(service.conversation).back().id).value();
  {
    // Without an open account store nothing is written and nothing fails.
    Client client(service);
    client.update([&](ChatPreview& v, ViewContext& cx) {
      v.online->account_files.reset();
      direct_chats::forget_cached_message(v, key, newest, cx);
      direct_chats::clear_cached_history(v, key, 100, cx);
    });
    // Gives any job the two calls might have queued the chance to run before the file is looked
    // at.
    client.fx.platform->run_until_idle();
    // A file that does not load passes as well as one without pages, since no client has saved
    // anything yet.
    EXPECT_FALSE(AccountFiles::load_mailbox(service.scope()).has_value() &&
                 !AccountFiles::load_mailbox(service.scope())->pages.empty());
  }
  // The new client gets the account folder again from its constructor, so the reset above does not
  // carry over.
  Client client(service);
  client.load(std::nullopt);
  ASSERT_EQ(service.cached_positions().size(), 50U);
  client.update([&](ChatPreview& v, ViewContext& cx) { direct_chats::forget_cached_message(v, key, newest, cx); });
  // The condition ignores the view and reads the file again on each check, because the change to
  // the cache shows in no field this test could wait for.
  client.wait_for([&](const ChatPreview&) { return service.cached_positions().size() == 49; }, "the forgotten message");
  client.update([&](ChatPreview& v, ViewContext& cx) { direct_chats::clear_cached_history(v, key, 100, cx); });
  client.wait_for([&](const ChatPreview&) { return service.cached_positions().size() == 19; }, "the cleared history");
  for (const std::int64_t position : service.cached_positions()) EXPECT_GT(position, 100);
}

// The queue and the cached pages live in the same outbox file. A page job that wrote back an
// outdated copy of it would drop the queued message, so that message is the witness for
// overlapping writes.
TEST(DirectHistoryCache, StressOverlappingLoadsAndCacheChangesKeepTheOutboxWhole) {
  veska::testing::BusyCores busy;
  Service service;
  const auto key = protocol::parse_dm_key(service.conversation).value();
  // A queued message the page jobs must never lose.
  Queued queued;
  queued.conversation = key;
  queued.key = protocol::Uuid::parse("eeeeeeee-0000-4000-8000-000000000001").value();
  queued.content = "в очереди";
  // Written straight to the file before the client starts, so it is there ahead of the first page
  // job.
  ASSERT_TRUE(Mailbox::enqueue(service.scope(), queued).has_value());
  const auto stored = service.chats.messages(service.conversation);
  // A fixed seed repeats the same faults and picks on every run; the interleaving of the jobs
  // still varies.
  std::mt19937 random(20261218);
  Client client(service);
  for (int round = 0; round < 40; ++round) {
    // 0 leaves the service working, 1 and 2 refuse the request, and 3 delays the answer by 0 to 4
    // ms so that it can arrive out of step with the other work.
    const int fault = static_cast<int>(random() % 4);
    if (fault == 1) service.chats.fail(ChatRoute::History, {.status = 503});
    if (fault == 2) service.chats.fail(ChatRoute::History, {.status = 404});
    if (fault == 3) {
      service.chats.fail(ChatRoute::History,
                         {.kind = ChatFault::Kind::Delay, .delay = std::chrono::milliseconds(random() % 5)});
    }
    // Picked from all 120 messages, so it often lies outside the newest page and the job has
    // nothing to take out.
    const protocol::Uuid forgotten = protocol::Uuid::parse(stored[random() % stored.size()].id).value();
    client.update([&](ChatPreview& v, ViewContext& cx) {
      // The second load makes the first one's answer stale.
      direct_chats::load_direct_history(v, 0, std::nullopt, cx);
      direct_chats::forget_cached_message(v, key, forgotten, cx);
      direct_chats::load_direct_history(v, 0, std::nullopt, cx);
      // Clears up to a position between 0 and 59, below the newest page's first position, 71. The
      // job joins the others without emptying the page they work on.
      if (round % 5 == 0) direct_chats::clear_cached_history(v, key, random() % 60, cx);
    });
    client.wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the newest page");
    const ChatEntry& chat = client.chat();
    // Faults make the number of rows unpredictable, so a round checks what has to hold for any
    // number, none included: one list item more than rows, and ids in ascending order.
    ASSERT_EQ(chat.message_list.item_count(), chat.messages.size() + 1);
    ASSERT_TRUE(std::is_sorted(chat.messages.begin(), chat.messages.end(),
                               [](const ChatMessage& a, const ChatMessage& b) { return a.id < b.id; }));
  }
  // The detached cache jobs end; the file reads and still holds the queue.
  client.wait_for(
      [&](const ChatPreview&) {
        const auto mailbox = AccountFiles::load_mailbox(service.scope());
        return mailbox.has_value() && mailbox->queue.size() == 1;
      },
      "the outbox file");
  // Compares the whole record, so a message that survived with a changed field fails too.
  EXPECT_EQ(AccountFiles::load_mailbox(service.scope())->queue.front(), queued);
}

// Each button is brought to its failed state first, and the requests are counted after that
// failure. The comparison with before + 1 therefore sees the retry alone.
TEST(DirectHistoryRetry, EachHandlerReissuesExactlyOneRequest) {
  enum class Button { History, Older, Send };
  struct Case {
    const char* name;
    Button button;
  };
  for (const Case c : {Case{"retry-history", Button::History}, Case{"retry-older", Button::Older},
                       Case{"retry-send", Button::Send}}) {
    SCOPED_TRACE(c.name);
    Service service;
    Client client(service);
    std::size_t before = 0;
    switch (c.button) {
      case Button::History:
        service.chats.fail(ChatRoute::History, {.status = 503});
        // Nothing is cached on this fresh service, so the failure leaves the chat without rows and
        // the page due.
        client.load(std::nullopt);
        ASSERT_TRUE(client.chat().direct->latest_due);
        before = service.history_requests();
        client.update([](ChatPreview& v, ViewContext& cx) { direct_chats::retry_history(v, 0, cx); });
        client.wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the retried page");
        EXPECT_EQ(service.history_requests(), before + 1);
        EXPECT_EQ(client.chat().messages.size(), 50U);
        EXPECT_FALSE(client.chat().direct->latest_due);
        break;
      case Button::Older:
        client.load(std::nullopt);
        // Set after the newest page has landed, so that the fault meets the older page.
        service.chats.fail(ChatRoute::History, {.status = 503});
        client.update([](ChatPreview& v, ViewContext& cx) { direct_chats::load_older_direct_history(v, 0, cx); });
        client.wait_for([](const ChatPreview& v) { return v.chats[0].direct->older_failed; }, "the failed older page");
        before = service.history_requests();
        client.update([](ChatPreview& v, ViewContext& cx) {
          direct_chats::retry_older_history(v, 0, cx);
          direct_chats::retry_older_history(v, 0, cx);  // one in flight: nothing more
        });
        client.wait_for([](const ChatPreview& v) { return !v.chats[0].direct->older_loading; }, "the retried older page");
        EXPECT_EQ(service.history_requests(), before + 1);
        // The retried page adds positions 21 to 70 to the loaded 71 to 120: 100 rows, and 101
        // items with the header.
        EXPECT_EQ(client.chat().messages.size(), 100U);
        EXPECT_EQ(client.chat().message_list.item_count(), 101U);
        break;
      case Button::Send: {
        // A refused message stays queued, marked; the button sends it again.
        service.chats.fail(ChatRoute::Send, {.status = 422});
        client.update([&](ChatPreview& v, ViewContext& cx) {
          reading::select_chat(v, 0, cx);
          // The text goes into the composer's own input, and the submit event is then raised by
          // hand, so the message takes the same handler as one typed by the user.
          cx.update_entity(v.chats[0].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
            input.set_text("Привет", ui::InputWindow{}, icx);
          });
          on_composer_event(v, 0, ui::TextInputEvent::Submitted, cx);
        });
        client.wait_for(
            [](const ChatPreview& v) {
              // All four have to hold: the queue is written, no send is running, the message is
              // still queued, and it is marked refused. The count taken next then includes the
              // first send, and the retry starts from rest.
              return v.online->pending_queue_writes.empty() && !v.online->sending_key &&
                     !v.online->outgoing_queue.empty() && v.online->outgoing_queue.front().rejected;
            },
            "the refused send");
        before = service.send_requests();
        client.update([](ChatPreview& v, ViewContext& cx) {
          direct_chats::retry_send(v, 0, cx);
          direct_chats::retry_send(v, 0, cx);  // one in flight: nothing more
        });
        // The refused message stayed in the queue, so an empty queue means that the second send
        // was accepted.
        client.wait_for([](const ChatPreview& v) { return v.online->outgoing_queue.empty(); }, "the retried send");
        EXPECT_EQ(service.send_requests(),
                  before + 1);
        EXPECT_EQ(service.chats.messages(service.conversation).back().content, "Привет");
        break;
      }
    }
  }
}

TEST(DirectHistoryRetry, NothingWhileAReadIsUnderWayOrForAChatThatIsNotDirect) {
  Service service;
  Client client(service);
  const std::uint64_t handled = client.fx.online().results_handled;
  client.update([](ChatPreview& v, ViewContext& cx) {
    // The reading state is set by hand with no request behind it, so this field alone has to hold
    // the retry back.
    v.reading[0].phase = 2;
    direct_chats::retry_history(v, 0, cx);
    // Chat 1 is a room chat: its retry and a history result aimed at it are
    // dropped (a rebuilt list can hold another chat at a captured index).
    direct_chats::retry_history(v, 1, cx);
    direct_chats::retry_older_history(v, 1, cx);
    // Chat 1 has no direct part, so these calls have to check for it before touching any cursor or
    // flag. Index 1 itself is valid; a bounds check would not be enough.
    direct_chats::apply_direct_history_page(v, client_core::dm::HistoryPage{}, 1, 0, false, cx);
    direct_chats::apply_older_direct_history(v, client_core::dm::HistoryPage{}, 1, 0, 0, cx);
  });
  client.fx.platform->run_until_idle();
  EXPECT_EQ(service.history_requests(), 0U);
  EXPECT_FALSE(client.chat().direct->latest_loading);
  EXPECT_TRUE(client.fx.read().chats[1].messages.empty());
  // The two results applied by hand do not pass the delivery step and so do not count. An
  // unchanged number means that no request of the client was answered either.
  EXPECT_EQ(client.fx.online().results_handled, handled);
}

// --- The view's side of the merges ---

client_core::dm::MailboxMessage message(std::int64_t position) {
  client_core::dm::MailboxMessage m;
  m.position = protocol::Position::create(position).value();
  // The position, padded to twelve digits, fills the last group of the id, so distinct positions
  // give distinct ids: 951 ends in 000000000951. It must not be negative or longer than twelve
  // digits.
  char id[64];
  std::snprintf(id, sizeof id, "dddddddd-0000-4000-8000-%012lld", static_cast<long long>(position));
  m.message.id = protocol::Uuid::parse(id).value();
  m.message.author_id = protocol::Uuid::parse(peer_id(1)).value();
  m.message.content = "m" + std::to_string(position);
  // The same time for every message, so the merges cannot get the right order from it and have to
  // go by position.
  m.message.created_at_ms = 1'797'577'200'000;
  return m;
}

client_core::dm::HistoryPage page_between(std::int64_t first, std::int64_t last, std::optional<protocol::Position> next) {
  client_core::dm::HistoryPage page;
  // Newest first: positions 1 to 3 are stored as 3, 2, 1, while the chat's rows run oldest first.
  // A first position above the last gives an empty page.
  for (std::int64_t p = last; p >= first; --p) page.messages.push_back(message(p));
  page.next_before = next;
  return page;
}

// The merges are called directly with made-up pages, without a request, so each case controls
// exactly which positions overlap.
TEST(DirectHistoryMerge, TheListFollowsTheRows) {
  struct Case {
    const char* name;
    std::int64_t loaded_first;  // loaded rows loaded_first … loaded_last (none when 0)
    std::int64_t loaded_last;
    bool older;  // an older page, else the newest page
    std::int64_t page_first;
    std::int64_t page_last;
    std::vector<std::uint64_t> hidden;
    std::size_t rows;
    std::uint64_t first;
    std::uint64_t last;
    // Whether the merge had to drop the newest rows, so that the loaded rows no longer reach the
    // end of the chat.
    bool detached;
  };
  // First case: 480 rows and 50 older ones make 530, over the limit of 500, so the 30 newest go
  // and the last row is 1450, not 1480. Third case: 61 to 140 and 101 to 150 share 40 positions,
  // which must not appear twice, leaving 90 rows.
  const Case cases[] = {
      {"480 loaded and an older page of 50", 1001, 1480, true, 951, 1000, {}, 500, 951, 1450, true},
      {"an older page inside the limit", 1001, 1050, true, 951, 1000, {}, 100, 951, 1050, false},
      {"a newest page overlapping the loaded rows", 61, 140, false, 101, 150, {}, 90, 61, 150, false},
      {"hidden messages never become rows", 0, 0, false, 1, 50, {25, 50}, 48, 1, 49, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    Client client(service);
    client.update([&](ChatPreview& v, ViewContext& cx) {
      ChatEntry& chat = v.chats[0];
      for (std::int64_t p = c.loaded_first; c.loaded_first > 0 && p <= c.loaded_last; ++p) {
        ChatMessage row;
        row.id = static_cast<std::uint64_t>(p);
        row.text = "m" + std::to_string(p);
        chat.messages.push_back(row);
      }
      // The rows were put in behind the list's back, so its item count is set to match before the
      // merge changes it.
      chat.message_list.reset(chat.messages.size() + 1);
      // Hidden messages are keyed by chat index and position, here chat 0.
      for (const std::uint64_t position : c.hidden) v.direct_chats.hidden_messages.insert({0, position});
      const auto cursor = at(c.page_first);
      if (c.older) {
        // The cursor stands at the oldest loaded row, as it would after loading down to there; the
        // older page ends right before it.
        chat.direct->older_cursor = at(c.loaded_first);
        direct_chats::apply_older_direct_history(v, page_between(c.page_first, c.page_last, cursor), 0, 0, 0, cx);
      } else {
        direct_chats::apply_direct_history_page(v, page_between(c.page_first, c.page_last, cursor), 0, 0, false, cx);
      }
    });
    const ChatEntry& chat = client.chat();
    ASSERT_EQ(chat.messages.size(), c.rows);
    EXPECT_EQ(chat.messages.front().id, c.first);
    EXPECT_EQ(chat.messages.back().id, c.last);
    EXPECT_EQ(chat.message_list.item_count(), c.rows + 1);  // the header item and the rows
    EXPECT_EQ(chat.direct->detached, c.detached);
    // With position 50 hidden, the preview has to fall back to m49: it follows the rows shown, not
    // the page received.
    if (!c.older) {
      // The list row follows the newest row left.
      EXPECT_EQ(chat.direct->preview.text, "m" + std::to_string(c.last));
    }
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::direct_history_cache_test
