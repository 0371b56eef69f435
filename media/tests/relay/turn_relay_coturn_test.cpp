// The relay against a real TURN server, Debian's coturn, on 127.0.0.1:
// skipped, not passed, where the package is missing.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <thread>

#include "veska/media/relay/relay_client.hpp"
#include "veska/media/relay/turn_relay.hpp"
#include "veska/media/room/room_session.hpp"
#include "veska/media/socket_address.hpp"
#include "veska/media/testing/fake_room_server.hpp"
#include "veska/testing/coturn.hpp"

namespace veska::media::relay {
namespace {

using std::chrono::steady_clock;
using veska::testing::CoturnServer;

const rtc::Address k_local = *rtc::Address::parse("127.0.0.1", 0);

// One server for the whole program: the TLS trust is built once per
// process, from the CA of the first server it sees.
CoturnServer* shared_coturn(std::string& why) {
  static std::string failure;
  static std::unique_ptr<CoturnServer> server = [] {
    auto started = CoturnServer::start({.tls = true, .max_lifetime = 0, .listen_ipv6 = true});
    if (!started) {
      failure = started.error();
      return std::unique_ptr<CoturnServer>{};
    }
    ::setenv("SSL_CERT_FILE", (*started)->ca_file().c_str(), 1);
    ::setenv("SSL_CERT_DIR", (*started)->ca_file().parent_path().c_str(), 1);
    return std::move(*started);
  }();
  why = failure;
  return server.get();
}

#define REQUIRE_COTURN(server)                                              \
  if (!CoturnServer::available()) {                                          \
    GTEST_SKIP() << "coturn is not installed";                               \
  }                                                                          \
  std::string why;                                                           \
  CoturnServer* server = shared_coturn(why);                                 \
  ASSERT_NE(server, nullptr) << why

session::RelayConfig config_for(const CoturnServer& server, std::uint16_t udp_port) {
  session::RelayConfig config;
  config.username = Secret(server.username());
  config.password = Secret(server.password());
  config.server.bytes = {127, 0, 0, 1};
  config.server.port = udp_port;
  return config;
}

// A peer on 127.0.0.1 (or another loopback address) that the relay forwards to.
struct Peer {
  explicit Peer(const rtc::Address& bind_to_ip = k_local) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t length = 0;
    const sockaddr_storage bind_to = to_sockaddr(bind_to_ip, length);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&bind_to), length) == 0;
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    address = *from_sockaddr(bound);
  }
  ~Peer() { ::close(fd); }
  std::optional<std::vector<std::uint8_t>> receive() const {
    std::uint8_t buffer[2048];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    return std::vector<std::uint8_t>(buffer, buffer + got);
  }
  void send_to(const rtc::Address& to, const std::vector<std::uint8_t>& bytes) const {
    socklen_t length = 0;
    const sockaddr_storage remote = to_sockaddr(to, length);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&remote), length);
  }
  int fd = -1;
  bool bound = false;
  rtc::Address address;
};

