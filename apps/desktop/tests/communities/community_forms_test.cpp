// The community management forms' data against the loopback chat service:
// the invitation and ban lists, a room's permission table and the form it
// fills, the invitation link sent to a contact, the server feature that
// makes its links invitations; and the pure invitation rows.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../offline_view_support.hpp"
#include "communities/room_screen_support.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/desktop/chat_preview/communities/room_chats.hpp"
#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_forms_test {
namespace {

using namespace room_screen;
using client_core::communities::Invitation;
using client_core::communities::PermissionRule;
using veska::testing::ChatFault;
using Route = FakeChatService::CommunityRoute;

// The ids differ only in their last character, so the lists below are told apart by letter: a is
// the used-up link, b has no use limit, c has a limit.
const std::string k_link_a = "a0000000-0000-4000-8000-00000000000a";
const std::string k_link_b = "a0000000-0000-4000-8000-00000000000b";
const std::string k_link_c = "a0000000-0000-4000-8000-00000000000c";

// Four links go in and one row comes out. Each of the other three has a single reason to be left
// out, so a broken rule shows as an extra row in the count.
TEST(InvitationRows, LeaveOutUsedUpLinksAndTakeTheirCodes) {
  std::vector<Invitation> listed(4);
  // The values are the id, the use limit, the uses so far and the expiry. Here 5 of 5 uses are
  // spent, which leaves the link out though it never expires.
  listed[0] = {uuid(k_link_a), 5, 5, std::nullopt};
  listed[1] = {uuid(k_link_b), std::nullopt, 7, 1'700'000'000'000};
  // A negative use count gives no row either, although -1 is below the limit of 10 and the link
  // has no expiry.
  listed[2] = {uuid(k_link_c), 10, -1, std::nullopt};
  // With 9 of 10 uses one is still free, so only the expiry can leave this link out.
  listed[3] = {uuid(k_club), 10, 9, std::numeric_limits<std::int64_t>::max()};
  // The cursor holds the codes by link id, and a row takes its code out of it. Two codes go in,
  // link b's row takes "B", and one entry remains after the walk.
  communities::InvitationRowCursor cursor{listed, {{uuid(k_link_a), "A"}, {uuid(k_link_b), "B"}}, 0};
  std::vector<InvitationEntry> rows;
  while (auto row = communities::next_invitation_row(cursor)) rows.push_back(std::move(*row));
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].id, uuid(k_link_b));
  EXPECT_EQ(rows[0].code, std::optional<std::string>("B"));
  EXPECT_EQ(rows[0].uses, 7U);
  EXPECT_EQ(rows[0].expiry->time_since_epoch(), std::chrono::milliseconds(1'700'000'000'000));
  // An end past the calendar's years counts as expired, not as none; a
  // used-up link's code stays behind.
  EXPECT_EQ(cursor.codes.size(), 1U);
}

TEST(ProfileStackBase, ClosesForItsRoomOrItsCommunity) {
  struct Case {
    const char* name;
    // The first number is the community and the second the room within it. An empty room means
    // that the stack stands on the community itself.
    StackBase base;
    // The expected outcomes of close_for_room(1, 2) and close_for_community(1). Base {1, 3} shows
    // the difference: room 2 going away leaves it open, community 1 going away closes it.
    bool closed_by_room, closed_by_community;
  };
  const Case cases[] = {
      {"the removed room", {1, 2}, true, true},
      {"another room of the community", {1, 3}, false, true},
      {"the community itself", {1, std::nullopt}, false, true},
      {"another community", {0, 2}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool by_room : {true, false}) {
      // Each call gets a fresh stack, since a close empties the base and the second call would
      // otherwise find nothing left to close.
      ProfileStack stack;
      stack.base = c.base;
      if (by_room) {
        stack.close_for_room(1, 2);
      } else {
        stack.close_for_community(1);
      }
      EXPECT_EQ(!stack.base.has_value(), by_room ? c.closed_by_room : c.closed_by_community);
    }
  }
  // A header panel of the community closes with it, never with one of its rooms.
  ProfileStack stack;
  // This stack has no base, so only the card's own content can tie it to community 1.
  stack.cards.emplace_back().content = CommunityForm{community_view::Header{1}};
  stack.close_for_room(1, 2);
  EXPECT_EQ(stack.cards.size(), 1U);
  stack.close_for_community(1);
  EXPECT_TRUE(stack.cards.empty());
}

