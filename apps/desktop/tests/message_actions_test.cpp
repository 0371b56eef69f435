// Message actions, reactions and history deletion against the kit's fake
// chat service, and the rules they follow: the line a failure shows, the
// failures a room's deletion for me keeps quiet, the recent reactions; then
// the answers of link previews, scheduled counts and typing signals.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "composer_error_support.hpp"
#include "direct_client_support.hpp"
#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::message_actions_test {
namespace {

using client_core::ClientError;
using client_core::HttpError;
using client_core::message_actions::MessageAction;
using namespace std::chrono_literals;
using testing::peer_id;
using veska::testing::ChatFault;
using veska::testing::ChatRoute;

// The test clock is stepped in its own duration type; duration_cast also compiles when that type
// is coarser than a millisecond, and would then round toward zero.
quirn::Duration clock_step(std::chrono::milliseconds value) { return std::chrono::duration_cast<quirn::Duration>(value); }

// --- The rules ---

TEST(MessageActionRules, EveryFailureShowsItsLine) {
  struct Case {
    const char* name;
    ClientError error;
    std::string_view text;
  };
  // 403 and 404 share one line, so the text does not tell a forbidden message from a missing one.
  // A transport failure has no status and falls to the general line, as do 400 and 500. An
  // incompatible error brings its own text, which is shown unchanged.
  const Case cases[] = {
      {"403", ClientError::status(403), k_message_denied_text},
      {"404", ClientError::status(404), k_message_denied_text},
      {"413", ClientError::status(413), k_file_too_large_text},
      {"415", ClientError::status(415), k_file_format_text},
      {"422", ClientError::status(422), k_file_format_text},
      {"500", ClientError::status(500), k_action_failed_text},
      {"400", ClientError::status(400), k_action_failed_text},
      {"transport", ClientError::transport(HttpError(HttpError::Kind::Request)), k_action_failed_text},
      {"incompatible", ClientError::incompatible("Сбой загрузки файла"), "Сбой загрузки файла"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(action_error_text(c.error), c.text);
  }
}

TEST(MessageActionRules, OnlyARoomsDeletionForMeKeepsMissingMessagesQuiet) {
  struct Case {
    ClientError error;
    bool tolerate_missing;
    bool silent;
  };
  // Silence needs both the flag and one of 400, 404, 405 or 501. A 404 without the flag is shown,
  // and so is a 403 or 500 with it; a transport failure carries no status to match and is shown
  // too.
  const Case cases[] = {
      {ClientError::status(404), true, true},   {ClientError::status(400), true, true},
      {ClientError::status(405), true, true},   {ClientError::status(501), true, true},
      {ClientError::status(403), true, false},  {ClientError::status(500), true, false},
      {ClientError::status(404), false, false}, {ClientError::transport(HttpError(HttpError::Kind::Request)), true, false},
  };
  for (const Case& c : cases) {
    // These rows have no name, so the error's own debug text marks the one that failed.
    SCOPED_TRACE(c.error.debug());
    EXPECT_EQ(action_failure_silent(c.error, c.tolerate_missing), c.silent);
  }
}

TEST(MessageActionRules, RecentReactions) {
  // The first reaction ever keeps the one given before the list was kept.
  std::vector<std::string> recent;
  // The list is empty while the last reaction is "X", so recording "new" puts "new" in front and
  // carries "X" in behind it.
  std::optional<std::string> last = "X";
  record_reaction(recent, last, "new");
  EXPECT_EQ(recent, (std::vector<std::string>{"new", "X"}));
  EXPECT_EQ(last, "new");
  // An emoji already listed moves to the front, once.
  record_reaction(recent, last, "X");
  EXPECT_EQ(recent, (std::vector<std::string>{"X", "new"}));
  // The seventeenth distinct reaction drops the oldest.
  recent.clear();
  // The last reaction is still "X" when the list is cleared, so e1 brings it along as in the first
  // step. The list is then one entry ahead of the loop: "X" drops out at e16 and e1 at e17, which
  // leaves e17 down to e2, sixteen entries.
  for (int i = 1; i <= 17; ++i) record_reaction(recent, last, "e" + std::to_string(i));
  // front() and back() are undefined on an empty vector, so a wrong size has to end the test here.
  ASSERT_EQ(recent.size(), k_recent_reactions_limit);
  EXPECT_EQ(recent.front(), "e17");
  EXPECT_EQ(recent.back(), "e2");
}

// --- Against the service ---

/// The service with one conversation of six messages: odd positions the
/// peer's, even ones the own account's.
struct Service : testing::DirectService {
  // The conversation's id comes from the fake service and goes into both the history call and the
  // route path, so it has to be stored before either.
  Service() {
    conversation = chats.add_conversation({.id = peer_id(1), .username = "peer1"});
    chats.add_history(conversation, 6);
    // The open chat's message details stay unanswered: their failure would
    // take the line under the composer these tests read.
    server->route("POST", "/api/v1/social/dm/" + conversation + "/message-details", {.stall = true});
  }
  // Returns a copy, so a test sees the service's state as it was at the call; call it again after
  // a further action. An unknown position marks the test as failed but still yields an empty
  // message, because a fatal assertion cannot be used in a function that returns a value.
  [[nodiscard]] veska::testing::StoredChatMessage message(std::int64_t position) const {
    for (const auto& stored : chats.messages(conversation)) {
      if (stored.position == position) return stored;
    }
    ADD_FAILURE() << "no message at " << position;
    return {};
  }
  std::string conversation;
};

/// A client whose chat 0 is the conversation, opened with its six messages
/// loaded; chat 1 a room chat. Its server announced the batch details.
struct Client : testing::DirectClient {
  // The steps depend on each other: the capability is stored under the signed-in account's key,
  // the chat is selected, then its history is loaded. The load's answer comes after the update has
  // returned, hence the wait on the loading flag. A constructor cannot hold a fatal assertion, so
  // a wrong message count is reported and the test runs on.
  explicit Client(Service& service) : DirectClient(service, {{.peer = 1}, {.peer = 0}}) {
    update([](ChatPreview& v, ViewContext& cx) {
      v.message_tools->capability_sets.batch_details.insert(v.online->session->account_key());
      v.selected_chat = 0;
      direct_chats::load_direct_history(v, 0, std::nullopt, cx);
    });
    wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the history page");
    EXPECT_EQ(read().chats[0].messages.size(), 6U);
  }
  /// Runs `start`, then waits until one more result reached the view and no
  /// message action is in flight (a success also reloads the open chat's
  /// page, whose answer may come first).
  template <typename F>
  void act(F&& start, std::string_view what) {
    // Read before the action starts, so that a result which arrives during the update itself still
    // counts as a new one.
    const std::uint64_t from = read().online->results_handled;
    update(std::forward<F>(start));
    wait_for(
        [&](const ChatPreview& v) {
          // Neither half is enough alone: the counter may have been raised by some other answer
          // while the action still runs, and the set of running actions is also empty when nothing
          // has been marked.
          return v.online->results_handled > from && v.message_tools->server->pending_message_actions.empty();
        },
        what);
  }
  [[nodiscard]] const MessageTools& tools() const { return *read().message_tools; }
};

TEST(MessageActions, ReactionsAndTheQuickReactionAreKeptInTheSyncedPreferences) {
  Service service;
  Client client(service);
  Preferences stored;
  stored.recent_reactions = {"🔥"};
  stored.last_reaction = "👌";
  // The test keeps the sending end that the view is built from, so sender.get() below shows what
  // the view has written to the preferences.
  auto sender = runtime::Watch<Preferences>::channel(std::move(stored)).first;
  client.update([&](ChatPreview& v, ViewContext&) {
    v.shared_preferences.emplace(sender);
    // The view's own list answers only while the preferences are absent.
    v.message_tools->recent_reactions = {"😢"};
  });
  // The last reaction is appended when the stored list lacks it: the list holds 🔥 and the last one
  // is 👌, which gives 🔥, 👌.
  EXPECT_EQ(chat_rules::recent_reactions(client.read()), (std::vector<std::string>{"🔥", "👌"}));

  client.act([](ChatPreview& v, ViewContext& cx) { message_tools::server::send_reaction_change(v, 0, 3, "👍", cx); },
             "the reaction");
  // 👌 is gone: the stored list was not empty, so the old last reaction was not carried into it,
  // and 👍 has now replaced it as the last one.
  EXPECT_EQ(sender.get().recent_reactions, (std::vector<std::string>{"👍", "🔥"}));
  EXPECT_EQ(sender.get().last_reaction, "👍");
  EXPECT_EQ(chat_rules::recent_reactions(client.read()), (std::vector<std::string>{"👍", "🔥"}));

  // Sending a reaction does not choose the quick one; it stays unset until set_quick_reaction
  // stores it as the favourite.
  EXPECT_EQ(chat_rules::quick_reaction(client.read()), std::nullopt);
  client.update([](ChatPreview& v, ViewContext& cx) { message_tools::menus::set_quick_reaction(v, 0, "🎉", cx); });
  EXPECT_EQ(sender.get().favorite_reaction, "🎉");
  EXPECT_EQ(chat_rules::quick_reaction(client.read()), "🎉");
  EXPECT_EQ(client.tools().composer_states.at(0).hint, "Быстрая реакция сохранена");
  // Signed out, the synced preferences no longer answer.
  client.update([](ChatPreview& v, ViewContext&) { v.online->session.reset(); });
  // 👍 stands before 😢, so the send was recorded in the view's own list as well as in the
  // preferences. Had it been just the last reaction, it would have been appended at the end, as 👌
  // was above.
  EXPECT_EQ(chat_rules::recent_reactions(client.read()), (std::vector<std::string>{"👍", "😢"}));
  EXPECT_EQ(chat_rules::quick_reaction(client.read()), std::nullopt);
}

TEST(MessageActions, AReactionClickedTwiceQuicklyGoesOnceThenComesOff) {
  Service service;
  Client client(service);
  // An own list that is still empty beside an older last reaction: the send must carry 👌 in behind
  // 👍, the same rule record_reaction follows.
  client.update([](ChatPreview& v, ViewContext&) { v.message_tools->server->last_reaction = "👌"; });
  client.act(
      [](ChatPreview& v, ViewContext& cx) {
        message_tools::server::send_reaction_change(v, 0, 3, "👍", cx);
        // The second click finds the first still running.
        message_tools::server::send_reaction_change(v, 0, 3, "👍", cx);
        // The mark is set inside the call, before any answer, which is what lets the second click
        // in the same update be refused.
        EXPECT_EQ(v.message_tools->server->pending_message_actions.size(), 1U);
      },
      "the reaction");
  // Counted after the action has ended, so a second click that had merely been queued would show
  // up here.
  EXPECT_EQ(service.requests("PUT", "/reaction"), 1U);
  EXPECT_EQ(service.message(3).reactions, (std::vector<std::string>{"👍"}));
  EXPECT_TRUE(client.tools().server->pending_message_actions.empty());
  EXPECT_EQ(chat_rules::recent_reactions(client.read()), (std::vector<std::string>{"👍", "👌"}));
  EXPECT_EQ(client.tools().server->last_reaction, "👍");
  // The optional is dereferenced on the next line, so an absent animation has to stop the test.
  ASSERT_TRUE(client.tools().reaction_animation.has_value());
  EXPECT_EQ(client.tools().reaction_animation->emoji, "👍");

  // The message now carries the user's reaction: the next click takes it off.
  client.act(
      [](ChatPreview& v, ViewContext& cx) {
        // The message details stall in this fixture, so the test writes the loaded reaction
        // itself: a count of 1 that includes the user's own. The toggle reads this to choose
        // removal over adding.
        v.message_tools->loaded_messages[{0, 3}].reactions["👍"] = message_list::MessageReaction{1, true};
        message_tools::server::send_reaction_change(v, 0, 3, "👍", cx);
      },
      "the removal");
  EXPECT_TRUE(service.message(3).reactions.empty());
  EXPECT_EQ(composer_error(client.read(), 0), std::nullopt);
}

TEST(MessageActions, AMessageNotYetOnTheServerOrNotLoadedTakesNoAction) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext& cx) {
    // A nil server id stands for a message the service has not confirmed. The row is still found
    // by its local id, so the missing server id is what refuses the action; position 999 below
    // fails earlier, as the chat has six messages.
    v.chats[0].messages[0].server_id = protocol::Uuid{};
    message_tools::server::send_reaction_change(v, 0, v.chats[0].messages[0].id, "👍", cx);
    message_tools::server::send_message_action(v, 0, 999, MessageAction{MessageAction::Delete{true}}, cx);
    EXPECT_TRUE(v.message_tools->server->pending_message_actions.empty());
  });
  // Work that was queued by mistake runs first; without this the zero below could just mean that a
  // request had not left yet.
  client.fx.platform->run_until_idle();
  EXPECT_EQ(service.requests("PUT", "/reaction") + service.requests("DELETE", "/messages/"), 0U);
}

