/*
 * Checks direct messages at several levels: the record itself, the mailbox entry that adds a
 * position, the history page that lists such entries, and the delivery event that carries a
 * message. The constant k_message and the function minimal_message give the same message as JSON
 * and as a value, and many larger cases are built from that pair, so the two must be changed
 * together. Reading is tested from text and, at the end, from values collected beforehand. Writing
 * is compared as exact text, so member order and left-out defaults count.
 */
#include "veska/client_core/dm/direct_message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core::dm {
namespace {

using namespace veska::client_core::test;

// The six required keys of a direct message.
constexpr std::string_view k_message =
    R"({"id":"$A","conversation_id":"$K","author_id":"$B","client_message_id":"$C","content":"hi","created_at_ms":5})";

// The value form of k_message. The fields not set here keep their defaults, which is what a
// message without those keys must read as.
DirectMessage minimal_message() {
  DirectMessage message;
  message.id = uuid(k_a);
  message.conversation_id = dm_key();
  message.author_id = uuid(k_b);
  message.client_message_id = uuid(k_c);
  message.content = "hi";
  message.created_at_ms = 5;
  return message;
}

TEST(DirectMessageTest, ObjectWithTheRequiredKeysTakesTheDefaults) {
  EXPECT_EQ(read_ok<DirectMessage>(k_message), minimal_message());
}

TEST(DirectMessageTest, ObjectWithEveryKeyAndUnknownOnes) {
  // Known keys may come in any order, and unknown ones are skipped whatever they hold. Here x even
  // appears twice without the duplicate error that a repeated id gets. UUIDs are also accepted in
  // braces or with the urn:uuid: prefix.
  const auto message = read_ok<DirectMessage>(
      R"({"silent":true,"x":{"deep":[1,{"y":null}]},"preview_media":{"image":false,"file":true},"attachments":["$D","{$A}"],)"
      R"("created_at_ms":-1,"has_spoiler":true,"content":"","client_message_id":"urn:uuid:$C","author_id":"$B",)"
      R"("conversation_id":"$K","id":"$A","x":1})");
  DirectMessage expected = minimal_message();
  expected.content = "";
  expected.created_at_ms = -1;
  expected.has_spoiler = true;
  expected.silent = true;
  expected.attachments = {uuid(k_d), uuid(k_a)};
  expected.preview_media = PreviewMedia{.image = false, .file = true, .voice = false};
  EXPECT_EQ(message, expected);
}

// Null means the same as absent for the preview media, but not for the attachments: an empty list
// equals the default there, while null is refused below.
TEST(DirectMessageTest, NullPreviewMediaAndEmptyAttachmentsReadAsNone) {
  const auto message = read_ok<DirectMessage>(
      R"({"id":"$A","conversation_id":"$K","author_id":"$B","client_message_id":"$C","content":"hi","created_at_ms":5,)"
      R"("preview_media":null,"attachments":[]})");
  EXPECT_EQ(message, minimal_message());
}

// The spoiler flag has a default but sits before the time, so an array has to spell it out to
// reach the required seventh slot. The attachments, preview and silent flag after it may be
// dropped.
TEST(DirectMessageTest, ArrayFormLeavesTheTrailingDefaultsOut) {
  EXPECT_EQ(read_ok<DirectMessage>(R"(["$A","$K","$B","$C","hi",false,5])"), minimal_message());
  DirectMessage full = minimal_message();
  full.silent = true;
  full.preview_media = PreviewMedia{.image = true, .file = false, .voice = true};
  EXPECT_EQ(read_ok<DirectMessage>(R"(["$A","$K","$B","$C","hi",false,5,[],[true,false,true],true])"), full);
}

class DirectMessageRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(DirectMessageRefusalTest, FailsWithTheExactMessage) { expect_refused<DirectMessage>(GetParam()); }

// Five values report length 6, not 5: the empty sixth slot, the spoiler flag, takes its default,
// and the seventh, the time, is the first that cannot. An eleventh value is refused at its own
// column, 222, where the reader expected the closing bracket. A conversation key is refused when
// its ids are in the wrong order or in upper case; both errors fall on the closing quote, 19 + 75
// = 94.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectMessageRefusalTest,
    ::testing::Values(
        Refusal{"not_a_record", "5", "invalid type: integer, expected struct DirectMessage", 1},
        Refusal{"empty_object", "{}", "missing field `id`", 2},
        Refusal{"missing_created_at",
                R"({"id":"$A","conversation_id":"$K","author_id":"$B","client_message_id":"$C","content":""})",
                "missing field `created_at_ms`", 262},
        Refusal{"duplicate_id", R"({"id":"$A","id":"$A"})", "duplicate field `id`", 49},
        Refusal{"nil_id", R"({"id":"$N"})", "invalid value: nil UUID, expected a non-nil UUID", 44},
        Refusal{"key_in_wrong_order", R"({"conversation_id":"$B:$A"})", "Некорректный идентификатор диалога", 94},
        Refusal{"upper_case_key", R"({"conversation_id":"00000000-0000-4000-8000-00000000000A:$B"})",
                "Некорректный идентификатор диалога", 94},
        Refusal{"null_spoiler", R"({"has_spoiler":null})", "invalid type: null, expected a boolean", 19},
        Refusal{"null_attachments", R"({"attachments":null})", "invalid type: null, expected a sequence", 19},
        Refusal{"attachment_records", R"({"attachments":[{"id":"$A"}]})",
                "invalid type: map, expected a formatted UUID string", 16},
        Refusal{"fractional_time", R"({"created_at_ms":1.5})", "invalid type: floating point, expected i64", 20},
        Refusal{"time_above_i64", R"({"created_at_ms":9223372036854775808})",
                "invalid value: integer, expected i64", 36},
        Refusal{"preview_without_file", R"({"preview_media":{"image":true}})", "missing field `file`", 31},
        Refusal{"array_of_five", R"(["$A","$K","$B","$C","hi"])",
                "invalid length 6, expected struct DirectMessage with 10 elements", 199},
        Refusal{"array_of_eleven", R"(["$A","$K","$B","$C","hi",false,5,[],null,false,1])", "trailing characters", 222}));

