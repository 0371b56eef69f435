// The community list's pure rules as tables: plural forms, header
// validation, refresh intervals, voice freshness, the rail tooltip's
// placement and the community card's action.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "veska/desktop/chat_preview/communities/community_rules.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_rules_test {
namespace {

using namespace std::chrono_literals;
using client_core::communities::GuildColorBlock;
using client_core::communities::GuildHeader;
using communities::CommunityFormRequest;

// Checks free functions of the communities namespace against literal inputs, with no window,
// service or running clock behind them. Most tests walk a table or a few boundary values and
// stream the failing case into the message. Times, bounds and entries are built in the test and
// passed in, so the results depend on the arguments alone. No state is shared, so the tests can
// run in any order.
TEST(CommunityRules, MemberCountWords) {
  // The last digit picks the Russian form unless the last two digits are 11 to 14: 21 reads like 1
  // and 22 like 2, but 11, 12, 111 and 112 take the form of 5. Zero takes that form too.
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {1, "участник"},    {2, "участника"},   {5, "участников"}, {11, "участников"}, {12, "участников"},
      {21, "участник"},   {22, "участника"},  {111, "участников"}, {112, "участников"}, {0, "участников"},
  };
  for (const auto& [count, word] : cases) EXPECT_EQ(communities::member_count_word(count), word) << count;
}

TEST(CommunityRules, HeaderColourBlocksOutsideTheirRangesAreDropped) {
  struct Case {
    std::uint32_t colour;
    std::uint8_t width;
    std::uint8_t slant;
    bool kept;
  };
  // Both ends of each range are inclusive: width 28 and 75 pass while 27 and 76 fail, slant 39
  // passes while 40 fails, and a colour must fit 24 bits, so 0x1000000 fails. Each failing row
  // breaks one bound only.
  const Case cases[] = {{0xFFFFFF, 28, 39, true}, {0x000000, 75, 0, true},  {0xFFFFFF, 27, 0, false},
                        {0xFFFFFF, 76, 0, false}, {0xFFFFFF, 40, 40, false}, {0x1000000, 40, 0, false}};
  for (const Case& c : cases) {
    const GuildHeader header{GuildColorBlock{c.colour, 0x123456, c.width, c.slant}};
    EXPECT_EQ(communities::validated_header(header).has_value(), c.kept) << int(c.width) << " " << int(c.slant);
  }
  // A header without a colour block stays a present, empty header, and an absent one stays absent;
  // the two must not be merged.
  EXPECT_EQ(communities::validated_header(GuildHeader{}), GuildHeader{});
  EXPECT_EQ(communities::validated_header(std::nullopt), std::nullopt);
}

TEST(CommunityRules, RefreshIntervals) {
  // The mixed pairs guard the argument order: (false, true) gives 2 s and (true, false) gives 15
  // s, while both equal pairs give 4 s and would hide a swap.
  EXPECT_EQ(communities::community_refresh_interval(false, true), 2s);
  EXPECT_EQ(communities::community_refresh_interval(false, false), 4s);
  EXPECT_EQ(communities::community_refresh_interval(true, true), 4s);
  EXPECT_EQ(communities::community_refresh_interval(true, false), 15s);
}

TEST(CommunityRules, VoiceOccupancyIsFreshBelowEightSeconds) {
  const quirn::Instant received = quirn::Instant() + 100s;
  VoiceSnapshot snapshot;
  snapshot.received = received;
  EXPECT_TRUE(communities::voice_snapshot_fresh(snapshot, received + 7900ms));
  // The limit is exclusive: 7.9 s still counts, exactly 8 s does not.
  EXPECT_FALSE(communities::voice_snapshot_fresh(snapshot, received + 8s));
  // A clock that went back cannot tell the age: the occupancy counts.
  EXPECT_TRUE(communities::voice_snapshot_fresh(snapshot, received - 1s));
}

