// The kit's fake chat service driven by the client's own operations: what
// the client decodes from its pages, sends, waits and faults is what later
// screen tests will rely on.

#include "veska/testing/fake_chat_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/blocks/blocks.hpp"
#include "veska/client_core/chat_sync/chat_versions.hpp"
#include "veska/client_core/chat_sync/long_poll.hpp"
#include "veska/client_core/chat_sync/snapshot.hpp"
#include "veska/client_core/chat_sync/socket.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/dm/events.hpp"
#include "veska/client_core/dm/people.hpp"
#include "veska/client_core/connection/animated_emoji.hpp"
#include "veska/client_core/message_actions/gif_media.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/client_core/message_actions/room_preferences.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::client_core::test {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace fake_chat_service_test {

using protocol::DmKey;
using protocol::Position;
using veska::testing::ChatContact;
using veska::testing::ChatFault;
using veska::testing::ChatPerson;
using veska::testing::ChatRoute;
using veska::testing::FakeChatService;

/// The n-th test account id (all of them order below the own account).
std::string person_id(int n) {
  // The text form of the id takes 36 characters and a terminator, so 40 is enough. The number
  // fills the last twelve digits: 7 gives 000000000007. A negative n would put a minus sign among
  // them.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

/// A client message id of its own for each n.
Uuid client_id(int n) {
  // The prefix differs from the one in person_id, so a client id never equals an account id with
  // the same n.
  char text[40];
  std::snprintf(text, sizeof text, "cccccccc-0000-4000-8000-%012d", n);
  return Uuid::parse(text).value();
}

DmKey key_of(const std::string& text) { return protocol::parse_dm_key(text).value(); }

// Turns a result into text that a test can compare: "ok" for any success, else the error's
// message. The value itself is dropped, so tests that need it keep the result.
template <class T>
std::string outcome(const std::expected<T, ClientError>& result) {
  return result ? "ok" : result.error().text();
}

// Connects the fake chat service to the loopback server and leaves it without conversations; each
// test adds the people and messages it needs.
class FakeChats : public LoopbackFixture {
 protected:
  // The TLS choice goes to the base, which sets up the server before the fake attaches to it.
  explicit FakeChats(veska::testing::LoopbackServer::Tls tls = veska::testing::LoopbackServer::Tls::Off)
      : LoopbackFixture(tls), chats(*server, std::string(k_account)) {}

  // The client message id depends on n alone. Calling this twice with the same arguments therefore
  // prepares a repeat of one send, while a new n makes a new message.
  dm::PreparedDirectMessage prepared(const std::string& key, int n, std::string text) {
    return dm::prepare_message(session(), key_of(key), client_id(n), std::move(text), std::nullopt, {}).value();
  }

  // A member of the derived class, so it is destroyed before the base's server that it was built
  // on.
  FakeChatService chats;
};

/// Polls a condition for a few real seconds.
template <class Condition>
void wait_until(Condition condition, const char* what) {
  // A steady clock keeps the limit right when the system time is changed during a run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  // The condition is tested before the deadline, so one that already holds returns without
  // waiting.
  while (!condition()) {
    // Throwing ends the test with the name of what was awaited, where a plain loop would hang the
    // whole run.
    if (std::chrono::steady_clock::now() > deadline) throw veska::testing::WaitGaveUp(what);
    std::this_thread::yield();
  }
}

TEST_F(FakeChats, ListPagesNewestConversationFirst) {
  // Messages are delivered in the order 1 to 60, which makes user60 the most recently active
  // conversation and so the first row.
  for (int n = 1; n <= 60; ++n) {
    const std::string key = chats.add_conversation({.id = person_id(n), .username = "user" + std::to_string(n)});
    chats.deliver(key, person_id(n), "привет от " + std::to_string(n));
  }
  auto first = run(dm::list_conversations(api, session(), std::nullopt));
  ASSERT_TRUE(first) << first.error().text();
  // A page holds 50 rows, so 60 conversations split into 50 and 10.
  ASSERT_EQ(first->conversations.size(), 50U);
  ASSERT_TRUE(first->next_before);
  EXPECT_EQ(first->conversations.front().conversation.peer_username, "user60");
  EXPECT_EQ(first->conversations.front().preview, "привет от 60");
  EXPECT_EQ(first->conversations.front().conversation.contact, dm::ContactState::Ready);
  auto second = run(dm::list_conversations(api, session(), first->next_before));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->conversations.size(), 10U);
  // A missing cursor marks the last page.
  EXPECT_FALSE(second->next_before);
  // The two sizes alone would also fit a row repeated on both pages. Collecting the ids in a set
  // shows that all 60 are different.
  std::set<DmKey> seen;
  for (const auto* page : {&*first, &*second}) {
    for (const auto& row : page->conversations) seen.insert(row.conversation.id);
  }
  EXPECT_EQ(seen.size(), 60U);
}

