// Forwarding a message: the rules of the recipients and the search, where a
// chat's messages may go, which destinations the dialog lists, the submit
// against the kit's fake service (partial failure and retry, success, an
// ended session, a stale result) and the forward-ban cache.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "composer_error_support.hpp"
#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/ui/text_input.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::forwarding_test {
namespace {

using client_core::ClientError;
using client_core::message_actions::ForwardThread;
using testing::own_account;
using testing::peer_id;

// Goes through the kit's `peer_id`, so a number names the same id as the fake service's
// conversations do: `uuid(3)` is peer 3. `value()` takes for granted that the text parses, so this
// suits the kit's ids and not arbitrary input.
protocol::Uuid uuid(std::size_t n) { return protocol::Uuid::parse(peer_id(n)).value(); }
ForwardThread room(std::size_t n) { return ForwardThread::room(uuid(n)); }
// The key pairs the signed-in account with the peer, which is what makes it equal to the
// destination of a conversation the client really has. A key between two other ids would be a
// different destination.
ForwardThread dm_with(std::size_t peer) { return ForwardThread::dm(protocol::DmKey::create(own_account(), uuid(peer)).value()); }

// --- The pure rules ---

TEST(ForwardRules, TickingKeepsTwentyAndUntickingKeepsTheOrder) {
  std::vector<ForwardRecipient> recipients;
  // Room n gets client id 100 + n, so a later check can tell which entry survived. The 21st call
  // finds twenty entries and adds nothing, which leaves room 20 at the back.
  for (std::size_t n = 1; n <= 21; ++n) toggle_recipient(recipients, room(n), uuid(100 + n));
  ASSERT_EQ(recipients.size(), k_forward_recipient_limit);
  EXPECT_EQ(recipients.back().destination, room(20));
  // The same destination again unticks it; the others keep their order and ids.
  toggle_recipient(recipients, room(5), uuid(999));
  // Twenty less the unticked room 5 is 19, and the passed id 999 plays no part because nothing is
  // added. Rooms 1 to 4 keep indexes 0 to 3, and room 6 moves up to index 4 with its own id 106.
  ASSERT_EQ(recipients.size(), 19U);
  EXPECT_EQ(recipients[3].destination, room(4));
  EXPECT_EQ(recipients[4].destination, room(6));
  EXPECT_EQ(recipients[4].client_id, uuid(106));
  // A direct conversation and a room with the same id are different destinations.
  toggle_recipient(recipients, ForwardThread::dm(protocol::DmKey::create(uuid(1), uuid(2)).value()), uuid(7));
  // Rooms 1 and 2 are both still ticked, so a comparison by bare id would have removed one of
  // them. The count goes from 19 to 20 instead, exactly filling the limit.
  EXPECT_EQ(recipients.size(), 20U);
}

TEST(ForwardRules, ServedRecipientsLeaveTheOthersKeepTheirIds) {
  std::vector<ForwardRecipient> recipients;
  for (std::size_t n = 1; n <= 5; ++n) toggle_recipient(recipients, room(n), uuid(100 + n));
  // Served recipients are named by their client ids, not by destination. Ids 101, 103 and 105
  // belong to rooms 1, 3 and 5, which leaves rooms 2 and 4 in their old order, with the ids a
  // retry has to reuse.
  const std::vector<protocol::Uuid> served = {uuid(101), uuid(103), uuid(105)};
  drop_served_recipients(recipients, served);
  ASSERT_EQ(recipients.size(), 2U);
  EXPECT_EQ(recipients[0], (ForwardRecipient{room(2), uuid(102)}));
  EXPECT_EQ(recipients[1], (ForwardRecipient{room(4), uuid(104)}));
}

TEST(ForwardRules, SearchQueryAndSubmitLabel) {
  struct Case {
    std::string_view typed;
    std::string_view title;
    bool matches;
  };
  // A query of nothing but spaces matches every title. Otherwise the query is trimmed at both
  // ends, the no-break and ideographic spaces included, and case is ignored for Latin and Cyrillic
  // alike, "Ё" among them.
  const Case cases[] = {
      {"   ", "что угодно", true},        {"  КОМ ", "Команда", true},  {"ком", "Команда", true},
      {"ALICE", "alice", true},           {"кот", "Команда", false},    {"\u00A0ком\u3000", "Команда", true},
      {"Ёж", "ёжик", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed));
    // Only the query is prepared beforehand; the title goes in as displayed. "Команда" therefore
    // has to be lower-cased inside the match for "ком" to be found in it.
    EXPECT_EQ(forward_title_matches(c.title, forward_search_query(c.typed)), c.matches);
  }
  // No recipient and one recipient share the bare label; the number appears with several, as three
  // shows.
  EXPECT_EQ(forward_submit_label(0), "Переслать");
  EXPECT_EQ(forward_submit_label(1), "Переслать");
  EXPECT_EQ(forward_submit_label(3), "Переслать (3)");
}

