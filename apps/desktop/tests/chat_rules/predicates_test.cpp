// Mention matching, the room notice choice and the pruning of pin keys.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_rules/predicates.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {

using client_core::communities::RoomMessage;

// Each row runs one query against one of three candidates. The names are compared folded but the
// query is taken as typed, so "сова" finds the owl and "NIGHT" does not. The at-signs around a
// user name are dropped before comparing, which is why "@night" misses although the stored text
// begins with "@@night".
TEST(MentionCandidateMatches, NamesAndTheAllMembersWords) {
  const MentionCandidate owl{{}, "Ночная сова", "@@night_owl ", false};
  const MentionCandidate all{{}, "Все", "everyone", true};
  const MentionCandidate nameless{{}, "Безымянный", "  @ ", false};
  struct Case {
    const MentionCandidate* candidate;
    std::string_view query;
    bool matches;
  };
  // "  @ " leaves nothing of a user name, and such a candidate answers no query, not even its own
  // display name. "ач" shows why whole letters count: the "ая" in "ночная" shares its first three
  // bytes, D0 B0 D1, and differs only in the fourth.
  const Case cases[] = {
      {&owl, "night", true},        {&owl, "сова", true},      {&owl, "NIGHT", false},
      {&owl, "", true},             {&owl, "@night", false},   {&all, "ev", true},
      {&all, "every", true},        {&all, "everyone", true},  {&all, "вс", true},
      {&all, "всех", true},         {&all, "everyone!", false}, {&all, "всё", false},
      {&nameless, "", false},       {&nameless, "безымянный", false},
      // Cyrillic letters share their first byte: a query matches only where
      // all of its bytes do, at the start, the end, across a space or whole.
      {&owl, "но", true},           {&owl, "ва", true},        {&owl, "ная с", true},
      {&owl, "ночная сова", true},  {&owl, "ач", false},       {&owl, "совы", false},
      {&owl, "ночная сова!", false}, {&owl, "_owl", true},     {&owl, "night_owl!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.candidate->user_name << " / " << c.query);
    EXPECT_EQ(c.candidate->matches(c.query), c.matches);
  }
  // The all-members words only for the all-members entry.
  EXPECT_FALSE((MentionCandidate{{}, "Пётр", "petr", false}.matches("всех")));
}

RoomMessage fetched_room_message(std::int64_t position, std::string content) {
  RoomMessage message;
  message.position = *protocol::Position::create(position);
  message.content = std::move(content);
  return message;
}

TEST(LatestRoomPreview, NewestQualifyingMessage) {
  const std::vector<RoomMessage> page = {fetched_room_message(10, "раз"), fetched_room_message(11, "два"), fetched_room_message(12, "три"),
                                         fetched_room_message(13, std::string(k_deleted_message_text))};
  // A suppression is a pair of room key and position, so 12 is hidden in room:a and still offered
  // in room:b.
  SuppressedMessages suppressed{{"room:a", 12}};
  struct Case {
    std::int64_t known;
    const SuppressedMessages* suppressed;
    std::string_view room_key;
    std::optional<std::int64_t> chosen;
  };
  // With 11 known and 12 suppressed in room:a nothing is left: 13 is the placeholder, and 11
  // itself is not newer than the known position.
  const Case cases[] = {
      // The deletion placeholder on top is passed over.
      {0, nullptr, "room:a", 12},
      {0, &suppressed, "room:a", 11},
      {0, &suppressed, "room:b", 12},
      {11, &suppressed, "room:a", std::nullopt},
      {13, nullptr, "room:a", std::nullopt},
      {-1, nullptr, "room:a", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.known << " " << c.room_key);
    const auto chosen = latest_room_preview(page, c.known, c.suppressed, c.room_key);
    // This has to stop the test on a mismatch, because the block below dereferences both optionals
    // after checking only one.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->position.value(), *c.chosen);
    }
  }
  EXPECT_FALSE(latest_room_preview({}, 0, nullptr, "room:a").has_value());
}

TEST(PruneCommunityPinKeys, DropsOnlyVanishedCommunities) {
  // "local-guild:0" contains "guild:" but does not start with it, so it must survive even when no
  // community is current.
  const std::vector<std::string> keys = {"fav", "guild:a", "chat:3", "guild:b", "local-guild:0", "guild:c"};
  struct Case {
    std::set<std::string, std::less<>> current;
    std::vector<std::string> kept;
  };
  // Kept keys stay in their order, and a current community without a pin, such as "guild:z", adds
  // no key.
  const Case cases[] = {
      {{"guild:a", "guild:c"}, {"fav", "guild:a", "chat:3", "local-guild:0", "guild:c"}},
      {{}, {"fav", "chat:3", "local-guild:0"}},
      {{"guild:a", "guild:b", "guild:c", "guild:z"}, keys},
  };
  for (const auto& c : cases) {
    // Pruning edits the vector in place, so each row works on its own copy.
    std::vector<std::string> pruned = keys;
    prune_community_pin_keys(pruned, c.current);
    EXPECT_EQ(pruned, c.kept);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::chat_rules