TEST_F(FakeChats, TheGifCatalogPagesAttachesSavesAndServesItsMedia) {
  namespace gifs = message_actions;
  using GifRoute = FakeChatService::GifRoute;
  // 61 is one more than a page of 60. Odd numbers get one tag and even numbers two, which gives 31
  // and 30 entries.
  for (int n = 1; n <= 61; ++n) {
    // The clip is built with an explicit length because its header contains zero bytes: read as a
    // plain C string it would end after "RIFF". The number appended to each clip tells them apart
    // when one is fetched.
    chats.add_catalog_gif({.id = person_id(n),
                           .tags = n % 2 == 0 ? "кот смех" : "пёс",
                           .saved = n == 3,
                           .title = n == 1 ? "Кот" : "",
                           .author = "автор",
                           .source_url = "https://example.org/1",
                           .license_url = "https://example.org/l",
                           .still = "\x89PNG still " + std::to_string(n),
                           .clip = std::string("RIFF\0\0\0\0WEBPclip", 16) + std::to_string(n)});
  }
  const auto first = run(gifs::list_gifs(api, session(), "", "", 0));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->size(), 60U);
  EXPECT_EQ(first->front().attribution->title, "Кот");
  // The last argument is an offset: skipping 60 of 61 leaves one.
  EXPECT_EQ(run(gifs::list_gifs(api, session(), "", "", 60))->size(), 1U);
  EXPECT_EQ(run(gifs::list_gifs(api, session(), "кот", "", 0))->size(), 30U);
  // All words of a search must match. No entry carries both tags, so the result is empty although
  // each word alone finds some.
  EXPECT_EQ(run(gifs::list_gifs(api, session(), "кот пёс", "", 0))->size(), 0U);
  const auto saved = run(gifs::list_gifs(api, session(), "", "saved", 0));
  // Only the entry with n == 3 was added as saved.
  ASSERT_EQ(saved->size(), 1U);
  EXPECT_TRUE(saved->front().saved);

  // Two ids are in play: the catalog entry's own and the one the client picks for the attached
  // file.
  const Uuid gif = Uuid::parse(person_id(2)).value();
  const Uuid file = client_id(7);
  EXPECT_EQ(outcome(run(gifs::attach_gif(api, session(), gif, file))), "ok");
  // Nothing was marked as recent by hand; attaching the entry is what puts it in this list.
  const auto recent = run(gifs::list_gifs(api, session(), "", "recent", 0));
  ASSERT_EQ(recent->size(), 1U);
  // The recent list names the catalog entry, while the upload is stored under the file's id.
  EXPECT_EQ(recent->front().file.id, gif);
  EXPECT_EQ(chats.uploads().back().id, file.to_string());
  // The attached file's clip is served under its own id.
  EXPECT_EQ(run(gifs::fetch_gif_preview(api, session(), file, gifs::GifPreviewUse::Chat)).value(),
            std::string("RIFF\0\0\0\0WEBPclip2", 17));
  EXPECT_EQ(outcome(run(gifs::save_gif(api, session(), gif, true))), "ok");
  // The entry saved just now joins the one that was saved from the start.
  EXPECT_EQ(run(gifs::list_gifs(api, session(), "", "saved", 0))->size(), 2U);
  EXPECT_EQ(outcome(run(gifs::report_gif(api, session(), gif, gifs::GifReportReason::Spam, "плохо"))), "ok");
  ASSERT_EQ(chats.gif_writes(GifRoute::Report).size(), 1U);
  // The body is compared as exact text, so the field order and the lower-case reason are part of
  // what is checked.
  EXPECT_EQ(chats.gif_writes(GifRoute::Report).front().body, R"({"reason":"spam","comment":"плохо"})");

  // Even a scripted 200 counts as a failure here: the client does not accept that status as a
  // finished attachment.
  chats.fail_gif(GifRoute::Attach, 200);
  EXPECT_NE(outcome(run(gifs::attach_gif(api, session(), gif, client_id(8)))), "ok");
  // The failed attempt is counted along with the earlier successful one.
  EXPECT_EQ(chats.gif_requests(GifRoute::Attach), 2U);
  // No file was ever attached under this id, so there is no preview to fetch.
  EXPECT_FALSE(run(gifs::fetch_gif_preview(api, session(), client_id(9), gifs::GifPreviewUse::Chat)));

  // Before any emoji is set the manifest is still answered, with no items in it.
  EXPECT_TRUE(run(fetch_animated_emoji_manifest(api, connection()))->items.empty());
  // 17 bytes: four for RIFF, four zeros, four for WEBP and five for the rest. The length is needed
  // because of the zeros.
  const std::string webp = std::string("RIFF\0\0\0\0WEBPsmile", 17);
  chats.set_animated_emoji("1f600", webp);
  const auto manifest = run(fetch_animated_emoji_manifest(api, connection()));
  ASSERT_TRUE(manifest) << manifest.error().text();
  ASSERT_EQ(manifest->items.size(), 1U);
  // The manifest's hash covers the exact bytes of the file, and the download below is given that
  // same hash.
  EXPECT_EQ(manifest->items.at("1f600").sha256, sha256_hex(webp));
  EXPECT_EQ(run(download_animated_emoji(api, connection(), "1f600", manifest->items.at("1f600").sha256)).value(), webp);
}