// Eight items are walked twice, once for media and once for files. Three land in each list; the
// link and the item of another chat land in neither.
TEST(RoomMedia, TheWantedClassOfChatsTheUserMayPostIn) {
  using media::library::MediaLibraryItem;
  RoomScreen screen;
  screen.sign_in();
  const std::uint64_t chat = screen.chat();
  const auto attachment = [&](std::string name, std::uint64_t in_chat, bool inline_media = false,
                              std::string type = "", bool video = false) {
    AttachmentItem item;
    item.name = std::move(name);
    item.inline_media = inline_media;
    item.video = video;
    // Without a type the item has no server record, so its class must follow from the name and the
    // two flags alone.
    if (!type.empty()) {
      auto record = std::make_shared<client_core::dm::Attachment>();
      record->media_type = std::move(type);
      item.server = std::move(record);
    }
    return MediaLibraryItem{MediaLibraryItem::Attachment{std::move(item), 0, nullptr}, in_chat, 1, 0};
  };
  std::vector<MediaLibraryItem> items;
  // A picture sent as a file is no media.
  items.push_back(attachment("photo.jpg", chat));
  // Each of the three media items has one different mark: this one the video flag, "clip" a media
  // type with no file extension, and "scan.bin" the inline flag despite its name.
  items.push_back(attachment("movie.mkv", chat, false, "", true));
  items.push_back(attachment("clip", chat, false, "video/mp4"));
  items.push_back(attachment("scan.bin", chat, true));
  items.push_back(attachment("report.pdf", chat));
  // A link is no attachment and must be skipped in both walks; the loop below reads
  // item->attachment without a check.
  items.push_back(MediaLibraryItem{MediaLibraryItem::Link{"https://veska.example", 0}, chat, 2, 0});
  items.push_back(attachment("song.mp3", chat));
  items.push_back(attachment("elsewhere.jpg", 999));
  const auto names = [&](bool files) {
    std::vector<std::string> out;
    communities::RoomMediaCursor cursor{items, files, screen.read()};
    while (auto item = communities::next_room_media_item(cursor)) {
      EXPECT_EQ(item->chat, chat);
      out.push_back(item->attachment->name);
    }
    return out;
  };
  // Both lists keep the order in which the items were added.
  EXPECT_EQ(names(false), (std::vector<std::string>{"movie.mkv", "clip", "scan.bin"}));
  EXPECT_EQ(names(true), (std::vector<std::string>{"photo.jpg", "report.pdf", "song.mp3"}));
}

/// The room screen with the management data of "Клуб" served.
struct FormScreen : RoomScreen {
  FormScreen() : RoomScreen({"messages.batch_details", "communities", "community.invitation_links"}) {}
  // This only starts the load. The answer is applied later, so a test has to wait for its effect
  // with wait_view before it checks anything.
  void load(const CommunityView& form) {
    update([&](ChatPreview& v, ViewContext& cx) { communities::load_community_form_data(v, form, cx); });
  }
  [[nodiscard]] CommunityView invites() const { return community_view::Invites{community()}; }
  [[nodiscard]] CommunityView blocked() const { return community_view::Blocked{community()}; }
  [[nodiscard]] CommunityView access(std::size_t room) const { return community_view::Access{RoomKey{community(), room}}; }
  // The reference points into the view's vector of communities. Take it afresh after an update
  // instead of keeping it, as growth of the vector would leave it dangling.
  [[nodiscard]] const CommunityEntry& club() const { return read().communities[community()]; }
  // Empty both when no card is open and when the top card has no status. A test that waits for an
  // error must therefore open a card before it starts the load.
  [[nodiscard]] std::optional<std::string> card_status() const {
    return read().profile_stack.cards.empty() ? std::nullopt : read().profile_stack.cards.back().status;
  }
  // The new card goes on top and the earlier ones stay below it. Two cards may show the same view
  // and differ only in their key, which the permission test uses.
  void open_card(const CommunityView& form, protocol::Uuid key) {
    update([&](ChatPreview& v, ViewContext&) {
      ProfileCard& card = v.profile_stack.cards.emplace_back();
      card.content = CommunityForm{form};
      card.key = key;
    });
  }
};

