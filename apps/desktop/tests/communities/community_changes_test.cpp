// Community changes against the loopback chat service: a change followed by
// the community's picture, leaving a pinned community, two invitation links
// in a row, a room drop's layout saved one change after another and a
// room-order answer of an older community list.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "community_screen.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/invitation_contacts.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_changes_test {
namespace {

using namespace community_testing;
using client_core::communities::AdminChange;
namespace cc = client_core::communities;

/// The changes the service received, of the kinds a change and its picture make.
std::vector<std::string> sent(const CommunityScreen& screen) { return screen.service.community_layout_changes(); }

// Starts the change through run_community_action and returns once community_request_pending is
// false again. The flag has to stay set through the optional picture upload as well, because the
// picture test compares the request list right after this returns. A picture of nullopt means the
// change goes alone.
void run_change(CommunityScreen& screen, AdminChange change, std::optional<std::string> picture = std::nullopt) {
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    communities::run_community_action(v, std::move(change), std::move(picture), cx);
  });
  screen.settle("the change's answer",
                [](const ChatPreview& v) { return !v.online->community_sync->community_request_pending; });
}

const std::string k_member = testing::person_id(7);

// The picture goes out as a second request once the change has succeeded. With the member route
// answering 500 the list ends after the DELETE; with the avatar route answering 500 both requests
// are there and the upload's error is what the user sees.
TEST(CommunityChanges, ThePictureFollowsOnlyASuccessfulChange) {
  struct Case {
    std::string_view name;
    std::optional<Route> failing;
    std::vector<std::string> requests;
    bool error;
  };
  const std::string removal = "DELETE /api/v1/communities/" + k_first + "/members/" + k_member;
  const std::string upload = "PUT /api/v1/communities/" + k_first + "/avatar";
  const Case cases[] = {
      {"both succeed", std::nullopt, {removal, upload}, false},
      {"the change fails: no upload", Route::MemberChange, {removal}, true},
      {"the upload fails: its error is the answer", Route::AvatarUpload, {removal, upload}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommunityScreen screen;
    screen.sign_in();
    screen.listed(3);
    // The fault is set after sign-in and listing, so the screen starts from the same three
    // communities in each case and only the change or its upload meets the 500.
    if (c.failing) screen.service.fail_community(*c.failing, {.kind = ChatFault::Kind::Status, .status = 500});
    run_change(screen, cc::RemoveMember{uuid(k_first), uuid(k_member)}, std::string("jpeg"));
    // The whole list is compared, so an extra, missing or reordered request fails the case as
    // well.
    EXPECT_EQ(sent(screen), c.requests);
    EXPECT_EQ(screen.online().community_error.has_value(), c.error);
  }
}

// Leaving is a RemoveMember that names the user's own account. It has to clear the community's key
// from the pinned list and from the rail list, and keep the other pins.
TEST(CommunityChanges, LeavingDropsBothPinKeysAtOnce) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  const std::string key = "guild:" + k_second;
  screen.update([&](ChatPreview& v, ViewContext&) {
    // The key stands first in one list and last in the other, so its removal cannot depend on its
    // position. "fav" has to survive in both.
    v.pinned_items = {key, "fav"};
    v.rail_items = {"fav", key};
  });
  screen.service.remove_community(k_second);
  // A refresh on its way still lists the community: the answer drops it.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.online->community_sync->community_refresh_due.reset();
    communities::refresh_communities_when_due(v, cx);
  });
  // Read after the refresh above has been asked for, so the later EXPECT_GT sees a step made by
  // the leave itself and not by that refresh.
  const std::uint64_t before = screen.online().community_sync->community_refresh_generation;
  run_change(screen, cc::RemoveMember{uuid(k_second), uuid(testing::k_account)});
  const ChatPreview& v = screen.read();
  EXPECT_EQ(v.pinned_items, (std::vector<std::string>{"fav"}));
  EXPECT_EQ(v.rail_items, (std::vector<std::string>{"fav"}));
  // The left community keeps its entry at index 1 and is marked hidden instead of being erased, so
  // the indexes of the communities after it do not shift.
  EXPECT_TRUE(v.communities[1].hidden);
  EXPECT_GT(v.online->community_sync->community_refresh_generation, before);
  screen.listed(2);
  // The new listing of two communities must not bring the hidden entry back or move another one
  // into its index.
  EXPECT_TRUE(screen.read().communities[1].hidden);
}

