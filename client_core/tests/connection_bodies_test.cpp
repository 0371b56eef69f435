/*
 * Pins down the JSON on both sides of the connection: request bodies are serialized and compared
 * as exact text, and answers are decoded from literals to see which deviations are tolerated and
 * which are refused.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/communities/room_bodies.hpp"

namespace veska::client_core {
namespace {

// The room management bodies as `endpoint::Call` carries them: compact JSON.
template <class T>
std::string body_of(const T& value) {
  // The writer appends to this string, so it is declared first and outlives the writer.
  std::string out;
  protocol::json::Writer writer(out);
  protocol::json::serialize(writer, value);
  return out;
}

TEST(JsonBodies, RoomBodies) {
  EXPECT_EQ(body_of(std::vector<communities::RolePermission>{}), "[]");

  const std::vector<communities::RolePermission> list = {{communities::GuildRole::Admin, communities::PermissionRule{true, false}}, {communities::GuildRole::Member, std::nullopt}};
  // A role without a rule is written as null, not left out.
  EXPECT_EQ(body_of(list), R"([{"role":"admin","rule":{"view":true,"send":false}},{"role":"member","rule":null}])");

  communities::RoomSettingsWithLayout both;
  both.settings.name = "общая";
  both.layout.voice_limit = 10;
  // Only the start is compared: settings come before the layout, the name comes first, and
  // Cyrillic is written as it is, without escapes.
  EXPECT_TRUE(body_of(both).starts_with(R"({"settings":{"name":"общая",)"));

  EXPECT_EQ(body_of(communities::PermissionRule{false, true}), R"({"view":false,"send":true})");
}

}  // namespace
}  // namespace veska::client_core

#include "veska/client_core/calls/call_privacy.hpp"
#include "veska/client_core/dm/events.hpp"
#include "veska/client_core/message_actions/room_preferences.hpp"

namespace veska::client_core {
namespace {

// Unknown fields are skipped, and an absent or null optional is empty. A repeated field is an
// error even with the same value. It is found at the name, before the value is read: column 39 is
// the closing quote of the second "has_more". A list that is required does not accept null.
TEST(Answers, Records) {
  EXPECT_EQ(decode_answer<dm::EventPage>(R"({"events":[],"has_more":false,"extra":{"a":[1]}})").value().unread_count,
            std::nullopt);
  EXPECT_EQ(decode_answer<dm::EventPage>(R"({"events":[],"has_more":true,"has_more":true})").error().text(),
            "Некорректные данные Veska: duplicate field `has_more` at line 1 column 39");
  EXPECT_EQ(decode_answer<dm::EventPage>(R"({"events":[],"has_more":true,"unread_count":null})").value().unread_count,
            std::nullopt);
  const auto privacy = decode_answer<calls::Privacy>(R"({"allow_all":true,"exceptions":null})");
  ASSERT_FALSE(privacy.has_value());
  EXPECT_TRUE(privacy.error().text().starts_with("Некорректные данные Veska: invalid type: null, expected a sequence"));
  EXPECT_TRUE(decode_answer<message_actions::VoiceMessagePolicy>(R"({"blocked":true})").value().blocked);
  EXPECT_EQ(decode_answer<std::vector<dm::PersonMatch>>("[]").value().size(), 0U);
}

}  // namespace
}  // namespace veska::client_core