TEST(CommunityForms, TheInvitationListKeepsCodesOfLinksStillListed) {
  FormScreen screen;
  // Link a has spent 5 of 5 uses and is left out, so three served links make two entries: b at
  // index 0 and c at index 1.
  screen.service.set_invitation_list(k_club, {{.id = k_link_a, .max_uses = 5, .uses = 5},
                                              {.id = k_link_b, .uses = 40},
                                              {.id = k_link_c, .max_uses = 3, .uses = 1, .expires_at_ms = 1'800'000'000'000}});
  screen.sign_in();
  const auto listed = [&](std::size_t count) {
    screen.wait_view([&](const ChatPreview&) { return screen.club().invitations.size() == count; }, "the invitation list");
  };
  screen.load(screen.invites());
  listed(2);
  EXPECT_EQ(screen.club().invitations[0].id, uuid(k_link_b));
  EXPECT_EQ(screen.club().invitations[1].use_limit, std::optional<std::uint16_t>(3));
  // The client's own codes survive a reload while the link is listed.
  screen.update([](ChatPreview& v, ViewContext&) {
    // A UUID's text has 36 characters, so substr(35) is its last one: link c gets "code-c".
    for (InvitationEntry& link : v.communities[0].invitations) link.code = "code-" + link.id.to_string().substr(35);
  });
  // The order is turned round on purpose: codes kept by index instead of by link id would now sit
  // on the wrong links.
  screen.service.set_invitation_list(k_club, {{.id = k_link_c, .max_uses = 3, .uses = 2}, {.id = k_link_b, .uses = 41}});
  screen.load(screen.invites());
  // The count is 2 before and after this reload, so waiting for it would return at once. The first
  // id changes from b to c and does show that the answer was applied.
  screen.wait_view([&](const ChatPreview&) { return screen.club().invitations[0].id == uuid(k_link_c); }, "the reload");
  EXPECT_EQ(screen.club().invitations[0].code, std::optional<std::string>("code-c"));
  EXPECT_EQ(screen.club().invitations[1].code, std::optional<std::string>("code-b"));
  // Used up, the link goes with its code for good.
  screen.service.set_invitation_list(k_club, {{.id = k_link_c, .max_uses = 3, .uses = 3}});
  screen.load(screen.invites());
  listed(0);
  // With the limit raised to 4, three uses no longer spend the link and it is listed again. Its
  // code was dropped along with the earlier entry, so it comes back without one.
  screen.service.set_invitation_list(k_club, {{.id = k_link_c, .max_uses = 4, .uses = 3}});
  screen.load(screen.invites());
  listed(1);
  EXPECT_FALSE(screen.club().invitations[0].code.has_value());
}

TEST(CommunityForms, TheBanListIsReplacedAndAFailureKeepsItWithTheErrorShown) {
  FormScreen screen;
  screen.service.set_bans(k_club, {{.account_id = testing::person_id(7), .username = "spam"}});
  screen.sign_in();
  // The failure below is written to the top card, so one has to be open by then.
  screen.open_card(screen.blocked(), uuid(k_link_a));
  screen.load(screen.blocked());
  screen.wait_view([&](const ChatPreview&) { return screen.club().bans.size() == 1; }, "the ban list");
  EXPECT_EQ(screen.club().bans[0].username, std::optional<std::string>("spam"));
  screen.service.fail_community(Route::Bans, {.status = 500});
  screen.load(screen.blocked());
  // The list has one ban before and after the failure, so only the status can tell that the failed
  // answer has arrived.
  screen.wait_view([&](const ChatPreview&) { return screen.card_status().has_value(); }, "the failure");
  EXPECT_EQ(screen.club().bans.size(), 1U);
  EXPECT_EQ(screen.card_status(), std::optional<std::string>("Сервер вернул HTTP 500."));
}

