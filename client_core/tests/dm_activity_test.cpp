/*
 * Checks how conversation, activity, last-seen, presence and message-change records are read from
 * JSON, both as objects and as positional arrays. Accepted input goes through read_ok and the
 * result is compared with an expected value; rejected input goes through expect_refused as a case
 * name, the JSON, the message and a column. Marks such as $B and $K are replaced by full ids
 * first, so columns count the expanded text: 36 characters for a UUID and 73 for $K. The tests
 * share no mutable state and do not depend on their order.
 */
#include "veska/client_core/dm/activity.hpp"
#include "veska/client_core/dm/conversation.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core {
namespace {

using namespace veska::client_core::test;

// A missing key and an explicit null both give an empty optional, as the absent display name and
// the null contact show. In array form the last three slots may be dropped: three values are
// enough, while two are refused further down.
TEST(ConversationTest, DefaultedFieldsMayBeLeftOut) {
  const auto conversation = read_ok<dm::Conversation>(R"({"id":"$K","peer_id":"$B","peer_username":"bob","contact":null})");
  EXPECT_EQ(conversation, (dm::Conversation{dm_key(), uuid(k_b), "bob", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(read_ok<dm::Conversation>(R"(["$K","$B","bob"])"), conversation);
  // An enum value may also be written as an object with the variant as its one key and null as its
  // value, so this contact reads the same as the plain string would.
  const auto full = read_ok<dm::Conversation>(R"(["$K","$B","bob","Боб","$C",{"blocked_by_peer":null}])");
  EXPECT_EQ(full.peer_display_name, "Боб");
  EXPECT_EQ(full.avatar_id, uuid(k_c));
  EXPECT_EQ(full.contact, dm::ContactState::BlockedByPeer);
}

// Positions travel as decimal strings ("9"), while the time is a plain signed integer, so -3 is
// legal. The voice flag is left out of the preview media and reads as false.
TEST(ConversationTest, SummaryReadsItsConversationAndAcceptsAnEmptyPreview) {
  const auto summary = read_ok<dm::ConversationSummary>(
      R"({"conversation":{"id":"$K","peer_id":"$B","peer_username":"bob","contact":"ready"},"last_position":"9",)"
      R"("last_message_id":"$D","preview":"","preview_media":{"image":true,"file":true},"updated_at_ms":-3})");
  EXPECT_EQ(summary.conversation.contact, dm::ContactState::Ready);
  EXPECT_EQ(summary.last_position, position(9));
  EXPECT_EQ(summary.last_author_id, std::nullopt);
  EXPECT_EQ(summary.preview, "");
  EXPECT_EQ(summary.preview_media, (dm::PreviewMedia{.image = true, .file = true, .voice = false}));
  EXPECT_EQ(summary.updated_at_ms, -3);
}

TEST(ConversationTest, RefusedConversationsAndRows) {
  // The reported length is the index of the first required slot without a value: with two values
  // that is slot 2, the username. The column is the closing bracket: 1 + 75 + 1 + 38 + 1 = 116,
  // counting the quoted ids.
  expect_refused<dm::Conversation>({"two_values", R"(["$K","$B"])",
                                "invalid length 2, expected struct Conversation with 6 elements", 116});
  // A bad value is reported as soon as it is read, before missing keys are looked for, so this
  // object can do without the required id. Column 20 is the closing quote of the value.
  expect_refused<dm::Conversation>({"unknown_contact", R"({"contact":"blocked"})",
                                "unknown variant, expected one of `ready`, `pending`, `blocked_by_you`, "
                                "`blocked_by_peer`",
                                20});
  expect_refused<dm::Conversation>({"nil_peer", R"({"peer_id":"$N"})", "invalid value: nil UUID, expected a non-nil UUID", 49});
  // Left without its closing brace so that the next two cases can end it differently. Expanded it
  // is 226 characters long, so a lone brace lands on column 227, where the missing key is noticed,
  // and the fraction ends at 246.
  const std::string head = R"({"conversation":["$K","$B","b"],"last_position":"1","last_message_id":"$C","preview":"")";
  expect_refused<dm::ConversationSummary>({"no_updated_at", head + "}", "missing field `updated_at_ms`", 227});
  expect_refused<dm::ConversationSummary>({"fractional_updated_at", head + R"(,"updated_at_ms":1.5})",
                                       "invalid type: floating point, expected i64", 246});
  // Only the last slot, the timestamp, is missing here. It has no default, so this array cannot be
  // cut short at its end the way a conversation can.
  expect_refused<dm::ConversationSummary>({"six_values", R"([["$K","$B","b"],"1","$C",null,"",null])",
                                       "invalid length 6, expected struct ConversationSummary with 7 elements", 178});
}

TEST(ActivityPageTest, PeersCursorAndContact) {
  // One list may mix object and array entries. The second peer stops after its typing flag, so its
  // read position and last-seen value come out empty. The unknown key x is skipped.
  const auto page = read_ok<dm::ActivityPage>(
      R"({"peers":[{"account_id":"$B","presence":"dnd","typing":true,"read_through":"12",)"
      R"("last_seen":{"years":3,"period":"years"}},["$C","offline",false]],"contact":"pending","x":0})");
  // Stops the test on a wrong size, because the indexing below would otherwise run past the end of
  // a shorter vector.
  ASSERT_EQ(page.peers.size(), 2u);
  EXPECT_EQ(page.peers[0], (dm::PeerActivity{uuid(k_b), dm::Presence::Dnd, true, position(12),
                                         dm::LastSeen{dm::LastSeen::Period::Years, 3}}));
  EXPECT_EQ(page.peers[1], (dm::PeerActivity{uuid(k_c), dm::Presence::Offline, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(page.next_after, std::nullopt);
  EXPECT_EQ(page.contact, dm::ContactState::Pending);

  // In array form the cursor takes the second slot, between the peers and the contact.
  const auto empty = read_ok<dm::ActivityPage>(R"([[],"$D",{"ready":null}])");
  EXPECT_TRUE(empty.peers.empty());
  EXPECT_EQ(empty.next_after, uuid(k_d));
  EXPECT_EQ(empty.contact, dm::ContactState::Ready);
}

class ActivityPageRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(ActivityPageRefusalTest, FailsWithTheExactMessage) { expect_refused<dm::ActivityPage>(GetParam()); }

// The column shows where reading stopped. The null for the peers is reported at its last letter
// (13), but the null presence at its first: 62 characters up to the end of the account id, 12 for
// the key and its punctuation, then the n at 75. The one-element array shows that the cursor slot
// is needed in array form, although an object without next_after is accepted above.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActivityPageRefusalTest,
    ::testing::Values(
        Refusal{"null_peers", R"({"peers":null})", "invalid type: null, expected a sequence", 13},
        Refusal{"only_peers_in_array", "[[]]", "invalid length 1, expected struct ActivityPage with 3 elements", 4},
        Refusal{"unknown_contact", R"({"peers":[],"contact":"friends"})",
                "unknown variant, expected one of `ready`, `pending`, `blocked_by_you`, `blocked_by_peer`", 31},
        Refusal{"one_unknown_presence", R"({"peers":[["$B","online",false],["$C","away",false]]})",
                "unknown variant, expected one of `online`, `idle`, `dnd`, `invisible`, `offline`", 112},
        Refusal{"null_presence", R"({"peers":[{"account_id":"$B","presence":null}]})", "expected value", 75},
        Refusal{"no_typing", R"({"peers":[{"account_id":"$B","presence":"idle"}]})", "missing field `typing`", 81},
        Refusal{"null_typing", R"({"peers":[["$B","idle",null]]})", "invalid type: null, expected a boolean", 61},
        Refusal{"nil_peer", R"({"peers":[["$N","idle",true]]})", "invalid value: nil UUID, expected a non-nil UUID",
                49}));

// The period is a tag that decides how the years member is read. The years variant needs a number;
// for the other periods a null or absent member leaves the count at 0. A count that comes before
// the period has to be held until the period is known.
TEST(LastSeenTest, PeriodsAndCounts) {
  using Period = dm::LastSeen::Period;
  // In an object a period without a count may omit the years key, but in an array its second slot
  // must be there and hold null. 4294967295 is the largest u32; one more is refused below.
  const std::pair<std::string_view, dm::LastSeen> cases[] = {
      {R"({"period":"years","years":0})", {Period::Years, 0}},
      {R"({"period":"years","years":4294967295})", {Period::Years, 4294967295u}},
      {R"({"years":7,"x":[1],"period":"years"})", {Period::Years, 7}},
      {R"({"period":"recently","years":null})", {Period::Recently, 0}},
      {R"({"period":"within_week"})", {Period::WithinWeek, 0}},
      {R"({"years":null,"period":"long_ago"})", {Period::LongAgo, 0}},
      {R"(["within_month",null])", {Period::WithinMonth, 0}},
      {R"(["years",2])", {Period::Years, 2}},
  };
  for (const auto& [json, expected] : cases) {
    EXPECT_EQ(read_ok<dm::LastSeen>(json), expected) << json;
  }
  // Here the optional takes the null, giving no value instead of a LastSeen.
  EXPECT_EQ(read_ok<std::optional<dm::LastSeen>>("null"), std::nullopt);
  EXPECT_EQ(dm::LastSeen::variant_from_str("long_ago"), Period::LongAgo);
}

class LastSeenRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(LastSeenRefusalTest, FailsWithTheExactMessage) { expect_refused<dm::LastSeen>(GetParam()); }

// A held count is judged only when the period arrives, so its error has the column of the period:
// {"years":2 ends at 10, yet the error is at 33, after within_week. With the period first, the
// count is refused at its own end, 30. A repeated key is reported at the second key, before its
// value: 17 + 1 + 8 = 26.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastSeenRefusalTest,
    ::testing::Values(
        Refusal{"count_above_u32", R"({"period":"years","years":4294967296})",
                "invalid value: integer, expected u32", 36},
        Refusal{"negative_count", R"({"period":"years","years":-1})", "invalid value: integer, expected u32", 28},
        Refusal{"held_negative_count", R"({"years":-1,"period":"years"})",
                "invalid value: integer, expected u32", 28},
        Refusal{"count_for_recently", R"({"period":"recently","years":2})",
                "invalid type: integer, expected unit variant LastSeen::Recently", 30},
        Refusal{"held_count_for_within_week", R"({"years":2,"period":"within_week"})",
                "invalid type: integer, expected unit variant LastSeen::WithinWeek", 33},
        Refusal{"years_without_count", R"({"period":"years"})", "missing field `years`", 18},
        Refusal{"empty_object", "{}", "missing field `period`", 2},
        Refusal{"unknown_period", R"({"period":"never"})",
                "unknown variant, expected one of `recently`, `within_week`, `within_month`, `long_ago`, "
                "`years`",
                17},
        Refusal{"two_periods", R"({"period":"years","period":"years"})", "duplicate field `period`", 26},
        Refusal{"two_counts", R"({"years":1,"years":1})", "duplicate field `years`", 18},
        Refusal{"short_array", R"(["recently"])", "invalid length 1, expected adjacently tagged enum LastSeen", 12},
        Refusal{"long_array", R"(["recently",null,1])", "trailing characters", 18},
        Refusal{"string", R"("recently")", "invalid type: string, expected adjacently tagged enum LastSeen",
                10}));

TEST(AccountPresenceTest, LastSeenMayBeLeftOut) {
  EXPECT_EQ(read_ok<dm::AccountPresence>(R"({"account_id":"$A","online":true})"),
            (dm::AccountPresence{uuid(k_a), true, std::nullopt}));
  EXPECT_EQ(read_ok<dm::AccountPresence>(R"(["$A",false,{"period":"years","years":1}])").last_seen,
            (dm::LastSeen{dm::LastSeen::Period::Years, 1}));
  // The online flag has no default. Its absence is noticed at the closing brace: 52 characters for
  // the account id member, then column 53.
  expect_refused<dm::AccountPresence>({"no_online", R"({"account_id":"$A"})", "missing field `online`", 53});
}

// The kind is kept as the text it came with, so an unfamiliar word is not refused the way an
// unknown contact or presence is. Code that uses it must cope with kinds it does not know.
TEST(MessageChangeTest, KindIsFreeTextAndThroughMayBeLeftOut) {
  const auto change = read_ok<dm::MessageChange>(R"({"position":"1","peer_id":"$A","message_id":"$B","actor_id":"$C","kind":"renamed"})");
  EXPECT_EQ(change.kind, "renamed");
  EXPECT_EQ(change.through, std::nullopt);
  EXPECT_EQ(read_ok<dm::MessageChange>(R"(["1","$A","$B","$C","history_hidden","4"])").through, position(4));
  expect_refused<dm::MessageChange>({"short_array", R"(["1","$A","$B","$C"])",
                                 "invalid length 4, expected struct MessageChange with 6 elements", 122});
  // A position must be a string even where a number would fit. The type is checked as the value is
  // read, so the missing required keys are not what gets reported.
  expect_refused<dm::MessageChange>({"through_number", R"({"through":4})", "invalid type: integer, expected a string", 12});
}

}  // namespace
}  // namespace veska::client_core
