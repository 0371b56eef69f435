/*
 * Runs the server probe and the capabilities request against a loopback HTTP server whose routes
 * each test replaces. A successful connect_address leaves an entry in api.servers, resolve_server
 * relies on that entry or probes again, and a failed probe takes it away. Hit counts on the
 * instance route show whether a request was really sent. The JSON reader for InstanceInfo is
 * tested first on its own, without the network.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/connection/capabilities_fetch.hpp"

namespace veska::client_core {
namespace {

using test::instance_json;
using test::LoopbackFixture;

constexpr std::string_view k_other = "22222222-3333-4444-8555-666666666666";

TEST(InstanceInfoJson, ReadAndWrite) {
  const std::string id(test::k_installation);
  // The cloud_installation_id is required for `community` and is neither checked nor written back
  // for `cloud`, where even "bad" passes. Unknown keys are skipped, but the array form is refused.
  const struct {
    std::string input;
    std::string result;  // to_json, or "error: …"
  } cases[] = {
      {instance_json(), R"({"api_version":1,"installation_id":")" + id + R"(","mode":"private"})"},
      {R"({"x":[1],"mode":"cloud","installation_id":")" + id + R"(","api_version":1,"cloud_installation_id":"bad"})",
       R"({"api_version":1,"installation_id":")" + id + R"(","mode":"cloud"})"},
      {R"({"api_version":1,"installation_id":")" + id + R"(","mode":"community","cloud_installation_id":")" +
           std::string(k_other) + "\"}",
       R"({"api_version":1,"installation_id":")" + id + R"(","mode":"community","cloud_installation_id":")" +
           std::string(k_other) + "\"}"},
      {R"({"api_version":1,"installation_id":")" + id + R"(","mode":"community"})",
       "error: missing field `cloud_installation_id`"},
      {R"({"api_version":1,"api_version":1,"installation_id":")" + id + R"(","mode":"cloud"})",
       "error: duplicate field `api_version`"},
      {R"({"api_version":1,"installation_id":"00000000-0000-0000-0000-000000000000","mode":"cloud"})",
       "error: invalid value: nil UUID, expected a non-nil UUID"},
      {R"({"api_version":1,"installation_id":")" + id + R"(","mode":"hosted"})",
       "error: unknown variant, expected one of `cloud`, `community`, `private`"},
      {R"([1,")" + id + R"(","cloud"])", "error: invalid type"},
  };
  for (const auto& c : cases) {
    auto info = InstanceInfo::deserialize(c.input);
    const std::string got = info ? info->to_json() : "error: " + info.error().message;
    // The expected text need only open the result, so the last row accepts whatever follows
    // `invalid type`.
    EXPECT_TRUE(got.starts_with(c.result)) << c.input << "\n  got " << got;
  }
}

struct Servers : LoopbackFixture {};

TEST_F(Servers, ProbeRefusals) {
  // The first answer has two faults, API version 2 and the `community` mode, and the version is
  // the one reported. The second shows that a malformed body is an invalid response, while the
  // third is well formed and refused for its mode alone. Status 204 is an error too, although it
  // is a success code in HTTP.
  const struct {
    veska::testing::Response answer;
    ClientError error;
  } cases[] = {
      {{.chunks = {R"({"api_version":2,"installation_id":")" + std::string(test::k_installation) +
                   R"(","mode":"community","cloud_installation_id":")" + std::string(k_other) + "\"}"}},
       ClientError::incompatible("Неподдерживаемая версия API Veska")},
      {{.chunks = {instance_json(test::k_installation, "community").insert(0, "")}},
       ClientError::invalid_response({"missing field `cloud_installation_id`", {}})},
      {{.chunks = {R"({"api_version":1,"installation_id":")" + std::string(test::k_installation) +
                   R"(","mode":"community","cloud_installation_id":")" + std::string(k_other) + "\"}"}},
       ClientError::incompatible("Этот режим установки Veska больше не поддерживается")},
      {{.status = 204}, ClientError::status(204)},
      {{.status = 404}, ClientError::status(404)},
      {{.chunks = {std::string(8193, ' ')}}, ClientError::response_too_large()},
  };
  // This success creates the entry that the first refusal has to remove. No later row succeeds, so
  // for those the check shows that a refusal adds none.
  ASSERT_TRUE(run(connect_address(api, base_url())).has_value());
  for (const auto& c : cases) {
    server->route("GET", "/api/v1/instance", c.answer);
    EXPECT_EQ(run(connect_address(api, base_url())).error(), c.error);
    // A failed probe removes the entry an earlier success made.
    EXPECT_FALSE(api.servers->contains(base_url()));
  }
}

TEST_F(Servers, AddressesThatAreNoServerSendNothing) {
  // Plain http is accepted for the loopback address, as the end of this test shows, but not for
  // example.com. The other rows fail on the scheme, the user name, the extra text after the base
  // URL and the absent scheme.
  const std::vector<std::string> addresses = {"ftp://127.0.0.1/", "http://example.com/", "https://user@example.com/",
                                              base_url() + "path", "127.0.0.1"};
  for (const auto& address : addresses) {
    EXPECT_EQ(run(connect_address(api, address)).error(), ClientError::origin()) << address;
  }
  // A count of 0 proves that the refusal comes before any request. GoogleTest builds a fresh
  // fixture for each test, so hits from other tests do not leak in.
  EXPECT_EQ(server->hits("GET", "/api/v1/instance"), 0U);
  // The address is normalised before it names the server.
  const auto connection = run(connect_address(api, "  HTTP://127.0.0.1:" + std::to_string(server->port()))).value();
  EXPECT_EQ(connection.base_url, base_url());
}

TEST_F(Servers, StaleOrDifferentEntriesAreProbedAgain) {
  Connection conn = connection();
  // A connection restored from an older probe (other info) is probed at once.
  Connection older = conn;
  // A different hosting mode is enough to make the info unequal to what the server answers. The
  // connection made above accounts for the first hit and this probe for the second.
  older.info.hosting.mode = HostingMode::Cloud;
  EXPECT_EQ(run(resolve_server(api, older)).error(), ClientError::different_installation());
  EXPECT_EQ(server->hits("GET", "/api/v1/instance"), 2U);
  EXPECT_FALSE(api.servers->contains(base_url()));
  // The mismatch removed the entry, so even the correct connection has to probe again, which is
  // the third hit.
  EXPECT_TRUE(run(resolve_server(api, conn)).has_value());
  EXPECT_EQ(server->hits("GET", "/api/v1/instance"), 3U);
}

TEST_F(Servers, Capabilities) {
  const std::string id(test::k_installation);
  // Each call replaces the route's answer and then fetches with a connection from the fixture, so
  // the rows do not depend on one another.
  const auto caps = [&](std::string body, int status = 200) {
    server->route("GET", "/api/v1/capabilities", {.status = status, .chunks = {std::move(body)}});
    return run(fetch_capabilities(api, connection()));
  };
  // A 404 is not an error: it yields API version 1, the connection's installation id and no
  // features. Status 500, further down, is reported as an error.
  const auto none = caps("", 404).value();
  EXPECT_EQ(none, (Capabilities{1, Uuid::parse(id).value(), {}}));

  // A feature listed with version 0 counts as not offered.
  const auto some = caps(R"({"features":{"chat.websocket":1,"messages.reading_state":1,"x.unknown":0},"api_version":1,"installation_id":")" + id + "\"}").value();
  EXPECT_TRUE(some.offers("chat.websocket"));
  EXPECT_FALSE(some.offers("x.unknown"));
  EXPECT_TRUE(some.offers("messages.reading_state"));
  const auto based = caps(R"([1,")" + id + R"(",{"messages.batch_details":2,"message.voice":1}])").value();
  EXPECT_TRUE(based.offers("message.voice"));

  // Versions must be whole numbers in the unsigned 16-bit range: 65536 is one above its maximum.
  // One bad value refuses the whole answer.
  for (const std::string_view bad : {R"({"a":65536})", R"({"a":-1})", R"({"a":true})"}) {
    EXPECT_EQ(caps(R"({"api_version":1,"installation_id":")" + id + R"(","features":)" + std::string(bad) + "}").error().kind(),
              ClientError::Kind::InvalidResponse);
  }
  EXPECT_EQ(caps(R"([1,")" + id + R"("])").error().kind(), ClientError::Kind::InvalidResponse);
  EXPECT_EQ(caps(R"({"api_version":2,"installation_id":")" + id + R"(","features":{}})").error(),
            ClientError::incompatible("Неподдерживаемая версия возможностей Veska"));
  // Here both the id and the version are wrong, and the id is reported, so the installation is
  // compared before the version.
  EXPECT_EQ(caps(R"({"api_version":2,"installation_id":")" + std::string(k_other) + R"(","features":{}})").error(),
            ClientError::different_installation());
  EXPECT_EQ(caps("{}", 500).error(), ClientError::status(500));
  // The count is fixed, so adding or removing a known feature means changing this number as well.
  EXPECT_EQ(k_known_features.size(), 31U);
}

}  // namespace
}  // namespace veska::client_core