TEST_F(FakeChats, TheFavouritesChatIsTheConversationWithOneself) {
  // The peer is the own account itself, which is what makes this conversation the favourites chat.
  const std::string key = chats.add_conversation({.id = std::string(k_account), .username = "me"});
  EXPECT_EQ(outcome(run(dm::send_message(api, session(), prepared(key, 1, "заметка")))), "ok");
  auto page = run(dm::list_conversations(api, session(), std::nullopt));
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->conversations.size(), 1U);
  EXPECT_EQ(page->conversations.front().conversation.peer_id, Uuid::parse(k_account).value());
  EXPECT_EQ(page->conversations.front().preview, "заметка");
  // Opening by the own id must find the conversation that exists; the key compared at the end
  // would differ for another one.
  auto opened = run(dm::open_conversation(api, session(), dm::ConversationTarget::id(Uuid::parse(k_account).value())));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->id.to_string(), key);
}

TEST_F(FakeChats, HistoryPagesWalkBackToTheFirstMessage) {
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  chats.add_history(key, 120);
  // Empty for the first request, which asks for the newest page; afterwards it holds the cursor of
  // the page before.
  std::optional<Position> before;
  std::vector<std::size_t> sizes;
  std::vector<std::string> contents;
  // Three pages are expected and four are allowed. A cursor that never ended would stop here and
  // fail the size check instead of looping forever.
  for (int page = 0; page < 4; ++page) {
    auto got = run(dm::fetch_history(api, session(), key_of(key), before, dm::Peek::Yes));
    ASSERT_TRUE(got) << got.error().text();
    sizes.push_back(got->messages.size());
    for (const auto& row : got->messages) contents.push_back(row.message.content);
    before = got->next_before;
    if (!before) break;
  }
  // 120 messages make two full pages of 50 and a last one of 20.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  ASSERT_EQ(contents.size(), 120U);
  // Pages run from new to old and so do the rows inside them, so the joined list starts at 120 and
  // ends at 1.
  EXPECT_EQ(contents.front(), "сообщение 120");
  EXPECT_EQ(contents.back(), "сообщение 1");
  // A conversation the service does not hold is not found.
  const DmKey stranger = DmKey::create(Uuid::parse(k_account).value(), Uuid::parse(person_id(9)).value()).value();
  // The key is well formed, built from two valid ids, so the client sends the request and the
  // refusal comes from the service.
  EXPECT_EQ(outcome(run(dm::fetch_history(api, session(), stranger, std::nullopt, dm::Peek::No))),
            "Сервер вернул HTTP 404 Not Found");
}

TEST_F(FakeChats, ASendIsStoredOncePerIdempotencyKey) {
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  // Quotes, a line break, a backslash and an emoji all need care in JSON. The text must come back
  // unchanged from the send.
  const std::string text = "Привет, \"мир\"\n\\ 😀";
  // The first answer is lost after the message was stored; the repeat finds it.
  chats.fail(ChatRoute::Send, ChatFault{.kind = ChatFault::Kind::DropAfter});
  // The client sees an error although the message is already stored, so it cannot tell this from a
  // send that never arrived.
  EXPECT_NE(outcome(run(dm::send_message(api, session(), prepared(key, 1, text)))), "ok");
  // The same key, number and text give the same client message id, which is how the service
  // recognises the repeat.
  auto again = run(dm::send_message(api, session(), prepared(key, 1, text)));
  ASSERT_TRUE(again) << again.error().text();
  auto third = run(dm::send_message(api, session(), prepared(key, 1, text)));
  ASSERT_TRUE(third) << third.error().text();
  // The whole answers are equal, position included: a repeat returns the stored message and does
  // not make a new one.
  EXPECT_EQ(*third, *again);
  EXPECT_EQ(again->message.content, text);
  ASSERT_EQ(chats.messages(key).size(), 1U);
  EXPECT_EQ(chats.messages(key).front().client_message_id, client_id(1).to_string());

  auto other = run(dm::send_message(api, session(), prepared(key, 2, "второе")));
  ASSERT_TRUE(other) << other.error().text();
  // A new client id makes a new message at a later position. Only the order is checked, not the
  // distance.
  EXPECT_GT(other->position, again->position);
  EXPECT_EQ(chats.message_count(), 2U);
}

