/*
 * Checks how a TURN relay is set up, filtered and torn down, using servers inside the test
 * process. UdpFakeServer runs the in-memory TURN server on its own thread behind a loopback
 * socket; relay_to() connects a relay to it and waits for the allocation. The test thread then
 * polls the relay and looks at the server's state through with(), which shares one mutex with the
 * server's thread. The parameter and TLS tests call the connect functions directly and compare the
 * exact error texts. Here the relay's client may be told another server address than the one its
 * socket talks to, because the permission rules depend on that address.
 */
#include "veska/media/relay/turn_relay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "veska/media/testing/fake_turn_server.hpp"
#include "veska/testing/expected_matchers.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::media::relay {
namespace {

using veska::testing::HasError;
using veska::testing::HasValue;
using std::chrono::steady_clock;

const rtc::Address k_loopback = *rtc::Address::parse("127.0.0.1", 0);
const std::string k_user = "user-8c1f0e7a9b3d4c2e";
const std::string k_password = "pass-5d9a2f7c1e8b4a60";

// Port 0 in k_loopback lets the system choose; the chosen port is handed back through `port`. A
// failed bind throws from value().
net::UdpSocket udp_socket_on_loopback(std::uint16_t& port) {
  auto socket = net::UdpSocket::bind(k_loopback).value();
  port = socket.local_address()->port;
  return socket;
}

// The in-memory server behind a real UDP socket on 127.0.0.1, answering on
// its own thread.
class UdpFakeServer {
 public:
  UdpFakeServer() : m_server(k_user, k_password, "veska.test", *rtc::Address::parse("127.0.0.1", 50000)) {
    m_socket = udp_socket_on_loopback(m_port);
    // Started last, since run() uses the socket at once and address() reads m_port without the
    // lock.
    m_thread = std::thread([this] { run(); });
  }
  ~UdpFakeServer() {
    // The flag has to be set before the join: run() checks it on each turn and would otherwise not
    // end.
    m_stop = true;
    m_thread.join();
  }
  [[nodiscard]] rtc::Address address() const { return *rtc::Address::parse("127.0.0.1", m_port); }
  // Runs `f` on the server while its thread is held off. The plain `auto` return type yields a
  // copy, so the result can be used after the lock is released. The mutex is not recursive: `f`
  // must not call with() or send_to_client() again.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(m_mutex);
    return f(m_server);
  }
  void send_to_client(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    // Before the first datagram has been handled no client is known, and the bytes are dropped.
    if (m_client) (void)m_socket.send_to(*m_client, bytes);
  }
  // Atomic because tests set it without the mutex. Datagrams that arrive while it is set are read
  // and thrown away, not kept for later.
  std::atomic<bool> silent{false};