// Datagrams both ways through the relay, each repeated until it arrives (the
// permission and the channel are installed on the way) or 3 s pass.
void expect_both_ways(TurnRelay& relay, const Peer& peer) {
  relay.permit_sdp_candidates("a=candidate:1 1 udp 2122260223 127.0.0.1 " + std::to_string(peer.address.port) +
                              " typ host\r\n");
  std::vector<PeerDatagram> out;
  for (int round = 0; round < 5; ++round) {
    const std::vector<std::uint8_t> up = {'u', 'p', static_cast<std::uint8_t>(round)};
    const std::vector<std::uint8_t> down = {'d', 'o', 'w', 'n', static_cast<std::uint8_t>(round)};
    bool arrived_up = false;
    bool arrived_down = false;
    const auto deadline = steady_clock::now() + std::chrono::seconds(3);
    while ((!arrived_up || !arrived_down) && steady_clock::now() < deadline) {
      auto polled = relay.poll(out);
      ASSERT_TRUE(polled) << relay_error_text(polled.error());
      if (!arrived_up) {
        ASSERT_TRUE(relay.send_to_peer(peer.address, up));
      }
      while (auto got = peer.receive()) arrived_up = arrived_up || *got == up;
      if (!arrived_down) peer.send_to(relay.relayed_address(), down);
      for (const auto& datagram : out) {
        arrived_down = arrived_down || (datagram.payload == down && datagram.peer == peer.address);
      }
      out.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(arrived_up) << "round " << round;
    EXPECT_TRUE(arrived_down) << "round " << round;
  }
}

TEST(TurnRelayCoturn, AllocatesOverUdpAndCarriesDataBothWays) {
  REQUIRE_COTURN(server);
  const std::atomic<bool> stop{false};
  auto relay = connect_turn_relay(k_local, config_for(*server, server->port()), stop);
  ASSERT_TRUE(relay) << relay.error() << "\n" << server->log();
  EXPECT_FALSE(relay->over_tls());
  EXPECT_EQ(relay->relayed_address().ip_text(), "127.0.0.1");
  EXPECT_NE(relay->relayed_address().port, 0);
  Peer peer;
  expect_both_ways(*relay, peer);
}

TEST(TurnRelayCoturn, WrongCredentialsAreARefusalAfterBoundedRetries) {
  REQUIRE_COTURN(server);
  const std::atomic<bool> stop{false};
  auto config = config_for(*server, server->port());
  config.password = Secret("not-" + server->password());
  auto relay = connect_turn_relay(k_local, config, stop);
  ASSERT_FALSE(relay);
  EXPECT_EQ(relay.error(), "TURN отклонил выделение адреса");
  EXPECT_EQ(relay.error().find(server->password()), std::string::npos);
}

TEST(TurnRelayCoturn, FallsBackToTlsWhenUdpIsRefused) {
  REQUIRE_COTURN(server);
  const std::atomic<bool> stop{false};
  // A closed UDP port: the ICMP refusal ends the UDP attempt, TLS follows.
  std::uint16_t closed = 0;
  {
    Peer probe;
    closed = probe.address.port;
  }
  auto config = config_for(*server, closed);
  config.tls_host = "localhost";
  config.tls_port = server->tls_port();
  auto relay = connect_turn_relay(k_local, config, stop);
  ASSERT_TRUE(relay) << relay.error() << "\n" << server->log();
  EXPECT_TRUE(relay->over_tls());
  Peer peer;
  expect_both_ways(*relay, peer);
}

TEST(TurnRelayCoturn, ATlsSendPastTheQueueIsDroppedWhole) {
  REQUIRE_COTURN(server);
  const std::atomic<bool> stop{false};
  auto stream = TurnTlsStream::connect("localhost", server->tls_port(), k_local, stop);
  ASSERT_TRUE(stream) << stream.error();
  // The server reads nothing that frames no message, so the queue fills.
  const std::vector<std::uint8_t> chunk(k_tls_outgoing_limit, 0);
  auto first = (*stream)->send(chunk);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, k_tls_outgoing_limit) << "a full queue's worth into an empty queue is taken";
  if ((*stream)->queued() > 0) {
    const std::uint8_t one = 0;
    auto more = (*stream)->send(std::span(&one, k_tls_outgoing_limit - (*stream)->queued() + 1));
    ASSERT_TRUE(more);
    EXPECT_EQ(*more, 0u);
  }
}

TEST(TurnRelayCoturn, AnUntrustedOrMisnamedServerGetsTheGenericText) {
  REQUIRE_COTURN(server);
  const std::atomic<bool> stop{false};
  // The certificate names "localhost" and 127.0.0.1, not this name.
  const auto elsewhere = [](const std::string&, std::uint16_t) {
    return std::optional<std::vector<rtc::Address>>(std::vector{k_local});
  };
  auto stream = TurnTlsStream::connect("relay.veska.test", server->tls_port(), k_local, stop, elsewhere);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "Не удалось установить защищённое соединение с TURN");
}