// Each new link gives the open invitation card a fresh start: a new key, no marked contacts and no
// status line. The community's own list keeps both invitations in the order they were made.
TEST(CommunityChanges, TwoInvitationsInARow) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  // A known key on the card makes the later EXPECT_NE meaningful: the answer has to replace it.
  const protocol::Uuid first_card = uuid("b0000000-0000-4000-8000-000000000001");
  screen.update([&](ChatPreview& v, ViewContext&) {
    ProfileCard card;
    CommunityForm& form = *card.content.emplace<SurfaceState<CommunityForm>>(CommunityForm(community_view::Invite{CommunityTarget::guild(0)}));
    card.key = first_card;
    form.invitation.emplace();
    // One contact is marked beforehand so that the test can see the mark cleared. The DmKey just
    // has to be valid, because value() fails on a refused pair of ids.
    form.invitation->marked.emplace(protocol::DmKey::create(uuid(k_first), uuid(k_second)).value(), InvitationContact{});
    card.status = "Ссылка скопирована";
    v.profile_stack.cards.push_back(std::move(card));
  });
  const protocol::Uuid a = uuid("a0000000-0000-4000-8000-000000000001");
  const protocol::Uuid b = uuid("a0000000-0000-4000-8000-000000000002");
  run_change(screen, cc::CreateInvitation{uuid(k_first), a, 5, std::nullopt, std::nullopt, std::nullopt});
  // Copied as a string, because the second invitation writes its own link into the same form.
  const std::string first_link = screen.read().profile_stack.top_form()->invitation->link_text;
  run_change(screen, cc::CreateInvitation{uuid(k_first), b, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  const ProfileCard& card = screen.read().profile_stack.cards.back();
  const std::vector<InvitationEntry>& list = screen.read().communities[0].invitations;
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0].id, a);
  EXPECT_EQ(list[0].use_limit, std::optional<std::uint16_t>(5));
  EXPECT_EQ(list[1].id, b);
  const CommunityForm& form = *card.form();
  // An empty first link would make the inequality below pass without proving anything, so this
  // check comes first.
  ASSERT_FALSE(first_link.empty());
  EXPECT_NE(form.invitation->link_text, first_link);
  ASSERT_TRUE(list[1].code.has_value());
  // The link shown must belong to the newer invitation, which is checked by the code at its end
  // and not just by its being different.
  EXPECT_TRUE(form.invitation->link_text.ends_with(*list[1].code));
  EXPECT_NE(card.key, first_card);
  EXPECT_TRUE(form.invitation->marked.empty());
  EXPECT_FALSE(card.status.has_value());
  // An answer for a known invitation id replaces its entry.
  run_change(screen, cc::CreateInvitation{uuid(k_first), a, 9, std::nullopt, std::nullopt, std::nullopt});
  const std::vector<InvitationEntry>& again = screen.read().communities[0].invitations;
  ASSERT_EQ(again.size(), 2U);
  // The renewed invitation moves to the end instead of keeping its place: the list a, b becomes b,
  // a and still has two entries.
  EXPECT_EQ(again[0].id, b);
  EXPECT_EQ(again[1].id, a);
}

