// The relay grant against the loopback service: the request, and the
// answers it accepts or refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/endpoint_fixture.hpp"
#include "veska/client_core/calls/relay_operations.hpp"

namespace veska::client_core {
namespace {

using namespace test;  // NOLINT: the fixture's identifiers and helpers
using RelayOperations = EndpointTest;

TEST_F(RelayOperations, RelayGrant) {
  const std::string path = "/api/v1/calls/" + k_msg.to_string() + "/relay";
  const session::Session signed_in = session();
  const auto fetch = [&] { return calls::fetch_relay_grant(api, signed_in, path); };
  server->route("POST", path, Response{.chunks = {"{}"}});
  // An answer without a relay is a success holding an empty optional, so the outer result is
  // checked before it is dereferenced.
  auto none = run(fetch());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(last().body, "");
  const std::string grant =
      R"({"relay":{"server":"ADDR","relay_only":true,"username":"user","password":"pass","expires_at":1}})";
  // Works on a copy, so the template keeps its ADDR marker for the next address; 4 is the length
  // of that marker.
  const auto with = [&](std::string address) {
    std::string out = grant;
    out.replace(out.find("ADDR"), 4, address);
    return out;
  };
  server->route("POST", path, Response{.chunks = {with("127.0.0.1:3478")}});
  EXPECT_EQ(outcome(run(fetch())), "ok");
  server->route("POST", path, Response{.chunks = {with("239.1.2.3:3478")}});
  EXPECT_EQ(outcome(run(fetch())), calls::k_bad_turn_grant);
  // A success status is not enough: 204 becomes an error naming the status, unlike the empty
  // object above.
  server->route("POST", path, Response{.status = 204});
  EXPECT_EQ(outcome(run(fetch())), "Сервер вернул HTTP 204 No Content");
}


}  // namespace
}  // namespace veska::client_core