TEST(MessageActions, DeletionsForMeAndForEveryone) {
  struct Case {
    const char* name;
    std::uint64_t position;
    bool only_for_me;
    std::optional<std::string_view> line;
  };
  const Case cases[] = {
      {"the peer's message for me", 1, true, std::nullopt},
      {"the own message for everyone", 2, false, std::nullopt},
      {"the peer's message for everyone", 3, false, k_message_denied_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own service and client, because request counts, stored messages and the
    // line under the composer would otherwise carry over into the next one.
    Service service;
    Client client(service);
    client.act(
        [&](ChatPreview& v, ViewContext& cx) {
          message_tools::server::send_message_action(v, 0, c.position,
                                                     MessageAction{MessageAction::Delete{c.only_for_me}}, cx);
        },
        "the deletion");
    const auto stored = service.message(static_cast<std::int64_t>(c.position));
    EXPECT_EQ(composer_error(client.read(), 0), c.line);
    // A refused deletion must leave both flags false, which is why each expectation also asks for
    // the absence of a line. In the third row the position is odd, so the message is the peer's
    // and deleting it for everyone is denied.
    EXPECT_EQ(stored.hidden_for_me, !c.line && c.only_for_me);
    EXPECT_EQ(stored.deleted, !c.line && !c.only_for_me);
    const std::string expected_query = c.only_for_me ? "only_for_me=true" : "only_for_me=false";
    // The refused row counts one request as well: the client sends the deletion and the service is
    // the one to turn it down.
    EXPECT_EQ(service.requests("DELETE", expected_query), 1U);
  }
}

TEST(MessageActions, ASavedEditLeavesEditModeOnlyForThatMessage) {
  struct Case {
    const char* name;
    std::uint64_t editing;
    bool edit_ends;
  };
  // Both rows save message 2, one of the account's own. In the second row the composer is editing
  // message 4, so the saved edit of 2 must not close that edit or move the focus.
  const Case cases[] = {{"the message being edited", 2, true}, {"another message", 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    Client client(service);
    client.act(
        [&](ChatPreview& v, ViewContext& cx) {
          ConversationTools& state = v.message_tools->conversation(0);
          state.edit_target = c.editing;
          state.error = "прежняя ошибка";
          // An empty entity differs from the chat's composer, so the comparison at the end shows
          // whether this save asked for the focus.
          v.pending_focus = quirn::Entity<ui::TextInput>{};
          message_tools::server::send_message_action(
              v, 0, 2, MessageAction{MessageAction::Edit{"исправлено", std::nullopt, std::nullopt, std::nullopt}}, cx);
        },
        "the edit");
    EXPECT_EQ(service.message(2).content, "исправлено");
    EXPECT_TRUE(service.message(2).edited);
    const ChatPreview& view = client.read();
    // The old line is cleared in both rows, even where the edit of the other message stays open.
    EXPECT_EQ(composer_error(view, 0), std::nullopt);
    EXPECT_EQ(view.message_tools->composer_states.at(0).edit_target.has_value(), !c.edit_ends);
    EXPECT_EQ(view.pending_focus == view.chats[0].composer, c.edit_ends);
  }
}

TEST(MessageActions, AFailedActionShowsItsLineForFourAndAHalfSeconds) {
  Service service;
  Client client(service);
  // 413 has a line of its own, so the check below also shows that the status reached the text and
  // did not fall to the general line.
  service.chats.fail(ChatRoute::MessageAction, ChatFault{.kind = ChatFault::Kind::Status, .status = 413});
  client.act([](ChatPreview& v, ViewContext& cx) { message_tools::server::send_reaction_change(v, 0, 1, "🔥", cx); },
             "the refused reaction");
  EXPECT_EQ(composer_error(client.read(), 0), k_file_too_large_text);
  EXPECT_TRUE(client.tools().server->pending_message_actions.empty());
  // The clock stops one millisecond short of the limit and then lands on it: 4499 + 1 = 4500 ms.
  // The line must still stand at the first stop and be gone at the second.
  client.fx.platform->advance_clock(clock_step(4499ms));
  EXPECT_EQ(composer_error(client.read(), 0), k_file_too_large_text);
  client.fx.platform->advance_clock(clock_step(1ms));
  EXPECT_EQ(composer_error(client.read(), 0), std::nullopt);
}

TEST(MessageActions, AResultForAChatServedOtherwiseReleasesItsMarkAndChangesNothing) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext& cx) {
    // The mark is placed by hand, as no request was sent; applying the result is what has to take
    // it away.
    v.message_tools->server->pending_message_actions.insert(MessageRef{0, 2});
    MessageActionCapture capture;
    capture.chat = 0;
    capture.position = 2;
    // The account key is the current one, so the different peer in the target is the sole reason
    // to treat the result as out of place.
    capture.key = v.online->session->account_key();
    // The chat now serves another conversation.
    capture.target = ChatTarget{v.chats[0].direct->first_member, protocol::Uuid::parse(peer_id(7)).value()};
    capture.reaction = "👍";
    message_tools::server::apply_message_action_result(v, std::move(capture), std::unexpected(ClientError::status(500)),
                                                       cx);
  });
  // Without the release every later action on the message would be refused.
  EXPECT_TRUE(client.tools().server->pending_message_actions.empty());
  // A 500 for the right chat would show the general failure line; its absence proves the result
  // was dropped.
  EXPECT_EQ(composer_error(client.read(), 0), std::nullopt);
  EXPECT_TRUE(client.tools().recent_reactions.empty());
}