TEST(ForwardRules, TwoRoomsSuggestOnlyTheirSharedMembersInTheFirstRoomsOrder) {
  // 4 and 3 are in both lists, while 1, 7 and 9 are each in one. The second list has them as 3, 4,
  // so the expected 4, 3 proves that the first list sets the order.
  const std::vector<std::vector<int>> rooms = {{4, 1, 7, 3}, {3, 9, 4}};
  EXPECT_EQ(shared_candidates<int>(rooms), (std::vector<int>{4, 3}));
  // With no rooms there is no first list to take the order from, so the answer has to be empty
  // without looking at one.
  const std::vector<std::vector<int>> none;
  EXPECT_TRUE(shared_candidates<int>(none).empty());
}

TEST(ForwardRules, OnlyAnEndedSessionStopsTheLoop) {
  struct Case {
    ClientError error;
    bool ends;
  };
  // A 403 or 404 concerns one destination and a transport error one request, so the remaining
  // recipients are still tried. A 401 concerns the session itself, and every further request would
  // fail the same way.
  const Case cases[] = {
      {ClientError::status(401), true},
      {ClientError::status(403), false},
      {ClientError::status(404), false},
      {ClientError::transport(client_core::HttpError(client_core::HttpError::Kind::Request)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.debug());
    EXPECT_EQ(forward_error_ends_session(c.error), c.ends);
  }
}

// --- The online view ---

/// Conversations with peers 1 to 5 (peer 1's holds six messages) and one
/// with peer 6 that only exists on the client.
struct Service : testing::DirectService {
  // Peers are added in order, so `keys[i]` is the conversation with peer i + 1 and also the one
  // behind the client's chat i. The submit and policy tests rely on this: `keys[2]` is peer 3 and
  // chat 2.
  Service() {
    for (std::size_t peer = 1; peer <= 5; ++peer) {
      keys.push_back(chats.add_conversation({.id = peer_id(peer), .username = "peer" + std::to_string(peer)}));
    }
    // Only this conversation gets messages, so tests that need a message to forward take it from
    // chat 0.
    chats.add_history(keys[0], 6);
    server->route("POST", "/api/v1/social/dm/" + keys[0] + "/message-details", {.stall = true});
  }
  std::vector<std::string> keys;
};

/// The community "Команда": a text room (chat 5), a voice room, a deleted
/// room, a room without `can_send` and a closed room (chats 6 to 9).
constexpr std::size_t k_room_chat = 5;
// The last of the five rooms: 5 + 4, the index at which the constructor below sets `is_private`.
constexpr std::size_t k_closed_room_chat = 9;

/// A client whose chats 0 to 4 are the conversations with peers 1 to 5,
/// chats 5 to 9 the community's rooms; chat 0 loaded; forwarding announced.
struct Client : testing::DirectClient {
  // The five entries with peer 0 only reserve chats 5 to 9; the update below turns them into
  // rooms. The constructor returns once chat 0's history is in, so a test can use its messages
  // straight away.
  explicit Client(Service& service)
      : DirectClient(service, {{.peer = 1}, {.peer = 2}, {.peer = 3}, {.peer = 4}, {.peer = 5}, {.peer = 0},
                               {.peer = 0}, {.peer = 0}, {.peer = 0}, {.peer = 0}}) {
    update([](ChatPreview& v, ViewContext& cx) {
      const auto account = v.online->session->account_key();
      // Forwarding is announced per account. Without this entry `can_forward_message` refuses
      // every message, whatever the scope says.
      v.message_tools->capability_sets.forwarding.insert(account);
      CommunityEntry community;
      community.community_id = uuid(50);
      community.name = "Команда";
      community.is_public = true;
      // Ties the community to the signed-in account. The destination list compares this key with
      // that of the source chat and leaves out communities of other accounts.
      community.server_key = account;
      const char* titles[] = {"общий", "голос", "удалённый", "объявления", "закрытый"};
      for (std::size_t index = 0; index < 5; ++index) {
        RoomEntry room;
        // Room ids run from `uuid(60)` to `uuid(64)`, so the destination `room(60)` is the text
        // room shown as chat 5.
        room.server_room = uuid(60 + index).to_string();
        room.chat_index = k_room_chat + index;
        room.voice = index == 1;
        room.deleted = index == 2;
        room.can_send = index != 3;
        room.is_private = index == 4;
        community.rooms.push_back(room);
        // The link has to hold in both directions: the room names its chat by `chat_index`, and
        // the chat names community 0 and the room's index there. Changing one side alone would
        // pair a chat with the wrong room.
        v.chats[k_room_chat + index].room = RoomLink{0, index};
        v.chats[k_room_chat + index].title = titles[index];
      }
      v.communities.push_back(std::move(community));
      v.selected_chat = 0;
      direct_chats::load_direct_history(v, 0, std::nullopt, cx);
    });
    // The history arrives asynchronously. Tests call `messages.back()` and `front()` on chat 0,
    // which is undefined on an empty list, so construction must not finish before the page is in.
    wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the history page");
  }
  [[nodiscard]] const MessageTools& tools() const { return *read().message_tools; }
  // Dereferences the optional, so it may be called only while the dialog is open. Tests check
  // `forward_overlay.has_value()` first wherever a step might have closed it.
  [[nodiscard]] const ForwardOverlay& dialog() const { return *tools().forward_overlay; }
  /// The position of chat 0's newest message.
  [[nodiscard]] std::uint64_t newest() const { return read().chats[0].messages.back().id; }
  void open_dialog() {
    // Read before the update and captured by value, so the dialog opens on the message that was
    // newest at this moment.
    const std::uint64_t position = newest();
    update([position](ChatPreview& v, ViewContext& cx) {
      message_tools::forwarding::open_forward_dialog(v, 0, position, cx);
    });
    ASSERT_TRUE(tools().forward_overlay.has_value());
  }
  /// Submits and waits for the result to reach the dialog (or close it,
  /// or end the session).
  void submit(std::string_view what) {
    // Taken before submitting, because an ended session is recognised by the epoch having moved on
    // from this value.
    const std::uint64_t epoch = read().online->session_epoch;
    update([](ChatPreview& v, ViewContext& cx) {
      message_tools::forwarding::forward_to_destinations(v, cx);
      // The flag has to be up before the update returns. The wait below takes a lowered flag as
      // the end of the submit, so a flag raised later would end the wait before anything was sent.
      EXPECT_TRUE(v.message_tools->forward_overlay->sending);
    });
    wait_for(
        [epoch](const ChatPreview& v) {
          // The order matters: each test guards the dereference in the next one. The dialog is
          // gone after full success, still there with `sending` lowered after a partial failure,
          // and the changed epoch covers a session that ended.
          return !v.message_tools || !v.message_tools->forward_overlay || !v.message_tools->forward_overlay->sending ||
                 v.online->session_epoch != epoch;
        },
        what);
  }
};

TEST(ForwardScopes, WhereAChatsMessagesMayGo) {
  Service service;
  Client client(service);
  struct Case {
    const char* name;
    std::size_t chat;
    // Brings the view into the state of the row just before the scope is asked; the loop undoes it
    // afterwards. A change to anything the loop doesn't save would leak into the later rows.
    std::function<void(ChatPreview&)> arrange;
    ForwardScope scope;
  };
  // Writes the cached answer straight into the map, under the key made from chat 0's account and
  // target. It therefore only has an effect in rows that ask about chat 0.
  const auto policy = [](std::uint8_t value) {
    return [value](ChatPreview& v) {
      const auto context = message_tools::server::chat_server_context(v, 0).value();
      v.message_tools->forwarding
          ->forward_policies[forward_policy_key(context.session->account_key(), context.target)] = value;
    };
  };
  // Wraps a change to community 0, the one that owns chats 5 to 9. `change` is captured by value
  // because the returned function is called long after this one has ended.
  const auto community = [](std::function<void(CommunityEntry&)> change) {
    return [change](ChatPreview& v) { change(v.communities[0]); };
  };
  // An unknown policy counts as allowed, so a conversation isn't blocked while its answer is
  // missing. A private community narrows the scope to itself, while a hidden, departing or
  // read-only one forbids forwarding altogether. Index 99 lies past the ten chats and must be
  // answered, not looked up.
  const Case cases[] = {
      {"direct, policy unknown", 0, [](ChatPreview&) {}, ForwardScope::Anywhere},
      {"direct, allowed", 0, policy(0), ForwardScope::Anywhere},
      {"direct, blocked", 0, policy(1), ForwardScope::Forbidden},
      {"favourites", 1, [](ChatPreview& v) { v.chats[1].favourites = true; }, ForwardScope::Anywhere},
      {"room of an open community", k_room_chat, [](ChatPreview&) {}, ForwardScope::Anywhere},
      {"room of a private community", k_room_chat, community([](CommunityEntry& c) { c.is_public = false; }),
       ForwardScope::OwnCommunity},
      {"room of a hidden community", k_room_chat, community([](CommunityEntry& c) { c.hidden = true; }),
       ForwardScope::Forbidden},
      {"community on its way out", k_room_chat, community([](CommunityEntry& c) { c.deletion_at = 1; }),
       ForwardScope::Forbidden},
      {"read-only room", k_room_chat, community([](CommunityEntry& c) { c.rooms[0].writable = false; }),
       ForwardScope::Forbidden},
      {"closed room", k_closed_room_chat, [](ChatPreview&) {}, ForwardScope::Forbidden},
      {"voice room", k_room_chat + 1, [](ChatPreview&) {}, ForwardScope::Forbidden},
      {"out of range", 99, [](ChatPreview&) {}, ForwardScope::Forbidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.update([&](ChatPreview& v, ViewContext&) {
      // One client serves all rows, so whatever `arrange` may touch is saved here and put back at
      // the end. Otherwise the hidden community would still be hidden when the read-only room is
      // tested, and that row would pass for the wrong reason.
      const auto saved_tools = v.message_tools->forwarding->forward_policies;
      const CommunityEntry saved_community = v.communities[0];
      const bool favourites = v.chats[1].favourites;
      c.arrange(v);
      const ForwardScopeAnswer answer = message_tools::forwarding::chat_forward_scope(v, c.chat);
      EXPECT_EQ(answer.scope, c.scope);
      if (answer.scope == ForwardScope::OwnCommunity) {
        // The narrowed scope also has to say which community it means, as an index into
        // `communities`.
        EXPECT_EQ(answer.community, 0U);
      }
      // The message menu offers forwarding exactly where the scope allows it.
      if (c.chat == 0) {
        // Asked for chat 0 alone, since its history is the one that was loaded and `back()` needs
        // a message. That covers the unknown, allowed and blocked policies.
        EXPECT_EQ(message_tools::forwarding::can_forward_message(v, 0, v.chats[0].messages.back().id),
                  c.scope != ForwardScope::Forbidden);
      }
      v.message_tools->forwarding->forward_policies = saved_tools;
      v.communities[0] = saved_community;
      v.chats[1].favourites = favourites;
    });
  }
}

TEST(ForwardScopes, AForwardedCopyOrAServerlessMessageIsNotForwardedAgain) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext&) {
    const std::uint64_t newest = v.chats[0].messages.back().id;
    EXPECT_TRUE(message_tools::forwarding::can_forward_message(v, 0, newest));
    // The entry is keyed by chat and message position, and `operator[]` creates it if it isn't
    // there. The same message was forwardable one line earlier, so the refusal comes from the
    // notice alone.
    v.message_tools->loaded_messages[{0, newest}].forwarding_notice = true;
    EXPECT_FALSE(message_tools::forwarding::can_forward_message(v, 0, newest));
    // An all-zero id stands for a message without a server id. The oldest message is used because
    // the newest is already refused for its notice.
    v.chats[0].messages.front().server_id = protocol::Uuid{};
    EXPECT_FALSE(message_tools::forwarding::can_forward_message(v, 0, v.chats[0].messages.front().id));
    // A position that no message has is refused too, instead of being taken as an index.
    EXPECT_FALSE(message_tools::forwarding::can_forward_message(v, 0, 999));
    // A server that did not announce forwarding offers nothing.
    v.message_tools->capability_sets = CapabilitySets{};
    // Message 1 was left alone by the steps above, so only the missing announcement can explain
    // the refusal. This step comes last because it switches forwarding off for every message.
    EXPECT_FALSE(message_tools::forwarding::can_forward_message(v, 0, v.chats[0].messages[1].id));
  });
}

