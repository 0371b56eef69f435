#pragma once

// A network runtime on a test clock, a loopback server, an API client that
// trusts the server's CA, and a probed connection with a signed-in session.
//
//   struct MyTest : LoopbackFixture {};
//   TEST_F(MyTest, Reads) {
//     server->route("GET", "/api/v1/x", {.chunks = {"{}"}});
//     auto result = run(my_operation(api, session()));
//   }

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/clock_wait.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::client_core::test {

inline constexpr std::string_view k_installation = "11111111-2222-4333-8444-555555555555";
inline constexpr std::string_view k_account = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
inline constexpr std::string_view k_session_id = "99999999-8888-4777-8666-555555555555";
inline constexpr std::string_view k_token = "test-token";

/// The instance answer of the fixture's installation (mode private).
inline std::string instance_json(std::string_view installation = k_installation, std::string_view mode = "private") {
  return R"({"api_version":1,"installation_id":")" + std::string(installation) + R"(","mode":")" +
         std::string(mode) + "\"}";
}

class LoopbackFixture : public ::testing::Test {
 protected:
  explicit LoopbackFixture(veska::testing::LoopbackServer::Tls tls = veska::testing::LoopbackServer::Tls::Off)
      : clock(runtime::TestClock::create()),
        rt(runtime::RuntimeOptions{.name = "test-net", .workers = 2, .blocking_threads = 4, .clock = clock}),
        server(veska::testing::LoopbackServer::start(tls).value()),
        api(build_http_client(options()).value()) {
    server->route("GET", "/api/v1/instance", {.chunks = {instance_json()}});
  }

  ~LoopbackFixture() override { server->stop(); }

  /// The options of the fixture's client: the test clock, the server's CA only.
  [[nodiscard]] HttpClientOptions options() const {
    HttpClientOptions out;
    out.clock = clock;
    out.system_roots = false;
    out.extra_root_pem = server->ca_pem();
    return out;
  }

  /// Waits until the server has seen `count` requests of `method` `path`;
  /// stops the test after a few real seconds.
  void wait_for_hits(std::string_view method, std::string_view path, std::size_t count = 1) {
    veska::testing::require(clock->wait_until([&] { return server->hits(method, path) >= count; }));
  }

  /// Rebuilds the client with the time limits of its requests on a clock of
  /// their own, which never moves: a test that jumps `clock` over many
  /// seconds while requests may be in flight (their limits would pass or not
  /// depending on when each request began) sees every request answered.
  void keep_request_limits_off_the_test_clock() {
    HttpClientOptions held = options();
    held.limits_clock = runtime::TestClock::create();
    api = build_http_client(held).value();
    const std::lock_guard lock(m_connection_lock);
    m_connection.reset();
  }

  /// Runs an operation to its end on the fixture's runtime.
  template <class T>
  T run(runtime::Async<T> op) {
    auto outcome = rt.block_on(std::move(op));
    EXPECT_TRUE(outcome.has_value()) << "the task did not finish";
    return std::move(outcome).value();
  }

  /// The server's base URL with the trailing slash of a probed connection.
  [[nodiscard]] std::string base_url() const { return server->base_url() + "/"; }

  /// The fixture's connection, probed once (so the cache holds it). Tests
  /// call it from several threads at once, so the first probe is guarded.
  Connection connection() {
    const std::lock_guard lock(m_connection_lock);
    if (!m_connection) {
      m_connection = run(connect_address(api, base_url())).value();
    }
    return *m_connection;
  }

  /// A session on the fixture's connection with `token` and `session_id`.
  session::Session session(std::string token = std::string(k_token), std::string_view session_id = k_session_id) {
    const Connection conn = connection();
    session::IssuedSession issued;
    issued.token = Secret(std::move(token));
    issued.identity.account_id = Uuid::parse(k_account).value();
    issued.identity.authority_id = conn.info.installation_id;
    issued.identity.installation_id = conn.info.installation_id;
    issued.identity.session_id = Uuid::parse(session_id).value();
    issued.identity.expires_at = 0;
    return session::attach_session(conn, std::move(issued)).value();
  }

  std::shared_ptr<runtime::TestClock> clock;
  runtime::Runtime rt;
  std::unique_ptr<veska::testing::LoopbackServer> server;
  ApiClient api;

 private:
  std::mutex m_connection_lock;
  std::optional<Connection> m_connection;
};

}  // namespace veska::client_core::test