TEST(TurnRelayCoturn, ARefusedIpv6AllocationOverAnIpv6ConnectionIsAskedAgainForIpv4Once) {
  REQUIRE_COTURN(server);
  const std::atomic<bool> stop{false};
  // The interface is IPv6, the relay's UDP address IPv4: no UDP attempt, and
  // the TLS connection goes over ::1, where the server cannot relay IPv6.
  const auto six = *rtc::Address::parse("::1", 0);
  const auto resolve_six = [](const std::string&, std::uint16_t) {
    return std::optional<std::vector<rtc::Address>>(std::vector{*rtc::Address::parse("::1", 0)});
  };
  auto config = config_for(*server, server->port());
  config.tls_host = "localhost";
  config.tls_port = server->tls_port();
  auto relay = connect_turn_relay(six, config, stop, resolve_six);
  ASSERT_TRUE(relay) << relay.error() << "\n" << server->log();
  EXPECT_TRUE(relay->over_tls());
  EXPECT_FALSE(relay->relayed_address().v6) << "the retry asked for the UDP address's family";
  EXPECT_TRUE(relay->local_address().v6);

  // With the family known there is no retry: the refusal is the answer.
  config.peer_uses_ipv6 = session::PeerFamily::V6;
  auto refused = connect_turn_relay(six, config, stop, resolve_six);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "TURN отклонил выделение адреса");
}

// A TCP listener on 127.0.0.1 that, for each connection, sends `greeting`
// and then keeps it open without a word more.
class RudeListener {
 public:
  explicit RudeListener(std::size_t greeting) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_fd, 8);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    m_thread = std::thread([this, greeting] {
      const int client = ::accept(m_fd, nullptr, nullptr);
      if (client < 0) return;
      const std::vector<std::uint8_t> junk(greeting, 0x16);
      std::size_t sent = 0;
      while (sent < junk.size()) {
        const ssize_t n = ::send(client, junk.data() + sent, junk.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::close(client);
    });
  }
  ~RudeListener() {
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_thread.join();
  }
  std::uint16_t port = 0;

 private:
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(TurnRelayCoturn, AStalledOrFloodingTlsServerGetsTheGenericTextWithinTheBudget) {
  REQUIRE_COTURN(server);
  const std::atomic<bool> stop{false};
  const auto here = [](const std::string&, std::uint16_t) {
    return std::optional<std::vector<rtc::Address>>(std::vector{k_local});
  };
  struct Case {
    const char* name;
    std::size_t greeting;
  };
  for (const Case c : {Case{"never answers the handshake", 0}, Case{"1 MiB before the handshake", 1 << 20}}) {
    SCOPED_TRACE(c.name);
    RudeListener listener(c.greeting);
    const auto started = steady_clock::now();
    auto stream = TurnTlsStream::connect("localhost", listener.port, k_local, stop, here);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), "Не удалось установить защищённое соединение с TURN");
    EXPECT_LT(steady_clock::now() - started, std::chrono::milliseconds(3500));
  }
}

// The room's relay client as the session uses it, noting the source of
// every datagram the relay hands over and every destination sent to.
class WatchedRelay final : public voice::RelayClient {
 public:
  struct Seen {
    std::vector<rtc::Address> sources;
    std::vector<rtc::Address> destinations;
  };
  WatchedRelay(std::unique_ptr<voice::RelayClient> inner, Seen& seen) : m_inner(std::move(inner)), m_seen(seen) {}
  [[nodiscard]] rtc::Address allocated_address() const override { return m_inner->allocated_address(); }
  [[nodiscard]] Polled poll() override {
    auto polled = m_inner->poll();
    for (const auto& datagram : polled.datagrams) m_seen.sources.push_back(datagram.source);
    return polled;
  }
  [[nodiscard]] std::expected<void, std::string> send(const rtc::Address& destination,
                                                      std::span<const std::uint8_t> datagram) override {
    m_seen.destinations.push_back(destination);
    return m_inner->send(destination, datagram);
  }
  void learn_remote_candidates(std::string_view description) override {
    m_inner->learn_remote_candidates(description);
  }

 private:
  std::unique_ptr<voice::RelayClient> m_inner;
  Seen& m_seen;
};

bool saw(const std::vector<rtc::Address>& seen, const rtc::Address& address, std::size_t from = 0) {
  return std::find(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end(), address) != seen.end();
}

