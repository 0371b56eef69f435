// Direct-conversation requests of other screens against the kit's fake chat
// service: the contact-state re-read, the conversations opened before a
// profile card (its step queued on the request's window, never for a blocked
// person), the invitation send's answer on its card, and the guard they share
// (an answer of an ended session dropped, a task that did not finish ending
// the session).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "composer_error_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_requests.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::direct_requests_test {
namespace {

using client_core::ClientError;
using client_core::dm::ContactState;
using client_core::dm::Conversation;
using client_core::dm::ConversationTarget;
using client_core::dm::MailboxMessage;
using direct_chats::ProfileCardRequest;
using testing::ChainFixture;
using veska::testing::ChatContact;
using veska::testing::ChatFault;
using veska::testing::ChatRoute;
using veska::testing::FakeChatService;

// The sign-in message expected after the service refuses the session with a 401. A task that ends
// without a result is checked against k_connection_lost_text instead, so the tests tell the two
// ways of ending a session apart.
constexpr std::string_view k_session_ended_text = "Сеанс завершён. Войдите снова.";

using testing::person_id;

// Takes the parse result without checking it, so pass only well-formed text such as a literal or a
// person_id() value.
protocol::Uuid uuid(const std::string& text) { return protocol::Uuid::parse(text).value(); }

/// One card step as the hooks saw it.
struct CardShown {
  // Tells which hook recorded the step: true for the participant hook, false for the person hook.
  // One shared list can therefore show that a request reached the wrong kind of card.
  bool participant = false;
  std::string peer;
  // The request as it came back to the hook. The tests choose its generation freely and use it as
  // a tag that ties a recorded card to the call that asked for it.
  ProfileCardRequest request;
  quirn::WindowId window;
};

/// The online root view in a headless window, restored from a saved sign-in
/// against the fake chat service; the card steps are recorded.
struct Screen : ChainFixture {
  // Built on the server of the base fixture, which exists before this member is initialised. Its
  // conversations and contact states are what the open requests are answered from, unless a test
  // routes the answer itself.
  FakeChatService chats{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;
  // The hooks installed in sign_in() hold copies of this pointer, so the list stays valid for them
  // even after the member itself is gone.
  std::shared_ptr<std::vector<CardShown>> cards = std::make_shared<std::vector<CardShown>>();

  Screen() : ChainFixture(testing::DirectRoutes::FromTest) {
    // The feature announced here is the one whose entry sign_in() waits for in
    // capability_sets.batch_details before it goes on.
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json({"messages.batch_details"})}});
    // The conversation with the own account becomes the favourites chat at index 0 of the chat
    // list. That is why the tests address the conversation they add themselves as chat 1.
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    // The chat wait's long poll stays open: its cycles would add answers
    // to the ones these tests count.
    server->route("GET", "/api/v1/chat/wait", {.stall = true});
    // So does the change feed the upkeep polls for.
    server->route("GET", "/api/v1/social/dm-changes", {.stall = true});
  }

  // Restores the saved session, waits for the start to calm down and only then installs the
  // recording hooks. Tests add their people and conversations before calling it, so that the first
  // chat list already names them; faults and held routes are set afterwards, so that the session
  // start does not meet them.
  void sign_in() {
    window.emplace(open_online_window());
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    // The session start ends with the server's features (asked twice: once
    // for the message tools, once for communities), the blocked accounts,
    // the drafts list and the account's preferences (ten answers in all):
    // nothing of it is on its way afterwards, so the tests can count their
    // own answers.
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          return read().message_tools->capability_sets.batch_details.size() > 0 && handled() >= 10;
        },
        "the server's features and the blocked accounts");
    // Later session work (pictures, counts, policies) may still answer: the
    // tests count their own answers once nothing has come for 150 ms.
    std::uint64_t seen = handled();
    // Counts the polls in a row that saw no new outcome. Each poll sleeps 5 ms, so 30 of them make
    // the 150 ms of silence; a single new outcome starts the count again from zero.
    int quiet = 0;
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          // The comparison has to come before seen is refreshed. With seen at 10 and 11 outcomes
          // handled, this poll sets quiet to 0 and seen to 11, and the next silent poll counts 1.
          // In the other order the two would match at each poll.
          quiet = handled() == seen ? quiet + 1 : 0;
          seen = handled();
          return quiet >= 30;
        },
        "the session start's last answers");
    window->run_until_idle();
    update([cards = cards](ChatPreview& v, ViewContext&) {
      // Builds one recorder per hook, with the flag fixed when it is made. The assignments below
      // replace what the hooks held, so a card step in these tests only notes its conversation,
      // request and window.
      auto record = [cards](bool participant) {
        return [cards, participant](ChatPreview&, const Conversation& conversation, const ProfileCardRequest& request,
                                    quirn::Window& shown_in, ViewContext&) {
          cards->push_back({participant, conversation.peer_id.to_string(), request, shown_in.id()});
        };
      };
      v.profile_card_hooks->participant = record(true);
      v.profile_card_hooks->person = record(false);
    });
  }

  [[nodiscard]] ProfileCardRequest request(std::uint64_t generation) const {
    return ProfileCardRequest{window->window().id(), generation};
  }

  /// Waits until `count` more outcomes reached the delivery step, then lets
  /// the queued steps run.
  void settle(std::uint64_t before, std::uint64_t count) {
    // The caller must read `before` ahead of starting its requests: with 12 outcomes handled and a
    // count of 3 this returns at 15. Read too late, the number would already include an answer and
    // the wait would look for one that never comes. The counter does not tell whose outcome it
    // counts, which is why sign_in() waits for silence first.
    run_until([&](const OnlineState& s) { return s.results_handled >= before + count; });
    // An outcome counts as handled before its card step has run, because that step is queued on
    // the window. Without this line a check of `cards` could look too early and find the list
    // empty for the wrong reason.
    window->run_until_idle();
  }
  [[nodiscard]] std::uint64_t handled() const { return online().results_handled; }
  // Contact re-reads and both kinds of card request use this one route, so the number is the sum
  // over all of them.
  [[nodiscard]] std::size_t opens() const { return server->hits("POST", "/api/v1/dm/conversations"); }
};