/// The titles of the listed rows.
std::vector<std::string> titles(const ForwardListing& listing) {
  std::vector<std::string> out;
  for (const ForwardListRow& row : listing.rows) out.push_back(row.title);
  return out;
}

TEST(ForwardDestinations, TheListLeavesOutWhatCannotBeWrittenTo) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext&) {
    // The source supplies the account against which the destinations are compared. The source chat
    // itself stays in the list: "peer1" is among the expected rows.
    const ChatServerContext source = message_tools::server::chat_server_context(v, 0).value();
    // A conversation the user may not write to, and one without the own
    // account among its participants, are left out.
    v.chats[2].may_write = false;
    // Both participants are replaced, so the own account is neither of them. Chat 3 is the
    // conversation with peer 4; with chat 2, peer 3, already read-only, peers 1, 2 and 5 remain.
    v.chats[3].direct->first_member = uuid(77);
    v.chats[3].direct->second_member = uuid(78);
    // A community of another account of the same server is not listed.
    CommunityEntry other = v.communities[0];
    other.name = "Чужая";
    // The copy differs from the listed community in name and account only, so its absence from the
    // rows has to come from the account.
    other.server_key->account_id = uuid(78);
    v.communities.push_back(other);
    // Conversations come first, then the community as a single row; its rooms show up only once it
    // is entered.
    EXPECT_EQ(titles(forward_destination_rows(v, source, {}, "")),
              (std::vector<std::string>{"peer1", "peer2", "peer5", "Команда"}));
    // Upper-case Cyrillic finds the community; inside it only the text
    // room that can be sent to is offered, the closed one too unless forced.
    EXPECT_EQ(titles(forward_destination_rows(v, source, {}, forward_search_query(" КОМ "))),
              (std::vector<std::string>{"Команда"}));
    v.communities[0].rooms[4].can_send = true;
    // Of the five rooms, the voice room, the deleted one and the one without `can_send` drop out.
    // Switching the third value to true, as the next check does, removes the closed room as well.
    EXPECT_EQ(titles(forward_destination_rows(v, source, {true, 0, false}, "")),
              (std::vector<std::string>{"общий", "закрытый"}));
    EXPECT_EQ(titles(forward_destination_rows(v, source, {true, 0, true}, "")), (std::vector<std::string>{"общий"}));
    // A room whose chat is gone breaks the whole list for the frame.
    v.communities[0].rooms[0].chat_index = 99;
    EXPECT_TRUE(forward_destination_rows(v, source, {true, 0, false}, "").broken);
  });
}

