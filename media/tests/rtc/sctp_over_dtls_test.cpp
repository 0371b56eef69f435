#include <gtest/gtest.h>

#include "rtc/dtls/dtls_endpoint.hpp"
#include "rtc/sctp/association.hpp"
#include "rtc/sctp/dcep.hpp"

namespace veska::media::rtc::sctp {
namespace {

using namespace std::chrono_literals;

// A data channel end to end as a session carries it: SCTP packets written
// as DTLS application data, DTLS datagrams moved by the test.
struct Side {
  std::unique_ptr<dtls::Endpoint> dtls;
  std::unique_ptr<Association> sctp;
  std::vector<ChannelMessage> received;
  std::size_t opened = 0;
  std::size_t largest_packet = 0;
};

void move_datagrams(Side& from, Side& to) {
  while (auto datagram = from.dtls->pop_outgoing()) to.dtls->feed(*datagram);
}

TEST(SctpOverDtls, ChannelMessagesTravelBothWaysInsideDtls) {
  auto client_certificate = dtls::Certificate::generate();
  auto server_certificate = dtls::Certificate::generate();
  ASSERT_TRUE(client_certificate && server_certificate);
  Side a, b;
  auto client = dtls::Endpoint::create(*client_certificate, dtls::Role::Client, (*server_certificate)->fingerprint());
  auto server = dtls::Endpoint::create(*server_certificate, dtls::Role::Server, (*client_certificate)->fingerprint());
  ASSERT_TRUE(client && server);
  a.dtls = std::move(*client);
  b.dtls = std::move(*server);
  a.dtls->start();
  for (int round = 0; round < 50 && !(a.dtls->established() && b.dtls->established()); ++round) {
    move_datagrams(a, b);
    move_datagrams(b, a);
  }
  ASSERT_TRUE(a.dtls->established() && b.dtls->established()) << a.dtls->failure() << b.dtls->failure();

  Instant now = Instant{} + 5000s;
  auto sa = Association::create({true, "veska.screen.v1", {}}, now);
  auto sb = Association::create({false, "veska.screen.v1", {}}, now);
  ASSERT_TRUE(sa && sb);
  a.sctp = std::move(*sa);
  b.sctp = std::move(*sb);
  ASSERT_TRUE(a.sctp->start(now));
  ASSERT_TRUE(b.sctp->start(now));
  auto step = [&](Side& side, Side& other) {
    while (auto packet = side.sctp->pop_outgoing()) {
      side.largest_packet = std::max(side.largest_packet, packet->size());
      ASSERT_TRUE(side.dtls->write_application(*packet)) << "an SCTP packet of " << packet->size() << " bytes";
    }
    move_datagrams(side, other);
    while (auto record = other.dtls->pop_application()) other.sctp->handle_packet(*record, now);
    while (auto event = other.sctp->pop_event()) {
      if (auto* message = std::get_if<ChannelMessage>(&*event)) other.received.push_back(std::move(*message));
      if (std::holds_alternative<ChannelOpened>(*event)) ++other.opened;
    }
  };
  auto run_until = [&](auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      step(a, b);
      step(b, a);
      now += 10ms;
      a.sctp->handle_timeout(now);
      b.sctp->handle_timeout(now);
    }
    return done();
  };
  ASSERT_TRUE(run_until([&] { return a.sctp->is_up() && b.sctp->is_up(); })) << "no association inside DTLS";
  auto stream = a.sctp->open_channel("veska.screen.v1", now);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(run_until([&] { return a.opened == 1 && b.opened == 1; }));
  const std::vector<std::uint8_t> largest(k_max_message, 0x33);
  ASSERT_TRUE(a.sctp->send(*stream, true, std::vector<std::uint8_t>{1}, now));
  ASSERT_TRUE(a.sctp->send(*stream, true, largest, now));
  ASSERT_TRUE(b.sctp->send(*stream, true, std::vector<std::uint8_t>{4, 0, 1, 2, 3}, now));
  ASSERT_TRUE(run_until([&] { return b.received.size() == 2 && a.received.size() == 1; }));
  EXPECT_EQ(b.received[0].data, std::vector<std::uint8_t>{1});
  EXPECT_EQ(b.received[1].data, largest);
  EXPECT_EQ(a.received[0].data, (std::vector<std::uint8_t>{4, 0, 1, 2, 3}));
  EXPECT_LE(a.largest_packet, dtls::Endpoint::k_max_application_write);
  EXPECT_GT(a.largest_packet, 1000U) << "the large message used full packets";
}

}  // namespace
}  // namespace veska::media::rtc::sctp
