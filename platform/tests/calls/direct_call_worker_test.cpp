// The direct-call worker of two accounts against the loopback kit's call
// routes, each with the real media engine: a call placed, accepted, its media
// connected on both sides and hung up, with nothing faked between the worker
// and the engine.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "veska/client_core/calls/online_calls.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/platform/calls/call_engine.hpp"
#include "veska/platform/calls/platform_call_engine.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/runtime/runtime.hpp"
#if !defined(_WIN32)
#include "veska/testing/coturn.hpp"
#endif
#include "veska/testing/fake_call_service.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::platform::calls {
namespace {

using namespace std::chrono_literals;
namespace seam = client_core::calls;
using protocol::Uuid;

// Both clients name the call by this one id, in the commands they send, in begin_call and in the
// closing is_current_call check.
const Uuid k_call = Uuid::parse("00000000-0000-4000-8000-0000000000c1").value();
constexpr std::string_view k_installation = "11111111-2222-4333-8444-555555555555";

std::string instance_json() {
  return R"({"api_version":1,"installation_id":")" + std::string(k_installation) + R"(","mode":"private"})";
}

/// One signed-in client: its session, its call worker and what it publishes.
struct Client {
  // The worker's OnlineCalls holds this too, so the test can begin a call on it and later ask
  // whether the call is still current.
  std::shared_ptr<seam::CallShared> shared;
  // The channel ends are empty until start() moves them in, so send() and wait_state() need a
  // started client.
  std::optional<seam::CallSnapshotWatch::Receiver> published;
  std::optional<seam::CallCommandChannel::Sender> commands;
  // No test sends on this or on the marker; the client keeps both senders because the worker holds
  // their receivers.
  std::optional<seam::PeerCheckWatch::Sender> peer_check;
  std::optional<seam::CallMarkerWatch::Sender> marker;
  std::optional<runtime::JoinHandle<void>> task;

  // A refused command is a fatal failure, but that returns from this helper alone; the calling
  // function goes on unless it checks.
  void send(seam::CallCommand::Kind kind, const Uuid& peer) {
    ASSERT_TRUE(commands->try_send(seam::CallCommand{kind, k_call, peer}).has_value());
  }
  /// The published call state within `limit`, or what was published last.
  std::optional<seam::CallState> wait_state(std::optional<seam::CallState> wanted, std::chrono::seconds limit = 15s) {
    // Polls every 5 ms, so a state that lasts less than that can be missed. The snapshot is read
    // before the deadline is tested, so even a zero limit gives one reading. On a timeout the
    // state reached is returned, and the caller's comparison prints where the call got stuck.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const seam::CallSnapshot value = published->get();
      const std::optional<seam::CallState> state =
          value.call ? std::optional(value.call->state) : std::optional<seam::CallState>();
      // An empty `wanted` means no call at all. That also matches before the first call is
      // published, so it proves a hang-up only after the call was seen in some state.
      if (state == wanted || std::chrono::steady_clock::now() >= deadline) return state;
      std::this_thread::sleep_for(5ms);
    }
  }
};