// Drags the second room to the top, waits for the save and the reload that follows, and checks
// that the order read back from the service is still the dragged one.
TEST(CommunityChanges, AMovedRoomKeepsItsPlaceThroughTheReload) {
  CommunityScreen screen;
  // Community and rooms are put in the service before sign-in so that the first listing already
  // has them. The count stays at three, as in the other tests, so this entry takes the place of
  // the one under k_third.
  screen.service.put_community({.id = k_third, .name = "Мастерская", .role = "owner", .members = 3});
  const std::string first_room = "d0000000-0000-4000-8000-000000000021";
  const std::string second_room = "d0000000-0000-4000-8000-000000000022";
  screen.service.put_room({.id = first_room, .community = k_third, .name = "общий", .position = 0});
  screen.service.put_room({.id = second_room, .community = k_third, .name = "идеи", .position = 1});
  screen.sign_in();
  screen.listed(3);
  // Looks the community up by name at each call instead of keeping an index across list answers.
  // It gives the list's size when the name is absent, so it may be used only once the community is
  // listed.
  const auto workshop = [](const ChatPreview& v) {
    return static_cast<std::size_t>(std::ranges::find(v.communities, "Мастерская", &CommunityEntry::name) -
                                    v.communities.begin());
  };
  // The room ids in display order. Entries of other kinds are skipped, and item.index points into
  // the rooms vector, whose own order may differ from the one shown.
  const auto order = [&](const ChatPreview& v) {
    std::vector<protocol::Uuid> ids;
    const CommunityEntry& c = v.communities[workshop(v)];
    for (const communities::RoomListEntry& item : communities::community_room_order(c)) {
      if (item.kind == communities::RoomListEntry::Kind::Room) ids.push_back(c.rooms[item.index].room_id);
    }
    return ids;
  };
  screen.settle("the workshop's rooms", [&](const ChatPreview& v) {
    const CommunityEntry& c = v.communities[workshop(v)];
    return c.details_loaded && !c.details_loading && order(v).size() == 2;
  });
  ASSERT_EQ(order(screen.read()), (std::vector<protocol::Uuid>{uuid(first_room), uuid(second_room)}));
  // Taken before the drag, so that the wait below can tell the reload's request from the earlier
  // ones.
  const std::size_t details = screen.service.community_requests(Route::Details);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    const std::size_t index = workshop(v);
    // The drag names its room by the index in the rooms vector, while its target is a slot in the
    // list.
    const auto second = static_cast<std::size_t>(
        std::ranges::find(v.communities[index].rooms, uuid(second_room), &RoomEntry::room_id) -
        v.communities[index].rooms.begin());
    ListDrag drag;
    drag.kind = RoomDragKind::Room;
    drag.community = index;
    drag.item = second;
    // The drag is filled in by hand as already started and aimed at slot 0, so finish_room_drag
    // can run without pointer events.
    drag.started = true;
    drag.target = 0;
    v.room_drag = drag;
    communities::finish_room_drag(v, cx);
  });
  screen.settle("the reload after the save", [&](const ChatPreview& v) {
    // Both halves are needed: details_loading is also false before the reload begins, and the
    // request count alone would end the wait before the answer is applied.
    return screen.service.community_requests(Route::Details) > details && !v.communities[workshop(v)].details_loading;
  });
  EXPECT_EQ(order(screen.read()), (std::vector<protocol::Uuid>{uuid(second_room), uuid(first_room)}));
}

// A room-order answer carries the epoch of the community list it was asked for. When the list has
// moved on, even a refusal must leave no error and start no reload.
TEST(CommunityChanges, ARoomOrderAnswerOfAnOlderListChangesNothing) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  // Waits out the details requests of the sign-in, otherwise the loading flag and the request
  // count checked below could change for their own reasons.
  screen.settle("the details", [](const ChatPreview& v) {
    return std::ranges::none_of(v.communities, [](const CommunityEntry& c) { return c.details_loading; });
  });
  const std::size_t details = screen.service.community_requests(Route::Details);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    const client_core::ClientError refused = client_core::ClientError::status(500);
    // A failed answer is used because its effects would show. The epoch is one behind the current
    // list, which alone marks the answer as outdated.
    communities::apply_room_order_result(v, std::unexpected(refused), 0,
                                         v.online->community_sync->communities_epoch - 1, cx);
  });
  EXPECT_FALSE(screen.online().community_error.has_value());
  EXPECT_FALSE(screen.read().communities[0].details_loading);
  EXPECT_EQ(screen.service.community_requests(Route::Details), details);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_changes_test