TEST_F(FakeChats, ChatWaitIsHeldUntilANewMessage) {
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  auto now = run(chat_sync::poll_chat_version(api, session(), std::nullopt));
  // The outer check is for a successful request, the inner one for a version in the answer.
  ASSERT_TRUE(now && *now) << "the first wait answers at once";
  EXPECT_EQ((*now)->direct, chats.direct_version());

  // Unanswered, the wait would end with the same version after 5 s.
  chats.set_wait_timeout(std::chrono::seconds(5));
  // Spawned and not run, because this thread must go on to deliver the message that ends the wait.
  auto waiting = rt.spawn(chat_sync::poll_chat_version(api, session(), *now));
  // The delivery must come after the wait is held. If it came first, the request would find a
  // changed version at once and the holding would go untested.
  wait_until([&] { return chats.held_waits() == 1; }, "the chat wait was never held");
  const std::int64_t position = chats.deliver(key, person_id(1), "новое");
  auto answered = runtime::wait_blocking(waiting);
  // Three layers are checked in turn: the task gave a result, the request succeeded, and the
  // answer carries a version.
  ASSERT_TRUE(answered && *answered && **answered);
  EXPECT_NE((**answered)->direct, (*now)->direct);
  EXPECT_EQ((**answered)->direct, chats.direct_version());

  // The zero position asks for the events from the very beginning.
  auto events = run(dm::fetch_events(api, session(), Position{}));
  ASSERT_TRUE(events) << events.error().text();
  ASSERT_EQ(events->events.size(), 1U);
  const auto& received = std::get<dm::DeliveryEvent::Received>(events->events.front().value);
  EXPECT_EQ(received.position.value(), position);
  EXPECT_EQ(received.message.content, "новое");
  EXPECT_EQ(events->unread_count, 1U);

  // Nothing changes: a test ends the wait as its timeout would, or the timeout passes.
  auto ended = rt.spawn(chat_sync::poll_chat_version(api, session(), **answered));
  // The counter is back to 1 only because the first wait has been answered; the second must be
  // held before it can be ended by hand.
  wait_until([&] { return chats.held_waits() == 1; }, "the second chat wait was never held");
  chats.answer_waits();
  auto same = runtime::wait_blocking(ended);
  ASSERT_TRUE(same && *same && **same);
  // Ending a wait by hand changes no counter, so the version equals the one that was sent.
  EXPECT_EQ(***same, **answered);
  // With so short a timeout the wait ends by itself, and this thread can run it directly.
  chats.set_wait_timeout(std::chrono::milliseconds(20));
  auto unchanged = run(chat_sync::poll_chat_version(api, session(), **answered));
  ASSERT_TRUE(unchanged && *unchanged);
  EXPECT_EQ(**unchanged, **answered);
}

TEST_F(FakeChats, EventsComeInPagesOfFifty) {
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  // 60 messages give 60 events: a full page of 50 and a rest of 10.
  chats.add_history(key, 60);
  auto first = run(dm::fetch_events(api, session(), Position{}));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->events.size(), 50U);
  EXPECT_TRUE(first->has_more);
  // The last event's position serves as the cursor for the next page. It is exclusive: were that
  // event sent again, the second page would have 11 entries.
  const auto last = std::get<dm::DeliveryEvent::Received>(first->events.back().value).position;
  auto second = run(dm::fetch_events(api, session(), last));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->events.size(), 10U);
  EXPECT_FALSE(second->has_more);
}

TEST_F(FakeChats, ScriptedStatusesComeFirstThenTheRouteAnswers) {
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  // The scripted status is used for two requests; the third send reaches the real route.
  chats.fail(ChatRoute::Send, ChatFault{.status = 503, .times = 2});
  // Without a count the fault applies once, so the second listing succeeds.
  chats.fail(ChatRoute::List, ChatFault{.status = 429});
  // One prepared message serves all three tries, so they share one client message id.
  const auto message = prepared(key, 1, "раз");
  EXPECT_EQ(outcome(run(dm::send_message(api, session(), message))), "Сервер вернул HTTP 503 Service Unavailable");
  EXPECT_EQ(outcome(run(dm::send_message(api, session(), message))), "Сервер вернул HTTP 503 Service Unavailable");
  EXPECT_EQ(chats.message_count(), 0U) << "a refused send stores nothing";
  EXPECT_EQ(outcome(run(dm::send_message(api, session(), message))), "ok");
  EXPECT_EQ(chats.message_count(), 1U);
  EXPECT_EQ(outcome(run(dm::list_conversations(api, session(), std::nullopt))), "Сервер вернул HTTP 429 Too Many Requests");
  EXPECT_EQ(outcome(run(dm::list_conversations(api, session(), std::nullopt))), "ok");
}

