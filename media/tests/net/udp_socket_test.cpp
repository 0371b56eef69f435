/*
 * Exercises UDP sockets over the real loopback interface, with no fake in between, so the results
 * depend on the kernel's own queues and ICMP answers. Each test binds its own sockets to ports the
 * system picks and sends before it reads. Where a datagram is expected, the read goes through a
 * helper that retries for a limited time; where none is expected, the socket is read once
 * directly, so the error kind is seen as it is. Closing a socket is done by assigning an empty one
 * over it.
 */
#include "veska/media/net/udp_socket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace veska::media::net {
namespace {

// Port 0 asks the system for a free port, so sockets bound to this address do not collide and
// parallel runs can share the machine.
rtc::Address loopback() { return *rtc::Address::parse("127.0.0.1", 0); }

// The next datagram, waiting at most two seconds for it on the non-blocking
// socket; a failure other than "nothing yet" ends the wait at once.
std::expected<Received, SocketError> next_datagram(UdpSocket& socket, std::span<std::uint8_t> buffer) {
  // The clock is checked after a read, so at least one read is made, and a wait that runs out
  // returns the last WouldBlock error rather than a value.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto received = socket.receive_from(buffer);
    if (received || received.error().kind != SocketErrorKind::WouldBlock ||
        std::chrono::steady_clock::now() > until) {
      return received;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(UdpSocket, CarriesADatagramBetweenTwoLoopbackSocketsAndSaysWhoSentIt) {
  auto a = UdpSocket::bind(loopback());
  auto b = UdpSocket::bind(loopback());
  // The message is built only on failure: if a holds a socket, the error must be b's.
  ASSERT_TRUE(a && b) << (a ? b.error().text : a.error().text);
  a->request_buffers(2 * 1024 * 1024);
  const auto from = a->local_address();
  const auto to = b->local_address();
  ASSERT_TRUE(from && to);
  EXPECT_NE(from->port, 0);
  EXPECT_EQ(from->ip_text(), "127.0.0.1");

  std::uint8_t buffer[64];
  // Nothing sent yet: a read does not block. Were the socket blocking, the
  // datagram sent after two seconds would end the read, and the test fail.
  std::atomic<bool> read_returned = false;
  // The helper gives up after 200 steps of 10 ms, 2 s in all, and sends only if the read is still
  // stuck by then.
  std::jthread unblock([&, to = *to] {
    auto sender = UdpSocket::bind(loopback());
    for (int step = 0; step < 200 && !read_returned; ++step) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!read_returned && sender) (void)sender->send_to(to, std::vector<std::uint8_t>{1});
  });
  const auto empty = b->receive_from(buffer);
  read_returned = true;
  // Joined before the real datagram is sent, so the helper can add nothing to b's queue during the
  // checks below.
  unblock.join();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, SocketErrorKind::WouldBlock);

  const std::vector<std::uint8_t> datagram{0, 1, 2, 0xff, 0x80};
  const auto sent = a->send_to(*to, datagram);
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_EQ(*sent, datagram.size());
  const auto received = next_datagram(*b, buffer);
  ASSERT_TRUE(received) << received.error().text;
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + received->size), datagram);
  ASSERT_TRUE(received->source);
  EXPECT_EQ(*received->source, *from);
}

TEST(UdpSocket, CutsADatagramLongerThanTheBufferAndReadsTheNextWhole) {
  auto a = UdpSocket::bind(loopback());
  auto b = UdpSocket::bind(loopback());
  ASSERT_TRUE(a && b);
  const std::vector<std::uint8_t> large(1500, 0x5a);
  const std::vector<std::uint8_t> small{7, 8, 9};
  ASSERT_TRUE(a->send_to(*b->local_address(), large));
  ASSERT_TRUE(a->send_to(*b->local_address(), small));
  std::uint8_t buffer[100];
  // Of the 1500 bytes, 100 fit; the size reported is what was stored, not what was sent.
  const auto cut = next_datagram(*b, buffer);
  ASSERT_TRUE(cut) << cut.error().text;
  EXPECT_EQ(cut->size, sizeof buffer);
  EXPECT_EQ(buffer[99], 0x5a);
  // Had the other 1400 bytes stayed queued, this read would return 0x5a bytes instead of 7, 8, 9.
  const auto whole = next_datagram(*b, buffer);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + whole->size), small);
}