// Maps the client's contact states one to one to those of the fake service, so a case table needs
// only one column for what the service says and what the view should make of it.
ChatContact fake_contact(ContactState state) {
  switch (state) {
    case ContactState::Ready: return ChatContact::Ready;
    case ContactState::Pending: return ChatContact::Pending;
    case ContactState::BlockedByYou: return ChatContact::BlockedByYou;
    case ContactState::BlockedByPeer: return ChatContact::BlockedByPeer;
  }
  // Reached only for a value outside the four enumerators, since each case above returns.
  return ChatContact::Ready;
}

// Starts five requests in one update, each with its row number as generation, and compares the
// generations that came back as cards. Rows 0 and 1 are expected; the other three are answered
// too, but must leave no card.
TEST(DirectRequests, ParticipantCardOnlyForPeopleNobodyBlocked) {
  struct Case {
    const char* name;
    ContactState contact;
    // Puts the person into the view's own blocked_peers while the service still answers Ready. The
    // last row uses it to show that either source alone is enough to withhold the card.
    bool in_blocked_peers;
    bool card;
  };
  const Case cases[] = {
      {"ready", ContactState::Ready, false, true},
      {"contact request pending", ContactState::Pending, false, true},
      {"blocked by you", ContactState::BlockedByYou, false, false},
      {"blocked by the peer", ContactState::BlockedByPeer, false, false},
      {"ready but among the blocked people", ContactState::Ready, true, false},
  };
  Screen screen;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    screen.chats.add_conversation({.id = person_id(static_cast<int>(n + 1)), .username = "p" + std::to_string(n)},
                                  fake_contact(cases[n].contact));
  }
  screen.sign_in();
  const std::uint64_t before = screen.handled();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    for (std::size_t n = 0; n < std::size(cases); ++n) {
      const protocol::Uuid person = uuid(person_id(static_cast<int>(n + 1)));
      if (cases[n].in_blocked_peers) v.direct_chats.blocked_peers.emplace(person, "p" + std::to_string(n));
      direct_chats::open_participant_profile(v, person, screen.request(n), cx);
    }
    // Nothing runs inside the starting update.
    EXPECT_TRUE(screen.cards->empty());
  });
  // Waits for the answers of all five requests, the blocked people included. A missing card then
  // means that it was withheld, not that its answer is still on the way.
  screen.settle(before, std::size(cases));
  std::vector<std::uint64_t> shown;
  for (const CardShown& card : *screen.cards) {
    EXPECT_TRUE(card.participant);
    EXPECT_EQ(card.window, screen.window->window().id());
    // Person ids start at 1 while generations start at 0, so generation 1 must come with
    // person_id(2). This catches an answer that was paired with the request of another person.
    EXPECT_EQ(card.peer, person_id(static_cast<int>(card.request.generation + 1)));
    shown.push_back(card.request.generation);
  }
  std::vector<std::uint64_t> expected;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    if (cases[n].card) expected.push_back(n);
  }
  // The answers may arrive in any order, while `expected` was filled in ascending order.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, expected);
}