TEST_F(FakeChats, EachFaultKindOnASend) {
  struct Case {
    const char* name;
    ChatFault fault;
    bool answered;
    std::size_t stored;
  };
  // The last two fields describe the first send only: whether the client got an answer, and how
  // many messages the service holds afterwards. They part ways in "drop after storing", which
  // stores the message and yet gives no answer.
  const Case cases[] = {
      {"status", {.kind = ChatFault::Kind::Status, .status = 422}, false, 0},
      {"drop", {.kind = ChatFault::Kind::Drop}, false, 0},
      {"drop after storing", {.kind = ChatFault::Kind::DropAfter}, false, 1},
      {"delay", {.kind = ChatFault::Kind::Delay, .delay = std::chrono::milliseconds(30)}, true, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a conversation and a client id of its own, numbered from 1, so a message
    // stored by one case cannot satisfy another.
    const std::string key = chats.add_conversation({.id = person_id(++n), .username = "user" + std::to_string(n)});
    chats.fail(ChatRoute::Send, c.fault);
    EXPECT_EQ(run(dm::send_message(api, session(), prepared(key, n, "текст"))).has_value(), c.answered) << c.name;
    // Read before the repeat, while the effect of the fault alone can still be seen.
    EXPECT_EQ(chats.messages(key).size(), c.stored) << c.name;
    // The fault is used up: the repeat is answered, and stored once in all.
    EXPECT_EQ(outcome(run(dm::send_message(api, session(), prepared(key, n, "текст")))), "ok") << c.name;
    // The repeat adds the message where the fault had prevented it and finds it where it was
    // already stored, so the total is 1 in every case.
    EXPECT_EQ(chats.messages(key).size(), 1U) << c.name;
  }
}

TEST_F(FakeChats, OpeningContactsAndBlocksChangeTheConversation) {
  // Adds an account but no conversation; opening one below is what creates it.
  chats.add_person({.id = person_id(1), .username = "bob", .display_name = "Боб"});
  // The spaces and the capital letter are deliberate: the name must still lead to "bob".
  auto opened = run(dm::open_conversation(api, session(), dm::ConversationTarget::username(" Bob ")));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->peer_display_name, "Боб");
  // A newly opened conversation is pending until the contact is kept.
  EXPECT_EQ(opened->contact, dm::ContactState::Pending);
  const std::string key = opened->id.to_string();
  EXPECT_EQ(outcome(run(dm::open_conversation(api, session(), dm::ConversationTarget::username("nobody")))),
            "Сервер вернул HTTP 404 Not Found");

  EXPECT_EQ(outcome(run(dm::keep_contact(api, session(), opened->id))), "ok");
  EXPECT_EQ(chats.contact(key), ChatContact::Ready);

  const Uuid peer = Uuid::parse(person_id(1)).value();
  EXPECT_EQ(outcome(run(blocks::set_blocked(api, session(), peer, blocks::Blocking::Block))), "ok");
  // Blocking is done per account, and its effect is read here on the conversation with that
  // account.
  EXPECT_EQ(chats.contact(key), ChatContact::BlockedByYou);
  auto listed = run(blocks::list_blocked_accounts(api, session()));
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed->front().username, "bob");
  // The refusal stores nothing under client id 1, which lets the same message go through after the
  // unblocking.
  EXPECT_EQ(outcome(run(dm::send_message(api, session(), prepared(key, 1, "эй")))), "Сервер вернул HTTP 403 Forbidden");
  EXPECT_EQ(outcome(run(blocks::set_blocked(api, session(), peer, blocks::Blocking::Unblock))), "ok");
  // Unblocking brings back the state from before the block, Ready, and not the earlier Pending.
  EXPECT_EQ(chats.contact(key), ChatContact::Ready);
  EXPECT_EQ(outcome(run(dm::send_message(api, session(), prepared(key, 1, "эй")))), "ok");
}

TEST_F(FakeChats, AChangeReachesTheOpenChatSocket) {
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  auto socket = run(chat_sync::connect_chat_socket(api, session()));
  ASSERT_TRUE(socket) << socket.error().text();
  // The message is delivered only once the server counts the connection, so that there is a socket
  // to push the frame to.
  wait_until([&] { return server->websocket_connections() == 1; }, "the socket never opened");
  chats.deliver(key, person_id(1), "по сокету");
  auto update = run(chat_sync::read_socket_updates(*socket));
  // An update may lack a chat part, so its presence is checked before the version is read.
  ASSERT_TRUE(update && *update && (*update)->chat);
  EXPECT_EQ((*update)->chat->direct, chats.direct_version());
  // One delivery causes exactly one frame.
  EXPECT_EQ(chats.frames_pushed(), 1U);
}

// --- Interface versions, change feed, details, activity ---

