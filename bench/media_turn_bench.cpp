// A TURN relay's echo against coturn's own client: datagrams through a real
// coturn on 127.0.0.1 to its echoing peer (turnutils_peer) and back, our
// relay session against turnutils_uclient with the same size and count.
// Each iteration is one whole run: allocation, permission, the echoes.
// Skipped where coturn is not installed.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "veska/media/relay/turn_relay.hpp"
#include "veska/testing/coturn.hpp"

// Two benchmarks time the same echo workload against one shared rig, a coturn server and a
// turnutils_peer child process. The rig starts on first use and lives until the process exits;
// skip_without_rig must run before either benchmark touches it. One benchmark drives our relay
// session in-process with its own send window and resends, the other spawns turnutils_uclient and
// waits for it to exit. Both report wall-clock time and the same number of messages per iteration.
extern char** environ;

namespace {

using namespace veska;
using namespace std::chrono_literals;

constexpr int k_messages = 500;
constexpr std::size_t k_size = 100;

struct Rig {
  std::unique_ptr<testing::CoturnServer> server;
  // Stays -1 while there is no child. The destructor signals only positive ids, because kill with
  // -1 would reach every process it may signal.
  pid_t peer = -1;
  std::uint16_t peer_port = 0;
  // Empty means the rig is up. The constructor records its error here so that each benchmark can
  // report it as its reason for skipping.
  std::string failure;

  Rig() {
    auto started = testing::CoturnServer::start({.tls = false});
    if (!started) {
      failure = started.error();
      return;
    }
    server = std::move(*started);
    // The peer's port is derived from the server's, so 40000 gives 40007. The sum is an int and is
    // narrowed back to 16 bits.
    peer_port = static_cast<std::uint16_t>(server->port() + 7);
    const std::string port = std::to_string(peer_port);
    std::vector<std::string> args = {"/usr/bin/turnutils_peer", "-L", "127.0.0.1", "-p", port};
    std::vector<char*> argv;
    // argv points into the strings in args, so args must stay unchanged until the spawn; the list
    // has to end with a null pointer.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to /dev/null to keep them out of the benchmark report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&peer, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      peer = -1;
      failure = "cannot start turnutils_peer";
    }
    posix_spawn_file_actions_destroy(&actions);
    // The peer gives no sign of readiness that is read here, so this pause lets it bind its port
    // before the first datagram.
    std::this_thread::sleep_for(200ms);
  }
  // The child is waited for after SIGTERM so that no zombie remains. The server member is
  // destroyed after this body, so the peer goes first.
  ~Rig() {
    if (peer > 0) {
      ::kill(peer, SIGTERM);
      ::waitpid(peer, nullptr, 0);
    }
  }
};

Rig& rig() {
  static Rig instance;
  return instance;
}

bool skip_without_rig(benchmark::State& state) {
  // Tested before rig() is called, so that without coturn no attempt is made to start the server
  // or the peer.
  if (!testing::CoturnServer::available()) {
    state.SkipWithError("coturn is not installed");
    return true;
  }
  if (!rig().failure.empty()) {
    state.SkipWithError(rig().failure.c_str());
    return true;
  }
  return false;
}

void BM_TurnRelayEcho(benchmark::State& state) {
  if (skip_without_rig(state)) return;
  Rig& r = rig();
  media::session::RelayConfig config;
  config.username = Secret(r.server->username());
  config.password = Secret(r.server->password());
  config.server.bytes = {127, 0, 0, 1};
  config.server.port = r.server->port();
  // Port 0 lets the system pick a free local port for each session.
  const auto local = *media::rtc::Address::parse("127.0.0.1", 0);
  const auto peer = *media::rtc::Address::parse("127.0.0.1", r.peer_port);
  const std::atomic<bool> stop{false};
  std::vector<std::uint8_t> payload(k_size, 0x5A);
  std::vector<media::relay::PeerDatagram> out;
  for (auto _ : state) {
    // A new session per iteration puts connecting and allocating inside the measured time, as
    // starting a client process does for uclient.
    auto relay = media::relay::connect_turn_relay(local, config, stop);
    if (!relay) {
      state.SkipWithError(relay.error().c_str());
      return;
    }
    // The relay takes its permissions from SDP candidates, so the peer is presented as a host
    // candidate line.
    relay->permit_sdp_candidates("a=candidate:1 1 udp 1 127.0.0.1 " + std::to_string(r.peer_port) + " typ host\n");
    int echoed = 0;
    int sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto progress = std::chrono::steady_clock::now();
    while (echoed < k_messages && std::chrono::steady_clock::now() < deadline) {
      // A window of 16 datagrams in flight, as uclient keeps its sends ahead of the echoes.
      while (sent < k_messages && sent - echoed < 16) {
        (void)relay->send_to_peer(peer, payload);
        // Counted whatever the send returned; a datagram that never left is made up for by the
        // resend below.
        ++sent;
      }
      out.clear();
      (void)relay->poll(out);
      echoed += static_cast<int>(out.size());
      const auto now = std::chrono::steady_clock::now();
      if (!out.empty()) {
        progress = now;
      } else {
        // A short sleep on an empty poll leaves the processor to the server and the peer, which
        // share this machine.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        // Datagrams lost before the permission was installed are sent again.
        if (now - progress > 20ms) {
          // Forgets what is in flight: with 16 sent and none echoed after 20 ms, sent falls to 0
          // and the window opens for 16 more.
          sent = echoed;
          // Restarting the clock gives the resent datagrams their own 20 ms.
          progress = now;
        }
      }
    }
    if (echoed < k_messages) {
      state.SkipWithError("the echoes did not come back within 10 s");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * k_messages);
}
// Wall-clock time is used because much of an iteration passes in sleeps and in other processes,
// which this thread's CPU time would miss.
BENCHMARK(BM_TurnRelayEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurnRelayEchoUclient(benchmark::State& state) {
  if (skip_without_rig(state)) return;
  Rig& r = rig();
  const std::string port = std::to_string(r.server->port());
  const std::string peer_port = std::to_string(r.peer_port);
  const std::string count = std::to_string(k_messages);
  const std::string size = std::to_string(k_size);
  // Built once, as the arguments are the same for each run; count and size come from the constants
  // our own loop uses.
  std::vector<std::string> args = {"/usr/bin/turnutils_uclient", "-c", "-z", "0", "-n", count, "-l", size,
                                   "-e", "127.0.0.1", "-r", peer_port, "-u", r.server->username(),
                                   "-w", r.server->password(), "-p", port, "127.0.0.1"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t child = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("cannot start turnutils_uclient");
      return;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  state.SetItemsProcessed(state.iterations() * k_messages);
}
BENCHMARK(BM_TurnRelayEchoUclient)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