// Sends one failing open request per case. The 404 and the 503 leave session and sign-in message
// alone, and the 401 ends the session through either entry point. Each case builds its own Screen
// because a refused session cannot serve the next one.
TEST(DirectRequests, OpenErrorsShowNoCardAndOnlyARefusedSessionEnds) {
  struct Case {
    const char* name;
    bool participant;
    int status;
    bool session_ends;
  };
  const Case cases[] = {
      {"person link, unknown person", false, 404, false},
      {"participant, service down", true, 503, false},
      {"person link, session refused", false, 401, true},
      {"participant, session refused", true, 401, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.chats.add_person({.id = person_id(1), .username = "anna"});
    screen.sign_in();
    screen.chats.fail(ChatRoute::Open, ChatFault{.kind = ChatFault::Kind::Status, .status = c.status});
    const std::uint64_t before = screen.handled();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      if (c.participant) {
        direct_chats::open_participant_profile(v, uuid(person_id(1)), screen.request(1), cx);
      } else {
        direct_chats::open_person_profile(v, ConversationTarget::username("anna"), screen.request(1), cx);
      }
    });
    // The failed request still counts as one outcome. Waiting for it matters because the next
    // check expects nothing to be there, which would also hold before the answer came.
    screen.settle(before, 1);
    EXPECT_TRUE(screen.cards->empty());
    EXPECT_EQ(screen.online().session == nullptr, c.session_ends);
    EXPECT_EQ(screen.online().sign_in_message,
              c.session_ends ? std::optional<std::string>(k_session_ended_text) : std::nullopt);
  }
}

TEST(DirectRequests, PersonLinkQueuesTheCardEvenForABlockedContact) {
  // The person card's own step decides about blocked people; the request
  // only opens the conversation.
  Screen screen;
  screen.chats.add_conversation({.id = person_id(7), .username = "boris"}, ChatContact::BlockedByYou);
  screen.sign_in();
  const std::uint64_t before = screen.handled();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    direct_chats::open_person_profile(v, ConversationTarget::username("boris"), screen.request(42), cx);
  });
  screen.settle(before, 1);
  // Stops the test here if no card came, since front() on an empty vector is undefined.
  ASSERT_EQ(screen.cards->size(), 1U);
  EXPECT_FALSE(screen.cards->front().participant);
  EXPECT_EQ(screen.cards->front().peer, person_id(7));
  // The request must come back whole, its window as well as generation 42, because it is handed
  // through the service call and the queued step unchanged.
  EXPECT_EQ(screen.cards->front().request, screen.request(42));
}

