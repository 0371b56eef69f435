#include <string>

#include <gtest/gtest.h>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/testing/fake_credential_store.hpp"
#include "veska/client_core/session/restore.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::client_core {
namespace {

using test::LoopbackFixture;
using veska::testing::Response;

std::string identity_json(std::int64_t expires_at, std::string_view session_id = test::k_session_id) {
  return R"({"account_id":")" + std::string(test::k_account) + R"(","authority_id":")" +
         std::string(test::k_installation) + R"(","installation_id":")" + std::string(test::k_installation) +
         R"(","session_id":")" + std::string(session_id) + R"(","expires_at":)" + std::to_string(expires_at) + "}";
}

struct Restore : LoopbackFixture {
  FakeCredentialStore store;

  /// Saves the fixture's session (expiring at 100) under the server's URL.
  void save() {
    session::IssuedSession issued;
    issued.token = Secret("saved-token");
    issued.identity = session::Identity{Uuid::parse(test::k_account).value(), connection().info.installation_id,
                               connection().info.installation_id, Uuid::parse(test::k_session_id).value(), 100};
    const auto session = session::attach_session(connection(), std::move(issued)).value();
    const auto record = session::SavedLogin::serialize(session).value();
    ASSERT_TRUE(run(store.write_credentials(base_url(), std::string(test::k_session_id),
                                            SecretText::copy_of(record.expose())))
                    .has_value());
  }

  session::RestoreOutcome restore() {
    const Connection probed = connection();
    // The read starts with the chain, before restore_session awaits it.
    const std::size_t reads = store.calls(FakeCredentialStore::Operation::Read);
    auto read = rt.spawn(store.read_credentials(base_url()));
    while (store.calls(FakeCredentialStore::Operation::Read) == reads) std::this_thread::yield();
    return run(session::restore_session(probed, std::move(read), api));
  }
};