// The dialog's kept lower-cased titles follow a conversation or community
// renamed while it is open: the filter never matches a stale title.
TEST(ForwardDestinations, KeptTitlesFollowARename) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext&) {
    const ChatServerContext source = message_tools::server::chat_server_context(v, 0).value();
    // One cache serves every call in this test. The first two searches fill it with the old
    // titles, so the later ones would find "peer1" and "Команда" if kept text were used without
    // checking the current title.
    ForwardTitleCache cache;
    EXPECT_EQ(titles(forward_destination_rows(v, source, {}, forward_search_query("PEER1"), &cache)),
              (std::vector<std::string>{"peer1"}));
    EXPECT_EQ(titles(forward_destination_rows(v, source, {}, forward_search_query("КОМ"), &cache)),
              (std::vector<std::string>{"Команда"}));
    const std::string peer1 = "peer1";
    for (ChatEntry& chat : v.chats) {
      if (chat.title == peer1) chat.title = "Пеер1";
    }
    v.communities[0].name = "Клуб";
    EXPECT_TRUE(forward_destination_rows(v, source, {}, forward_search_query("PEER1"), &cache).rows.empty());
    // The search runs on the lower-cased title, but the row shows the title as it is written:
    // "ПЕЕР1" finds "Пеер1".
    EXPECT_EQ(titles(forward_destination_rows(v, source, {}, forward_search_query("ПЕЕР1"), &cache)),
              (std::vector<std::string>{"Пеер1"}));
    EXPECT_TRUE(forward_destination_rows(v, source, {}, forward_search_query("КОМ"), &cache).rows.empty());
    EXPECT_EQ(titles(forward_destination_rows(v, source, {}, forward_search_query("клу"), &cache)),
              (std::vector<std::string>{"Клуб"}));
  });
}