TEST_F(FakeChats, InterfaceVersionsReachTheSocketsSubscriptionAndTheHeldInterfaceWait) {
  chats.serve_interface_routes();
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  chat_sync::SyncInterest interest;
  // Both the peer and the own account are watched, which later gives two activity entries.
  interest.peers = {Uuid::parse(person_id(1)).value(), Uuid::parse(k_account).value()};
  const Uuid own = Uuid::parse(k_account).value();

  // Over the socket: nothing to push before the subscription, then the
  // peer's typing reaches it as an entry per watched conversation.
  auto socket = run(chat_sync::connect_chat_socket(api, session()));
  ASSERT_TRUE(socket) << socket.error().text();
  // False means that nothing was sent: without a subscription the service does not know what to
  // report.
  EXPECT_FALSE(chats.push_interface());
  // The number 3 is the subscription's serial. It comes back with each update and tells the client
  // which interest the update answers.
  ASSERT_TRUE(run(chat_sync::send_socket_interest(*socket, interest, 3)).has_value());
  // The live state is changed only after the subscription has arrived, because that change is what
  // triggers the push.
  wait_until([&] { return server->websocket_messages().size() == 1; }, "the subscription never came");
  chats.set_peer_live(key, {.presence = "online", .typing = true});
  auto pushed = run(chat_sync::read_socket_updates(*socket));
  ASSERT_TRUE(pushed && *pushed && (*pushed)->ui) << (pushed ? "no update" : pushed.error().text());
  EXPECT_EQ((*pushed)->serial, 3U);
  // A reference into the pushed update, still read further down for its version. The next update
  // therefore goes into a variable of its own.
  const chat_sync::UiUpdate& ui = *(*pushed)->ui;
  // Runs the client's own check of the snapshot against the account and the interest it asked for,
  // so the fake must give an answer the client accepts.
  EXPECT_TRUE(chat_sync::verify_chat_state_snapshot(own, interest, std::nullopt, ui).has_value());
  // The peer's conversation, then the favourites conversation without peers.
  ASSERT_EQ(ui.activity->size(), 2U);
  EXPECT_TRUE(ui.activity->back().page.peers.empty());
  ASSERT_EQ(ui.activity->front().page.peers.size(), 1U);
  EXPECT_TRUE(ui.activity->front().page.peers.front().typing);
  EXPECT_EQ(ui.activity->front().page.peers.front().presence, dm::Presence::Online);
  // The attempt made before the subscription is not counted.
  EXPECT_EQ(chats.interface_pushes(), 1U);
  // A subscription that had its version is not sent it again; a newer one is.
  EXPECT_FALSE(chats.push_interface_to_new_subscription());
  // The interest is unchanged; the higher serial alone makes this a new subscription.
  ASSERT_TRUE(run(chat_sync::send_socket_interest(*socket, interest, 4)).has_value());
  wait_until([&] { return server->websocket_messages().size() == 2; }, "the second subscription never came");
  EXPECT_TRUE(chats.push_interface_to_new_subscription());
  // Each subscription gets this first update once, so a second call has nothing left to send.
  EXPECT_FALSE(chats.push_interface_to_new_subscription());
  auto again = run(chat_sync::read_socket_updates(*socket));
  ASSERT_TRUE(again && *again && (*again)->ui);
  EXPECT_EQ((*again)->serial, 4U);
  EXPECT_EQ(chats.interface_pushes(), 2U);

  // Over the long poll: a wait without a version answers at once, one with
  // the current version is held until a counter moves.
  auto first = run(chat_sync::request_ui_update(api, session(), interest, std::nullopt));
  ASSERT_TRUE(first) << first.error().text();
  // The socket and the long poll report the same version while no counter has moved.
  EXPECT_EQ(first->version, ui.version);
  // This wait stays open until the counter below is moved, so it has to run beside the test.
  auto held = rt.spawn(chat_sync::request_ui_update(api, session(), interest, first->version));
  // The count includes the first wait, which was answered at once; the held one makes it 2.
  wait_until([&] { return chats.interface_waits() == 2; }, "the second interface wait never came");
  chats.bump_interface(FakeChatService::InterfaceCounter::Drafts);
  auto answered = runtime::wait_blocking(held);
  ASSERT_TRUE(answered && *answered) << (answered ? answered->error().text() : "no answer");
  // Only the counter that was moved goes up, by one; the one for changes stays where it was.
  EXPECT_EQ((*answered)->version.drafts, first->version.drafts + 1);
  EXPECT_EQ((*answered)->version.changes, first->version.changes);
}

TEST_F(FakeChats, ChangePagesDetailsAndActivityFollowTheStoredState) {
  chats.serve_interface_routes();
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  chats.add_history(key, 60);
  const DmKey thread_key = key_of(key);
  const auto thread = message_actions::ForwardThread::dm(thread_key);
  // Without a cursor the feed answers where it stands now.
  auto latest = run(message_actions::fetch_dm_changes(api, session(), std::nullopt));
  ASSERT_TRUE(latest) << latest.error().text();
  EXPECT_TRUE(latest->events.empty());
  // The 60 messages are not changes: the feed is still empty, so its position is zero.
  EXPECT_EQ(latest->next_after, Position{});

  for (std::int64_t position = 1; position <= 51; ++position) {
    (void)chats.add_change({.conversation = key, .kind = "message_deleted", .message = position});
  }
  // The demand is attached to the next answer only: the first page carries it, the second does
  // not.
  chats.require_snapshot();
  auto first = run(message_actions::fetch_dm_changes(api, session(), latest->next_after));
  ASSERT_TRUE(first) << first.error().text();
  // 51 changes are one more than a page, which leaves a single event for the second request.
  EXPECT_EQ(first->events.size(), 50U);
  EXPECT_TRUE(first->has_more);
  EXPECT_TRUE(first->requires_snapshot);
  // Continues from the cursor of the first page, so the one event left is the 51st.
  auto second = run(message_actions::fetch_dm_changes(api, session(), first->next_after));
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_EQ(second->events.size(), 1U);
  EXPECT_FALSE(second->has_more);
  EXPECT_FALSE(second->requires_snapshot);
  EXPECT_EQ(second->events.front().kind, "message_deleted");
  EXPECT_EQ(second->events.front().peer_id, Uuid::parse(person_id(1)).value());

  // The deleted messages leave the history and the details.
  auto history = run(dm::fetch_history(api, session(), thread_key, std::nullopt, dm::Peek::Yes));
  ASSERT_TRUE(history) << history.error().text();
  // The added changes also remove the messages they name: 60 less 51 leaves 9, positions 52 to 60.
  EXPECT_EQ(history->messages.size(), 9U);
  const auto stored = chats.messages(key);
  // Position 55 is among those that are left, so its reactions can be asked for.
  chats.set_reactions(55, {{"👍", 2}});
  auto details = run(message_actions::fetch_message_details(
      api, session(), thread, {Uuid::parse(stored[0].id).value(), Uuid::parse(stored[54].id).value()}));
  ASSERT_TRUE(details) << details.error().text();
  // Two ids were asked for. stored[0] is position 1 and deleted, so only stored[54], which is
  // position 55, gets an answer.
  ASSERT_EQ(details->size(), 1U);
  ASSERT_EQ(details->front().reactions.size(), 1U);
  EXPECT_EQ(details->front().reactions.front().emoji, "👍");
  EXPECT_EQ(details->front().reactions.front().count, 2);
  // One entry per request, holding the number of ids asked for; the deleted message still counts
  // as asked.
  EXPECT_EQ(chats.details_requests(), (std::vector<std::size_t>{2}));

  chats.set_peer_live(key, {.presence = "idle", .typing = true});
  auto activity = run(message_actions::fetch_thread_activity(api, session(), thread));
  ASSERT_TRUE(activity) << activity.error().text();
  ASSERT_EQ(activity->peers.size(), 1U);
  EXPECT_EQ(activity->peers.front().presence, dm::Presence::Idle);
  EXPECT_TRUE(activity->peers.front().typing);
  EXPECT_EQ(chats.activity_requests(), 1U);
  // Three requests went to the change feed: the one without a cursor and the two pages.
  EXPECT_EQ(chats.change_targets().size(), 3U);
}