// A relayed room lets through the relay only its server: the permissions
// are for the answer's candidates alone, so a stranger on another address
// is stopped at the relay, and one on the server's own address (which the
// relay lets through, its permissions being per address, not per port)
// is dropped by the room and cannot keep a silent server's room alive.
TEST(TurnRelayCoturn, ARelayedRoomTakesOnlyItsServersDatagrams) {
  REQUIRE_COTURN(server);
  const std::atomic<bool> stop{false};
  auto room_server = testing::FakeRoomServer::create();
  ASSERT_TRUE(room_server) << room_server.error();
  (*room_server)->set_tones({{0, 2, 440, 0.3F}});
  (*room_server)->start();
  const rtc::Address server_address = (*room_server)->address();

  auto relay = connect_turn_relay(k_local, config_for(*server, server->port()), stop);
  ASSERT_TRUE(relay) << relay.error() << "\n" << server->log();
  const rtc::Address relayed = relay->relayed_address();
  WatchedRelay::Seen seen;
  auto session = room::RoomSession::create(
      k_local, 3, std::make_unique<WatchedRelay>(make_relay_client(std::move(*relay)), seen));
  ASSERT_TRUE(session) << session.error();
  auto offer = session->create_offer();
  ASSERT_TRUE(offer) << offer.error();
  auto answer = (*room_server)->answer(*offer);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(session->apply_answer(*answer));

  Peer elsewhere(*rtc::Address::parse("127.0.0.2", 0));
  ASSERT_TRUE(elsewhere.bound) << "cannot bind 127.0.0.2";
  Peer same_host;
  // RTP as the server's would look: taken, it would count as the server heard.
  const std::vector<std::uint8_t> stray = {0x80, 0x6F, 0, 1, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4};
  const auto turn = [&](bool strangers) {
    auto polled = session->poll(std::chrono::steady_clock::now());
    EXPECT_TRUE(polled) << polled.error();
    if (strangers) {
      elsewhere.send_to(relayed, stray);
      same_host.send_to(relayed, stray);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return bool(polled);
  };

  // Joined through the relay, the strangers sending all along.
  const auto join_limit = steady_clock::now() + std::chrono::seconds(30);
  while (!(session->hears_server(steady_clock::now()) && session->decoded_packets() > 25)) {
    ASSERT_LT(steady_clock::now(), join_limit) << "the relayed room never played its server's voice\n"
                                              << server->log();
    ASSERT_TRUE(turn(true));
  }

  // The server falls silent; the strangers go on.
  (*room_server)->stop();
  const std::size_t after_stop = seen.sources.size();
  const auto stopped = steady_clock::now();
  while (steady_clock::now() - stopped < std::chrono::seconds(4)) {
    ASSERT_TRUE(turn(true));
    if (steady_clock::now() - stopped > std::chrono::seconds(2)) {
      ASSERT_FALSE(session->hears_server(steady_clock::now())) << "a stranger's datagrams kept the room alive";
    }
  }
  EXPECT_TRUE(saw(seen.sources, same_host.address, after_stop))
      << "the relay forwarded nothing from the server's own address";
  EXPECT_FALSE(saw(seen.sources, elsewhere.address)) << "the relay had a permission for a stranger";
  for (const auto& destination : seen.destinations) {
    EXPECT_EQ(destination, server_address) << "sent through the relay to " << destination.ip_text() << ":"
                                           << destination.port;
  }

  // The check above is not empty: once permitted, that stranger does come through.
  session->transport().relay()->learn_remote_candidates(
      "a=candidate:1 1 udp 2122260223 127.0.0.2 " + std::to_string(elsewhere.address.port) + " typ host\r\n");
  const auto permit_limit = steady_clock::now() + std::chrono::seconds(10);
  while (!saw(seen.sources, elsewhere.address)) {
    ASSERT_LT(steady_clock::now(), permit_limit) << "a permitted peer never came through\n" << server->log();
    ASSERT_TRUE(turn(true));
  }
}

}  // namespace
}  // namespace veska::media::relay
