/*
 * Checks how an issued session is bound to a connection and what the bound session yields. Two
 * helpers build a matching private-mode connection and session, and the tests vary their parts.
 * attach_session comes first, since the saved login record and the account key are both taken from
 * its result. The last test stands apart and reduces URLs to host and port.
 */
#include <string>

#include <gtest/gtest.h>

#include "veska/client_core/session/session.hpp"

namespace veska::client_core {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace session_session_test {

const Uuid k_installation = Uuid::parse("11111111-2222-4333-8444-555555555555").value();
const Uuid k_cloud = Uuid::parse("22222222-3333-4444-8555-666666666666").value();
const Uuid k_account = Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();

Connection connection(std::string base_url = "https://veska.invalid:8443/") {
  return Connection{InstanceInfo{1, k_installation, Hosting{HostingMode::Private, std::nullopt}},
                    std::move(base_url)};
}

// The defaults match connection(), so a test passes just the part it wants to differ. k_cloud
// serves here as an ordinary session id.
session::IssuedSession issued(std::string token, Uuid authority = k_installation, std::int64_t expires = -1,
                     Uuid session = k_cloud) {
  session::IssuedSession out;
  out.token = Secret(std::move(token));
  out.identity = session::Identity{k_account, authority, k_installation, session, expires};
  return out;
}

TEST(Sessions, AttachChecksTheInstallationAndToken) {
  EXPECT_TRUE(session::attach_session(connection(), issued("t")).has_value());
  // Authority and installation are compared separately: here the authority differs, further down
  // installation_id, and either is enough for a refusal.
  EXPECT_EQ(session::attach_session(connection(), issued("t", k_cloud)).error(), ClientError::different_installation());
  EXPECT_EQ(session::attach_session(connection(), issued("")).error(), ClientError::different_installation());
  session::IssuedSession other = issued("t");
  other.identity.installation_id = k_cloud;
  EXPECT_EQ(session::attach_session(connection(), std::move(other)).error(), ClientError::different_installation());
}

TEST(Sessions, SavedLoginRecord) {
  const auto session = session::attach_session(connection(), issued("a\"b\\c")).value();
  // The record is an array of base URL, instance and issued session, compared byte for byte, so
  // key order counts. The unset cloud installation is left out, not written as null.
  EXPECT_EQ(session::SavedLogin::serialize(session).value().expose(),
            R"(["https://veska.invalid:8443/",{"api_version":1,"installation_id":"11111111-2222-4333-8444-555555555555","mode":"private"},)"
            R"({"token":"a\"b\\c","identity":{"account_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","authority_id":"11111111-2222-4333-8444-555555555555",)"
            R"("installation_id":"11111111-2222-4333-8444-555555555555","session_id":"22222222-3333-4444-8555-666666666666","expires_at":-1}}])");
  // Zero is written out as a number, not dropped as if it were unset.
  const auto zero = session::attach_session(connection(), issued("t", k_installation, 0)).value();
  EXPECT_TRUE(session::SavedLogin::serialize(zero).value().expose().ends_with(R"("expires_at":0}}])"));
}

TEST(Sessions, AccountKeyIgnoresTheSessionId) {
  const auto first = session::attach_session(connection(), issued("t", k_installation, 1, k_cloud)).value();
  // Token and expiry differ here as well, so a new sign-in to the same account keeps its key.
  const auto second = session::attach_session(connection(), issued("u", k_installation, 2, k_account)).value();
  EXPECT_EQ(first.account_key(), second.account_key());
  const auto elsewhere = session::attach_session(connection("https://other.invalid/"), issued("t")).value();
  EXPECT_NE(first.account_key(), elsewhere.account_key());
}

TEST(Sessions, AuthorityOf) {
  // A missing port comes from the scheme: 443 for https and wss, 80 for http and ws, 21 for ftp.
  // gopher has no default and needs an explicit port. An IPv6 host keeps its brackets.
  const struct {
    std::string url;
    std::string authority;  // empty: Origin
  } cases[] = {
      {"https://veska.invalid:8443/", "veska.invalid:8443"}, {"https://[::1]/", "[::1]:443"},
      {"wss://media.invalid/x", "media.invalid:443"},       {"http://10.0.0.1/", "10.0.0.1:80"},
      {"ws://h/", "h:80"},                                   {"ftp://h/", "h:21"},
      {"gopher://h/", ""},                                   {"gopher://h:70/", "h:70"},
      {"file:///tmp", ""},
  };
  for (const auto& c : cases) {
    auto got = session::authority_of(c.url);
    if (c.authority.empty()) {
      EXPECT_EQ(got.error(), ClientError::origin()) << c.url;
    } else {
      EXPECT_EQ(got.value(), c.authority) << c.url;
    }
  }
}

}  // namespace session_session_test
}  // namespace
}  // namespace veska::client_core