TEST_F(Restore, OutcomeTable) {
  const std::string other_session = "99999999-8888-4777-8666-000000000001";
  const struct {
    std::string name;
    bool saved;
    std::optional<std::string> read_fault;
    std::string instance;
    Response answer;
    std::size_t variant;  // NothingSaved, StoreUnreadable, Failed, Restored
    std::optional<ClientError> error = std::nullopt;
    bool session_request = true;
  } cases[] = {
      {"nothing saved", false, {}, test::instance_json(), {}, 0, std::nullopt, false},
      {"store unreadable", true, "locked", test::instance_json(), {}, 1, std::nullopt, false},
      {"later expiry", true, {}, test::instance_json(), {.chunks = {identity_json(101)}}, 3},
      {"equal expiry", true, {}, test::instance_json(), {.chunks = {identity_json(100)}}, 3},
      {"earlier expiry", true, {}, test::instance_json(), {.chunks = {identity_json(99)}}, 2,
       ClientError::different_installation()},
      {"other session", true, {}, test::instance_json(), {.chunks = {identity_json(101, other_session)}}, 2,
       ClientError::different_installation()},
      {"401", true, {}, test::instance_json(), {.status = 401}, 2, ClientError::status(401)},
      {"204", true, {}, test::instance_json(), {.status = 204}, 2, ClientError::status(204)},
      {"installation changed", true, {}, test::instance_json("33333333-2222-4333-8444-555555555555"),
       {.chunks = {identity_json(101)}}, 2, ClientError::different_installation(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.saved) {
      save();
    } else {
      (void)run(store.delete_credentials(base_url()));
    }
    store.set_fault(FakeCredentialStore::Operation::Read, c.read_fault);
    server->route("GET", "/api/v1/instance", {.chunks = {c.instance}});
    server->route("GET", "/api/v1/session", c.answer);
    const auto before = server->hits("GET", "/api/v1/session");

    const session::RestoreOutcome outcome = restore();
    ASSERT_EQ(outcome.outcome.index(), c.variant);
    EXPECT_EQ(server->hits("GET", "/api/v1/session") - before, c.session_request ? 1U : 0U);
    if (const auto* failed = std::get_if<session::RestoreOutcome::Failed>(&outcome.outcome)) {
      EXPECT_EQ(failed->error, *c.error);
      EXPECT_EQ(failed->user_name, test::k_session_id);
    }
    if (const auto* restored = std::get_if<session::RestoreOutcome::Restored>(&outcome.outcome)) {
      // The saved session comes back as saved: the answer is only compared.
      EXPECT_EQ(restored->session.identity().expires_at, 100);
      EXPECT_EQ(restored->session.token().expose(), "saved-token");
      EXPECT_EQ(restored->user_name, test::k_session_id);
      const auto request = server->requests().back();
      EXPECT_EQ(request.target, "/api/v1/session");
      bool refresh = false, bearer = false;
      for (const auto& [name, value] : request.headers) {
        refresh |= name == "x-veska-session-refresh" && value == "1";
        bearer |= (name == "authorization" || name == "Authorization") && value == "Bearer saved-token";
      }
      EXPECT_TRUE(refresh);
      EXPECT_TRUE(bearer);
    }
    if (const auto* unreadable = std::get_if<session::RestoreOutcome::StoreUnreadable>(&outcome.outcome)) {
      EXPECT_EQ(unreadable->text, session::k_store_unreadable_text);
    }
    server->route("GET", "/api/v1/instance", {.chunks = {test::instance_json()}});
    (void)run(revalidate_connection(api, connection()));
  }
}

TEST_F(Restore, RecordForAnotherSessionFailsWithoutTraffic) {
  save();
  const std::string record = store.stored_secret(base_url()).value();
  ASSERT_TRUE(run(store.write_credentials(base_url(), "someone-else", SecretText::copy_of(record))).has_value());
  const auto before = server->requests().size();
  const session::RestoreOutcome outcome = restore();
  const auto& failed = std::get<session::RestoreOutcome::Failed>(outcome.outcome);
  EXPECT_EQ(failed.error, ClientError::invalid_saved_session());
  EXPECT_EQ(failed.user_name, "someone-else");
  EXPECT_EQ(server->requests().size(), before);
}

TEST_F(Restore, SignInSaveRestoreAndSignOut) {
  server->route("POST", "/api/v1/auth/password", {.chunks = {R"({"token":"issued","identity":)" + identity_json(50) + "}"}});
  auto signed_in = run(session::password_sign_in_task(api, connection(), "anna", SecretText::copy_of("pw")));
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
  const auto record = session::SavedLogin::serialize(*signed_in).value();
  ASSERT_TRUE(run(store.write_credentials(base_url(), signed_in->identity().session_id.to_string(),
                                          SecretText::copy_of(record.expose())))
                  .has_value());

  server->route("GET", "/api/v1/session", {.chunks = {identity_json(60)}});
  const session::RestoreOutcome outcome = restore();
  const auto& restored = std::get<session::RestoreOutcome::Restored>(outcome.outcome);
  EXPECT_EQ(restored.session.token().expose(), "issued");
  EXPECT_EQ(restored.session.identity(), signed_in->identity());

  server->route("DELETE", "/api/v1/session", {.status = 204});
  EXPECT_TRUE(run(session::sign_out(api, restored.session)).has_value());
  EXPECT_TRUE(run(store.delete_credentials(base_url())).has_value());
  EXPECT_TRUE(std::holds_alternative<session::RestoreOutcome::NothingSaved>(restore().outcome));
}

struct SignOut : LoopbackFixture {};

TEST_F(SignOut, NoContentAndUnauthorizedBothSignOut) {
  const struct {
    int status;
    bool signed_out;
  } cases[] = {{204, true}, {401, true}, {200, false}, {404, false}};
  for (const auto& c : cases) {
    server->route("DELETE", "/api/v1/session", {.status = c.status});
    auto result = run(session::sign_out(api, session()));
    EXPECT_EQ(result.has_value(), c.signed_out) << c.status;
    if (!c.signed_out) {
      EXPECT_EQ(result.error(), ClientError::status(static_cast<std::uint16_t>(c.status)));
    }
  }
}

runtime::Async<bool> close_after(std::shared_ptr<runtime::TestClock> clock, bool flag) {
  co_await runtime::delay(clock, std::chrono::seconds(1));
  co_return flag;
}

TEST_F(SignOut, WaitsForTheStoreCloseFirst) {
  server->route("DELETE", "/api/v1/session", {.status = 500});
  auto shared = std::make_shared<const session::Session>(session());
  const auto closes_at = clock->now() + std::chrono::seconds(1);
  auto task = rt.spawn(session::finish_sign_out(close_after(clock, false), api, shared));
  veska::testing::require(clock->wait_until([&] { return clock->next_deadline() == closes_at; }));
  EXPECT_EQ(server->hits("DELETE", "/api/v1/session"), 0U);
  clock->advance(std::chrono::seconds(1));
  auto result = rt.block_on(runtime::wait(std::move(task)));
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_FALSE((*result)->store_closed);
  EXPECT_FALSE((*result)->signed_out);
  EXPECT_EQ(server->hits("DELETE", "/api/v1/session"), 1U);
}

}  // namespace
}  // namespace veska::client_core