// --- History deletion ---

TEST(HistoryDeletion, TheRequestCarriesTheNewestPositionAtTheClick) {
  Service service;
  Client client(service);
  client.act(
      [&](ChatPreview& v, ViewContext& cx) {
        message_tools::server::delete_conversation_history(v, 0, cx);
        // A message that arrives while the request runs stays.
        ChatMessage arrived = v.chats[0].messages.back();
        arrived.id = 7;
        arrived.text = "новое";
        v.chats[0].messages.push_back(arrived);
      },
      "the history deletion");
  // The limit was fixed before message 7 was added: the request says 6, the service hides through
  // 6, and the view drops rows 1 to 6 while row 7 stays.
  EXPECT_EQ(service.requests("DELETE", "/history?through=6"), 1U);
  EXPECT_EQ(service.chats.hidden_through(service.conversation), 6);
  const ChatPreview& view = client.read();
  ASSERT_EQ(view.chats[0].messages.size(), 1U);
  EXPECT_EQ(view.chats[0].messages[0].id, 7U);
  EXPECT_EQ(view.selected_chat, 0U);
}

TEST(HistoryDeletion, AFailureKeepsTheMessagesAndShowsItsLine) {
  Service service;
  Client client(service);
  // The service refuses with 503, which has no line of its own and shows the general one. All six
  // messages must still be in the view afterwards.
  service.chats.fail(ChatRoute::HistoryHide, ChatFault{.kind = ChatFault::Kind::Status, .status = 503});
  client.act([](ChatPreview& v, ViewContext& cx) { message_tools::server::delete_conversation_history(v, 0, cx); },
             "the refused deletion");
  EXPECT_EQ(client.read().chats[0].messages.size(), 6U);
  EXPECT_EQ(composer_error(client.read(), 0), k_action_failed_text);
}