// The request is held at the service while the cards change, then released. The room takes the
// rules in each case, but a form is filled only if the card that was on top at the start is still
// there.
TEST(CommunityForms, APermissionAnswerSetsTheRoomsRulesAndFillsItsOwnFormOnce) {
  const PermissionRule member_rule{true, false};
  struct Case {
    const char* name;
    /// The card on top when the request starts and when the answer comes.
    enum class Card : std::uint8_t { None, Access, Blocked } card_at_start;
    // Opens a second card for the same room under another key while the request is held, so the
    // view alone cannot identify the form that asked.
    bool other_card_on_top;
    bool filled;
  };
  const Case cases[] = {
      {"its own form", Case::Card::Access, false, true},
      {"another form on top by then", Case::Card::Access, true, false},
      {"no card at the start", Case::Card::None, false, false},
      {"another kind of form", Case::Card::Blocked, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormScreen screen;
    // The admin rule lands in slot 1 and the member rule in slot 3. Slots 0 and 2 have no role in
    // this answer and stay empty. Of the two member entries the second, view without send, wins.
    screen.service.set_room_permissions(k_general, {{.role = "admin", .view = true, .send = true},
                                                    {.role = "member", .view = false, .send = false},
                                                    {.role = "member", .view = true, .send = false}});
    screen.sign_in();
    const std::size_t room = screen.room_index(k_general);
    if (c.card_at_start != Case::Card::None) {
      screen.open_card(c.card_at_start == Case::Card::Access ? screen.access(room) : screen.blocked(), uuid(k_link_a));
    }
    screen.service.fail_community(Route::Permissions, {.kind = ChatFault::Kind::Stall});
    screen.load(screen.access(room));
    // The service must hold the request before the stall is released and before another card
    // opens; otherwise the order that the cases describe would not be certain.
    screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::Permissions) == 1; },
                     "the held request");
    if (c.other_card_on_top) screen.open_card(screen.access(room), uuid(k_link_b));
    screen.server->release_stalls();
    screen.wait_view([&](const ChatPreview&) { return screen.room().room_rules[3].has_value(); }, "the rules");
    const RoomRules& rules = screen.room().room_rules;
    EXPECT_FALSE(rules[0].has_value());
    EXPECT_EQ(rules[1], std::optional<PermissionRule>(PermissionRule{true, true}));
    EXPECT_FALSE(rules[2].has_value());
    EXPECT_EQ(rules[3], std::optional<PermissionRule>(member_rule)) << "a role listed twice takes the later rule";
    // With a second card open this is the later one, so an unfilled result shows that the answer
    // does not simply go to whatever form is on top.
    const CommunityForm* top = screen.read().profile_stack.top_form();
    const bool filled = top != nullptr && top->permission_rules && top->permission_rules->received;
    EXPECT_EQ(filled, c.filled);
    if (!c.filled) continue;
    EXPECT_EQ(top->permission_rules->baseline, rules);
    // Once received, the form keeps its edits; only the room follows a reload.
    screen.update([](ChatPreview& v, ViewContext&) { v.profile_stack.top_form()->permission_rules->edited[0] = PermissionRule{}; });
    // This answer has no member rule, so the room's slot 3 becomes empty, which marks the reload
    // as applied. The form's baseline must still hold the member rule from the first answer.
    screen.service.set_room_permissions(k_general, {{.role = "owner", .view = true, .send = true}});
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      communities::reload_room_permissions(v, screen.community(), room, cx);
    });
    screen.wait_view([&](const ChatPreview&) { return !screen.room().room_rules[3].has_value(); }, "the reload");
    EXPECT_EQ(screen.read().profile_stack.top_form()->permission_rules->edited[0], std::optional(PermissionRule{}));
    EXPECT_EQ(screen.read().profile_stack.top_form()->permission_rules->baseline[3], std::optional(member_rule));
  }
}

TEST(CommunityForms, AFailedPermissionLoadShowsItsErrorAndKeepsTheRules) {
  FormScreen screen;
  screen.sign_in();
  const std::size_t room = screen.room_index(k_general);
  // The rule is set by hand and differs from an empty slot, so the last check can tell rules that
  // were kept from rules that a failed load wiped.
  screen.update([&](ChatPreview& v, ViewContext&) {
    v.communities[0].rooms[room].room_rules[3] = PermissionRule{true, true};
  });
  screen.open_card(screen.access(room), uuid(k_link_a));
  screen.service.fail_community(Route::Permissions, {.status = 404});
  screen.load(screen.access(room));
  screen.wait_view([&](const ChatPreview&) { return screen.card_status().has_value(); }, "the failure");
  EXPECT_EQ(screen.card_status(), std::optional<std::string>("Объект недоступен или право доступа отозвано."));
  EXPECT_EQ(screen.room().room_rules[3], std::optional(PermissionRule{true, true}));
}

