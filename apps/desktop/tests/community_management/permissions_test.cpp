// Who may open which community dialog: the whole decision as one table of
// views by role, community state and mode.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "offline_view_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_permissions_test {

namespace cv = community_view;
using testing::OnlineFixture;

// The order is that of the columns in the expected tables, which are read with the same index.
// Reordering one without the other would check the wrong role.
constexpr std::array<GuildRole, 4> k_roles = {GuildRole::Owner, GuildRole::Admin, GuildRole::Moderator,
                                              GuildRole::Member};

/// Every view in variant order, about community `c`, its room `room` and
/// its first category.
std::vector<CommunityView> all_views(std::size_t c, std::size_t room = 0) {
  // A view's place here is its digit's place in the expected strings, so an inserted view shifts
  // every digit after it. Only Invite, the 8th, and Access, the 19th, use the room; the other
  // targets name the community itself.
  return {cv::CreateGuild{},
          cv::JoinGuild{},
          cv::CreateContent{c},
          cv::CreateRoom{c, 0},
          cv::CreateCategory{c},
          cv::RenameCategory{c, 0},
          cv::RemoveCategory{c, 0},
          cv::Invite{CommunityTarget::room(c, room)},
          cv::Leave{c},
          cv::Lifecycle{c, LifecycleAction::Delete},
          cv::Info{CommunityTarget::guild(c)},
          cv::Edit{CommunityTarget::guild(c)},
          cv::Header{c},
          cv::Visibility{c},
          cv::Invites{c},
          cv::Members{c, false},
          cv::Member{c, MemberKey{MemberKey::Server{}}},
          cv::Blocked{c},
          cv::Access{RoomKey{c, room}},
          cv::Remove{CommunityTarget::guild(c)}};
}

/// '1' where the view is allowed, in variant order.
std::string decisions(const ChatPreview& view, const std::vector<CommunityView>& views) {
  // One string for all views makes a failure readable: the position of the differing digit gives
  // the view.
  std::string out;
  for (const CommunityView& v : views) out += can_perform_community_action(view, v) ? '1' : '0';
  return out;
}

/// A server community: a public voice room, a private voice room, a text
/// room and a named category.
CommunityEntry server_community(GuildRole role) {
  CommunityEntry entry;
  // The key comes from the same test session that Online installs as the community session.
  entry.server_key = testing::test_session()->account_key();
  entry.name = "Клуб";
  entry.own_role = role;
  // The second category has an empty name, which lets a test tell an unnamed category from an
  // index past the end.
  entry.categories = {"Общее", ""};
  RoomEntry voice;
  voice.voice = true;
  voice.server = RoomServer::Voice;
  // Copied from the public voice room, so being private is the only difference between the two.
  RoomEntry hidden_voice = voice;
  hidden_voice.is_private = true;
  RoomEntry text;
  text.server = RoomServer::Text;
  // The cases address rooms by these places: 0 is the public voice room, 1 the private one and 2
  // the text room. Room 3 is past the end.
  entry.rooms = {voice, hidden_voice, text};
  return entry;
}

struct Online {
  OnlineFixture fx;
  Online() {
    fx.open(ChatPreview::create_online(fx.setup()));
    fx.update([](ChatPreview& v, ViewContext&) {
      // Needed for anything to be allowed: without a community session even creating and joining
      // are refused.
      v.online->community_session = testing::test_session();
      CommunityFeatures& f = v.online->community_sync->community_features;
      // With every one of these abilities on, only role and community state decide. Cases about a
      // missing ability switch off the one they need.
      f.invitation_links = f.header_style = f.settings_patch = f.lifecycle = true;
    });
  }
  void set(const std::function<void(ChatPreview&)>& change) {
    fx.update([&](ChatPreview& v, ViewContext&) { change(v); });
  }
};