TEST(UdpSocket, ADatagramToAClosedPortDoesNotFailTheReadsAfterIt) {
  auto a = UdpSocket::bind(loopback());
  auto b = UdpSocket::bind(loopback());
  ASSERT_TRUE(a && b);
  // Copied while b is still open, since a closed socket has no local address to give.
  rtc::Address closed = *b->local_address();
  b = UdpSocket();
  ASSERT_TRUE(a->send_to(closed, std::vector<std::uint8_t>{1, 2}));
  // Time for the port unreachable answer to come back.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::uint8_t buffer[16];
  // One read is enough: an error left on the socket by the ICMP answer would show up here in place
  // of WouldBlock.
  const auto read = a->receive_from(buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, SocketErrorKind::WouldBlock) << read.error().text;
}

TEST(UdpSocket, AConnectedSocketTalksToItsRemoteOnlyAndHearsItsPortIsClosed) {
  auto a = UdpSocket::bind(loopback());
  auto b = UdpSocket::bind(loopback());
  auto stranger = UdpSocket::bind(loopback());
  ASSERT_TRUE(a && b && stranger);
  // Connecting comes before any sending, because a datagram queued earlier could still be read
  // afterwards.
  ASSERT_TRUE(a->connect(*b->local_address()));
  // The stranger sends first, so if its 9 were let through it would be read ahead of b's 1.
  ASSERT_TRUE(stranger->send_to(*a->local_address(), std::vector<std::uint8_t>{9}));
  ASSERT_TRUE(b->send_to(*a->local_address(), std::vector<std::uint8_t>{1}));
  ASSERT_TRUE(a->send(std::vector<std::uint8_t>{2, 3}));
  std::uint8_t buffer[16];
  const auto from_b = next_datagram(*a, buffer);
  ASSERT_TRUE(from_b) << from_b.error().text;
  EXPECT_EQ(from_b->size, 1u);
  EXPECT_EQ(buffer[0], 1) << "the stranger's datagram is dropped";
  const auto at_b = next_datagram(*b, buffer);
  ASSERT_TRUE(at_b) << at_b.error().text;
  EXPECT_EQ(at_b->size, 2u);

#if !defined(_WIN32)
  // Wine 8 never hands a connected socket's ICMP answer to its reads (Windows
  // does, with SIO_UDP_CONNRESET on): checked here only.
  b = UdpSocket();
  // The send itself succeeds, as the port's answer comes back only later; the next read reports
  // it.
  ASSERT_TRUE(a->send(std::vector<std::uint8_t>{4}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto read = a->receive_from(buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, SocketErrorKind::Refused) << read.error().text;
#endif
}

TEST(UdpSocket, RefusesAPortInUseAndFreesItWhenClosed) {
  auto first = UdpSocket::bind(loopback());
  ASSERT_TRUE(first);
  rtc::Address taken = loopback();
  taken.port = first->local_address()->port;
  const auto refused = UdpSocket::bind(taken);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("bind"), std::string::npos) << refused.error().text;

  // The move hands over the open socket: the source has no address left, while the port stays
  // taken until the new owner is overwritten.
  UdpSocket moved = std::move(*first);
  EXPECT_FALSE(first->local_address());
  ASSERT_TRUE(moved.local_address());
  EXPECT_EQ(moved.local_address()->port, taken.port);
  EXPECT_FALSE(UdpSocket::bind(taken));
  moved = UdpSocket();
  EXPECT_FALSE(moved.local_address());
  EXPECT_TRUE(UdpSocket::bind(taken));
}

}  // namespace
}  // namespace veska::media::net
