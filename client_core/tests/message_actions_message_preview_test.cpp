/*
 * Pins down the JSON forms accepted for message previews, quotes, voice neighbours and room
 * messages. Records come either as objects or as arrays in field order, and the two forms differ
 * in what may be left out. The helpers replace `$A` and similar marks with full ids before
 * reading, so expected columns count the expanded text. Refusals check the exact message as well
 * as the column.
 */
#include "veska/client_core/communities/room_message.hpp"
#include "veska/client_core/message_actions/message_preview.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core {
namespace {

using namespace veska::client_core::test;
using protocol::Uuid;

TEST(MessagePreviewTest, EditAndMatchedFileMayBeAbsent) {
  const message_actions::MessagePreview expected{uuid(k_a), uuid(k_b), "c", position(3), -5, std::nullopt, std::nullopt};
  EXPECT_EQ(read_ok<message_actions::MessagePreview>(R"({"id":"$A","author_id":"$B","content":"c","position":"3","created_at_ms":-5})"),
            expected);
  // The array may stop before the matched file, but the sixth place, the edit, must be written, as
  // null if need be. The object above may omit both.
  EXPECT_EQ(read_ok<message_actions::MessagePreview>(R"(["$A","$B","c","3",-5,null])"), expected);
  EXPECT_EQ(read_ok<message_actions::MessagePreview>(R"(["$A","$B","c","3",-5,7,"a.pdf"])").matched_file, "a.pdf");
  // Column 90 is the closing bracket: two quoted ids take 38 characters each and the rest of the
  // text takes 14. A short array is thus noticed only at its end.
  expect_refused<message_actions::MessagePreview>({"five_values", R"(["$A","$B","c","3",-5])",
                                  "invalid length 5, expected struct MessagePreview with 7 elements", 90});
  // The number is one above the largest i64. It is refused at its last digit, 17 + 19 = 36, before
  // the absence of the other fields matters.
  expect_refused<message_actions::MessagePreview>({"time_above_i64", R"({"created_at_ms":9223372036854775808})",
                                  "invalid value: integer, expected i64", 36});
}

TEST(QuoteAndVoiceNeighborTest, NullIsNoneAndEveryFieldIsRequired) {
  EXPECT_EQ(message_actions::Quote::deserialize_option("null").value(), std::nullopt);
  // Empty content is a valid value; leaving the key out, as below, is an error.
  EXPECT_EQ(message_actions::Quote::deserialize_option(expand(R"({"id":"$A","author_id":"$B","content":""})")).value(),
            (message_actions::Quote{uuid(k_a), uuid(k_b), ""}));
  EXPECT_EQ(message_actions::Quote::deserialize_option(expand(R"({"id":"$A","author_id":"$B"})")).error().message,
            "missing field `content`");

  EXPECT_EQ(message_actions::VoiceNeighbor::deserialize_option("null").value(), std::nullopt);
  const auto neighbor = message_actions::VoiceNeighbor::deserialize_option(expand(
      R"({"position":"2","author_id":"$A","created_at_ms":1,)"
      R"("attachment":{"id":"$C","name":"v","size":9,"media_type":"audio/vnd.veska.voice","sha256":"","thumbnail":false,"kind":"voice"}})"));
  ASSERT_TRUE(neighbor.has_value()) << neighbor.error().text();
  // Two layers need checking before the access below: the outer one holds a read error, the inner
  // one is empty for a JSON null.
  ASSERT_TRUE(neighbor->has_value());
  EXPECT_EQ((*neighbor)->attachment.kind, dm::AttachmentKind::Voice);
  EXPECT_EQ(message_actions::VoiceNeighbor::deserialize_option(expand(R"({"position":"2","author_id":"$A","created_at_ms":1})")).error().message,
            "missing field `attachment`");
}

Uuid a() { return uuid(k_a); }

TEST(RoomMessageTest, DefaultsInObjectAndArrayForms) {
  // The object leaves out both flags and the attachments, and the array stops after nine of eleven
  // values, yet both must give this same record: flags false, no attachments.
  const communities::RoomMessage expected{a(), uuid(k_b), uuid(k_c), uuid(k_d), position(1), "", false, std::nullopt, 2, false, {}};
  EXPECT_EQ(read_ok<communities::RoomMessage>(
                R"({"id":"$A","room_id":"$B","author_id":"$C","client_message_id":"$D","position":"1","content":"",)"
                R"("created_at_ms":2,"reply_to":null})"),
            expected);
  EXPECT_EQ(read_ok<communities::RoomMessage>(R"(["$A","$B","$C","$D","1","",false,null,2])"), expected);
  // With all eleven values present, the last two replace the defaults.
  const auto full = read_ok<communities::RoomMessage>(R"(["$A","$B","$C","$D","1","x",true,"$A",2,true,["$B","$C"]])");
  EXPECT_EQ(full.reply_to, a());
  EXPECT_EQ(full.attachments, (std::vector<Uuid>{uuid(k_b), uuid(k_c)}));
}

class RoomMessageRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(RoomMessageRefusalTest, FailsWithTheExactMessage) { expect_refused<communities::RoomMessage>(GetParam()); }

// Apart from the first, these inputs hold a single key, so a bad value must be reported as soon as
// it is read, ahead of missing fields. An explicit null is no substitute for leaving `silent` out.
// In "nil_attachment" the second id fails: 16 + 38 + 1 + 38 = 93. Nine values pass above, so eight
// is the first length too short.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomMessageRefusalTest,
    ::testing::Values(
        Refusal{"eight_values", R"(["$A","$B","$C","$D","1","",false,null])",
                "invalid length 8, expected struct RoomMessage with 11 elements", 175},
        Refusal{"nil_reply", R"({"reply_to":"$N"})", "invalid value: nil UUID, expected a non-nil UUID", 50},
        Refusal{"nil_attachment", R"({"attachments":["$A","$N"]})", "invalid value: nil UUID, expected a non-nil UUID",
                93},
        Refusal{"null_silent", R"({"silent":null})", "invalid type: null, expected a boolean", 14},
        Refusal{"bad_position", R"({"position":"1.0"})", "Некорректная позиция в истории", 17}));

}  // namespace
}  // namespace veska::client_core