/// Two signed-in clients of the kit's call routes, each with the real engine.
struct CallClients : ::testing::Test {
  // Declared first and so destroyed last: the clients' channels and task handles go before the
  // runtime that ran them.
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "test-calls", .workers = 2, .blocking_threads = 4, .clock = {}}};
  const Uuid account_a = Uuid::parse("aaaaaaaa-0000-4000-8000-00000000000a").value();
  const Uuid account_b = Uuid::parse("bbbbbbbb-0000-4000-8000-00000000000b").value();
  // The tokens must be those the tests pass to start(). The ids above have to be declared earlier,
  // since this initializer reads them.
  const std::vector<veska::testing::FakeCallService::Account> accounts = {
      {"token-a", account_a.to_string(), "anna"}, {"token-b", account_b.to_string(), "boris"}};
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  Client a;
  Client b;

  static std::unique_ptr<veska::testing::LoopbackServer> kit_server() {
    auto server = veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::Off).value();
    server->route("GET", "/api/v1/instance", {.chunks = {instance_json()}});
    return server;
  }

  /// Ends both clients' workers: before the servers go.
  void stop_clients() {
    // abort() asks the worker to stop and wait_blocking() holds until it has, so no worker still
    // uses a server when the destructor stops it. A client that never started has no task and is
    // passed over.
    for (Client* client : {&a, &b}) {
      if (!client->task) continue;
      client->task->abort();
      (void)runtime::wait_blocking(*client->task);
      client->task.reset();
    }
  }

  // Builds the signed-in state by hand, with no sign-in request: it connects to the kit, attaches
  // a session with the given token and account, makes the channels and spawns the worker last,
  // when everything it takes is ready. A fatal failure on the way leaves `task` empty.
  void start(Client& client, const veska::testing::LoopbackServer& server, const Uuid& account, std::string token) {
    client_core::HttpClientOptions options;
    options.system_roots = false;
    auto api = client_core::build_http_client(options).value();
    auto outcome = rt.block_on(client_core::connect_address(api, server.base_url() + "/"));
    // Two layers can fail, the outer result and the connection inside it, hence the double
    // dereference below.
    ASSERT_TRUE(outcome && *outcome) << "the kit could not be reached";
    client_core::session::IssuedSession issued;
    issued.token = Secret(std::move(token));
    issued.identity.account_id = account;
    issued.identity.authority_id = (*outcome)->info.installation_id;
    issued.identity.installation_id = (*outcome)->info.installation_id;
    // Both clients get this same session id; their token and account id tell them apart.
    issued.identity.session_id = Uuid::parse("99999999-8888-4777-8666-555555555555").value();
    auto session = client_core::session::attach_session(**outcome, std::move(issued));
    ASSERT_TRUE(session);

    // The lambda owns this copy of the pointer, so it keeps the host alive without capturing the
    // fixture.
    auto fake_host = host;
    client.shared = std::make_shared<seam::CallShared>(std::make_shared<PlatformCallEngine>(
        [fake_host](CallWorkerInput& input) {
          CallEngineOptions engine_options;
          engine_options.devices.host = fake_host;
          return run_call_engine(input, engine_options);
        }));
    auto [ptx, prx] = seam::PeerCheckWatch::channel(Uuid{});
    auto [mtx, mrx] = seam::CallMarkerWatch::channel(std::nullopt);
    // The initial snapshot holds no call, so wait_state() has something to read before the worker
    // publishes.
    auto [stx, srx] = seam::CallSnapshotWatch::channel(seam::CallSnapshot{});
    auto [ctx, crx] = seam::CallCommandChannel::channel(8);
    client.peer_check.emplace(std::move(ptx));
    client.marker.emplace(std::move(mtx));
    client.published.emplace(std::move(srx));
    client.commands.emplace(std::move(ctx));
    auto record = std::make_shared<seam::OnlineCalls>(api, std::move(*session), client.shared, std::move(prx),
                                                      std::move(stx));
    client.task = rt.spawn(seam::run_direct_calls(record, std::move(mrx), std::move(crx)));
  }

  /// A calls B, B accepts, both connect.
  void connect_call() {
    // On each side begin_call comes before the command that names the call. The peer in a command
    // is the other account: the callee for Start, the caller for Accept.
    a.shared->begin_call(k_call, 100, false);
    a.send(seam::CallCommand::Kind::Start, account_b);
    // These two are fatal because accepting makes no sense before the call rings. The Connected
    // checks further down are not, so one run reports both sides.
    ASSERT_EQ(a.wait_state(seam::CallState::Outgoing), seam::CallState::Outgoing) << "the call was not placed";
    ASSERT_EQ(b.wait_state(seam::CallState::Ringing), seam::CallState::Ringing) << "the call does not ring";
    // The callee's interface takes the call up and accepts it.
    b.shared->begin_call(k_call, 100, false);
    b.send(seam::CallCommand::Kind::Accept, account_a);
    EXPECT_EQ(a.wait_state(seam::CallState::Connected), seam::CallState::Connected)
        << "the caller's media did not connect within 15 s";
    EXPECT_EQ(b.wait_state(seam::CallState::Connected), seam::CallState::Connected)
        << "the callee's media did not connect within 15 s";
  }
};

