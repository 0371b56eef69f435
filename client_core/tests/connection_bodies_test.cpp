#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/communities/room_bodies.hpp"

namespace veska::client_core {
namespace {

std::string body_of(const PreparedRequest& request) { return request.request()->body.value_or("<none>"); }

std::string content_type_of(const PreparedRequest& request) {
  std::string out;
  for (const auto& header : request.request()->headers) {
    if (header.name == "content-type" || header.name == "Content-Type") out += header.value + ";";
  }
  return out;
}

TEST(JsonBodies, RoomBodies) {
  const HttpClient client = HttpClient::create({.system_roots = false}).value();
  const auto prepared = [&] { return PreparedRequest(client, HttpMethod::Patch, "https://veska.invalid/p"); };

  auto empty = with_json_body(prepared(), std::vector<communities::RolePermission>{});
  EXPECT_EQ(body_of(empty), "[]");
  EXPECT_EQ(content_type_of(empty), "application/json;");

  const std::vector<communities::RolePermission> list = {{communities::GuildRole::Admin, communities::PermissionRule{true, false}}, {communities::GuildRole::Member, std::nullopt}};
  EXPECT_EQ(body_of(with_json_body(prepared(), list)),
            R"([{"role":"admin","rule":{"view":true,"send":false}},{"role":"member","rule":null}])");

  communities::RoomSettingsWithLayout both;
  both.settings.name = "общая";
  both.layout.voice_limit = 10;
  EXPECT_TRUE(body_of(with_json_body(prepared(), both)).starts_with(R"({"settings":{"name":"общая",)"));

  auto typed = prepared();
  typed.header("Content-Type", "application/merge-patch+json");
  typed = with_json_body(std::move(typed), communities::PermissionRule{false, true});
  EXPECT_EQ(content_type_of(typed), "application/merge-patch+json;");
  EXPECT_EQ(body_of(typed), R"({"view":false,"send":true})");

  // A request that already failed stays as it was.
  auto failed = prepared();
  failed.header("x-bad", "a\nb");
  failed = with_json_body(std::move(failed), communities::PermissionRule{});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error()->text(), "builder error for url (https://veska.invalid/p)");
}

}  // namespace
}  // namespace veska::client_core

#include "veska/client_core/calls/call_privacy.hpp"
#include "veska/client_core/dm/events.hpp"
#include "veska/client_core/message_actions/room_preferences.hpp"

namespace veska::client_core {
namespace {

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