 private:
  void run() {
    // Larger than the largest UDP payload, so no datagram is cut.
    std::uint8_t buffer[70000];
    while (!m_stop) {
      // Held over receiving, handling and answering, so with() sees the server before or after a
      // whole request, not in the middle of one.
      std::unique_lock lock(m_mutex);
      const auto got = m_socket.receive_from(buffer);
      if (!got || got->size == 0 || !got->source || silent) {
        // Released before the sleep, which gives with() and send_to_client() their chance at the
        // mutex while the socket is idle.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // The latest sender is the one send_to_client() addresses; one fake therefore serves one
      // relay at a time.
      m_client = got->source;
      for (const auto& answer : m_server.handle(std::span<const std::uint8_t>(buffer, got->size))) {
        (void)m_socket.send_to(*got->source, answer);
      }
    }
  }
  media::testing::FakeTurnServer m_server;
  net::UdpSocket m_socket;
  std::uint16_t m_port = 0;
  // Guards m_server and m_client, and the sends and receives on m_socket.
  std::mutex m_mutex;
  std::optional<rtc::Address> m_client;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

session::SocketAddress socket_address(const rtc::Address& address) {
  session::SocketAddress out;
  out.family = address.v6 ? session::SocketAddress::Family::V6 : session::SocketAddress::Family::V4;
  out.bytes = address.ip;
  out.port = address.port;
  return out;
}

// Names a UDP server and leaves the TLS fields at their defaults; a test that wants the TLS path
// sets them itself.
session::RelayConfig relay_config(const rtc::Address& server, std::string user = k_user,
                                  std::string password = k_password) {
  session::RelayConfig config;
  config.username = Secret(std::move(user));
  config.password = Secret(std::move(password));
  config.server = socket_address(server);
  return config;
}

// A relay whose client believes its server is `claimed` while its socket
// talks to `fake`: the permission rules look at the server the client knows.
std::expected<TurnRelay, RelayError> relay_to(const UdpFakeServer& fake, const rtc::Address& claimed,
                                              const std::atomic<bool>& stop) {
  std::uint16_t port = 0;
  auto socket = udp_socket_on_loopback(port);
  EXPECT_TRUE(socket.connect(fake.address()));
  rtc::turn::ClientConfig config;
  config.local = *rtc::Address::parse("127.0.0.1", port);
  config.server = claimed;
  config.credentials = {Secret(k_user), Secret(k_password)};
  // Blocks until the allocation is confirmed or refused, the wait runs out, or `stop` is set. The
  // client and the socket move into the relay.
  return TurnRelay::await_allocation(rtc::turn::Client(std::move(config), protocol_now()), std::move(socket), stop);
}

// The port follows the index: index 1 gives 40001, the port of the permitted peer in the data test
// below.
std::string candidate_line(std::string_view ip, int index) {
  return "a=candidate:" + std::to_string(index) + " 1 udp 2122260223 " + std::string(ip) + " " +
         std::to_string(40000 + index) + " typ host\r\n";
}

TEST(TurnRelayConnect, RefusesBadParametersWithoutTouchingTheNetwork) {
  const std::atomic<bool> stop{false};
  struct Case {
    const char* name;
    // Lengths, not texts: the loop builds strings of that many equal characters.
    std::size_t user;
    std::size_t password;
    const char* server;
    // No value means that TLS is not configured, which leaves the UDP error as the answer. An
    // empty string counts as a configured host and fails the name check instead.
    std::optional<std::string> tls_host;
    const char* text;
  };
  // In the last three rows ::1 cannot be reached from the IPv4 interface, so UDP is ruled out
  // first and the text comes from the TLS host check.
  const Case cases[] = {
      {"username of 513 bytes", 513, 10, "127.0.0.1", std::nullopt, "Некорректные параметры ретранслятора"},
      {"empty password", 10, 0, "127.0.0.1", std::nullopt, "Некорректные параметры ретранслятора"},
      {"password of 1025 bytes", 10, 1025, "127.0.0.1", std::nullopt, "Некорректные параметры ретранслятора"},
      {"IPv6 relay for an IPv4 interface", 10, 10, "::1", std::nullopt, "Нет доступного UDP-адреса TURN"},
      {"multicast relay", 10, 10, "224.0.0.5", std::nullopt, "Нет доступного UDP-адреса TURN"},
      {"then TLS decides: a literal host", 10, 10, "::1", "127.0.0.1", "Некорректный адрес TURN TLS"},
      {"then TLS decides: a malformed host", 10, 10, "::1", "bad_host..", "Некорректное имя TURN TLS"},
      {"then TLS decides: an empty host", 10, 10, "::1", "", "Некорректное имя TURN TLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = relay_config(*rtc::Address::parse(c.server, 3478), std::string(c.user, 'u'),
                               std::string(c.password, 'p'));
    config.tls_host = c.tls_host;
    // Set in all rows: those without a host still report the UDP text, so a port alone does not
    // bring TLS into play.
    config.tls_port = 443;
    EXPECT_THAT(connect_turn_relay(k_loopback, config, stop), HasError(std::string(c.text)));
  }
}

TEST(TurnTlsConnect, ChecksTheNameAndPortAndReportsAResolverFailure) {
  const std::atomic<bool> stop{false};
  // An empty optional stands for a failed lookup. The first three calls report a different text
  // than the last, which shows that the port and the name are judged before the lookup's outcome.
  const auto none = [](const std::string&, std::uint16_t) { return std::optional<std::vector<rtc::Address>>{}; };
  EXPECT_THAT(TurnTlsStream::connect("relay.example", 0, k_loopback, stop, none), HasError(std::string("Некорректный адрес TURN TLS")));
  EXPECT_THAT(TurnTlsStream::connect("[::1]", 443, k_loopback, stop, none), HasError(std::string("Некорректный адрес TURN TLS")));
  EXPECT_THAT(TurnTlsStream::connect("-bad.example", 443, k_loopback, stop, none), HasError(std::string("Некорректное имя TURN TLS")));
  EXPECT_THAT(TurnTlsStream::connect("relay.example", 443, k_loopback, stop, none), HasError(std::string("Не найден TURN TLS")));
}

TEST(TurnTlsConnect, RefusesAServerSignedByNoTrustedRoot) {
  // The kit's certificate comes from a CA made at test time, which no
  // system's roots hold: the connection and handshake run, and fail.
  auto server = veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::On);
  ASSERT_TRUE(server) << server.error();
  const std::atomic<bool> stop{false};
  const auto loopback = [](const std::string&, std::uint16_t) {
    return std::optional<std::vector<rtc::Address>>({k_loopback});
  };
  // The trusted roots load once, before the connection's 3 s budget starts
  // (reading the system's store takes seconds of its own under Wine); the
  // refusal then ends within the budget and the scheduling of a loaded
  // machine, never hangs.
  ASSERT_NE(turn_tls_client_config(), nullptr);
  const auto started = steady_clock::now();
  EXPECT_THAT(TurnTlsStream::connect("localhost", (*server)->port(), k_loopback, stop, loopback),
              HasError(std::string("Не удалось установить защищённое соединение с TURN")));
  // Looser than the 3 s budget to leave room for a slow machine.
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(TurnTlsConnect, TriesSixteenUsableAddressesAtMostWithTheInterfacesFamilyFirst) {
  // These two are unusable, an unspecified and a multicast address. Were they counted towards the
  // limit, fourteen addresses would remain instead of sixteen.
  std::vector<rtc::Address> resolved = {*rtc::Address::parse("0.0.0.0", 1), *rtc::Address::parse("ff02::1", 1)};
  for (int i = 0; i < 20; ++i) {
    resolved.push_back(i % 2 == 0 ? *rtc::Address::parse("2001:db8::" + std::to_string(i + 1), 1)
                                  : *rtc::Address::parse("192.0.2." + std::to_string(i + 1), 1));
  }
  // The limit applies in the resolver's order, before the families are sorted: the first sixteen
  // usable addresses hold eight of each. Sorting first would give ten IPv4 and six IPv6 addresses.
  const auto order = tls_connect_order(resolved, k_loopback);
  ASSERT_EQ(order.size(), 16u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_FALSE(order[i].v6);
    EXPECT_EQ(order[i], *rtc::Address::parse("192.0.2." + std::to_string(2 * i + 2), 1));
    EXPECT_TRUE(order[8 + i].v6);
    EXPECT_EQ(order[8 + i], *rtc::Address::parse("2001:db8::" + std::to_string(2 * i + 1), 1));
  }
}

TEST(TurnRelay, GivesUpWithTheConfirmationTextWhenStoppedOrUnanswered) {
  UdpFakeServer fake;
  fake.silent = true;
  // Set before the wait begins, so the relay gives up without sending anything and both byte
  // counts in the text are 0.
  const std::atomic<bool> stopped{true};
  const auto started = steady_clock::now();
  auto relay = relay_to(fake, fake.address(), stopped);
  ASSERT_FALSE(relay);
  EXPECT_EQ(relay_error_text(relay.error()), "Ретранслятор не подтвердил выделение адреса (отправлено 0 Б, получено 0 Б)");
  EXPECT_LT(steady_clock::now() - started, std::chrono::milliseconds(500));

  const std::atomic<bool> running{false};
  relay = relay_to(fake, fake.address(), running);
  const auto waited = steady_clock::now() - started;
  ASSERT_FALSE(relay);
  EXPECT_GE(waited, std::chrono::seconds(3));
  EXPECT_LT(waited, std::chrono::seconds(5));
  // The number of bytes sent is left open, so the text is checked around it. A silent server
  // leaves the received count at 0.
  EXPECT_THAT(relay.error().text, ::testing::StartsWith("Ретранслятор не подтвердил выделение адреса (отправлено "));
  EXPECT_THAT(relay.error().text, ::testing::EndsWith(" Б, получено 0 Б)"));
  // The leading word matters: "0 Б" alone would also be found in a count such as 120 Б.
  EXPECT_THAT(relay.error().text, ::testing::Not(::testing::HasSubstr("отправлено 0 Б")));
}

TEST(TurnRelay, ARefusedAllocationIsRejectedNotAText) {
  UdpFakeServer fake;
  fake.with([](auto& server) { server.allocate_error = 486; });
  const std::atomic<bool> stop{false};
  auto relay = relay_to(fake, fake.address(), stop);
  ASSERT_FALSE(relay);
  // A refusal is told apart by its kind, and relay_error_text() supplies the wording; the timeout
  // above carries its own text with the byte counts.
  EXPECT_EQ(relay.error().kind, RelayError::Kind::Rejected);
  EXPECT_EQ(relay_error_text(relay.error()), "TURN отклонил выделение адреса");
}

// Polls until `done` holds or 2 s pass.
template <typename Done>
bool poll_until(TurnRelay& relay, std::vector<PeerDatagram>& out, Done done) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(2);
  while (steady_clock::now() < deadline) {
    // poll() adds to `out` without emptying it, so datagrams from earlier turns are still there
    // when `done` looks. A relay error ends the wait at once, with the same false as a timeout.
    if (!relay.poll(out)) return false;
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(TurnRelay, PermitsOnlyTheAddressesOfTheFirst64CandidateLines) {
  struct Case {
    const char* name;
    const char* server;
    std::vector<std::string> lines;
    std::vector<const char*> permitted;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back(candidate_line("198.51.100." + std::to_string(i + 1), i));
  std::vector<const char*> first64;
  static std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back("198.51.100." + std::to_string(i + 1));
  // The pointers are taken after the last push_back: growth of the vector moves the strings, and
  // pointers to short ones would dangle.
  for (const auto& name : names) first64.push_back(name.c_str());
  // In the first case six lines leave one permission: a repeated address, an unreadable line, an
  // unspecified, a multicast and a loopback address add nothing. The second case claims a loopback
  // relay, which is what lets loopback peers in.
  const Case cases[] = {
      {"one permission per address", "192.0.2.10",
       {candidate_line("198.51.100.7", 1), candidate_line("198.51.100.7", 2), "a=candidate:garbage\r\n",
        candidate_line("0.0.0.0", 3), candidate_line("224.0.0.9", 4), candidate_line("127.0.0.1", 5)},
       {"198.51.100.7"}},
      {"loopback with a loopback relay, of either version", "::1",
       {candidate_line("127.0.0.1", 1), candidate_line("::1", 2)}, {"127.0.0.1", "::1"}},
      {"only the first 64 lines", "192.0.2.10", many, first64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpFakeServer fake;
    const std::atomic<bool> stop{false};
    auto relay = relay_to(fake, *rtc::Address::parse(c.server, 3478), stop);
    ASSERT_TRUE(relay) << relay.error().text;
    std::string sdp = "v=0\r\n";
    for (const auto& line : c.lines) sdp += line;
    relay->permit_sdp_candidates(sdp);
    std::vector<PeerDatagram> out;
    ASSERT_TRUE(poll_until(*relay, out, [&] {
      // At least, not exactly: a surplus permission also ends the wait and is then reported by the
      // size check below.
      return fake.with([](auto& server) { return server.permissions.size(); }) >= c.permitted.size();
    }));
    const auto permissions = fake.with([](auto& server) { return server.permissions; });
    // Has to be an ASSERT, since the loop indexes `permitted` by the server's count. The order is
    // compared too, so permissions must follow the candidate lines.
    ASSERT_EQ(permissions.size(), c.permitted.size());
    for (std::size_t i = 0; i < permissions.size(); ++i) EXPECT_EQ(permissions[i].ip_text(), c.permitted[i]);
  }
}

TEST(TurnRelay, CarriesPermittedPeersOnlyAndDropsTheRestSilently) {
  UdpFakeServer fake;
  const std::atomic<bool> stop{false};
  const auto peer = *rtc::Address::parse("198.51.100.7", 40001);
  const auto stranger = *rtc::Address::parse("203.0.113.9", 40001);
  // Peer data before the allocation is confirmed never reaches the owner:
  // nothing is permitted yet, and the wait discards what it polls.
  auto relay = relay_to(fake, *rtc::Address::parse("192.0.2.10", 3478), stop);
  ASSERT_TRUE(relay) << relay.error().text;
  EXPECT_EQ(relay->relayed_address(), *rtc::Address::parse("127.0.0.1", 50000));
  relay->permit_sdp_candidates(candidate_line("198.51.100.7", 1));

  // Taken after the allocation, whose own messages already count.
  const std::uint64_t sent_before = relay->bytes_sent();
  const std::uint8_t voice[] = {1, 2, 3, 4, 5};
  // Reported as success although nothing is sent: a caller cannot tell from the result that the
  // peer is not permitted.
  EXPECT_THAT(relay->send_to_peer(stranger, voice), HasValue());
  EXPECT_EQ(relay->bytes_sent(), sent_before) << "nothing goes to a stranger";
  EXPECT_THAT(relay->send_to_peer(peer, voice), HasValue());
  EXPECT_GT(relay->bytes_sent(), sent_before);

  std::vector<PeerDatagram> out;
  ASSERT_TRUE(poll_until(*relay, out, [&] { return fake.with([](auto& s) { return s.sent.size(); }) == 1; }));
  // The inner with() has released the mutex by the time send_to_client() takes it. The stranger's
  // datagram goes first, so it has had its chance to show up in `out` by the time the peer's
  // arrives.
  fake.send_to_client(fake.with([&](auto& s) { return s.data_indication(stranger, voice); }));
  fake.send_to_client(fake.with([&](auto& s) { return s.data_indication(peer, voice); }));
  ASSERT_TRUE(poll_until(*relay, out, [&] { return !out.empty(); }));
  // A further pause and poll give a late stray datagram time to arrive before the exact count is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(relay->poll(out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].peer, peer);
  EXPECT_EQ(out[0].payload, std::vector<std::uint8_t>(std::begin(voice), std::end(voice)));
}

TEST(TurnRelay, DroppingAnAllocatedRelaySendsOneDeletion) {
  UdpFakeServer fake;
  const std::atomic<bool> stop{false};
  {
    auto relay = relay_to(fake, fake.address(), stop);
    ASSERT_TRUE(relay) << relay.error().text;
  }
  // The relay is gone at the end of the scope above, but the fake handles the message on its own
  // thread, so the test waits for it to be recorded.
  const auto deadline = steady_clock::now() + std::chrono::seconds(2);
  while (fake.with([](auto& s) { return s.refresh_lifetimes.size(); }) == 0 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A refresh with lifetime 0 is how TURN deletes an allocation. Comparing the whole list also
  // rules out an earlier ordinary refresh or a second deletion recorded by then.
  EXPECT_EQ(fake.with([](auto& s) { return s.refresh_lifetimes; }), std::vector<std::uint32_t>{0});
}

}  // namespace
}  // namespace veska::media::relay