/// The invitation form of "Клуб" on top, with a permanent link, and a
/// direct conversation with Вера, who is no member.
struct InviteScreen : FormScreen {
  // Declaration order matters here: the base with its service is built first, then the account id,
  // and only then the conversation that uses both.
  std::string vera = testing::person_id(3);
  std::string vera_key = service.add_conversation({.id = vera, .username = "vera", .display_name = "Вера"});
  void open_form(bool voice_room = false) {
    open_card(community_view::Invite{CommunityTarget::guild(community())}, uuid(k_link_a));
    update([&](ChatPreview& v, ViewContext& cx) {
      InvitationContacts& invitation = v.profile_stack.top_form()->invitation.emplace();
      invitation.voice_room = voice_room;
      invitation.link_state = InvitationLinkState::Permanent;
      invitation.link_text = "https://veska.example/invite/club";
      // The token changes together with the link: the test of a new link sets it to 2 along with
      // the new text.
      invitation.identity_token[0] = 1;
      communities::load_community_form_data(v, v.profile_stack.top_form()->view, cx);
    });
    wait_view([&](const ChatPreview&) { return club().details_loaded; }, "the details");
  }
  void invite(const std::string& account) {
    update([&](ChatPreview& v, ViewContext& cx) {
      // The key is made from both accounts, the user's own and the contact's. state_of builds the
      // same key, which is how it finds the mark that this call leaves.
      const auto key = protocol::DmKey::create(uuid(testing::k_account), uuid(account)).value();
      communities::send_invitation_to_contact(v, key, uuid(account), cx);
    });
  }
  // Valid only while the top card is a form with an invitation; both are dereferenced unchecked.
  [[nodiscard]] const InvitationContacts& contacts() const { return *read().profile_stack.top_form()->invitation; }
  // Empty means that the contact was never marked. Ready is different: the entry exists after a
  // failed send and keeps the message id for the repeat.
  [[nodiscard]] std::optional<InviteSendState> state_of(const std::string& account) const {
    const auto key = protocol::DmKey::create(uuid(testing::k_account), uuid(account)).value();
    const auto found = contacts().marked.find(key);
    if (found == contacts().marked.end()) return std::nullopt;
    return found->second.state;
  }
  void settled(std::string_view what) {
    // An unmarked contact also passes, because an empty optional differs from Sending. The tests
    // therefore check the state or the stored messages afterwards.
    wait_view([&](const ChatPreview&) { return state_of(vera) != InviteSendState::Sending; }, what);
  }
};

TEST(InvitationToContact, RefusedClicksMarkNothing) {
  struct Case {
    const char* name;
    std::function<void(InvitationContacts&)> change;
    bool member;
  };
  const Case cases[] = {
      {"a member", {}, true},
      {"no link yet", [](InvitationContacts& i) { i.link_state = InvitationLinkState::None; }, false},
      {"an unusable link", [](InvitationContacts& i) { i.link_state = InvitationLinkState::Unusable; }, false},
      // The test clock's wall time: an expiry equal to now has passed.
      {"a link that expires now",
       [](InvitationContacts& i) {
         i.link_state = InvitationLinkState::Expiring;
         // Only a first value: this function cannot reach the view's clock, so the loop below
         // replaces it with the current time.
         i.expiry_ms = 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InviteScreen screen;
    screen.sign_in();
    screen.open_form();
    screen.update([&](ChatPreview& v, ViewContext&) {
      // The member case has no change, and calling an empty std::function would throw.
      if (c.change) {
        c.change(*v.profile_stack.top_form()->invitation);
        if (v.profile_stack.top_form()->invitation->link_state == InvitationLinkState::Expiring) {
          v.profile_stack.top_form()->invitation->expiry_ms = unix_millis(v.local_clock->now());
        }
      }
    });
    // Person 2 belongs to the community and Вера does not, so membership refuses the first case
    // and the state of the link refuses the others.
    screen.invite(c.member ? testing::person_id(2) : screen.vera);
    EXPECT_TRUE(screen.contacts().marked.empty());
  }
}

TEST(InvitationToContact, SendsOnceRepeatsUnderItsIdAndStartsAfreshWithANewLink) {
  InviteScreen screen;
  screen.sign_in();
  screen.open_form();
  // A failure, then the retry under the first id.
  screen.service.fail(veska::testing::ChatRoute::Send, {.status = 503});
  screen.invite(screen.vera);
  // The second click comes while the first send is still under way and must not start another one.
  screen.invite(screen.vera);
  screen.settled("the failed send");
  EXPECT_EQ(screen.state_of(screen.vera), InviteSendState::Ready);
  EXPECT_EQ(screen.card_status(), std::optional<std::string>("Приглашение не отправлено. Можно повторить."));
  // The failed entry stays in the table with its id. Reading it here lets the later check prove
  // that the repeat used the same id instead of making a new one.
  const protocol::Uuid first_id = screen.contacts().marked.begin()->second.client_message_id;
  screen.invite(screen.vera);
  EXPECT_FALSE(screen.card_status().has_value());
  screen.invite(screen.vera);
  screen.settled("the repeat");
  EXPECT_EQ(screen.state_of(screen.vera), InviteSendState::Sent);
  auto stored = screen.service.messages(screen.vera_key);
  // Four clicks, one failure and one repeat have left a single message.
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].content, "https://veska.example/invite/club");
  EXPECT_EQ(stored[0].client_message_id, first_id.to_string());
  // Sent: a further click does nothing.
  screen.invite(screen.vera);
  EXPECT_EQ(screen.state_of(screen.vera), InviteSendState::Sent);
  // A new link empties the table: the same contact is invited again under a new id.
  screen.update([](ChatPreview& v, ViewContext&) {
    InvitationContacts& invitation = *v.profile_stack.top_form()->invitation;
    invitation.marked.clear();
    invitation.identity_token[0] = 2;
    invitation.link_text = "https://veska.example/invite/new";
  });
  screen.invite(screen.vera);
  screen.settled("the new link's send");
  stored = screen.service.messages(screen.vera_key);
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_NE(stored[1].client_message_id, first_id.to_string());
}

