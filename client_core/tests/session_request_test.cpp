#include <string>

#include <gtest/gtest.h>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core {
namespace {

using test::LoopbackFixture;
using veska::testing::Response;

struct Requests : LoopbackFixture {
  std::optional<std::string> header_of(std::string_view path, std::string_view name) {
    for (const auto& request : server->requests()) {
      if (request.target != path) continue;
      for (const auto& [key, value] : request.headers) {
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
          return value;
        }
      }
    }
    return std::nullopt;
  }
};

TEST_F(Requests, BearerTokenAndGrant) {
  server->route("POST", "/api/v1/session", {.status = 204});
  auto request = run(session::authorized_request(HttpMethod::Post, api, session(), "/api/v1/session")).value();
  auto granted = session::with_security_grant(std::move(request), "grant-1").value();
  EXPECT_TRUE(run(session::send_no_content(std::move(granted))).has_value());
  EXPECT_EQ(header_of("/api/v1/session", "authorization"), "Bearer test-token");
  EXPECT_EQ(header_of("/api/v1/session", "x-veska-security-grant"), "grant-1");
  EXPECT_EQ(header_of("/api/v1/session", "accept-encoding"), std::nullopt);

  // An empty grant is sent as an empty value.
  auto empty = session::with_security_grant(run(session::build_request(api, connection(), HttpMethod::Post, "/api/v1/e")).value(), "");
  server->route("POST", "/api/v1/e", {.status = 204});
  EXPECT_TRUE(run(session::send_no_content(std::move(empty).value())).has_value());
  EXPECT_EQ(header_of("/api/v1/e", "x-veska-security-grant"), "");
}

TEST_F(Requests, ControlBytesInTokenOrGrant) {
  // A token with a line feed: preparing succeeds, sending fails and sends nothing.
  auto request = run(session::authorized_request(HttpMethod::Get, api, session("bad\ntoken"), "/api/v1/me")).value();
  auto sent = run(send_json<json::Value>(std::move(request), 100));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind(), ClientError::Kind::Transport);
  EXPECT_EQ(sent.error().transport_error()->text(), "builder error for url (" + base_url() + "api/v1/me)");
  EXPECT_EQ(sent.error().text(), "Ошибка подключения к Veska");
  EXPECT_EQ(sent.error().debug().find("token"), std::string::npos);
  EXPECT_EQ(server->hits("GET", "/api/v1/me"), 0U);

  for (const std::string& grant : {std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    auto prepared = run(session::build_request(api, connection(), HttpMethod::Post, "/p")).value();
    auto refused = session::with_security_grant(std::move(prepared), grant);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ClientError::incompatible("Некорректное подтверждение действия"));
  }
  auto failed = run(session::authorized_request(HttpMethod::Get, api, session("bad\x01"), "/p")).value();
  // The grant is checked first, also on a request that already failed.
  EXPECT_EQ(session::with_security_grant(std::move(failed), "x\ry").error(),
            ClientError::incompatible("Некорректное подтверждение действия"));
  EXPECT_TRUE(is_usable_header_value("tab\there \x80\xff"));
}

TEST(RetryAfter, Delays) {
  using std::chrono::seconds;
  const struct {
    std::optional<std::string> value;
    seconds delay;
  } cases[] = {
      {"120", seconds(120)}, {"+30", seconds(30)},  {"0", seconds(0)},     {"900", seconds(900)},
      {"901", seconds(60)},  {"-5", seconds(60)},   {"1 2", seconds(60)},  {" 12", seconds(60)},
      {"Wed, 21 Oct 2015 07:28:00 GMT", seconds(60)}, {"", seconds(60)},   {"+", seconds(60)},
      {"99999999999999999999999", seconds(60)},     {std::nullopt, seconds(60)},
  };
  for (const auto& c : cases) EXPECT_EQ(session::retry_after_delay(c.value), c.delay) << c.value.value_or("<none>");
}

TEST_F(Requests, CooldownSenders) {
  const auto prepare = [&](std::string path) {
    return run(session::build_request(api, connection(), HttpMethod::Post, std::move(path))).value();
  };
  server->route("POST", "/limited", {.status = 429, .headers = {{"Retry-After", "120"}}});
  auto limited = run(session::send_json_with_cooldown<json::Value>(prepare("/limited"), 8192));
  EXPECT_EQ(limited.error(), ClientError::mail_cooldown(clock->now() + std::chrono::seconds(120)));

  server->route("POST", "/resend", {.status = 204, .headers = {{"Retry-After", "30"}}});
  EXPECT_EQ(run(session::send_no_content_with_cooldown(prepare("/resend"))).value(), clock->now() + std::chrono::seconds(30));
  server->route("POST", "/ok", {.status = 200, .chunks = {"{}"}});
  EXPECT_EQ(run(session::send_no_content_with_cooldown(prepare("/ok"))).error(), ClientError::status(200));
  EXPECT_EQ(run(session::send_no_content(prepare("/ok"))).error(), ClientError::status(200));
  EXPECT_EQ(run(session::send_no_content(prepare("/limited"))).error(), ClientError::status(429));

  server->route("POST", "/challenge", {.headers = {{"Retry-After", "45"}}, .chunks = {R"({"challenge":"c1"})"}});
  auto challenge = run(session::send_json_with_cooldown<json::Value>(prepare("/challenge"), 8192));
  ASSERT_TRUE(challenge.has_value());
  EXPECT_EQ(challenge->resend_after, clock->now() + std::chrono::seconds(45));
}

TEST_F(Requests, FreshServerNeedsNoProbe) {
  const session::Session s = session();
  EXPECT_EQ(server->hits("GET", "/api/v1/instance"), 1U);
  clock->advance(std::chrono::seconds(299));
  EXPECT_TRUE(run(session::authorized_request(HttpMethod::Get, api, s, "/x")).has_value());
  EXPECT_EQ(server->hits("GET", "/api/v1/instance"), 1U);
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(run(session::authorized_request(HttpMethod::Get, api, s, "/x")).has_value());
  EXPECT_EQ(server->hits("GET", "/api/v1/instance"), 2U);
  // The probe restarted the entry's age.
  clock->advance(std::chrono::seconds(299));
  EXPECT_TRUE(run(resolve_server(api, s.connection())).has_value());
  EXPECT_EQ(server->hits("GET", "/api/v1/instance"), 2U);
}

TEST_F(Requests, ChangedInstallationIsRefusedBeforeTheToken) {
  const session::Session s = session();
  clock->advance(std::chrono::seconds(300));
  server->route("GET", "/api/v1/instance", {.chunks = {test::instance_json("11111111-2222-4333-8444-000000000000")}});
  auto request = run(session::authorized_request(HttpMethod::Get, api, s, "/api/v1/me"));
  EXPECT_EQ(request.error(), ClientError::different_installation());
  EXPECT_FALSE(api.servers->contains(base_url()));
  EXPECT_EQ(server->hits("GET", "/api/v1/me"), 0U);
}

}  // namespace
}  // namespace veska::client_core