TEST(CommunityPermissions, EveryViewByRoleAndCommunityState) {
  struct Case {
    const char* name;
    std::function<void(CommunityEntry&)> change;
    /// Owner, admin, moderator, member.
    std::array<const char*, 4> expected;
  };
  // The first two digits stay 1 in every row, as creating and joining do not depend on this
  // community. In the deleted-room block, digits 8 and 19 turn 0 for all roles, and the rest match
  // the plain block.
  const Case cases[] = {
      {"a plain server community", [](CommunityEntry&) {},
       {"11111111011111111110", "11111111101110110110", "11111001101000110100", "11000001101000000000"}},
      {"awaiting deletion: leaving and its card only",
       [](CommunityEntry& e) { e.deletion_at = 1'900'000'000'000; },
       {"11000000001000000000", "11000000101000000000", "11000000101000000000", "11000000101000000000"}},
      {"hidden: nothing about it",
       [](CommunityEntry& e) { e.hidden = true; },
       {"11000000000000000000", "11000000000000000000", "11000000000000000000", "11000000000000000000"}},
      {"its room deleted: no room views",
       [](CommunityEntry& e) { e.rooms[0].deleted = true; },
       {"11111110011111111100", "11111110101110110100", "11111000101000110100", "11000000101000000000"}},
  };
  for (const Case& c : cases) {
    for (std::size_t r = 0; r < k_roles.size(); ++r) {
      SCOPED_TRACE(std::string(c.name) + ", role " + std::to_string(r));
      // Built anew for each role and state, so no change carries over to the next combination.
      Online online;
      online.set([&](ChatPreview& v) {
        // The community must be in place first: the case's change edits communities[0].
        v.communities = {server_community(k_roles[r])};
        c.change(v.communities[0]);
      });
      EXPECT_EQ(decisions(online.fx.read(), all_views(0)), c.expected[r]);
    }
  }
}

TEST(CommunityPermissions, IndicesPastTheEndAndAMissingSessionRefuse) {
  Online online;
  online.set([](ChatPreview& v) { v.communities = {server_community(GuildRole::Owner)}; });
  // A reference to the view inside the fixture, so the session reset further down is seen through
  // it without reading again.
  const ChatPreview& view = online.fx.read();
  // Only creating and joining remain, the two views that carry no community index.
  EXPECT_EQ(decisions(view, all_views(1)), "11000000000000000000") << "a community past the end";
  // The same string as for a deleted room: a missing room takes away just the two views that are
  // about it.
  EXPECT_EQ(decisions(view, all_views(0, 3)), "11111110011111111100") << "a room past the end";
  // There are two categories, so index 2 is the first one past the end, while index 1 exists but
  // has no name.
  EXPECT_FALSE(can_perform_community_action(view, cv::RenameCategory{0, 2})) << "a category past the end";
  EXPECT_FALSE(can_perform_community_action(view, cv::RenameCategory{0, 1})) << "an unnamed category";
  EXPECT_FALSE(can_perform_community_action(view, cv::RemoveCategory{0, 1}));
  // The community itself is unchanged, so the missing session alone turns all twenty digits to 0.
  online.set([](ChatPreview& v) { v.online->community_session.reset(); });
  EXPECT_EQ(decisions(view, all_views(0)), "00000000000000000000") << "without a community session";
}