TEST(ForwardDialog, TicksBrowsingAndSwitchesStopWhileSending) {
  Service service;
  Client client(service);
  client.open_dialog();
  EXPECT_EQ(client.read().pending_focus, client.dialog().search_input);
  client.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::forwarding::toggle_forward_recipient(v, dm_with(2), cx);
    // Text is put into the search field so that entering the community has something to clear; the
    // empty field expected below would otherwise prove nothing.
    cx.update_entity(v.message_tools->forward_overlay->search_input,
                     [](ui::TextInput& input, ui::TextInput::Cx& icx) { input.replace_text_quietly("ком", icx); });
    message_tools::forwarding::select_community_entry(v, ForwardOverlayMode::Community, 0, cx);
    // The last flag picks the switch: false is the author, true the caption.
    message_tools::forwarding::toggle_forward_option(v, false, cx);
    // A message without attachments offers no caption switch.
    message_tools::forwarding::toggle_forward_option(v, true, cx);
  });
  EXPECT_EQ(client.dialog().mode, ForwardOverlayMode::Community);
  EXPECT_EQ(client.fx.app->read(client.dialog().search_input).text(), "");
  // The recipient ticked in the full list survives the move into the community, so a selection can
  // span several views.
  EXPECT_EQ(client.dialog().recipients.size(), 1U);
  EXPECT_TRUE(client.dialog().hide_author);
  EXPECT_FALSE(client.dialog().hide_caption);
  client.update([](ChatPreview& v, ViewContext& cx) {
    // Raised by hand, with no request under way, so the flag alone has to stop the three calls
    // below. If they got through, there would be two recipients, the mode `All` and a visible
    // author again.
    v.message_tools->forward_overlay->sending = true;
    message_tools::forwarding::toggle_forward_recipient(v, dm_with(3), cx);
    message_tools::forwarding::select_community_entry(v, ForwardOverlayMode::All, 0, cx);
    message_tools::forwarding::toggle_forward_option(v, false, cx);
  });
  EXPECT_EQ(client.dialog().recipients.size(), 1U);
  EXPECT_EQ(client.dialog().mode, ForwardOverlayMode::Community);
  EXPECT_TRUE(client.dialog().hide_author);
  // Escape closes the dialog, whatever runs, and gives the composer the focus.
  client.update(
      [](ChatPreview& v, ViewContext& cx) { EXPECT_TRUE(message_tools::menus::dismiss_topmost_overlay(v, cx)); });
  EXPECT_FALSE(client.tools().forward_overlay.has_value());
}