TEST(DirectRequests, ReloadedContactStateIsTheServicesAndErrorsChangeNothing) {
  Screen screen;
  const std::string key = screen.chats.add_conversation({.id = person_id(3), .username = "vera"});
  // The delivered message is what gets the conversation into the chat list, so that there is a
  // chat 1 to re-read.
  screen.chats.deliver(key, person_id(3), "привет");
  screen.sign_in();
  ASSERT_EQ(screen.read().chats.size(), 2U);
  ASSERT_EQ(screen.read().chats[1].direct->status, ContactState::Ready);
  // Taken after the sign-in, so that only requests made from here on are counted.
  const std::size_t opens_at_start = screen.opens();

  // The favourites chat has no peer, and a person without a listed chat has
  // no chat to re-read: nothing is asked.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    direct_chats::reload_contact_state(v, 0, cx);
    direct_chats::reopen_direct_conversation(v, uuid(person_id(9)), cx);
  });
  screen.platform->run_until_idle();
  // No outcome can be waited for when no request goes out, so the test runs the platform until
  // idle and compares the request count instead of calling settle().
  EXPECT_EQ(screen.opens(), opens_at_start);

  struct Step {
    const char* name;
    ChatContact service;
    // The status of a failing answer, or empty for a normal one. A fault serves one request: the
    // step after the 503 opens successfully although nothing clears the fault.
    std::optional<int> fault;
    /// Re-read by the peer's account (else by the chat index).
    bool by_peer;
    ContactState expected;
  };
  const Step steps[] = {
      {"the peer blocked the user", ChatContact::BlockedByPeer, std::nullopt, false, ContactState::BlockedByPeer},
      {"a failed re-read", ChatContact::Ready, 503, false, ContactState::BlockedByPeer},
      {"unblocked again, re-read by the peer", ChatContact::Ready, std::nullopt, true, ContactState::Ready},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The steps build on each other. In the second one the service already says Ready but the
    // answer fails, so BlockedByPeer must remain from the first; only the third step, whose answer
    // arrives, brings Ready back. Run on its own or in another order, the middle step would prove
    // nothing.
    screen.chats.set_contact(key, step.service);
    if (step.fault) screen.chats.fail(ChatRoute::Open, ChatFault{.kind = ChatFault::Kind::Status, .status = *step.fault});
    const std::uint64_t before = screen.handled();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      if (step.by_peer) {
        direct_chats::reopen_direct_conversation(v, uuid(person_id(3)), cx);
      } else {
        direct_chats::reload_contact_state(v, 1, cx);
      }
    });
    screen.settle(before, 1);
    EXPECT_EQ(screen.read().chats[1].direct->status, step.expected);
    EXPECT_NE(screen.online().session, nullptr);
  }
}