TEST(HistoryDeletion, ARoomOrAServerWithoutTheFeaturesSendsNothing) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext& cx) {
    // The room comes first, while the server's capabilities are still known, so being a room is
    // the reason nothing is sent. The direct chat is then tried with the capabilities emptied,
    // which isolates the other reason.
    message_tools::server::delete_conversation_history(v, 1, cx);  // the room chat
    v.message_tools->capability_sets = CapabilitySets{};
    message_tools::server::delete_conversation_history(v, 0, cx);
  });
  client.fx.platform->run_until_idle();
  EXPECT_EQ(service.requests("DELETE", "/history"), 0U);
  EXPECT_EQ(client.read().chats[0].messages.size(), 6U);
}

/// The local example in a headless window, with the first chat the user
/// may write in that has messages.
struct LocalScreen {
  // The interface is set up before the window opens, and the fixed clock with the UTC zone keeps
  // the example's times the same on each run. The view is created inside the window's callback,
  // which moves the arguments out, so that callback can build one view and no more.
  LocalScreen() {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    const ChatPreview& v = read();
    // The test on `chat` asks whether an index was found, not whether it is nonzero, so a match at
    // index 0 ends the search too.
    for (std::size_t i = 0; i < v.chats.size() && !chat; ++i) {
      const ChatEntry& entry = v.chats[i];
      if (!entry.room && !entry.favourites && entry.may_write && !entry.messages.empty()) chat = i;
    }
    // This cannot end a test from within a constructor, so the tests assert the index again before
    // they use it.
    EXPECT_TRUE(chat.has_value());
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }

  // The order of the members matters: the app is created from the platform, and on destruction the
  // window and the view go before the app they belong to.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
  std::optional<std::size_t> chat;
};

TEST(HistoryDeletion, TheLocalExampleClearsTheChatAtOnce) {
  LocalScreen screen;
  ASSERT_TRUE(screen.chat.has_value());
  const std::size_t chat = *screen.chat;
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    reading::select_chat(v, chat, cx);
    // A draft is typed first, so that the empty composer checked below is the deletion's work and
    // not just its starting state.
    cx.update_entity(v.chats[chat].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("черновик", ui::InputWindow{}, icx);
    });
    message_tools::server::delete_conversation_history(v, chat, cx);
  });
  const ChatPreview& cleared = screen.read();
  EXPECT_TRUE(cleared.chats[chat].messages.empty());
  // The list still counts one item when the chat has no messages, so its count is not the number
  // of messages.
  EXPECT_EQ(cleared.chats[chat].message_list.item_count(), 1U);
  EXPECT_EQ(screen.app->read(cleared.chats[chat].composer).text(), "");
  EXPECT_EQ(cleared.selected_chat, std::nullopt);
}

TEST(LocalReactions, AnEmojiTogglesTheOwnReactionOrGoesIntoTheComposer) {
  LocalScreen screen;
  ASSERT_TRUE(screen.chat.has_value());
  const std::size_t chat = *screen.chat;
  const std::uint64_t position = screen.read().chats[chat].messages.back().id;
  // Looks the reaction up afresh on each call and returns a copy, so it can be used again after
  // every update. It is empty both when the message has no loaded details and when the emoji has
  // no entry.
  auto mine = [&]() -> std::optional<message_list::MessageReaction> {
    const auto& loaded = screen.read().message_tools->loaded_messages;
    const auto found = loaded.find({chat, position});
    if (found == loaded.end() || !found->second.reactions.contains("🎉")) return std::nullopt;
    return found->second.reactions.at("🎉");
  };
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    reading::select_chat(v, chat, cx);
    message_tools::server::toggle_reaction(v, chat, EmojiUse::Reaction, position, "🎉", cx);
  });
  ASSERT_TRUE(mine().has_value());
  EXPECT_TRUE(mine()->mine);
  EXPECT_EQ(chat_rules::recent_reactions(screen.read()).front(), "🎉");
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    message_tools::server::toggle_reaction(v, chat, EmojiUse::Reaction, position, "🎉", cx);
  });
  // The entry itself must be gone: one left behind with a count of zero would still be returned by
  // mine().
  EXPECT_FALSE(mine().has_value());

  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The same call with the composer as its use types the emoji and records it among the recent
    // emoji. The position is passed here too, but the message gains no reaction from it in this
    // case.
    message_tools::server::toggle_reaction(v, chat, EmojiUse::Composer, position, "🙂", cx);
  });
  const ChatPreview& view = screen.read();
  EXPECT_EQ(screen.app->read(view.chats[chat].composer).text(), "🙂");
  EXPECT_EQ(view.message_tools->recent_emoji, (std::vector<std::string>{"🙂"}));
  EXPECT_FALSE(mine().has_value());
}