// The service is built on `*server`, so `server` must stay declared above it.
struct DirectCallThroughTheKit : CallClients {
  std::unique_ptr<veska::testing::LoopbackServer> server = kit_server();
  veska::testing::FakeCallService service{*server, accounts};

  ~DirectCallThroughTheKit() override {
    // The members of this fixture are destroyed before the base's clients and runtime. Without
    // this call the workers would still be running when their server is gone.
    stop_clients();
    server->stop();
  }
};

TEST_F(DirectCallThroughTheKit, ACallIsPlacedAcceptedConnectedAndHungUp) {
  start(a, *server, account_a, "token-a");
  start(b, *server, account_b, "token-b");
  ASSERT_NO_FATAL_FAILURE(connect_call());
  EXPECT_TRUE(service.accepted());
  // A lower bound: the two descriptions are the least a connected call needs, and further ones do
  // no harm.
  EXPECT_GE(service.descriptions(), 2u) << "an offer and an answer went through the kit";

  a.send(seam::CallCommand::Kind::End, account_b);
  EXPECT_EQ(a.wait_state(std::nullopt), std::nullopt) << "the caller still shows the call";
  EXPECT_EQ(b.wait_state(std::nullopt), std::nullopt) << "the callee still shows the call";
  EXPECT_FALSE(service.has_call());
  EXPECT_FALSE(b.shared->is_current_call(k_call)) << "the callee's media session was not let go";
  // An ordinary hang-up leaves no notice on either side.
  EXPECT_EQ(a.published->get().notice, std::nullopt);
  EXPECT_EQ(b.published->get().notice, std::nullopt);
}

// coturn is a Linux program: the Windows build has no runner for it.
#if !defined(_WIN32)
/// Each client signed in at a server of its own, both serving one call
/// state, with coturn as the relay the call's grant names.
struct DirectCallThroughTwoServersAndARelay : CallClients {
  std::unique_ptr<veska::testing::CoturnServer> coturn;
  std::unique_ptr<veska::testing::LoopbackServer> server_a = kit_server();
  std::unique_ptr<veska::testing::LoopbackServer> server_b = kit_server();
  // Filled in SetUp, because the relay it grants needs the port and credentials of a running
  // coturn.
  std::optional<veska::testing::FakeCallService> service;

  void SetUp() override {
    // A skip here keeps the test body from running, but the destructor still runs, with no tasks
    // and an empty service.
    if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
    auto started = veska::testing::CoturnServer::start({.tls = false});
    ASSERT_TRUE(started) << started.error();
    coturn = std::move(*started);
    service.emplace(std::vector{server_a.get(), server_b.get()}, accounts,
                    veska::testing::FakeCallService::Relay{"127.0.0.1:" + std::to_string(coturn->port()),
                                                           coturn->username(), coturn->password(), true});
  }
  ~DirectCallThroughTwoServersAndARelay() override {
    stop_clients();
    // The service was given raw pointers to both servers, so it goes after the workers and before
    // the servers.
    service.reset();
    server_a->stop();
    server_b->stop();
  }
};

TEST_F(DirectCallThroughTwoServersAndARelay, TheCallConnectsOnlyThroughTheGrantedRelay) {
  start(a, *server_a, account_a, "token-a");
  start(b, *server_b, account_b, "token-b");
  ASSERT_NO_FATAL_FAILURE(connect_call());
  EXPECT_TRUE(service->accepted());
  // The grant reached both engines: relay-only, each side offered its relayed
  // address alone, so the media went through coturn.
  const auto texts = service->description_texts();
  // With an empty list the loop below would pass without checking anything.
  ASSERT_GE(texts.size(), 2u);
  for (const std::string& sdp : texts) {
    // Both checks are needed: a description listing a relayed and a host candidate passes the
    // first and fails the second, since its media could go around the relay.
    EXPECT_NE(sdp.find(" typ relay"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find(" typ host"), std::string::npos) << sdp;
  }
  a.send(seam::CallCommand::Kind::End, account_b);
  EXPECT_EQ(b.wait_state(std::nullopt), std::nullopt) << "the callee still shows the call";
}
#endif

}  // namespace
}  // namespace veska::platform::calls
