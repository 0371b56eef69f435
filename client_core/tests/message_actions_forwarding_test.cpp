#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/message_actions/forwarding.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core {
namespace {

using namespace veska::client_core::test;

std::string write_thread(const message_actions::ForwardThread& thread) {
  std::string out;
  message_actions::ForwardThread::serialize(thread, out);
  return out;
}

TEST(ForwardThreadTest, WritesKindThenIdAndReadsBack) {
  const auto room = message_actions::ForwardThread::room(uuid("{00000000-0000-4000-8000-00000000000C}"));
  EXPECT_EQ(write_thread(room), expand(R"({"kind":"room","id":"$C"})"));
  EXPECT_EQ(message_actions::ForwardThread::deserialize(write_thread(room)).value(), room);
  const auto dm = message_actions::ForwardThread::dm(dm_key());
  EXPECT_EQ(write_thread(dm), expand(R"({"kind":"dm","id":"$K"})"));
  EXPECT_EQ(message_actions::ForwardThread::deserialize(write_thread(dm)).value(), dm);
}

TEST(ForwardThreadTest, AcceptedForms) {
  const auto room = message_actions::ForwardThread::room(uuid(k_c));
  const auto dm = message_actions::ForwardThread::dm(dm_key());
  const std::pair<std::string_view, message_actions::ForwardThread> cases[] = {
      {R"({"id":"$C","kind":"room"})", room},
      {R"({"a":1,"kind":"room","b":[{}],"id":"$C","c":null})", room},
      {R"({"x":{},"id":"$K","y":2,"kind":"dm"})", dm},
      {R"({"kind":{"room":null},"id":"$C"})", room},
      {R"({"id":"$C","kind":{"room":null}})", room},
      {R"(["room","$C"])", room},
      {R"(["dm","$K"])", dm},
  };
  for (const auto& [json, expected] : cases) {
    EXPECT_EQ(read_ok<message_actions::ForwardThread>(json), expected) << json;
  }
}

class ForwardThreadRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(ForwardThreadRefusalTest, FailsWithTheExactMessage) { expect_refused<message_actions::ForwardThread>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardThreadRefusalTest,
    ::testing::Values(
        Refusal{"not_a_record", "1", "invalid type: integer, expected adjacently tagged enum ForwardThread", 1},
        Refusal{"key_in_wrong_order", R"({"kind":"dm","id":"$B:$A"})", "Некорректный идентификатор диалога", 93},
        Refusal{"held_key_in_wrong_order", R"({"id":"$B:$A","kind":"dm"})", "Некорректный идентификатор диалога", 93},
        Refusal{"upper_case_key", R"({"kind":"dm","id":"00000000-0000-4000-8000-00000000000A:$B"})",
                "Некорректный идентификатор диалога", 93},
        Refusal{"nil_room", R"({"kind":"room","id":"$N"})", "invalid value: nil UUID, expected a non-nil UUID", 58},
        Refusal{"held_nil_room", R"({"id":"$N","kind":"room"})", "invalid value: nil UUID, expected a non-nil UUID",
                58},
        Refusal{"unknown_kind", R"({"kind":"group","id":"$C"})", "unknown variant, expected `dm` or `room`", 15},
        Refusal{"no_id", R"({"kind":"dm"})", "missing field `id`", 13},
        Refusal{"only_id", R"({"id":"$C"})", "missing field `kind`", 45},
        Refusal{"neither", R"({"x":1})", "missing field `kind`", 7},
        Refusal{"two_ids", R"({"kind":"room","id":"$C","id":"$C"})", "duplicate field `id`", 63},
        Refusal{"two_held_ids", R"({"id":"$C","id":"$C"})", "duplicate field `id`", 49},
        Refusal{"two_kinds", R"({"kind":"room","kind":"room"})", "duplicate field `kind`", 21},
        Refusal{"kind_number", R"({"kind":1})", "expected value", 9},
        Refusal{"kind_with_second_member", R"({"kind":{"room":null,"dm":null}})", "expected value", 20},
        Refusal{"room_id_number", R"({"kind":"room","id":5})",
                "invalid type: integer, expected a formatted UUID string", 21},
        Refusal{"empty_array", "[]", "invalid length 0, expected adjacently tagged enum ForwardThread", 2},
        Refusal{"array_without_id", R"(["room"])", "invalid length 1, expected adjacently tagged enum ForwardThread", 8},
        Refusal{"array_with_object_kind", R"([{"room":null},"$C"])",
                "invalid type: map, expected variant identifier", 1},
        Refusal{"array_with_third_element", R"(["room","$C",1])", "trailing characters", 48}));

TEST(ForwardedTest, OnlyTheCommentIsRequired) {
  const auto bare = message_actions::Forwarded::deserialize(R"({"comment":""})").value();
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, (message_actions::Forwarded{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", std::nullopt}));
  EXPECT_EQ(message_actions::Forwarded::deserialize("null").value(), std::nullopt);
  EXPECT_EQ(read_ok<message_actions::Forwarded>(R"({"comment":"c","source":null,"saved":null})"),
            (message_actions::Forwarded{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "c", std::nullopt}));
}

TEST(ForwardedTest, FullNoticeWithSavedDetails) {
  const auto forwarded = read_ok<message_actions::Forwarded>(
      R"({"name":"Ann","author_id":"$A","avatar_id":"$B","source":[{"kind":"dm","id":"$K"},"$C"],"comment":"look",)"
      R"("saved":{"source":[["room","$D"],"$A"],"was_forwarded":true,"reply":["$B","Bob","hi"]}})");
  message_actions::Forwarded expected;
  expected.name = "Ann";
  expected.author_id = uuid(k_a);
  expected.avatar_id = uuid(k_b);
  expected.source = message_actions::ThreadMessage{message_actions::ForwardThread::dm(dm_key()), uuid(k_c)};
  expected.comment = "look";
  expected.saved = message_actions::SavedMessage{message_actions::ThreadMessage{message_actions::ForwardThread::room(uuid(k_d)), uuid(k_a)}, true,
                                message_actions::SavedReply{uuid(k_b), "Bob", "hi"}};
  EXPECT_EQ(forwarded, expected);
  EXPECT_EQ(read_ok<message_actions::Forwarded>(R"([null,null,null,null,"c"])").comment, "c");
}

class ForwardedRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(ForwardedRefusalTest, FailsWithTheExactMessage) { expect_refused<message_actions::Forwarded>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardedRefusalTest,
    ::testing::Values(
        Refusal{"no_comment", R"({"name":"a"})", "missing field `comment`", 12},
        Refusal{"source_as_object", R"({"source":{"kind":"room","id":"$C"}})",
                "invalid type: map, expected a tuple of size 2", 10},
        Refusal{"source_too_short", R"({"source":[["room","$C"]]})", "invalid length 1, expected a tuple of size 2",
                59},
        Refusal{"saved_without_was_forwarded", R"({"comment":"","saved":{"source":[["room","$C"],"$C"]}})",
                "missing field `was_forwarded`", 121},
        Refusal{"array_of_four", R"([null,null,null,null])", "invalid length 4, expected struct Forwarded with 6 elements",
                21}));

TEST(SavedMessageTest, ReplyMayBeLeftOut) {
  EXPECT_EQ(message_actions::SavedMessage::deserialize(expand(R"({"source":[["room","$C"],"$D"],"was_forwarded":false})")).value()->reply,
            std::nullopt);
  EXPECT_EQ(message_actions::SavedReply::deserialize("null").value(), std::nullopt);
  const auto reply = message_actions::SavedReply::deserialize(R"({"message":"x"})");
  ASSERT_FALSE(reply.has_value());
  EXPECT_THAT(reply.error().message, ::testing::StartsWith("UUID parsing failed: "));
}

TEST(ForwardPolicyTest, ExactlyOneBoolean) {
  EXPECT_EQ(message_actions::ForwardPolicy::deserialize(R"({"blocked":true})").value(), message_actions::ForwardPolicy{true});
  EXPECT_EQ(message_actions::ForwardPolicy::deserialize("[false]").value(), message_actions::ForwardPolicy{false});
  const Refusal refusals[] = {
      {"second_flag", R"({"blocked":true,"muted":false})", "unknown field, expected `blocked`", 23},
      {"empty", "{}", "missing field `blocked`", 2},
      {"empty_array", "[]", "invalid length 0, expected struct ForwardPolicy with 1 element", 2},
      {"two_values", "[true,true]", "trailing characters", 7},
  };
  for (const auto& refusal : refusals) expect_refused<message_actions::ForwardPolicy>(refusal);
}

TEST(MessagePinTest, ReadsAListOfPins) {
  const auto pins = message_actions::MessagePin::deserialize(expand(
      R"([{"message":{"id":"$A","author_id":"$B","content":"c","position":"3","created_at_ms":1,"edited_at_ms":null},)"
      R"("shared":true},[["$A","$B","c","4",2,5],false]])"));
  ASSERT_TRUE(pins.has_value()) << pins.error().text();
  ASSERT_EQ(pins->size(), 2u);
  EXPECT_TRUE((*pins)[0].shared);
  EXPECT_EQ((*pins)[0].message.position, position(3));
  EXPECT_EQ((*pins)[1].message.edited_at_ms, 5);
  EXPECT_TRUE(message_actions::MessagePin::deserialize("[]").value().empty());
  const auto null_list = message_actions::MessagePin::deserialize("null");
  ASSERT_FALSE(null_list.has_value());
  EXPECT_EQ(null_list.error().text(), "invalid type: null, expected a sequence at line 1 column 4");
  const auto without_shared = message_actions::MessagePin::deserialize(expand(R"([[["$A","$B","c","4",2,5],false],{"message":["$A","$B","c","4",2,null]}])"));
  ASSERT_FALSE(without_shared.has_value());
  EXPECT_EQ(without_shared.error().message, "missing field `shared`");
}

}  // namespace
}  // namespace veska::client_core

#include "veska/client_core/dm/activity.hpp"

namespace veska::client_core {
namespace {

using namespace veska::client_core::test;

template <class T>
std::expected<T, protocol::json::ReadError> read_collected(std::string_view json) {
  const std::string text = expand(json);
  protocol::json::TextReader reader(text);
  protocol::json::Value value;
  EXPECT_TRUE(reader.collect(value));
  return protocol::json::deserialize_content<T>(value);
}

// Thread references and last-seen values also arrive inside records that are
// read from a collected value; the held-member paths must work there too.
TEST(CollectedValueTest, HeldMembersInsideCollectedValues) {
  EXPECT_EQ(read_collected<message_actions::ForwardThread>(R"({"id":"$C","x":[1],"kind":{"room":{}}})").value(),
            message_actions::ForwardThread::room(uuid(k_c)));
  EXPECT_EQ(read_collected<message_actions::ForwardThread>(R"({"id":"$B:$A","kind":"dm"})").error().message,
            "Некорректный идентификатор диалога");
  EXPECT_EQ(read_collected<message_actions::ForwardThread>(R"(["room","$C",1])").error().message,
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(read_collected<dm::LastSeen>(R"({"years":5,"period":"years"})").value(), (dm::LastSeen{dm::LastSeen::Period::Years, 5}));
  EXPECT_EQ(read_collected<dm::LastSeen>(R"({"years":[1],"period":"recently"})").error().message,
            "invalid type: sequence, expected unit variant LastSeen::Recently");
}

}  // namespace
}  // namespace veska::client_core