TEST(DirectRequests, AnswerOfAnEndedSessionIsDroppedUnseen) {
  Screen screen;
  const std::string key = screen.chats.add_conversation({.id = person_id(4), .username = "gleb"});
  screen.chats.deliver(key, person_id(4), "привет");
  screen.sign_in();
  // Changed only after the sign-in, so the list holds Ready while the service says blocked. An
  // answer that slipped through would be visible as a changed state in chat 1.
  screen.chats.set_contact(key, ChatContact::BlockedByPeer);
  // The answers are held at the service until the session has ended.
  const std::string held = R"({"id":")" + key + R"(","peer_id":")" + person_id(4) +
                           R"(","peer_username":"gleb","contact":"blocked_by_peer"})";
  // From here the open route gives this one body to all three requests and holds it until
  // release_stalls(). It names the peer as blocked, which is enough to reveal a late contact
  // re-read; the person card would be queued even for a blocked contact.
  screen.server->route("POST", "/api/v1/dm/conversations", {.chunks = {held}, .stall = true});
  const std::uint64_t before = screen.handled();
  const std::size_t opens_before = screen.opens();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    direct_chats::reload_contact_state(v, 1, cx);
    direct_chats::open_participant_profile(v, uuid(person_id(4)), screen.request(1), cx);
    direct_chats::open_person_profile(v, ConversationTarget::username("gleb"), screen.request(2), cx);
  });
  // The session may end only once all three requests have reached the service. Ending it sooner
  // could leave a request unsent, and the test would then say nothing about late answers.
  testing::wait_real([&] { return screen.opens() >= opens_before + 3; }, "the three requests at the service");
  // The user signs out meanwhile; the chat list keeps a copy of the chat at
  // its place so that a late contact state would show.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // Copied before the sign-out, which empties the list; the resize below then makes room for the
    // copy at index 1 again.
    std::optional<DirectChat> kept = v.chats[1].direct;
    online::return_to_sign_in(v, cx, std::string("вышли"));
    v.chats.resize(2);
    v.chats[1].direct = std::move(kept);
  });
  screen.server->release_stalls();
  // Dropped answers are counted as handled too, so the wait ends at three more outcomes although
  // none of them changes the view.
  screen.settle(before, 3);
  EXPECT_TRUE(screen.cards->empty());
  EXPECT_EQ(screen.read().chats[1].direct->status, ContactState::Ready);
  // The text of the user's own sign-out must survive; an answer treated as a fresh failure would
  // have replaced it.
  EXPECT_EQ(screen.online().sign_in_message, "вышли");
}

TEST(DirectRequests, TypingSignalsGoOutPacedAndTheirAnswersChangeNothing) {
  Screen screen;
  const std::string key = screen.chats.add_conversation({.id = person_id(5), .username = "dina"});
  screen.chats.deliver(key, person_id(5), "привет");
  screen.sign_in();
  // Drafts stay local here, so the only results the steps wait for are the signals'.
  screen.update([](ChatPreview& v, ViewContext&) {
    v.draft_sync->drafts_unsupported_accounts.push_back(v.online->session->account_key());
  });
  // Reads the server's record anew at each call and keeps its order, so back() of the result is
  // the latest signal.
  auto typing_requests = [&] {
    std::vector<veska::testing::RecordedRequest> found;
    for (const auto& request : screen.server->requests()) {
      if (request.method == "PUT" && request.target.ends_with("/typing")) found.push_back(request);
    }
    return found;
  };
  // set_text raises the composer's change event as a keystroke would, and running the window
  // afterwards lets the work started by that event begin before the caller looks.
  auto type = [&](std::string text) {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(
          message_tools::composer::chat_composer_input(v, 1),
          [&](ui::TextInput& input, ui::TextInput::Cx& icx) { input.set_text(text, ui::InputWindow{}, icx); });
    });
    screen.window->run_until_idle();
  };
  // The service has no typing route: every signal is answered with an error.
  struct Step {
    std::string text;
    std::chrono::milliseconds advance;
    // The total since the start of the test, not the number this step adds.
    std::size_t signals;
    std::string last_body;
  };
  const std::string on = R"({"typing":true})";
  const std::string off = R"({"typing":false})";
  // The advance comes before the text, so the keys fall at 0, 1000 and 3400 ms. The second is too
  // close to the first signal and sends nothing, the third sends again. Blank text withdraws the
  // indicator at once, a second emptying has nothing left to withdraw, and the last letter signals
  // at 3400 ms without waiting, because the withdrawal ended the pacing.
  const Step steps[] = {{"п", std::chrono::milliseconds(0), 1, on},
                        {"пр", std::chrono::milliseconds(1000), 1, on},
                        {"при", std::chrono::milliseconds(2400), 2, on},
                        // Emptied: the indicator is withdrawn once.
                        {"  ", std::chrono::milliseconds(0), 3, off},
                        {"", std::chrono::milliseconds(0), 3, off},
                        // Typing again right away is a new indicator.
                        {"д", std::chrono::milliseconds(0), 4, on}};
  for (const Step& step : steps) {
    SCOPED_TRACE("\"" + step.text + "\"");
    const std::uint64_t before = screen.handled();
    const std::size_t sent_before = typing_requests().size();
    screen.platform->advance_clock(step.advance);
    type(step.text);
    // Waits only where the table expects a new signal; in the other steps there is no answer to
    // wait for. An unexpected extra signal is caught by the exact count below.
    if (step.signals > sent_before) {
      // Other outcomes (the sign-in's background reads) can reach the
      // delivery step first: wait for the signal itself, then for an answer.
      screen.run_until([&](const OnlineState&) { return typing_requests().size() >= step.signals; });
      screen.settle(before, 1);
    }
    const auto sent = typing_requests();
    ASSERT_EQ(sent.size(), step.signals);
    EXPECT_EQ(sent.back().body, step.last_body);
    // The request path must name the conversation that was typed in.
    EXPECT_NE(sent.back().target.find(key), std::string::npos);
  }
  EXPECT_NE(screen.online().session, nullptr);
  EXPECT_FALSE(composer_error(screen.read(), 1));
}