// Writing leaves out a false spoiler or silent flag, an empty attachment list and an absent
// preview. The stored text of the minimal message is therefore exactly k_message, whose member
// order is also the writer's.
TEST(DirectMessageTest, StoredFormLeavesDefaultsOut) {
  EXPECT_EQ(write(minimal_message()), expand(k_message));

  DirectMessage message = minimal_message();
  message.has_spoiler = true;
  message.silent = true;
  message.attachments = {uuid(k_d)};
  message.preview_media = PreviewMedia{.image = false, .file = true, .voice = false};
  message.content = "a\"\\\n\x01я";
  const std::string stored = write(message);
  EXPECT_EQ(stored, expand(R"({"id":"$A","conversation_id":"$K","author_id":"$B","client_message_id":"$C",)"
                           R"("content":"a\"\\\n\u0001я","has_spoiler":true,"created_at_ms":5,"attachments":["$D"],)"
                           R"("preview_media":{"image":false,"file":true},"silent":true})"));
  EXPECT_EQ(read_ok<DirectMessage>(stored), message);

  // The voice flag is written only when true, so it is missing from the text above and appears
  // now. The image flag is written even when false.
  message.preview_media->voice = true;
  EXPECT_EQ(read_ok<DirectMessage>(write(message)), message);
  EXPECT_THAT(write(message), ::testing::HasSubstr(R"("preview_media":{"image":false,"file":true,"voice":true})"));
}

TEST(MailboxMessageTest, ReadsThePositionAndTheMessage) {
  const auto mailbox = read_ok<MailboxMessage>(std::string(R"({"position":"42","message":)") + std::string(k_message) + "}");
  EXPECT_EQ(mailbox.position, position(42));
  EXPECT_EQ(mailbox.message, minimal_message());
  // Zero is a legal position, but "05" with its leading zero is refused below.
  EXPECT_EQ(read_ok<MailboxMessage>(std::string(R"(["0",)") + std::string(k_message) + "]").position, position(0));
}

class MailboxRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(MailboxRefusalTest, FailsWithTheExactMessage) { expect_refused<MailboxMessage>(GetParam()); }

// An error inside the nested message is given a column in the whole text: 26 characters come
// before the message and its closing brace is its 262nd, which makes 288.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxRefusalTest,
    ::testing::Values(
        Refusal{"missing_message", R"({"position":"1"})", "missing field `message`", 16},
        Refusal{"message_without_time",
                R"({"position":"1","message":{"id":"$A","conversation_id":"$K","author_id":"$B","client_message_id":"$C","content":""}})",
                "missing field `created_at_ms`", 288},
        Refusal{"position_as_number", R"({"position":5})", "invalid type: integer, expected a string", 13},
        Refusal{"position_with_zero", R"({"position":"05"})", "Некорректная позиция в истории", 16}));

// An object may leave the cursor out, but the writer puts it in as null. That differs from an
// absent preview in a direct message, which is dropped on writing.
TEST(HistoryPageTest, EmptyPageWithoutCursor) {
  const auto page = read_ok<HistoryPage>(R"({"messages":[]})");
  EXPECT_TRUE(page.messages.empty());
  EXPECT_FALSE(page.next_before.has_value());
  EXPECT_EQ(write(page), R"({"messages":[],"next_before":null})");
}