TEST(CommunityPermissions, LifecycleRestoreAndInvitationsIntoRooms) {
  struct Case {
    const char* name;
    GuildRole role;
    std::function<void(ChatPreview&)> change;
    CommunityView action;
    bool allowed;
  };
  const auto deleted = [](ChatPreview& v) { v.communities[0].deletion_at = 1'900'000'000'000; };
  // Sets the deadline as well. Otherwise the refusal could come from there being nothing to
  // restore and would prove nothing about the server's ability.
  const auto no_lifecycle = [](ChatPreview& v) {
    v.communities[0].deletion_at = 1'900'000'000'000;
    v.online->community_sync->community_features.lifecycle = false;
  };
  const auto no_links = [](ChatPreview& v) { v.online->community_sync->community_features.invitation_links = false; };
  const auto nothing = [](ChatPreview&) {};
  // Restoring needs three things together: the owner's role, a pending deletion and server
  // support. The first four cases satisfy all of them once and then drop one at a time.
  const CommunityView restore = cv::Lifecycle{0, LifecycleAction::Restore};
  // Private voice rooms draw the line for invitations between administrator and moderator. A text
  // room takes none even from the owner, while a plain member may still invite into the community
  // as a whole.
  const Case cases[] = {
      {"the owner restores a deleted community", GuildRole::Owner, deleted, restore, true},
      {"an admin may not", GuildRole::Admin, deleted, restore, false},
      {"nothing to restore", GuildRole::Owner, nothing, restore, false},
      {"the server cannot restore", GuildRole::Owner, no_lifecycle, restore, false},
      {"a deleted community's room card", GuildRole::Owner, deleted, cv::Info{CommunityTarget::room(0, 0)}, false},
      {"the owner never leaves a deleted one", GuildRole::Owner, deleted, cv::Leave{0}, false},
      {"into a text room", GuildRole::Owner, nothing, cv::Invite{CommunityTarget::room(0, 2)}, false},
      {"into a private voice room, admin", GuildRole::Admin, nothing, cv::Invite{CommunityTarget::room(0, 1)}, true},
      {"into a private voice room, moderator", GuildRole::Moderator, nothing,
       cv::Invite{CommunityTarget::room(0, 1)}, false},
      {"into a voice room without link support", GuildRole::Owner, no_links, cv::Invite{CommunityTarget::room(0, 0)},
       false},
      {"into the community, a member", GuildRole::Member, nothing, cv::Invite{CommunityTarget::guild(0)}, true},
      {"a room's settings, moderator", GuildRole::Moderator, nothing, cv::Edit{CommunityTarget::room(0, 0)}, true},
      {"removing a room, member", GuildRole::Member, nothing, cv::Remove{CommunityTarget::room(0, 0)}, false},
      {"removing a room, moderator", GuildRole::Moderator, nothing, cv::Remove{CommunityTarget::room(0, 0)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Online online;
    online.set([&](ChatPreview& v) {
      v.communities = {server_community(c.role)};
      // Applied after the community is placed, because most changes write to communities[0].
      c.change(v);
    });
    EXPECT_EQ(can_perform_community_action(online.fx.read(), c.action), c.allowed);
  }
}

TEST(CommunityPermissions, TheLocalExampleFollowsItsSelfMemberAndRoomRules) {
  struct Case {
    const char* name;
    /// The self member's role; none: no member is marked as self.
    std::optional<GuildRole> self;
    // The view rule given to both rooms for plain members: in these cases 0 denies, 1 allows and 2
    // leaves the decision to whether the room is private.
    std::uint8_t member_view_rule;
    CommunityView action;
    bool allowed;
  };
  const CommunityView private_room = cv::Info{CommunityTarget::room(0, 0)};
  const CommunityView remove = cv::Remove{CommunityTarget::guild(0)};
  // The rule outweighs the private mark both ways: 0 shuts members out of the voice room that is
  // not private, and 1 lets them into the private one. Without a rule the private room opens for
  // an administrator but not for a moderator.
  const Case cases[] = {
      {"its owner removes it", GuildRole::Owner, 2, remove, true},
      {"an admin may not", GuildRole::Admin, 2, remove, false},
      {"nobody marked as self", std::nullopt, 2, remove, false},
      {"nobody marked as self creates nothing", std::nullopt, 2, cv::CreateRoom{0, std::nullopt}, false},
      {"a private room without a rule: moderator", GuildRole::Moderator, 2, private_room, false},
      {"a private room without a rule: admin", GuildRole::Admin, 2, private_room, true},
      {"denied to members", GuildRole::Member, 0, cv::Info{CommunityTarget::room(0, 1)}, false},
      {"allowed to members", GuildRole::Member, 1, private_room, true},
      {"the header without a server", GuildRole::Admin, 2, cv::Header{0}, true},
      {"its type, owner", GuildRole::Owner, 2, cv::Visibility{0}, true},
      {"no lifecycle without a server", GuildRole::Owner, 2, cv::Lifecycle{0, LifecycleAction::Delete}, false},
      {"no room invitations without a server", GuildRole::Owner, 2, cv::Invite{CommunityTarget::room(0, 1)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatPreview view = offline_view();
    CommunityEntry entry;
    entry.name = "Пример";
    // An owner who is not the user, placed first in the list. If the role were taken from the
    // first member or from any owner, the refusals below would turn into permissions.
    MemberEntry other;
    other.account = "Борис";
    other.role = GuildRole::Owner;
    entry.members.push_back(other);
    // Without this member the user has no role of their own, and even creating a room is refused.
    if (c.self) {
      MemberEntry self;
      self.account = "Я";
      self.is_self = true;
      self.role = *c.self;
      entry.members.push_back(self);
    }
    RoomEntry hidden;
    hidden.is_private = true;
    // Entry 3 holds the rule for plain members; the other roles' entries keep their defaults.
    hidden.permissions[3].view = c.member_view_rule;
    RoomEntry voice;
    voice.voice = true;
    voice.permissions[3].view = c.member_view_rule;
    // Room 0 is the private one and room 1 the voice room, as the actions in the table expect.
    entry.rooms = {hidden, voice};
    view.communities = {entry};
    EXPECT_EQ(can_perform_community_action(view, c.action), c.allowed);
  }
}

// The checks find the user through an index kept with the member list; a
// list changed after it was indexed must still give the user's own role,
// never that of whoever now sits at the old place.
TEST(CommunityPermissions, AStaleOwnMemberIndexFallsBackToTheList) {
  struct Case {
    const char* name;
    std::function<void(std::vector<MemberEntry>&)> change;
    // The role the user must be found with after the change; none means that the user is no longer
    // in the list.
    std::optional<GuildRole> role;
  };
  // The user starts at index 2 of three. After the removal that index is past the end; after the
  // swap it holds a plain member while the user sits at 0; after the shortening it is past the end
  // although the user is still present at 0.
  const Case cases[] = {
      {"indexed, unchanged", [](std::vector<MemberEntry>&) {}, GuildRole::Owner},
      {"the user left the list", [](std::vector<MemberEntry>& m) { m.erase(m.begin() + 2); }, std::nullopt},
      {"the list reordered", [](std::vector<MemberEntry>& m) { std::swap(m[0], m[2]); }, GuildRole::Owner},
      {"a shorter list", [](std::vector<MemberEntry>& m) { m.erase(m.begin(), m.begin() + 2); }, GuildRole::Owner},
      {"the mark moved to another member",
       [](std::vector<MemberEntry>& m) {
         // Only the mark moves, the roles stay. The old place still holds an owner, so trusting
         // the index without checking the mark would grant an owner's rights to a plain member.
         m[2].is_self = false;
         m[1].is_self = true;
       },
       GuildRole::Member},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatPreview view = offline_view();
    // The actions below name community 0, so this relies on the offline view starting without
    // communities.
    CommunityEntry& entry = view.communities.emplace_back();
    entry.name = "Пример";
    entry.categories = {"Категория"};
    for (const char* name : {"Анна", "Борис", "Я"}) {
      MemberEntry member;
      member.account = name;
      member.is_self = std::string_view(name) == "Я";
      member.role = member.is_self ? GuildRole::Owner : GuildRole::Member;
      entry.members.push_back(member);
    }
    // The index has to be built before the change: the case then alters the list behind its back,
    // which is what makes it stale.
    entry.index_own_member();
    c.change(entry.members);
    EXPECT_EQ(entry.own_member() != nullptr, c.role.has_value());
    // With no user in the list the role falls back to Member, the least powerful one, and not to
    // whoever took the place.
    EXPECT_EQ(effective_own_role(entry), c.role.value_or(GuildRole::Member));
    // The three actions are open to the owner and closed to a member, so each check shows that it
    // uses the role found afresh.
    const bool owner = c.role == GuildRole::Owner;
    EXPECT_EQ(can_perform_community_action(view, cv::Remove{CommunityTarget::guild(0)}), owner);
    EXPECT_EQ(can_perform_community_action(view, cv::RenameCategory{0, 0}), owner);
    EXPECT_EQ(can_perform_community_action(view, cv::CreateRoom{0, 0}), owner);
  }
}

}  // namespace community_permissions_test
}  // namespace
}  // namespace veska::desktop::chat_preview