// Runs ten rounds of twenty requests with uneven delays. The five even rounds must give a card for
// each request, 100 in all, and the odd rounds none.
TEST(DirectRequests, StressCardRequestsAcrossEpochsUnderBusyCores) {
  constexpr int k_people = 20;
  constexpr int k_rounds = 10;
  Screen screen;
  for (int n = 1; n <= k_people; ++n) screen.chats.add_person({.id = person_id(n), .username = "u" + std::to_string(n)});
  screen.sign_in();
  std::uint32_t seed = 12345;
  for (int i = 0; i < k_people * k_rounds; ++i) {
    // The unsigned arithmetic wraps, which is well defined, and the fixed seed gives the same
    // series in each run. The remainder makes delays of 0 to 3 ms, so answers within a round can
    // overtake one another. One delay is queued for each of the 200 requests.
    seed = seed * 1664525U + 1013904223U;
    screen.chats.fail(ChatRoute::Open, ChatFault{.kind = ChatFault::Kind::Delay,
                                                 .delay = std::chrono::milliseconds(seed % 4)});
  }
  veska::testing::BusyCores busy;
  std::vector<std::uint64_t> expected;
  for (int round = 0; round < k_rounds; ++round) {
    // Every other round's answers arrive after a new session epoch: all stale.
    const bool stale = round % 2 == 1;
    const std::uint64_t before = screen.handled();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      for (int n = 1; n <= k_people; ++n) {
        // Unique over the whole test as long as there are fewer than 100 people: round 3 and
        // person 7 give 307. The values also rise in the order they are made, so `expected` needs
        // no sorting.
        const std::uint64_t generation = static_cast<std::uint64_t>(round * 100 + n);
        if (n % 2 == 0) {
          direct_chats::open_participant_profile(v, uuid(person_id(n)), screen.request(generation), cx);
        } else {
          direct_chats::open_person_profile(v, ConversationTarget::username("u" + std::to_string(n)),
                                            screen.request(generation), cx);
        }
        if (!stale) expected.push_back(generation);
      }
      // Raised after the requests have started, so all twenty carry the older epoch and must be
      // dropped. The session itself stays, and the next round simply starts under the new number.
      if (stale) ++v.online->session_epoch;
    });
    // Each round is finished before the next begins. Otherwise answers of an even round could come
    // after the epoch change of the following one and be dropped, although their cards are
    // expected.
    screen.settle(before, k_people);
  }
  std::vector<std::uint64_t> shown;
  for (const CardShown& card : *screen.cards) shown.push_back(card.request.generation);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, expected);
}