TEST(HistoryPageTest, StoredPageReadsBackTheSame) {
  HistoryPage page;
  page.messages.push_back(MailboxMessage{position(7), minimal_message()});
  page.next_before = position(7);
  const std::string stored = write(page);
  // Only the message part holds marks, so only that part is expanded. The positions are written as
  // strings, the cursor included.
  EXPECT_EQ(stored, R"({"messages":[{"position":"7","message":)" + expand(k_message) + R"(}],"next_before":"7"})");
  EXPECT_EQ(read_ok<HistoryPage>(stored), page);
  // In array form the cursor slot must be present, with null for none; an array holding only the
  // message list is refused below.
  EXPECT_EQ(read_ok<HistoryPage>(R"([[],null])"), HistoryPage{});
}

class HistoryPageRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(HistoryPageRefusalTest, FailsWithTheExactMessage) { expect_refused<HistoryPage>(GetParam()); }

// One bad entry fails the whole page: the empty message closes at column 41, and the error for its
// missing id becomes the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryPageRefusalTest,
    ::testing::Values(Refusal{"missing_messages", R"({"next_before":"1"})", "missing field `messages`", 19},
                      Refusal{"bad_cursor", R"({"messages":[],"next_before":"-1"})", "Некорректная позиция в истории", 33},
                      Refusal{"array_without_cursor", R"([[]])", "invalid length 1, expected struct HistoryPage with 2 elements", 4},
                      Refusal{"one_bad_message", R"({"messages":[{"position":"1","message":{}}]})", "missing field `id`", 41}));

// Delivery events.

std::string event(std::string_view members) { return "{" + std::string(members) + "}"; }

// Whatever comes before the type has to be held until the type is known. The three inputs differ
// in member order and in unknown extras, and must still give equal events; the last check writes
// the event and reads it back.
TEST(DeliveryEventTest, TheTypeMayStandAnywhere) {
  const std::string message(k_message);
  const auto first = read_ok<DeliveryEvent>(event(R"("type":"dm.message.received","position":"3","message":)" + message));
  const auto last = read_ok<DeliveryEvent>(event(R"("message":)" + message + R"(,"position":"3","type":"dm.message.received")"));
  const auto extra = read_ok<DeliveryEvent>(
      event(R"("seq":1,"message":)" + message + R"(,"type":"dm.message.received","x":[{}],"position":"3")"));
  const DeliveryEvent expected{DeliveryEvent::Received{position(3), minimal_message()}};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(last, expected);
  EXPECT_EQ(extra, expected);
  EXPECT_EQ(read_ok<DeliveryEvent>(write(expected)), expected);
}

// The message comes before the type, so it is held first and read as a record later. The array
// form must survive that step, including the right to drop its trailing default slots.
TEST(DeliveryEventTest, MessageInArrayFormIsReadFromTheHeldMembers) {
  const auto event_value = read_ok<DeliveryEvent>(
      R"({"message":["$A","$K","$B","$C","hi",false,5],"type":"dm.message.received","position":"3"})");
  EXPECT_EQ(std::get<DeliveryEvent::Received>(event_value.value).message, minimal_message());
}

class DeliveryEventRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(DeliveryEventRefusalTest, FailsWithTheExactMessage) { expect_refused<DeliveryEvent>(GetParam()); }

// The type is judged where it is read, so a wrong one fails at its own value and a second one at
// its key, 29 + 7 = 36. Faults in the position and message surface at the closing brace of the
// event: two positions give 59 + 1 = 60, and a nil id in the message gives 101 and not its own
// column. A held array is already complete, so eleven values give a length error here, not the
// trailing-characters error of a message read directly.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryEventRefusalTest,
    ::testing::Values(
        Refusal{"not_an_object", R"("dm.message.received")",
                "invalid type: string, expected internally tagged enum DeliveryEvent", 21},
        Refusal{"capital_type", R"({"type":"DM.MESSAGE.RECEIVED"})",
                "unknown variant, expected `dm.message.received`", 29},
        Refusal{"type_not_a_string", R"({"type":1})", "invalid type: integer, expected variant identifier", 9},
        Refusal{"two_types", R"({"type":"dm.message.received","type":"dm.message.received"})",
                "duplicate field `type`", 36},
        Refusal{"no_type", R"({"position":"1"})", "missing field `type`", 16},
        Refusal{"no_position", R"({"type":"dm.message.received"})", "missing field `position`", 30},
        Refusal{"no_message", R"({"type":"dm.message.received","position":"1"})", "missing field `message`", 45},
        Refusal{"two_positions", R"({"type":"dm.message.received","position":"1","position":"1"})",
                "duplicate field `position`", 60},
        Refusal{"bad_message", R"({"type":"dm.message.received","position":"1","message":{"id":"$N"}})",
                "invalid value: nil UUID, expected a non-nil UUID", 101},
        Refusal{"long_message_array",
                R"({"type":"dm.message.received","position":"1","message":["$A","$K","$B","$C","hi",false,5,[],null,false,1]})",
                "invalid length 11, expected 10 elements in sequence", 279},
        Refusal{"array_form", R"(["dm.message.received","1",{}])",
                "invalid type: sequence, expected struct variant DeliveryEvent::Received", 30},
        Refusal{"empty_array", "[]", "missing field `type`", 2},
        Refusal{"unfinished_member", R"({"position":"1","message":{)", "EOF while parsing an object", 27}));

