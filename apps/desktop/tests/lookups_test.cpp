/*
 * Checks two lookups: whether a peer has a change other than a reaction, and how the search for
 * the Steam segment moves through a path that the caller then goes on reading.
 */
#include "veska/desktop/lookups.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "records_support.hpp"

namespace veska::desktop {
namespace {

client_core::dm::MessageChange change(const std::string& peer, std::string kind) {
  client_core::dm::MessageChange c;
  c.peer_id = testing::uuid(peer);
  c.kind = std::move(kind);
  return c;
}

TEST(LookupsTest, OnlyNonReactionChangesOfThePeerCount) {
  const auto peer = testing::uuid(testing::k_a);
  std::vector<client_core::dm::MessageChange> changes{change(testing::k_a, "reaction_added"),
                                                  change(testing::k_a, "reaction_removed"),
                                                  change(testing::k_b, "message_created")};
  // Peer a has reaction changes only, and the message created for peer b must not count for it.
  EXPECT_FALSE(has_non_reaction_change(changes, peer));
  EXPECT_TRUE(has_non_reaction_change(changes, testing::uuid(testing::k_b)));
  EXPECT_FALSE(has_non_reaction_change(changes, protocol::Uuid{}));
  // An empty kind is no reaction, and the reaction kinds are matched with case, so
  // "Reaction_added" counts as well.
  changes.push_back(change(testing::k_a, ""));
  EXPECT_TRUE(has_non_reaction_change(changes, peer));
  changes.back().kind = "Reaction_added";
  EXPECT_TRUE(has_non_reaction_change(changes, peer));
  EXPECT_FALSE(has_non_reaction_change({}, peer));
}

TEST(LookupsTest, SteamSegmentLeavesTheFollowingSegments) {
  PathSegments segments("/steam/apps/730/");
  EXPECT_EQ(find_steam_segment(segments), "steam");
  EXPECT_EQ(segments.next(), "apps");
  EXPECT_EQ(segments.next(), "730");
  // The trailing slash gives one empty segment before the end.
  EXPECT_EQ(segments.next(), "");
  EXPECT_EQ(segments.next(), std::nullopt);

  PathSegments capital("/Steam/apps");
  // A failed search uses up the whole path.
  EXPECT_EQ(find_steam_segment(capital), std::nullopt);
  EXPECT_EQ(capital.next(), std::nullopt);

  PathSegments twice("a/steam/steam/x");
  EXPECT_EQ(find_steam_segment(twice), "steam");
  EXPECT_EQ(find_steam_segment(twice), "steam");
  EXPECT_EQ(twice.next(), "x");
}

}  // namespace
}  // namespace veska::desktop