/// An operation whose task ends without a result.
template <typename T>
runtime::Async<T> broken_operation() {
  throw std::runtime_error("broken operation");
  // Never reached, but its presence makes the function a coroutine. Without it the throw would
  // leave the plain call and hit the code that starts the task, instead of ending the task without
  // a result.
  co_return T{std::unexpected(ClientError::status(500))};
}

TEST(DirectRequests, TaskThatDidNotFinishEndsTheSessionAndRunsNoClosure) {
  using Opened = std::expected<Conversation, ClientError>;
  struct Case {
    const char* name;
    // Starts the broken operation with the closure that hands its result to the real apply
    // function. Had a closure run, it would have had a result to pass on; the test expects the
    // guard in spawn_background to end the session instead.
    std::function<void(ChatPreview&, ProfileCardRequest, ViewContext&)> start;
  };
  const Case cases[] = {
      {"contact state",
       [](ChatPreview& v, ProfileCardRequest, ViewContext& cx) {
         spawn_background(v, cx, broken_operation<Opened>(), [](ChatPreview& view, Opened result, ViewContext& c) {
           direct_chats::apply_reloaded_contact_state(view, std::move(result), 1, c);
         });
       }},
      {"participant card",
       [](ChatPreview& v, ProfileCardRequest request, ViewContext& cx) {
         spawn_background(v, cx, broken_operation<Opened>(),
                          [request](ChatPreview& view, Opened result, ViewContext& c) {
                            direct_chats::apply_participant_conversation(view, std::move(result), request, c);
                          });
       }},
      {"person card",
       [](ChatPreview& v, ProfileCardRequest request, ViewContext& cx) {
         spawn_background(v, cx, broken_operation<Opened>(),
                          [request](ChatPreview& view, Opened result, ViewContext& c) {
                            direct_chats::apply_profile_conversation(view, std::move(result), request, c);
                          });
       }},
      {"invitation",
       [](ChatPreview& v, ProfileCardRequest, ViewContext& cx) {
         using Sent = std::expected<MailboxMessage, ClientError>;
         spawn_background(v, cx, broken_operation<Sent>(), [](ChatPreview& view, Sent result, ViewContext& c) {
           direct_chats::apply_invitation_sent(view, std::move(result), {}, protocol::DmKey{}, protocol::Uuid{}, c);
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.sign_in();
    const std::uint64_t before = screen.handled();
    screen.update([&](ChatPreview& v, ViewContext& cx) { c.start(v, screen.request(1), cx); });
    // A task that threw still counts as one handled outcome, so the usual wait works here as well.
    screen.settle(before, 1);
    EXPECT_TRUE(screen.cards->empty());
    EXPECT_EQ(screen.online().session, nullptr);
    EXPECT_EQ(screen.online().sign_in_message, std::string(k_connection_lost_text));
  }
}

// --- The invitation answer on its card ---

constexpr InvitationToken k_token{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr InvitationToken k_new_token{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
const protocol::Uuid k_client_id = uuid("cccccccc-0000-4000-8000-000000000001");

// The key of the conversation between the own account and test person `n`, under which the
// invitation form keeps the state of that contact.
protocol::DmKey contact_key(int n) {
  return protocol::DmKey::create(uuid(std::string(testing::k_account)), uuid(person_id(n))).value();
}

/// The invitation card with one contact whose send is on its way.
ProfileCard invitation_card() {
  ProfileCard card;
  CommunityForm form{community_view::Invite{CommunityTarget::guild(0)}};
  form.invitation.emplace();
  form.invitation->identity_token = k_token;
  // Token, contact key and client message id together identify the send. The cases below change
  // one of them, or cover the card, and expect the answer to be ignored.
  form.invitation->marked[contact_key(1)] = InvitationContact{k_client_id, InviteSendState::Sending};
  card.content = std::move(form);
  return card;
}

// Calls the apply function directly, with no request behind it. If the top card still matches the
// send, success marks the contact Sent, and failure returns it to Ready with a status text; in the
// other cases the card keeps what `meanwhile` left.
TEST(DirectRequests, InvitationAnswerAppliesOnlyToTheCardThatSentIt) {
  struct Case {
    const char* name;
    std::function<void(ProfileStack&)> meanwhile;
    bool sent;
    // The state of the contact afterwards; empty means that it is no longer among the marked ones
    // and must not be put back.
    std::optional<InviteSendState> expected;
    std::optional<std::string> status;
  };
  const auto unchanged = std::optional<InviteSendState>(InviteSendState::Sending);
  const std::string not_sent = "Приглашение не отправлено. Можно повторить.";
  const Case cases[] = {
      {"sent", [](ProfileStack&) {}, true, InviteSendState::Sent, std::nullopt},
      {"failed", [](ProfileStack&) {}, false, InviteSendState::Ready, not_sent},
      {"a new link was stored",
       [](ProfileStack& stack) { stack.top_form()->invitation->identity_token = k_new_token; }, true, unchanged,
       std::nullopt},
      {"a new link, failed",
       [](ProfileStack& stack) { stack.top_form()->invitation->identity_token = k_new_token; }, false, unchanged,
       std::nullopt},
      {"another send for the contact",
       [](ProfileStack& stack) { stack.top_form()->invitation->marked.begin()->second.client_message_id = protocol::Uuid{}; },
       false, unchanged, std::nullopt},
      {"the contact is no longer marked", [](ProfileStack& stack) { stack.top_form()->invitation->marked.clear(); }, true,
       std::nullopt, std::nullopt},
      {"another card on top", [](ProfileStack& stack) { stack.cards.push_back(ProfileCard{}); }, false, unchanged,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.sign_in();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.profile_stack.cards.push_back(invitation_card());
      c.meanwhile(v.profile_stack);
      std::expected<MailboxMessage, ClientError> answer =
          c.sent ? std::expected<MailboxMessage, ClientError>(MailboxMessage{})
                 : std::unexpected(ClientError::status(503));
      direct_chats::apply_invitation_sent(v, std::move(answer), k_token, contact_key(1), k_client_id, cx);
    });
    // front() is the card that sent the invitation, also in the case that lays another card over
    // it.
    const ProfileCard& card = screen.read().profile_stack.cards.front();
    const auto& marked = card.form()->invitation->marked;
    const auto found = marked.find(contact_key(1));
    EXPECT_EQ(found == marked.end() ? std::nullopt : std::optional(found->second.state), c.expected);
    EXPECT_EQ(card.status, c.status);
    EXPECT_NE(screen.online().session, nullptr);
  }
}

TEST(DirectRequests, InvitationAnswerWith401EndsTheSessionBeforeTheCardIsLookedAt) {
  // The session ends whether or not the card still waits for the answer; the
  // card goes with the session, its contact never set ready.
  for (const bool card_moved_on : {false, true}) {
    SCOPED_TRACE(card_moved_on ? "the card moved on" : "the card waits");
    Screen screen;
    screen.sign_in();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.profile_stack.cards.push_back(invitation_card());
      // With another token on the card the answer would be ignored by it, as the test above shows
      // for a 503. The session must end all the same, so the 401 has to be handled before the
      // token is compared.
      if (card_moved_on) v.profile_stack.top_form()->invitation->identity_token = k_new_token;
      direct_chats::apply_invitation_sent(v, std::unexpected(ClientError::status(401)), k_token, contact_key(1),
                                          k_client_id, cx);
    });
    EXPECT_EQ(screen.online().session, nullptr);
    EXPECT_EQ(screen.online().sign_in_message, std::string(k_session_ended_text));
    EXPECT_TRUE(screen.read().profile_stack.cards.empty());
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::direct_requests_test