TEST(CommunityRules, RailTooltipPlacement) {
  const quirn::Bounds item{{12, 100}, {40, 40}};
  const auto placed = communities::rail_tooltip_placement(300, quirn::Bounds{{0, 50}, {72, 400}}, item);
  ASSERT_TRUE(placed.has_value());
  // The anchor is the item's middle, 100 + 40 / 2 = 120. The tooltip starts at 85, past the rail's
  // edge at 72, and 85 + 207 = 292 keeps it inside the 300 px window.
  EXPECT_EQ(*placed, (communities::TooltipPlacement{85, 207, 120}));
  // A rail 270 px wide leaves 30 px of the window, and the answer is then no tooltip, not a
  // squeezed one.
  EXPECT_FALSE(communities::rail_tooltip_placement(300, quirn::Bounds{{0, 50}, {270, 400}}, item).has_value());
  // Wide windows give at most 264 px; the anchor stays inside the rail.
  const auto wide = communities::rail_tooltip_placement(2000, quirn::Bounds{{0, 50}, {72, 60}}, item);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->width, 264);
  // This rail ends at 50 + 60 = 110, above the item's middle at 120, so the anchor is clamped to
  // 110.
  EXPECT_EQ(wide->anchor_y, 110);
}

TEST(CommunityRules, CommunityCardAction) {
  using Kind = CommunityFormRequest::Kind;
  // A local entry carries the user's role in its member list, and a server entry in own_role. The
  // two builders fill one source each, so the action has to read the right one.
  const auto local = [](std::optional<GuildRole> self) {
    CommunityEntry entry;
    entry.members.push_back(MemberEntry{"a", "A", false, GuildRole::Owner, {}});
    if (self) entry.members.push_back(MemberEntry{"me", "Я", true, *self, {}});
    return entry;
  };
  const auto server = [](GuildRole role) {
    CommunityEntry entry;
    entry.server_key = client_core::session::AccountKey{};
    entry.own_role = role;
    return entry;
  };
  struct Case {
    const char* name;
    CommunityEntry entry;
    Kind kind;
    std::string_view label;
  };
  // Only an owner may delete, and local and server owners share a label but need different request
  // kinds. A local entry that does not list the user falls back to leaving.
  const Case cases[] = {
      {"local, not a member", local(std::nullopt), Kind::LeaveCommunity, "Покинуть сервер"},
      {"local owner", local(GuildRole::Owner), Kind::DeleteLocalCommunity, "Удалить сервер"},
      {"local member", local(GuildRole::Member), Kind::LeaveCommunity, "Покинуть сервер"},
      {"server owner", server(GuildRole::Owner), Kind::DeleteCommunity, "Удалить сервер"},
      {"server admin", server(GuildRole::Admin), Kind::LeaveCommunity, "Покинуть сервер"},
  };
  for (const Case& c : cases) {
    // The index 3 must come back unchanged in the request, since the request names its community
    // by it.
    const CommunityFormRequest request = communities::community_card_action(c.entry, 3);
    EXPECT_EQ(request, (CommunityFormRequest{c.kind, 3})) << c.name;
    EXPECT_EQ(communities::community_card_action_label(request), c.label) << c.name;
  }
}

TEST(CommunityRules, RoomVisibilityAndDetailsRevisions) {
  RoomEntry local;
  local.permissions[3].view = 2;
  local.is_private = true;
  EXPECT_FALSE(communities::room_viewable(local, GuildRole::Member));
  EXPECT_TRUE(communities::room_viewable(local, GuildRole::Admin));
  local.deleted = true;
  // Deletion outranks the role: even the owner no longer sees the room.
  EXPECT_FALSE(communities::room_viewable(local, GuildRole::Owner));

  CommunityEntry entry;
  entry.revision = entry.loaded_revision = 5;
  EXPECT_FALSE(communities::details_outdated(entry));
  entry.member_revision = 2;
  EXPECT_TRUE(communities::details_outdated(entry));
  entry.loaded_member_revision = 2;
  EXPECT_FALSE(communities::details_outdated(entry));
  entry.revision = entry.loaded_revision = 0;
  // Matching numbers are not enough: with revision and loaded_revision both 0 the details still
  // count as outdated, although the member revisions agree at 2.
  EXPECT_TRUE(communities::details_outdated(entry));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_rules_test