TEST(ForwardSubmit, TwoOfFiveFailThenTheSecondSubmitSendsExactlyThem) {
  Service service;
  Client client(service);
  // `keys[2]` is peer 3. With peers 2 to 5 ticked first and the room last, the two failures sit at
  // indexes 1 and 4 of the list: one in the middle, so the batch must carry on past it, and one at
  // the end.
  service.chats.set_forward_status("dm:" + service.keys[2], 403);
  service.chats.set_forward_status("room:" + uuid(60).to_string(), 404);
  client.open_dialog();
  client.update([](ChatPreview& v, ViewContext& cx) {
    for (std::size_t peer = 2; peer <= 5; ++peer)
      message_tools::forwarding::toggle_forward_recipient(v, dm_with(peer), cx);
    message_tools::forwarding::toggle_forward_recipient(v, room(60), cx);
    cx.update_entity(v.message_tools->forward_overlay->comment_input,
                     [](ui::TextInput& input, ui::TextInput::Cx& icx) { input.replace_text_quietly("смотри", icx); });
  });
  // A copy, because the dialog drops served recipients from its own list. It keeps the original
  // order and client ids, against which both submits are checked.
  const std::vector<ForwardRecipient> ticked = client.dialog().recipients;
  client.submit("the first forward");
  ASSERT_TRUE(client.tools().forward_overlay.has_value());
  EXPECT_FALSE(client.dialog().sending);
  EXPECT_EQ(client.dialog().recipients, (std::vector<ForwardRecipient>{ticked[1], ticked[4]}));
  EXPECT_EQ(client.dialog().error_text, std::string(k_forward_partial_failure_text));
  auto forwards = service.chats.forwards();
  // The service records refused requests too, so all five are here, in the order of ticking.
  ASSERT_EQ(forwards.size(), 5U);
  EXPECT_EQ(forwards[0].source, "dm/" + service.keys[0]);
  EXPECT_EQ(forwards[0].message, client.read().chats[0].messages.back().server_id.to_string());
  EXPECT_EQ(forwards[0].comment, "смотри");
  EXPECT_FALSE(forwards[0].save);
  for (std::size_t index = 0; index < 5; ++index) EXPECT_EQ(forwards[index].id, ticked[index].client_id.to_string());

  // The second submit retries exactly the two, under their ids; both go through now.
  service.chats.set_forward_status("dm:" + service.keys[2], 200);
  service.chats.set_forward_status("room:" + uuid(60).to_string(), 200);
  client.submit("the retry");
  forwards = service.chats.forwards();
  // Five from the first submit and two from the retry. The three that went through must not be
  // sent again, so the new ones are exactly entries 5 and 6.
  ASSERT_EQ(forwards.size(), 7U);
  EXPECT_EQ(forwards[5].destination, "dm:" + service.keys[2]);
  EXPECT_EQ(forwards[5].id, ticked[1].client_id.to_string());
  EXPECT_EQ(forwards[6].destination, "room:" + uuid(60).to_string());
  EXPECT_EQ(forwards[6].id, ticked[4].client_id.to_string());
  // With nobody left to serve, the dialog closes and the success line goes to the composer of chat
  // 0, where the message came from.
  EXPECT_FALSE(client.tools().forward_overlay.has_value());
  EXPECT_EQ(client.tools().composer_states.at(0).hint, "Сообщение переслано");
}

