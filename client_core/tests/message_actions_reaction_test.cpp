/*
 * Covers reactions on a message and the target that says which message and history positions a
 * reaction concerns. Good inputs are read in object and array form and compared as records; bad
 * ones must fail with an exact message at an exact column. A target is also written out and read
 * back.
 */
#include "veska/client_core/message_actions/reaction.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core {
namespace {

using namespace veska::client_core::test;

TEST(ReactionTest, ListsInEveryForm) {
  EXPECT_TRUE(message_actions::Reaction::deserialize_list("[]").value().empty());
  // Mixes the forms in one list. An unknown key is skipped, a negative count is kept as it is, and
  // a missing `people` equals an empty one. An actor given as an object may omit the avatar; as an
  // array it needs both elements.
  const auto list = read_ok<std::vector<message_actions::Reaction>>(
      R"([{"emoji":"👍","count":2,"mine":true,"x":{}},{"emoji":"a","count":-1,"mine":false,"people":[]},)"
      R"(["b",1,false],["c",0,true,[{"account":"$A"},["$B","$C"],{"account":"$D","avatar":null}]]])");
  // Stops the test on a short list, since the lines below index up to 3.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (message_actions::Reaction{"👍", 2, true, {}}));
  EXPECT_EQ(list[1], (message_actions::Reaction{"a", -1, false, {}}));
  EXPECT_EQ(list[2], (message_actions::Reaction{"b", 1, false, {}}));
  EXPECT_EQ(list[3].people, (std::vector<message_actions::ReactionActor>{{uuid(k_a), std::nullopt},
                                                        {uuid(k_b), uuid(k_c)},
                                                        {uuid(k_d), std::nullopt}}));
}

class ReactionListRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(ReactionListRefusalTest, FailsWithTheExactMessage) { expect_refused<std::vector<message_actions::Reaction>>(GetParam()); }

// The column shows when a fault is noticed. A wrong outer type fails at 0, before anything is
// consumed. A repeated key fails at the end of its name, 24 + 7 = 31, before its value is read. A
// missing field is known only at the closing brace, 24. An extra element fails where it starts,
// 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReactionListRefusalTest,
    ::testing::Values(
        Refusal{"object_for_list", R"({"emoji":"a"})", "invalid type: map, expected a sequence", 0},
        Refusal{"null_element", "[null]", "invalid type: null, expected struct Reaction", 5},
        Refusal{"no_mine", R"([{"emoji":"a","count":1}])", "missing field `mine`", 24},
        Refusal{"two_counts", R"([{"emoji":"a","count":1,"count":1}])", "duplicate field `count`", 31},
        Refusal{"fractional_count", R"([["a",2.0,true]])", "invalid type: floating point, expected i64", 9},
        Refusal{"numeric_mine", R"([["a",2,1]])", "invalid type: integer, expected a boolean", 9},
        Refusal{"two_elements", R"([["a",2]])", "invalid length 2, expected struct Reaction with 4 elements", 8},
        Refusal{"five_elements", R"([["a",2,true,[],1]])", "trailing characters", 17},
        Refusal{"actor_without_avatar_element", R"([["a",2,true,[["$A"]]]])",
                "invalid length 1, expected struct ReactionActor with 2 elements", 54}));

TEST(ReactionTargetTest, KeysInAnyOrderAndTheArrayForm) {
  // Uses both ends of the accepted range, 0 and the largest i64. Positions travel as strings,
  // which keeps such values exact in readers that hold numbers as doubles.
  const message_actions::ReactionTarget expected{uuid(k_a), position(0), position(9223372036854775807)};
  EXPECT_EQ(read_ok<message_actions::ReactionTarget>(R"({"through":"9223372036854775807","x":1,"message":"$A","position":"0"})"), expected);
  EXPECT_EQ(read_ok<message_actions::ReactionTarget>(R"(["$A","0","9223372036854775807"])"), expected);

  std::string out;
  protocol::json::Writer writer(out);
  writer.begin_object();
  // Writes only the members, so the caller must open and close the object around it; this lets
  // other records include the same fields.
  message_actions::ReactionTarget::serialize_fields(expected, writer);
  writer.end_object();
  EXPECT_EQ(out, expand(R"({"message":"$A","position":"0","through":"9223372036854775807"})"));
  EXPECT_EQ(read_ok<message_actions::ReactionTarget>(out), expected);
}

class ReactionTargetRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(ReactionTargetRefusalTest, FailsWithTheExactMessage) { expect_refused<message_actions::ReactionTarget>(GetParam()); }

// Positions have one spelling each: no sign, no leading zero and nothing above
// 9223372036854775807. A string that breaks this gets the position's own message, whereas a bare
// number fails earlier as a wrong type. "beyond_i64" is one above the limit and ends at 11 + 21 =
// 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReactionTargetRefusalTest,
    ::testing::Values(
        Refusal{"not_a_record", R"("x")", "invalid type: string, expected struct ReactionTarget", 3},
        Refusal{"leading_zero", R"({"position":"01"})", "Некорректная позиция в истории", 16},
        Refusal{"plus_sign", R"({"position":"+1"})", "Некорректная позиция в истории", 16},
        Refusal{"minus_sign", R"({"through":"-1"})", "Некорректная позиция в истории", 15},
        Refusal{"beyond_i64", R"({"through":"9223372036854775808"})", "Некорректная позиция в истории", 32},
        Refusal{"position_number", R"({"position":1})", "invalid type: integer, expected a string", 13},
        Refusal{"no_through", R"({"message":"$A","position":"1"})", "missing field `through`", 65},
        Refusal{"nil_message", R"({"message":"$N"})", "invalid value: nil UUID, expected a non-nil UUID", 49},
        Refusal{"short_array", R"(["$A","1"])", "invalid length 2, expected struct ReactionTarget with 3 elements", 44},
        Refusal{"long_array", R"(["$A","1","1",1])", "trailing characters", 49}));

}  // namespace
}  // namespace veska::client_core
