/*
 * Runs a TURN client against an in-memory server, with no sockets and no real clock. The client
 * queues datagrams for next_transmit, takes answers through receive and learns the time only from
 * the arguments it is given; Pair moves the bytes between the two sides. Most scenarios first
 * allocate, then add a permission, then send once so that a channel gets bound, and each step
 * needs the one before. Server fields that shape an answer have to be set before the exchange that
 * triggers it. StreamReassembler is also tested alone, without client or server.
 */
#include "veska/media/rtc/turn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "veska/media/testing/fake_turn_server.hpp"

namespace veska::media::rtc::turn {
namespace {

using testing::FakeTurnServer;

// Time counts nanoseconds, so a millisecond is 1,000,000 units.
constexpr Time k_ms = 1'000'000;
constexpr Time k_s = 1'000 * k_ms;

const std::string k_user = "u-7f3a9c2e5b8d41f0a6c3e9b2d7f4a1c8";
const std::string k_password = "p-Go5tJ7zK2oO6iQ0xZ9uB7dF3gY1eJ3fL";
const Address k_server = *Address::parse("192.0.2.10", 3478);
// The relayed address shares the server's IP and differs in the port, so a mix-up of the two shows
// in the port.
const Address k_relayed = *Address::parse("192.0.2.10", 50000);
const Address k_peer = *Address::parse("198.51.100.7", 40000);

// The defaults give a UDP client with an IPv4 allocation and the password the fake server expects;
// a test passes only what it wants to differ.
ClientConfig config(Transport transport = Transport::Udp, Family family = Family::Ipv4,
                    std::string password = k_password) {
  ClientConfig c;
  c.transport = transport;
  c.local = *Address::parse("192.0.2.1", 5000);
  c.server = k_server;
  c.credentials = {Secret(k_user), Secret(std::move(password))};
  c.family = family;
  return c;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

bool contains(const std::vector<std::uint8_t>& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A client and the in-memory server, with the client's transmits carried to
// the server and the answers back until both are quiet.
struct Pair {
  // The client starts at time 0, and the tests count their later times from there.
  explicit Pair(ClientConfig c = config()) : client(std::move(c), 0) {}
  FakeTurnServer server{k_user, k_password, "veska.test", k_relayed};
  Client client;
  std::vector<std::vector<std::uint8_t>> wire;
  std::vector<Event> events;

  // Answers go back into the client at once, so a request they provoke is picked up by the same
  // inner loop: the challenge and the signed retry pass in one call. The outer loop ends at the
  // first round with nothing to send. No poll happens here, so timers advance only where a test
  // calls poll itself. Events are collected at the end and add to those of earlier exchanges.
  void exchange(Time now) {
    for (int round = 0; round < 64; ++round) {
      bool moved = false;
      while (auto out = client.next_transmit()) {
        moved = true;
        wire.push_back(*out);
        for (const auto& answer : server.handle(*out)) client.receive(answer, now);
      }
      if (!moved) break;
    }
    while (auto event = client.next_event()) events.push_back(*event);
  }
  // Looks through the events since construction, so a kind once seen stays seen.
  bool saw(EventKind kind) const {
    return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.kind == kind; });
  }
  // The return type has to be void, because ASSERT_TRUE leaves the function with a bare return.
  void allocate() {
    exchange(0);
    ASSERT_TRUE(client.allocated());
  }
};

TEST(TurnClient, AllocatesWithLongTermCredentialsAndKeepsThePasswordOffTheWire) {
  Pair pair;
  pair.exchange(0);
  ASSERT_TRUE(pair.client.allocated());
  ASSERT_TRUE(pair.saw(EventKind::AllocationCreated));
  EXPECT_EQ(pair.events.back().address, k_relayed);
  // The challenge, then the signed request.
  EXPECT_EQ(pair.server.allocates, 1);
  EXPECT_EQ(pair.server.requests, 2);
  EXPECT_FALSE(pair.server.requested_ipv6);
  // The first request goes out before the server has sent its realm and nonce, so it is unsigned
  // and must not name the user yet.
  EXPECT_FALSE(contains(pair.wire.front(), k_user));
  const std::string key = long_term_key(Secret(k_user), "veska.test", Secret(k_password)).expose();
  for (const auto& datagram : pair.wire) {
    EXPECT_FALSE(contains(datagram, k_password));
    EXPECT_FALSE(contains(datagram, key));
  }
}

TEST(TurnClient, AsksForAnIpv6AllocationWhenTold) {
  Pair pair(config(Transport::Udp, Family::Ipv6));
  // Must be set before the exchange: an IPv4 relayed address would be refused by a client that
  // asked for IPv6.
  pair.server.relayed = *Address::parse("2001:db8::10", 50000);
  pair.exchange(0);
  EXPECT_TRUE(pair.server.requested_ipv6);
  EXPECT_TRUE(pair.client.allocated());
}

// The unsigned request is number one and its challenge leads to number two. One more challenge or
// stale nonce is still answered, which makes three; after that the client gives up. With one stale
// nonce the third request succeeds, with 100 stale rounds it fails like the rest. A plain error
// such as 486 is final at once, so the count stays at two.
TEST(TurnClient, AnswersChallengesAtMostTwicePerTransaction) {
  struct Case {
    const char* name;
    bool always_challenge;
    int stale_rounds;
    int allocate_error;
    const char* password;
    bool allocated;
    int requests;
  };
  const Case cases[] = {
      {"one stale nonce", false, 1, 0, k_password.c_str(), true, 3},
      {"endless nonce churn", false, 100, 0, k_password.c_str(), false, 3},
      {"endless challenges", true, 0, 0, k_password.c_str(), false, 3},
      {"wrong password", false, 0, 0, "wrong", false, 3},
      {"allocation quota reached", false, 0, 486, k_password.c_str(), false, 2},
      {"family not supported", false, 0, 440, k_password.c_str(), false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair(config(Transport::Udp, Family::Ipv4, c.password));
    pair.server.always_challenge = c.always_challenge;
    pair.server.stale_nonce_rounds = c.stale_rounds;
    pair.server.allocate_error = c.allocate_error;
    pair.exchange(0);
    EXPECT_EQ(pair.client.allocated(), c.allocated);
    EXPECT_EQ(pair.saw(EventKind::AllocationRefused), !c.allocated);
    EXPECT_EQ(pair.server.requests, c.requests);
    // A refused client must be quiet, with no further attempt left in its queue.
    EXPECT_FALSE(pair.client.next_transmit());
  }
}

TEST(TurnClient, RefusesARelayedAddressOfTheOtherFamily) {
  Pair pair;
  pair.server.relayed = *Address::parse("2001:db8::10", 50000);
  pair.exchange(0);
  EXPECT_FALSE(pair.client.allocated());
  EXPECT_TRUE(pair.saw(EventKind::AllocationRefused));
}

TEST(TurnClient, RetransmitsOnTheCallersClockOverUdpOnly) {
  for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
    Client client(config(transport), 0);
    std::vector<Time> sends;
    // The 10 ms step divides each expected send time, so the times can be compared exactly.
    for (Time now = 0; now <= 40 * k_s; now += 10 * k_ms) {
      client.poll(now);
      while (client.next_transmit()) sends.push_back(now);
    }
    if (transport == Transport::Udp) {
      // The wait starts at 500 ms and doubles: 0.5, 1, 2, 4, 8 and 16 s add up to the last send at
      // 31.5 s. Over TCP the transport itself repeats lost bytes, so the request goes out once.
      EXPECT_EQ(sends, (std::vector<Time>{0, 500 * k_ms, 1500 * k_ms, 3500 * k_ms, 7500 * k_ms, 15500 * k_ms,
                                          31500 * k_ms}));
    } else {
      EXPECT_EQ(sends, std::vector<Time>{0});
    }
    EXPECT_FALSE(client.next_event()) << "no answer is not a refusal";
  }
}

TEST(TurnClient, PermitsPeersBindsAChannelAndCarriesDataBothWays) {
  Pair pair;
  pair.allocate();
  const auto payload = bytes("voice");
  EXPECT_FALSE(pair.client.send_to(k_peer, payload, 0)) << "no permission yet";
  ASSERT_TRUE(pair.client.create_permission(k_peer, 0));
  // Same IP, another port: permissions go by IP address alone, so this must not become a second
  // one on the server, and port 9 below is covered too.
  ASSERT_TRUE(pair.client.create_permission(*Address::parse("198.51.100.7", 1), 0));
  // No exchange has run since the requests, so the client counts a permission from the moment it
  // asks, not from the server's answer.
  EXPECT_TRUE(pair.client.has_permission(*Address::parse("198.51.100.7", 9)));
  EXPECT_FALSE(pair.client.has_permission(*Address::parse("198.51.100.8", 40000)));

  // The first datagram goes as a Send indication and asks for a channel.
  auto first = pair.client.send_to(k_peer, payload, 0);
  ASSERT_TRUE(first);
  // send_to returns the datagram instead of queueing it, so the test hands it over itself. The
  // exchange that follows carries the queued permission and channel requests.
  pair.server.handle(*first);
  pair.exchange(0);
  EXPECT_EQ(pair.server.permissions.size(), 1u) << "one permission per address";
  ASSERT_EQ(pair.server.channels.size(), 1u);
  ASSERT_TRUE(pair.saw(EventKind::ChannelBound));
  auto second = pair.client.send_to(k_peer, payload, 0);
  ASSERT_TRUE(second);
  // The top two bits tell the framings apart: 01 is ChannelData, 00 is STUN.
  EXPECT_EQ((*second)[0] & 0xC0, 0x40) << "ChannelData once bound";
  // The header is 2 bytes of channel and 2 of length, so "voice" makes 9 bytes.
  EXPECT_EQ(second->size(), 4 + payload.size()) << "no padding over UDP";
  pair.server.handle(*second);
  ASSERT_EQ(pair.server.sent.size(), 2u);
  EXPECT_FALSE(pair.server.sent[0].channel);
  EXPECT_TRUE(pair.server.sent[1].channel);
  for (const auto& sent : pair.server.sent) {
    EXPECT_EQ(sent.peer, k_peer);
    EXPECT_EQ(sent.payload, payload);
  }

  const std::uint16_t channel = pair.server.channels.begin()->first;
  EXPECT_EQ(pair.client.receive(pair.server.data_indication(k_peer, payload), 0), Received::PeerData);
  EXPECT_EQ(pair.client.receive(FakeTurnServer::channel_data(channel, payload, false), 0), Received::PeerData);
  // This peer has no permission, so its data is dropped even though it arrives in a well-formed
  // indication from the server.
  const auto stranger = *Address::parse("203.0.113.5", 40000);
  EXPECT_EQ(pair.client.receive(pair.server.data_indication(stranger, payload), 0), Received::Ignored);
  const auto data = pair.client.take_peer_data();
  ASSERT_EQ(data.size(), 2u);
  for (const auto& one : data) {
    EXPECT_EQ(one.peer, k_peer);
    EXPECT_EQ(one.payload, payload);
  }
}

TEST(TurnClient, DropsHostileChannelData) {
  Pair pair;
  pair.allocate();
  pair.client.create_permission(k_peer, 0);
  (void)pair.client.send_to(k_peer, bytes("x"), 0);
  // Completes the binding that the send above asked for. The first case needs a bound channel, so
  // that only its length can be the reason to ignore it: it states 9 bytes and brings 3.
  pair.exchange(0);
  ASSERT_EQ(pair.server.channels.size(), 1u);
  const std::uint16_t channel = pair.server.channels.begin()->first;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
  };
  const Case cases[] = {
      {"length past the datagram", {static_cast<std::uint8_t>(channel >> 8), static_cast<std::uint8_t>(channel), 0, 9,
                                    1, 2, 3}},
      {"channel above the range", FakeTurnServer::channel_data(0x5000, bytes("abc"), false)},
      {"channel never bound", FakeTurnServer::channel_data(0x4FFF, bytes("abc"), false)},
      {"header only, cut", {0x40, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pair.client.receive(c.datagram, 0), Received::Ignored);
  }
  EXPECT_TRUE(pair.client.take_peer_data().empty());
}

// The client refreshes 60 s before the 600 s lifetime ends: silent at 539 s, sending at 540 s. A
// true result from poll means the allocation is gone.
TEST(TurnClient, RefreshesBeforeExpiryAndClosesWhenTheServerEndsTheAllocation) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> answer;
    int error;
    bool answered;
    bool closed_after_refresh;
  };
  // The first and last cases set up the server alike; they differ only in whether the test
  // delivers the refresh.
  const Case cases[] = {
      {"kept", std::nullopt, 0, true, false},
      {"answered with lifetime 0", 0u, 0, true, true},
      {"refused", std::nullopt, 437, true, true},
      {"never answered", std::nullopt, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    pair.server.refresh_answer = c.answer;
    pair.server.refresh_error = c.error;
    pair.allocate();
    EXPECT_FALSE(pair.client.poll(539 * k_s));
    EXPECT_FALSE(pair.client.next_transmit());
    EXPECT_FALSE(pair.client.poll(540 * k_s));
    if (c.answered) {
      pair.exchange(540 * k_s);
      ASSERT_EQ(pair.server.refresh_lifetimes, std::vector<std::uint32_t>{600});
    } else {
      // Takes the refresh out of the queue and drops it, so the server never sees it.
      while (pair.client.next_transmit()) {
      }
    }
    // Lifetime 0 or an error closes the allocation at once. Without an answer it still stands here
    // and ends only at 600 s.
    EXPECT_EQ(pair.client.poll(541 * k_s), c.closed_after_refresh);
    // A refreshed allocation lives on past the first lifetime; an unrefreshed one ends with it.
    const bool kept = c.answered && !c.closed_after_refresh;
    EXPECT_EQ(pair.client.poll(600 * k_s), !kept);
  }
}

TEST(TurnClient, DeletesTheAllocationWithLifetimeZeroOnlyWhenAllocated) {
  Client unallocated(config(), 0);
  (void)unallocated.next_transmit();
  // The first request was drained above, so a datagram found after this call could only come from
  // the deletion.
  EXPECT_FALSE(unallocated.delete_allocation(0));
  EXPECT_FALSE(unallocated.next_transmit());

  Pair pair;
  pair.allocate();
  ASSERT_TRUE(pair.client.delete_allocation(1 * k_s));
  // Deletion is a refresh asking for lifetime 0, sent like any other request.
  pair.exchange(1 * k_s);
  EXPECT_EQ(pair.server.refresh_lifetimes, std::vector<std::uint32_t>{0});
  EXPECT_FALSE(pair.client.delete_allocation(2 * k_s)) << "one deletion";
}

TEST(TurnClient, ReassemblesTheStreamAtEverySplitAndPadsItsChannelData) {
  Pair pair(config(Transport::Tcp));
  pair.allocate();
  pair.client.create_permission(k_peer, 0);
  (void)pair.client.send_to(k_peer, bytes("x"), 0);
  pair.exchange(0);
  ASSERT_EQ(pair.server.channels.size(), 1u);
  const auto padded = pair.client.send_to(k_peer, bytes("abcde"), 0);
  ASSERT_TRUE(padded);
  // 4 header bytes and 5 of payload make 9, rounded up to 12. The padding keeps the next message
  // in the stream on a 4-byte boundary.
  EXPECT_EQ(padded->size(), 12u) << "ChannelData padded to 4 bytes over a stream";

  const std::uint16_t channel = pair.server.channels.begin()->first;
  // 65,535 is the largest payload the 16-bit length can state. The pattern runs through all 256
  // byte values before it repeats, so lost or shifted bytes show.
  std::vector<std::uint8_t> big(65535);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> stream = FakeTurnServer::channel_data(channel, big, true);
  const auto small = FakeTurnServer::channel_data(channel, bytes("abc"), true);
  stream.insert(stream.end(), small.begin(), small.end());
  const auto indication = pair.server.data_indication(k_peer, bytes("ind"));
  stream.insert(stream.end(), indication.begin(), indication.end());
  // Byte by byte: every split point of every message.
  for (const std::uint8_t byte : stream) pair.client.receive(std::span(&byte, 1), 0);
  auto data = pair.client.take_peer_data();
  // The big message ends with one pad byte and the small one too; if either were left unread, the
  // next header would be read one byte off.
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].payload, big);
  EXPECT_EQ(data[1].payload, bytes("abc"));
  EXPECT_EQ(data[2].payload, bytes("ind"));
  EXPECT_FALSE(pair.client.poll(1 * k_s));

  // A header that frames neither kind breaks the stream for good.
  const std::uint8_t garbage[] = {0xC0, 0, 0, 4, 1, 2, 3, 4};
  pair.client.receive(garbage, 1 * k_s);
  EXPECT_TRUE(pair.client.poll(1 * k_s));
  EXPECT_EQ(pair.client.receive(small, 1 * k_s), Received::Ignored);
}

TEST(TurnReassembler, NeverHoldsMoreThanOneMessage) {
  StreamReassembler reassembler;
  // A STUN header announcing more than a stream message may hold.
  const std::uint8_t oversized[] = {0x01, 0x01, 0xFF, 0xFC};
  EXPECT_FALSE(reassembler.push(oversized, [](auto) { FAIL() << "nothing is whole"; }));
  StreamReassembler channel;
  std::vector<std::uint8_t> prefix = {0x40, 0x00, 0xFF, 0xFF};
  // The largest ChannelData message: header, 65,535 bytes and the one pad byte that makes 65,540.
  prefix.resize(4 + 65535 + 1, 0);
  int whole = 0;
  EXPECT_TRUE(channel.push(prefix, [&](std::span<const std::uint8_t> m) {
    ++whole;
    // The message is handed on without its pad byte.
    EXPECT_EQ(m.size(), 4u + 65535u);
  }));
  EXPECT_EQ(whole, 1);
  EXPECT_LE(channel.buffered(), k_max_stream_message);
}

}  // namespace
}  // namespace veska::media::rtc::turn
