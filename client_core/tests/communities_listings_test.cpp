/*
 * Checks how several JSON answers of the service are read: listed rooms, people and servers,
 * single identifiers, the feature map, and the notification level. Valid texts go through
 * `read_ok` and are compared with the expected values, while refused ones go through tables that
 * pair a text with its exact error message. The list records can be written as an object or as an
 * array of their fields in order, so both forms are covered. The tests share no state and can run
 * in any order.
 */
#include "veska/client_core/communities/listings.hpp"

#include <gtest/gtest.h>

#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/connection/capabilities.hpp"
#include "veska/client_core/dm/person.hpp"
#include "support/records.hpp"
#include "veska/client_core/communities/notification_preference.hpp"

namespace veska::client_core {
namespace {

namespace json = protocol::json;

using test::read_ok;
using test::uuid;

TEST(ListingsTest, ReadsRoomsPeopleAndServers) {
  // The first room is an object with an unknown key `x`, which is skipped, and the second is an
  // array in field order. Both forms may stand in one list.
  const auto rooms = read_ok<std::vector<communities::ActiveRoom>>(
      R"([{"room_id":"$A","call_id":"$B","elapsed_seconds":18446744073709551615,"x":{"y":1},)"
      R"("participants":[{"account_id":"$C"}]},["$B","$A",0,[]]])");
  ASSERT_EQ(rooms.size(), 2u);
  // This is 2^64 - 1, the largest u64. A reader that went through a double would round it to 2^64,
  // so the exact comparison shows that the number is read as an integer.
  EXPECT_EQ(rooms[0].elapsed_seconds, 18446744073709551615u);
  ASSERT_EQ(rooms[0].participants.size(), 1u);
  EXPECT_EQ(rooms[0].participants[0].account_id, uuid(test::k_c));
  EXPECT_EQ(rooms[1], (communities::ActiveRoom{uuid(test::k_b), uuid(test::k_a), 0, {}}));
  EXPECT_TRUE(communities::ActiveRoom::deserialize("[]")->empty());

  // An absent avatar can be written in three ways that must give the same value: an array that
  // stops after three elements, an object without the key, and an object with an explicit null.
  const dm::PersonMatch bare{uuid(test::k_a), "u", "Имя", std::nullopt};
  for (const char* json : {R"([["$A","u","Имя"]])", R"([{"account_id":"$A","username":"u","display_name":"Имя"}])",
                           R"([{"avatar_id":null,"account_id":"$A","username":"u","display_name":"Имя","z":[]}])"}) {
    EXPECT_EQ(read_ok<std::vector<dm::PersonMatch>>(json), std::vector<dm::PersonMatch>{bare}) << json;
  }
  EXPECT_EQ(read_ok<std::vector<dm::PersonMatch>>(R"([["$A","u","Имя","$B"]])").at(0).avatar_id, uuid(test::k_b));

  // The optional last field of this record differs from the one above: the array form must spell
  // it out as null, and three elements are refused in the next test. The empty description is a
  // valid value, not a missing one.
  const account::FeaturedServer server{uuid(test::k_a), "n", "", std::nullopt};
  for (const char* json : {R"([["$A","n","",null]])", R"([{"id":"$A","name":"n","description":""}])"}) {
    EXPECT_EQ(read_ok<std::vector<account::FeaturedServer>>(json), std::vector<account::FeaturedServer>{server}) << json;
  }
}

TEST(ListingsTest, RefusedLists) {
  // The array form has to match the field count exactly. Too few elements are reported with the
  // count found, while a fifth one shows up as trailing characters because the reader expects the
  // array to end there.
  test::expect_refused_texts(
      {
          {"object", R"({"rooms":[]})", "invalid type: map, expected a sequence"},
          {"null element", "[null]", "invalid type: null, expected struct ActiveRoom"},
          {"no participants", R"([{"room_id":"$A","call_id":"$B","elapsed_seconds":1}])",
           "missing field `participants`"},
          {"negative duration", R"([{"room_id":"$A","call_id":"$B","elapsed_seconds":-5,"participants":[]}])",
           "invalid value: integer, expected u64"},
          {"fraction duration", R"([["$A","$B",1.5,[]]])", "invalid type: floating point, expected u64"},
          {"nil room", R"([["$N","$B",1,[]]])", "invalid value: nil UUID, expected a non-nil UUID"},
          {"three elements", R"([["$A","$B",1]])", "invalid length 3, expected struct ActiveRoom with 4 elements"},
          {"five elements", R"([["$A","$B",1,[],1]])", "trailing characters"},
          {"participant without id", R"([["$A","$B",1,[{}]]])", "missing field `account_id`"},
      },
      [](const std::string& text) { return communities::ActiveRoom::deserialize(text); });
  // Two elements are refused although three are enough, since only the avatar may be left out. An
  // avatar that is present must still be a non-nil UUID.
  test::expect_refused_texts(
      {
          {"no display name", R"([{"account_id":"$A","username":"u"}])", "missing field `display_name`"},
          {"two elements", R"([["$A","u"]])", "invalid length 2, expected struct PersonMatch with 4 elements"},
          {"nil avatar", R"([["$A","u","d","$N"]])", "invalid value: nil UUID, expected a non-nil UUID"},
      },
      [](const std::string& text) { return dm::PersonMatch::deserialize(text); });
  test::expect_refused_texts(
      {
          {"three elements", R"([["$A","n","d"]])", "invalid length 3, expected struct FeaturedServer with 4 elements"},
          {"no description", R"([{"id":"$A","name":"n"}])", "missing field `description`"},
          {"element string", R"(["x"])", "invalid type: string, expected struct FeaturedServer"},
      },
      [](const std::string& text) { return account::FeaturedServer::deserialize(text); });
}

TEST(ListingsTest, CollectedIdentifiers) {
  protocol::json::Value text;
  text.kind = protocol::json::Kind::String;
  // The braced spelling of a UUID is accepted and gives the same identifier as the plain one.
  text.string = "{" + test::k_a + "}";
  EXPECT_EQ(communities::read_non_nil_uuid(text), uuid(test::k_a));
  text.string = test::k_nil;
  // The location passed in is carried into the error, so a value read earlier can still be
  // reported where it stood in the text.
  const auto nil = communities::read_non_nil_uuid(text, {2, 5});
  EXPECT_EQ(nil.error().message, "invalid value: nil UUID, expected a non-nil UUID");
  EXPECT_EQ(nil.error().location.line, 2u);
  text.string = "x";
  EXPECT_TRUE(communities::read_non_nil_uuid(text).error().message.starts_with("UUID parsing failed: "));
  protocol::json::Value number;
  number.kind = protocol::json::Kind::Number;
  EXPECT_EQ(communities::read_non_nil_uuid(number).error().message, "invalid type: integer, expected a formatted UUID string");
}

TEST(CapabilitiesTest, FeaturesOfferedWhenNotZero) {
  // A repeated key is no error in this map: the last value wins, so `x` is 65535, which is also
  // the largest u16.
  const auto features = read_ok<FeatureMap>(R"({"chat.websocket":1,"messages.saved":0,"x":2,"x":65535})");
  EXPECT_TRUE(offers_feature(features, "chat.websocket"));
  EXPECT_FALSE(offers_feature(features, "messages.saved"));
  // A feature that the map does not name counts the same as one with the value 0.
  EXPECT_FALSE(offers_feature(features, "messages.batch_details"));
  EXPECT_EQ(features.at("x"), 65535);
  EXPECT_FALSE(offers_feature(read_ok<FeatureMap>("{}"), "chat.websocket"));
  test::expect_refused_texts(
      {
          {"above u16", R"({"a":65536})", "invalid value: integer, expected u16"},
          {"negative", R"({"a":-1})", "invalid value: integer, expected u16"},
          {"null", R"({"a":null})", "invalid type: null, expected u16"},
          {"array", "[]", "invalid type: sequence, expected a map"},
      },
      [](const std::string& text) { return protocol::json::deserialize<FeatureMap>(text); });
}

TEST(NotificationLevelTest, StringAndOneMemberForms) {
  EXPECT_EQ(test::read_ok<communities::NotificationLevel>(R"("muted")"), communities::NotificationLevel::Muted);
  // A level can also be an object with one member, whose key is the level and whose content must
  // be null.
  EXPECT_EQ(test::read_ok<communities::NotificationLevel>(R"({"muted":null})"), communities::NotificationLevel::Muted);
  EXPECT_EQ(test::read_ok<communities::NotificationPreference>(R"({"mode":"mentions"})").mode, communities::NotificationLevel::Mentions);
  // Names are matched with their case, and a second member is refused even when both names are
  // known.
  test::expect_refused_texts(
      {
          {"content", R"({"muted":1})", "invalid type: integer, expected unit"},
          {"capital", R"("Muted")", "unknown variant, expected one of `all`, `mentions`, `muted`"},
          {"number", "1", "expected value"},
          {"second member", R"({"muted":null,"all":null})", "expected value"},
      },
      [](const std::string& text) { return protocol::json::deserialize<communities::NotificationLevel>(text); });
  // One array element is expected here, so an empty array is too short.
  test::expect_refused_texts(
      {
          {"short", "[]", "invalid length 0, expected struct NotificationPreference with 1 element"},
      },
      [](const std::string& text) { return protocol::json::deserialize<communities::NotificationPreference>(text); });
}

}  // namespace
}  // namespace veska::client_core