// --- The other answers of the conversation screen ---

TEST(ConversationAnswers, OnlyTheNewestScheduledCountIsKeptAndAnEqualOneIsQuiet) {
  Service service;
  Client client(service);
  int notified = 0;
  auto observer = client.fx.app->observe(*client.fx.view,
                                         [&](const quirn::Entity<ChatPreview>&, quirn::App&) { ++notified; });
  // Builds the capture from the chat's current account and target, so that the request number is
  // the one thing that can make an answer out of date.
  auto answer = [&](std::uint64_t request, std::uint16_t count) {
    client.update([&](ChatPreview& v, ViewContext& cx) {
      const ChatServerContext context = message_tools::server::chat_server_context(v, 0).value();
      message_tools::delivery_modes::on_scheduled_count_loaded(
          v,
          message_tools::delivery_modes::ScheduledCapture{
              .chat = 0, .key = context.session->account_key(), .target = context.target, .generation = request},
          count, cx);
    });
    client.fx.platform->run_until_idle();
  };
  // Makes request 2 the newest one without sending anything. The notifications this causes are run
  // off and the counter is set back to zero before the answers begin.
  client.update([](ChatPreview& v, ViewContext&) { v.message_tools->schedules->scheduled_count_generation = 2; });
  client.fx.platform->run_until_idle();
  notified = 0;
  answer(2, 3);
  EXPECT_EQ(client.tools().scheduled_counts.at(0), 3U);
  EXPECT_EQ(notified, 1);
  answer(1, 5);  // the older request's answer, arriving later
  EXPECT_EQ(client.tools().scheduled_counts.at(0), 3U);
  answer(2, 3);  // the same count again
  // Covers both calls since the last check: neither the outdated count of 5 nor the repeated 3 may
  // redraw the view.
  EXPECT_EQ(notified, 1);
}