// An event of an unknown type is not skipped. The list fails as a whole, and the good entry before
// it is not returned as a partial result.
TEST(DeliveryEventTest, OneEventOfAnotherTypeFailsTheWholeList) {
  const std::string good = event(R"("type":"dm.message.received","position":"3","message":)" + std::string(k_message));
  EXPECT_EQ(read_ok<std::vector<DeliveryEvent>>("[" + good + "," + good + "]").size(), 2u);
  // Calls the parser directly because a failure is wanted, so the marks have to be expanded by
  // hand.
  const auto list = protocol::json::deserialize<std::vector<DeliveryEvent>>(
      expand("[" + good + R"(,{"type":"dm.message.edited"}])"));
  // Stops the test if the list was read after all, since there would be no error to look at below.
  ASSERT_FALSE(list.has_value());
  EXPECT_THAT(list.error().message, ::testing::StartsWith("unknown variant"));
}

}  // namespace
}  // namespace veska::client_core::dm

namespace veska::client_core::dm {
namespace {

using namespace veska::client_core::test;

// serialize_stored writes pairs as elements of an array that the caller has already opened and
// must close, and adds no brackets around the run. Several runs can thus form one list, with the
// comma between them in place, provided they go through the same writer.
TEST(HistoryPageTest, StoredPairsShareOneArrayAcrossTwoRuns) {
  HistoryPage empty;
  HistoryPage one;
  one.messages.push_back(MailboxMessage{position(1), minimal_message()});
  const std::pair<DmKey, HistoryPage> front[] = {{dm_key(), empty}};
  const std::pair<DmKey, HistoryPage> back[] = {{dm_key(), one}};
  std::string out;
  protocol::json::Writer writer(out);
  writer.begin_array();
  HistoryPage::serialize_stored(writer, front);
  HistoryPage::serialize_stored(writer, back);
  writer.end_array();
  EXPECT_EQ(out, expand(R"([["$K",{"messages":[],"next_before":null}],["$K",{"messages":[{"position":"1","message":)") +
                     expand(k_message) + R"(}],"next_before":null}]])");
  // Each pair is read as a two-slot array. Both runs use the same key, and both entries survive
  // because the target is a vector and not a map.
  const auto read_back = read_ok<std::vector<std::pair<DmKey, HistoryPage>>>(out);
  ASSERT_EQ(read_back.size(), 2u);
  EXPECT_EQ(read_back[1].second, one);
}

// Parses marked JSON into a Value, which is what deserialize_content takes in place of text.
protocol::json::Value collect(std::string_view json) {
  const std::string text = expand(json);
  protocol::json::TextReader reader(text);
  protocol::json::Value value;
  // ASSERT_TRUE cannot be used in a function that returns a value. After a failure the test is
  // marked as failed, but the caller still gets whatever the value holds.
  EXPECT_TRUE(reader.collect(value));
  return value;
}

// Values collected beforehand must follow the rules used for text: a message may come before the
// type and in array form, and a missing voice flag reads as false.
TEST(CollectedValueTest, EventsAndPreviewsReadFromCollectedValues) {
  const auto event_value = protocol::json::deserialize_content<DeliveryEvent>(
      collect(R"({"message":["$A","$K","$B","$C","hi",false,5],"type":"dm.message.received","position":"3"})"));
  ASSERT_TRUE(event_value.has_value()) << event_value.error().text();
  EXPECT_EQ(std::get<DeliveryEvent::Received>(event_value->value).message, minimal_message());

  EXPECT_EQ(PreviewMedia::deserialize_content(collect(R"({"file":true,"image":false})")).value(),
            (PreviewMedia{.image = false, .file = true, .voice = false}));
  // The two length errors are worded differently. Too many values are counted in full, four
  // against the three expected, while too few name the struct and give the first required slot
  // that is empty.
  EXPECT_EQ(PreviewMedia::deserialize_content(collect("[true,true,true,true]")).error().message,
            "invalid length 4, expected 3 elements in sequence");
  EXPECT_EQ(PreviewMedia::deserialize_content(collect("[true]")).error().message,
            "invalid length 1, expected struct PreviewMedia with 3 elements");
}

}  // namespace
}  // namespace veska::client_core::dm