TEST(ForwardSubmit, AnEndedSessionMidBatchStopsAndSignsOut) {
  Service service;
  Client client(service);
  // Peer 3 is the second of the three recipients, which leaves one before the failure and one
  // after it.
  service.chats.set_forward_status("dm:" + service.keys[2], 401);
  client.open_dialog();
  client.update([](ChatPreview& v, ViewContext& cx) {
    for (std::size_t peer = 2; peer <= 4; ++peer)
      message_tools::forwarding::toggle_forward_recipient(v, dm_with(peer), cx);
  });
  client.submit("the forward");
  // Peer 2 was served and peer 3 answered 401; peer 4 must not be asked at all, since the loop
  // ends with the session.
  EXPECT_EQ(service.chats.forwards().size(), 2U);
  EXPECT_EQ(client.fx.online().sign_in_message, std::optional<std::string>(k_connection_lost_text));
}

TEST(ForwardSubmit, AResultForADialogOpenedAgainChangesNothing) {
  Service service;
  Client client(service);
  client.open_dialog();
  // The helper `submit` can't be used here: it watches the dialog, and the reopened one isn't
  // sending, so its wait would end at once. Counting handled results is what shows that the old
  // answer has really arrived.
  const std::uint64_t from = client.read().online->results_handled;
  client.update([&](ChatPreview& v, ViewContext& cx) {
    message_tools::forwarding::toggle_forward_recipient(v, dm_with(2), cx);
    message_tools::forwarding::forward_to_destinations(v, cx);
    EXPECT_TRUE(v.message_tools->forward_overlay->sending);
    // Closed and opened again before the answer comes back.
    EXPECT_TRUE(message_tools::forwarding::close_forward_dialog(v, cx));
    message_tools::forwarding::open_forward_dialog(v, 0, v.chats[0].messages.back().id, cx);
    message_tools::forwarding::toggle_forward_recipient(v, dm_with(3), cx);
  });
  client.wait_results(from, 1, "the forward");
  ASSERT_TRUE(client.tools().forward_overlay.has_value());
  // The one recipient is peer 3, ticked in the new dialog. A stale success must neither remove it
  // nor close the dialog.
  EXPECT_EQ(client.dialog().recipients.size(), 1U);
  EXPECT_EQ(client.dialog().error_text, std::nullopt);
  // `contains` comes first because `at` throws when chat 0 has no composer state, which is a valid
  // outcome here.
  EXPECT_FALSE(client.tools().composer_states.contains(0) && client.tools().composer_states.at(0).hint.has_value());
}

// --- The forward ban ---