TEST(ConversationAnswers, ALinkPreviewIsStoredWithoutAnOpenChat) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_chat.reset();
    v.message_tools->link_previews["https://example.invalid/"] = LinkPreviewState{};
    message_tools::server::on_link_preview_loaded(v, "https://example.invalid/", LinkPreviewState{false, std::nullopt},
                                                  cx);
  });
  const auto& previews = client.tools().link_previews;
  // Previews are keyed by address and not by chat, so the answer finds its entry with no chat
  // selected; a size of one shows it replaced the waiting entry.
  ASSERT_EQ(previews.size(), 1U);
  EXPECT_FALSE(previews.at("https://example.invalid/").loading);
}

// For a message action either status would put a line under the composer. A typing signal must
// stay quiet, keep the session and leave the chat open.
TEST(ConversationAnswers, ARefusedTypingSignalChangesNothing) {
  for (const int status : {403, 500}) {
    SCOPED_TRACE(status);
    Service service;
    Client client(service);
    service.chats.refuse_signals(status);
    // A refusal leaves nothing visible to wait for, so the counter of handled results inside act
    // is what tells that the answer has arrived.
    client.act([](ChatPreview& v, ViewContext& cx) { direct_chats::send_chat_signal(v, 0, true, cx); },
               "the typing signal");
    EXPECT_NE(client.read().online->session, nullptr);
    EXPECT_EQ(composer_error(client.read(), 0), std::nullopt);
    EXPECT_EQ(client.read().selected_chat, 0U);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::message_actions_test