TEST(InvitationToContact, AVoiceRoomInvitationSkipsTheMembershipCheck) {
  InviteScreen screen;
  screen.sign_in();
  screen.open_card(community_view::Invite{CommunityTarget::guild(screen.community())}, uuid(k_link_a));
  screen.update([](ChatPreview& v, ViewContext&) {
    InvitationContacts& invitation = v.profile_stack.top_form()->invitation.emplace();
    invitation.voice_room = true;
    invitation.link_state = InvitationLinkState::Permanent;
    invitation.link_text = "https://veska.example/invite/voice";
  });
  // The same person whom the "a member" case refuses. Here the invitation is for a voice room, so
  // the send goes through.
  const std::string ira = testing::person_id(2);
  const std::string ira_key = screen.service.add_conversation({.id = ira, .username = "ira"});
  screen.invite(ira);
  screen.wait_view([&](const ChatPreview&) { return screen.state_of(ira) == InviteSendState::Sent; }, "the send");
  EXPECT_EQ(screen.service.messages(ira_key).size(), 1U);
}

TEST(InvitationLinks, OnlyAServerOfferingThemTurnsItsLinksIntoInvitations) {
  // The code includes both _ and -, so a link finder that stopped at either would return a
  // shortened code and fail the comparison.
  const std::string code = "abcdefghij_-KLMNOP012A";
  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered);
    std::vector<std::string> features = {"messages.batch_details", "communities"};
    if (offered) features.emplace_back("community.invitation_links");
    RoomScreen screen(features);
    screen.sign_in();
    // The link is built from the same code in both rounds, so only the offered feature decides
    // whether it is read as an invitation.
    const std::string link = client_core::communities::invite_link(screen.connection(), code);
    EXPECT_EQ(screen.read().short_invitations, offered);
    const auto invitation = message_list::invite_code_in_text(screen.read(), link);
    ASSERT_EQ(invitation.has_value(), offered);
    if (invitation) {
      EXPECT_EQ(invitation->code, code);
    }
  }
}

TEST(InvitationToContact, TheLocalExampleSendsNothing) {
  testing::OnlineFixture local;
  local.open(offline_view());
  local.update([](ChatPreview& v, ViewContext& cx) {
    // Taken before the entry is added, so it is the index of the new community.
    const std::size_t community = v.communities.size();
    v.communities.emplace_back().name = "Пример";
    const auto contact = protocol::DmKey::create(uuid(testing::k_account), uuid(testing::person_id(3))).value();
    // A voice room's invitation skips the community check and still sends nothing.
    for (const bool voice_room : {false, true}) {
      v.profile_stack.clear();
      ProfileCard& card = v.profile_stack.cards.emplace_back();
      card.content = CommunityForm{community_view::Invite{CommunityTarget::guild(community)}};
      InvitationContacts& invitation = card.form()->invitation.emplace();
      invitation.voice_room = voice_room;
      invitation.link_state = InvitationLinkState::Permanent;
      invitation.link_text = "https://veska.example/invite/local";
      communities::send_invitation_to_contact(v, contact, uuid(testing::person_id(3)), cx);
      // A send that had started would have left a mark for the contact, as the online tests show,
      // so an empty table means that none began.
      EXPECT_TRUE(v.profile_stack.top_form()->invitation->marked.empty()) << voice_room;
    }
  });
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_forms_test