TEST_F(FakeChats, VoicePoliciesAndTheNeighboursOfAVoiceMessage) {
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  const DmKey thread_key = key_of(key);
  // Asks the service anew on each call, so the three calls below are three requests.
  auto policy = [&] { return run(message_actions::dm_voice_message_policy(api, session(), thread_key)); };
  auto allowed = policy();
  ASSERT_TRUE(allowed) << allowed.error().text();
  EXPECT_FALSE(allowed->blocked);
  chats.set_voice_blocked(key, true);
  auto blocked = policy();
  ASSERT_TRUE(blocked) << blocked.error().text();
  EXPECT_TRUE(blocked->blocked);
  // The scripted status reaches the policy route as well, and the failed request is still counted
  // below.
  chats.fail(ChatRoute::VoicePolicy, {.status = 500});
  EXPECT_FALSE(policy().has_value());
  EXPECT_EQ(chats.voice_policy_requests(), 3U);

  // Voice messages at 2 and 5 around a text message and a file; the
  // neighbours skip what holds no voice file.
  using Upload = FakeChatService::StoredUpload;
  (void)chats.deliver(key, person_id(1), "привет");
  // The returned position is kept, so the checks below compare with what the service assigned and
  // not with a fixed number.
  const std::int64_t first = chats.deliver_voice(key, person_id(1), Upload{.id = person_id(901), .name = "a.ogg", .body = "OggS1"});
  (void)chats.store_file(Upload{.id = person_id(902), .name = "b.ogg", .body = "plain"});
  (void)chats.deliver(key, std::string(k_account), "текст");
  const std::int64_t second = chats.deliver_voice(key, std::string(k_account), Upload{.id = person_id(903), .name = "c.ogg", .body = "OggS3"});
  const auto thread = message_actions::ForwardThread::dm(thread_key);
  // The same file id is passed for every position, so the differences between the answers come
  // from the position alone.
  auto around = [&](std::int64_t position) {
    return run(message_actions::fetch_voice_neighbors(api, session(), thread, Position::create(position).value(),
                                                      Uuid::parse(person_id(901)).value()));
  };
  // Position 3 lies between the two voice messages, so there is a neighbour on each side.
  auto middle = around(3);
  ASSERT_TRUE(middle) << middle.error().text();
  // Both must be present before the lines below look inside them.
  ASSERT_TRUE(middle->previous && middle->next);
  EXPECT_EQ(middle->previous->position.value(), first);
  EXPECT_EQ(middle->previous->author_id, Uuid::parse(person_id(1)).value());
  EXPECT_EQ(middle->previous->attachment.media_type, "audio/vnd.veska.voice");
  // The size is the length of the stored body: "OggS1" has 5 bytes.
  EXPECT_EQ(middle->previous->attachment.size, 5);
  EXPECT_EQ(middle->next->position.value(), second);
  EXPECT_EQ(middle->next->attachment.id, Uuid::parse(person_id(903)).value());
  // Asked at a voice message's own position, that message is not its own neighbour: the earlier
  // one comes before it and nothing after.
  auto last = around(second);
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_EQ(last->previous->position.value(), first);
  EXPECT_FALSE(last->next.has_value());
  // The mirror case: the first voice message has only a next one.
  auto before = around(first);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_FALSE(before->previous.has_value());
  EXPECT_EQ(before->next->position.value(), second);
  EXPECT_EQ(chats.voice_neighbor_requests(), 3U);
}

// The screens' tests run over TLS with the kit's CA: the held answers and
// pushed frames take the same road there.
class FakeChatsOverTls : public FakeChats {
 protected:
  // Only the transport differs; the fake service and the helpers come from the base fixture
  // unchanged.
  FakeChatsOverTls() : FakeChats(veska::testing::LoopbackServer::Tls::On) {}
};

