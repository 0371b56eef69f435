// Filtering members and mention candidates as the user types, and the walk
// over an account's stored draft keys.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/people_matching.hpp"

namespace veska::desktop::chat_preview::chat_rules {
// Named, not anonymous: the test program is built in unity batches.
namespace people_matching_test {

protocol::Uuid uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return protocol::Uuid::parse(text).value();
}

/// A server member, its names folded as the member list folds them.
MemberEntry server_member(std::string display, std::string user, GuildRole role = k_role_member,
                          bool self = false) {
  MemberEntry member;
  member.display_name = std::move(display);
  member.account = member.display_name;
  member.user_name = std::move(user);
  member.role = role;
  member.is_self = self;
  member.mention_names = SharedMentionNames(MentionNames::fold(member.display_name, member.user_name));
  return member;
}

/// A local example member: no user name, nothing folded.
MemberEntry local_member(std::string display, GuildRole role = k_role_member) {
  MemberEntry member;
  member.display_name = std::move(display);
  member.account = member.display_name;
  member.role = role;
  return member;
}

std::vector<MemberEntry> sample_members() {
  return {
      server_member("Анна", "anna", GuildRole::Moderator),
      local_member("Борис"),
      server_member("Старое имя", "me", k_role_owner, true),
      server_member("Виктор @work", "vic"),
      server_member("ГАЛИНА", "@@gal", GuildRole::Admin),
  };
}

std::vector<std::string> matched(const std::vector<MemberEntry>& members, std::string_view query, bool staff_only) {
  MemberMatchWalk walk{members, query, "Новое Имя", staff_only};
  std::vector<std::string> out;
  while (const MemberEntry* member = next_member_match(walk)) out.push_back(member->display_name);
  return out;
}

TEST(MemberMatch, NamesUserNamesAtSignsAndTheStaffRestriction) {
  using Names = std::vector<std::string>;
  const std::vector<MemberEntry> members = sample_members();
  struct Case {
    std::string_view query;
    bool staff_only;
    Names want;
  };
  const Case cases[] = {
      {"", false, {"Анна", "Борис", "Старое имя", "Виктор @work", "ГАЛИНА"}},
      // Only at-signs: every member with a user name, and the one whose
      // name holds the "@" itself.
      {"@", false, {"Анна", "Старое имя", "Виктор @work", "ГАЛИНА"}},
      {"@@@", false, {"Анна", "Старое имя", "Виктор @work", "ГАЛИНА"}},
      // Latin finds the Cyrillic name through the user name; Cyrillic
      // through the name; the name is folded, the query is not.
      {"ann", false, {"Анна"}},
      {"ан", false, {"Анна"}},
      {"АН", false, {}},
      {"гал", false, {"ГАЛИНА"}},
      {"@gal", false, {"ГАЛИНА"}},
      // An at-sign inside or at the end of the query stays in it.
      {"gal@", false, {}},
      {"@work", false, {"Виктор @work"}},
      // The own entry answers to the own display name, not the stored one.
      {"новое", false, {"Старое имя"}},
      {"старое", false, {}},
      {"бор", false, {"Борис"}},
      // Plain members are passed over however well they match.
      {"", true, {"Анна", "Старое имя", "ГАЛИНА"}},
      {"vic", true, {}},
      {"бор", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.query << "\" staff only " << c.staff_only);
    EXPECT_EQ(matched(members, c.query, c.staff_only), c.want);
  }
}

TEST(MemberMatchAt, PositionsInTheWholeListUpToTheLimit) {
  std::vector<MemberEntry> members;
  for (int n = 0; n < 10; ++n) members.push_back(local_member("Участник " + std::to_string(n)));
  // Five of them answer "ан": at 0, 4, 7, 8 and 9.
  for (const int at : {0, 4, 7, 8, 9}) members[static_cast<std::size_t>(at)].display_name = "Иван " + std::to_string(at);
  members[3].is_self = true;

  const auto positions = [&](std::string_view query, std::size_t limit) {
    MemberMatchWalk walk{members, query, "Я сам"};
    walk.limit = limit;
    std::vector<std::size_t> out;
    while (const auto found = next_member_match_at(walk)) {
      EXPECT_EQ(found->member, &members[found->position]);
      out.push_back(found->position);
    }
    // The walk stays finished.
    EXPECT_FALSE(next_member_match_at(walk).has_value());
    return out;
  };
  EXPECT_EQ(positions("ван", 3), (std::vector<std::size_t>{0, 4, 7}));
  EXPECT_EQ(positions("ван", 99), (std::vector<std::size_t>{0, 4, 7, 8, 9}));
  // The information panel's six: the own entry where it stands.
  EXPECT_EQ(positions("", 6), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(positions("сам", 6), (std::vector<std::size_t>{3}));
  EXPECT_TRUE(positions("", 0).empty());
}

TEST(MatchingMention, CountsDownItsLimitOverTheCandidates) {
  std::vector<MentionCandidate> candidates;
  for (int n = 0; n < 5; ++n) candidates.emplace_back(uuid(n), "Ольга " + std::to_string(n), "olga" + std::to_string(n));
  candidates.emplace(candidates.begin() + 2, uuid(9), "Пётр", "petr");
  candidates.emplace_back(uuid(10), "Все", "everyone", true);
  candidates.emplace_back(uuid(11), "Без имени", "@");

  const auto found = [&](std::string_view query, std::size_t limit) {
    MentionMatchWalk walk{candidates, query, limit};
    std::vector<std::string> out;
    while (const MentionCandidate* candidate = next_matching_mention(walk)) out.push_back(candidate->user_name);
    return out;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(found("ольг", 3), (Keys{"olga0", "olga1", "olga2"}));
  EXPECT_EQ(found("ol", 6), (Keys{"olga0", "olga1", "olga2", "olga3", "olga4"}));
  EXPECT_TRUE(found("ol", 0).empty());
  // A key of only at-signs is never offered, even for an empty query.
  EXPECT_EQ(found("", 99), (Keys{"olga0", "olga1", "petr", "olga2", "olga3", "olga4", "everyone"}));
  // Every leading part of the two words ("e" alone also finds "petr"), and
  // no nine-byte query.
  for (const std::string_view prefix : {"ev", "every", "everyone", "в", "вс", "всех"}) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(found(prefix, 6), (Keys{"everyone"}));
  }
  EXPECT_EQ(found("e", 6), (Keys{"petr", "everyone"}));
  EXPECT_TRUE(found("everyone1", 6).empty());
  EXPECT_TRUE(found("всехх", 6).empty());
}

TEST(UnlistedDraftKey, OwnKeysNotLeftOutEvenWhileTheCallerErases) {
  client_core::session::AccountKey own;
  own.account_id = uuid(1);
  own.base_url = "https://a.example";
  client_core::session::AccountKey other = own;
  other.base_url = "https://b.example";

  ChatPreview view;
  const auto community = [&](const client_core::session::AccountKey& key, std::vector<int> rooms) {
    CommunityEntry entry;
    entry.server_key = key;
    for (const int room : rooms) {
      RoomEntry made;
      made.server_room = uuid(room).to_string();
      entry.rooms.push_back(std::move(made));
    }
    view.communities.push_back(std::move(entry));
  };
  community(own, {20, 21, 22});
  community(other, {30});
  const auto room = [](int n) { return "room:" + uuid(n).to_string(); };

  // Signed out: direct-chat keys and rooms no community lists belong to nobody.
  std::set<std::string> keys{room(20), room(21), room(22), room(30), room(40), "dm:" + uuid(5).to_string(), "x"};
  const std::set<std::string> listed{room(21)};
  DraftKeyWalk walk{&view, &keys, own, &listed};
  std::vector<std::string> taken;
  while (auto key = next_unlisted_draft_key(walk)) {
    keys.erase(*key);
    taken.push_back(std::move(*key));
  }
  EXPECT_EQ(taken, (std::vector<std::string>{room(20), room(22)}));
  EXPECT_EQ(keys.size(), 5U);

  std::set<std::string> again{room(20), room(21)};
  DraftKeyWalk nothing_left_out{&view, &again, own};
  EXPECT_EQ(next_unlisted_draft_key(nothing_left_out), room(20));
  EXPECT_EQ(next_unlisted_draft_key(nothing_left_out), room(21));
  EXPECT_FALSE(next_unlisted_draft_key(nothing_left_out).has_value());
}

}  // namespace people_matching_test
}  // namespace veska::desktop::chat_preview::chat_rules