TEST(ForwardPolicy, FetchedOnlyForDirectConversationsAndTheLaterAnswerWins) {
  Service service;
  Client client(service);
  // Sets the ban on the service for chat 1 only. The client knows nothing of it until it fetches.
  service.chats.set_forward_blocked("dm/" + service.keys[1], true);
  client.update([](ChatPreview& v, ViewContext& cx) {
    v.chats[2].favourites = true;
    message_tools::forwarding::fetch_forward_policy(v, k_room_chat, cx);
    message_tools::forwarding::fetch_forward_policy(v, 2, cx);
  });
  // Lets queued work run out before counting; otherwise zero requests might only mean that none
  // had been sent yet.
  client.fx.platform->run_until_idle();
  EXPECT_EQ(service.chats.forward_policy_requests(), 0U);
  EXPECT_EQ(message_tools::forwarding::cached_forward_policy(client.read(), 1), k_forward_unknown);

  client.update([](ChatPreview& v, ViewContext& cx) { message_tools::forwarding::fetch_forward_policy(v, 1, cx); });
  client.wait_for(
      [](const ChatPreview& v) { return message_tools::forwarding::cached_forward_policy(v, 1) != k_forward_unknown; },
      "the fetch");
  EXPECT_EQ(message_tools::forwarding::cached_forward_policy(client.read(), 1), k_forward_blocked);
  // The fetched ban takes effect through the cache: the scope of the same chat turns to
  // `Forbidden`.
  EXPECT_EQ(message_tools::forwarding::chat_forward_scope(client.read(), 1).scope, ForwardScope::Forbidden);
  // The change that allows forwarding again overwrites the fetched ban.
  client.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::forwarding::request_forward_ban(v, 1, true, cx); });
  client.wait_for(
      [](const ChatPreview& v) { return message_tools::forwarding::cached_forward_policy(v, 1) == k_forward_allowed; },
      "the change");
  // Checked on the service as well, so the permission is known to have been stored there and not
  // merely noted in the client's cache.
  EXPECT_FALSE(service.chats.forward_blocked("dm/" + service.keys[1]));
  EXPECT_EQ(message_tools::forwarding::cached_forward_policy(client.read(), 1), k_forward_allowed);
  // Another account of the same server knows nothing of it.
  client.update([](ChatPreview& v, ViewContext&) {
    // A copy, since the map is cleared before it is refilled. Map keys are const, so each is
    // copied, given the other account and inserted anew with its value; the lookup for the own
    // account must then miss.
    auto policies = v.message_tools->forwarding->forward_policies;
    v.message_tools->forwarding->forward_policies.clear();
    for (const auto& [key, value] : policies) {
      ForwardPolicyKey moved = key;
      moved.account_id = uuid(79);
      v.message_tools->forwarding->forward_policies.emplace(std::move(moved), value);
    }
    EXPECT_EQ(message_tools::forwarding::cached_forward_policy(v, 1), k_forward_unknown);
  });
}

TEST(ForwardPolicy, AConfirmedBanThatFailsShowsItsLine) {
  Service service;
  Client client(service);
  client.open_dialog();
  // The ban's confirmation replaces the open dialog.
  client.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::forwarding::request_forward_ban(v, 1, false, cx); });
  ASSERT_TRUE(client.tools().forward_overlay.has_value());
  EXPECT_EQ(client.dialog().mode, ForwardOverlayMode::BanConfirm);
  // The dialog had been opened from chat 0, but the confirmation carries the chat whose ban was
  // asked for.
  EXPECT_EQ(client.dialog().scope_id, 1U);
  // Set before confirming, so that the change is already bound to fail when it is sent.
  service.chats.fail_forward_policy(500);
  // "Запретить" closes the dialog before it asks the server.
  client.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::forwarding::confirm_forward_ban(v, 1, cx);
    EXPECT_FALSE(v.message_tools->forward_overlay.has_value());
  });
  // The dialog is closed by the time the answer arrives, so the failure is shown at the composer
  // of chat 1 instead.
  client.wait_for([](const ChatPreview& v) { return composer_error(v, 1).has_value(); }, "the change");
  EXPECT_EQ(composer_error(client.read(), 1), std::string(k_forward_policy_failed_text));
  // A failed change must leave the cache as it was: unknown, neither blocked nor allowed.
  EXPECT_EQ(message_tools::forwarding::cached_forward_policy(client.read(), 1), k_forward_unknown);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::forwarding_test