TEST_F(FakeChatsOverTls, HeldWaitsAndSocketFramesAnswerOverTls) {
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  auto socket = run(chat_sync::connect_chat_socket(api, session()));
  ASSERT_TRUE(socket) << socket.error().text();
  wait_until([&] { return server->websocket_connections() == 1; }, "the socket never opened");
  auto now = run(chat_sync::poll_chat_version(api, session(), std::nullopt));
  ASSERT_TRUE(now && *now);
  // Long enough that an answer can be put down to the send below and not to the timeout.
  chats.set_wait_timeout(std::chrono::seconds(5));
  auto waiting = rt.spawn(chat_sync::poll_chat_version(api, session(), *now));
  // The send has to find the wait already held; otherwise the held answer over TLS would not be
  // exercised.
  wait_until([&] { return chats.held_waits() == 1; }, "the chat wait was never held");
  // The own account's send, not a peer's delivery, ends the wait here and also reaches the socket.
  EXPECT_EQ(outcome(run(dm::send_message(api, session(), prepared(key, 1, "через TLS")))), "ok");
  auto answered = runtime::wait_blocking(waiting);
  ASSERT_TRUE(answered && *answered && **answered);
  EXPECT_EQ((**answered)->direct, chats.direct_version());
  auto update = run(chat_sync::read_socket_updates(*socket));
  ASSERT_TRUE(update && *update && (*update)->chat);
  // Both roads report the version the service holds now.
  EXPECT_EQ((*update)->chat->direct, chats.direct_version());
}

// Senders on several threads repeat each message while peers write and a
// chat wait keeps polling: every client id is stored exactly once.
TEST_F(FakeChats, ConcurrentRepeatedSendsAreStoredOnce) {
  constexpr int k_threads = 4;
  constexpr int k_per_thread = 25;
  const std::string key = chats.add_conversation({.id = person_id(1), .username = "bob"});
  // A short timeout lets the waiting thread look at the sending flag again soon, even when no
  // message arrives.
  chats.set_wait_timeout(std::chrono::milliseconds(100));
  // One session for every thread, taken before they start.
  const session::Session signed_in = session();
  veska::testing::BusyCores busy;
  // Atomic because several threads count failures at once and two loops read the flag while this
  // thread clears it.
  std::atomic<int> failures = 0;
  std::atomic<bool> sending = true;
  // The first failure's text, so that a failed run says what went wrong.
  std::mutex first_failure_lock;
  // Written under the lock by whichever thread fails first. It is read without the lock only after
  // all threads have been joined.
  std::string first_failure;
  const auto failed = [&](std::string text) {
    ++failures;
    const std::lock_guard lock(first_failure_lock);
    if (first_failure.empty()) first_failure = std::move(text);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    // The thread's number is copied, since the loop variable changes while the threads run.
    // Everything else is taken by reference, which holds because the test joins them before it
    // returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < k_per_thread; ++i) {
        // Client ids stay apart as long as a thread sends fewer than 1000 messages: thread 2 with
        // message 7 gives 2007, and the highest here is 3024.
        const auto message = dm::prepare_message(signed_in, key_of(key), client_id(t * 1000 + i),
                                                 "поток " + std::to_string(t) + " №" + std::to_string(i), std::nullopt, {})
                                 .value();
        // The same prepared message is sent twice, so the second send must be recognised as a
        // repeat while other threads are writing.
        for (int repeat = 0; repeat < 2; ++repeat) {
          auto sent = run(dm::send_message(api, signed_in, message));
          if (!sent) failed("send: " + sent.error().text());
        }
      }
    });
  }
  std::thread peer([&] {
    // Runs as long as the senders do, with an upper limit so that a slow run does not pile up
    // messages without end.
    for (int i = 0; sending && i < 5000; ++i) {
      chats.deliver(key, person_id(1), "ответ " + std::to_string(i));
      std::this_thread::yield();
    }
  });
  std::thread waiter([&] {
    // Empty at first, so the first poll is answered at once; after that each poll passes on the
    // version it last received.
    std::optional<chat_sync::ChatVersion> known;
    while (sending) {
      auto next = run(chat_sync::poll_chat_version(api, signed_in, known));
      if (!next || !*next) {
        failed(!next ? "wait: " + next.error().text() : std::string("wait: no version"));
        // A failed wait is reported once and ends the loop, which would otherwise repeat the same
        // error until the senders finish.
        break;
      }
      known = **next;
    }
  });
  // The senders are joined first and the flag cleared after, so the peer and the wait are told to
  // stop only when the sending is done.
  for (auto& thread : threads) thread.join();
  sending = false;
  peer.join();
  waiter.join();
  EXPECT_EQ(failures, 0) << first_failure;
  // A multiset keeps repeated ids; a set would hide exactly the duplicates this test looks for.
  std::multiset<std::string> ids;
  for (const auto& message : chats.messages(key)) {
    // The peer's messages are left out, since how many there are depends on timing.
    if (message.author == k_account) ids.insert(message.client_message_id);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(k_threads * k_per_thread));
  // The total of 100 would also fit one message lost and another stored twice, so each id is
  // counted on its own.
  for (const auto& id : ids) EXPECT_EQ(ids.count(id), 1U) << id;
}

}  // namespace fake_chat_service_test
}  // namespace
}  // namespace veska::client_core::test
