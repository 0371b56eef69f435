#include "veska/media/room/room_transport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "room/room_access.hpp"

namespace veska::media::room {
namespace {
namespace room_transport_test {

// Port 0 makes the bind choose a free port, so tests using the default don't compete for a fixed
// one.
rtc::Address loopback(std::uint16_t port = 0) { return rtc::Address::v4(127, 0, 0, 1, port); }

rtc::DataChannelEvent opened(std::uint16_t stream, std::string label) {
  rtc::DataChannelEvent event;
  event.type = rtc::DataChannelEvent::Type::Opened;
  event.stream = stream;
  event.label = std::move(label);
  return event;
}

// Messages are binary unless a test says otherwise, because the voice channel ignores a
// well-formed message that arrives as text.
rtc::DataChannelEvent message(std::uint16_t stream, std::vector<std::uint8_t> bytes, bool binary = true) {
  rtc::DataChannelEvent event;
  event.type = rtc::DataChannelEvent::Type::Message;
  event.stream = stream;
  event.binary = binary;
  event.data = std::move(bytes);
  return event;
}

RoomTransport loopback_transport() {
  auto config = RoomTransportConfig::create(loopback());
  // The streamed error() runs only when the check fails, so it isn't read from a result that holds
  // a value.
  EXPECT_TRUE(config) << config.error();
  auto transport = RoomTransport::create(*config);
  EXPECT_TRUE(transport) << transport.error();
  return std::move(*transport);
}

// Three consecutive free ports on 127.0.0.1, each held by a socket.
struct HeldPorts {
  std::uint16_t first = 0;
  std::vector<net::UdpSocket> sockets;
};
HeldPorts hold_three_ports() {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 50; ++attempt) {
    HeldPorts held;
    // The range is 20000 to 49999, so adding 2 gives at most 50001 and the port can't wrap around
    // 16 bits.
    held.first = static_cast<std::uint16_t>(20000 + random() % 30000);
    for (std::uint16_t i = 0; i < 3; ++i) {
      auto bound = net::UdpSocket::bind(loopback(static_cast<std::uint16_t>(held.first + i)));
      // One busy port spoils the run. The partial set goes out of scope with this attempt, and the
      // next attempt draws a new start.
      if (!bound) break;
      held.sockets.push_back(std::move(*bound));
    }
    if (held.sockets.size() == 3) return held;
  }
  // ADD_FAILURE doesn't stop the test, so the caller has to assert that three sockets came back
  // before using the ports.
  ADD_FAILURE() << "no three free ports";
  return {};
}

TEST(RoomTransportConfig, ChecksTheInterfaceThenThePublicAddressThenTheRange) {
  // The errors are compared as whole strings, so a changed wording in the transport has to be
  // changed here too.
  const std::string interface_text = "Неверный адрес интерфейса голосовых комнат";
  const std::string public_text = "Публичный адрес должен быть допустимым IP той же версии, что и адрес интерфейса";
  const std::string range_text = "Неверный диапазон UDP-портов голосовых комнат";
  using Range = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
  struct Case {
    rtc::Address interface_address;
    std::optional<rtc::Address> public_address;
    Range range;
    std::string error;  // empty: accepted
  };
  const auto v6_public = rtc::Address::parse("2001:db8::1", 0);
  const std::vector<Case> cases = {
      {rtc::Address::v4(10, 0, 0, 2, 0), std::nullopt, std::nullopt, ""},
      {rtc::Address::v4(169, 254, 1, 2, 0), std::nullopt, std::nullopt, interface_text},
      {rtc::Address::v4(0, 0, 0, 0, 0), std::nullopt, std::nullopt, interface_text},
      {rtc::Address::v4(224, 0, 0, 1, 0), std::nullopt, std::nullopt, interface_text},
      {rtc::Address::v4(169, 254, 1, 2, 0), std::nullopt, Range{{20, 10}}, interface_text},
      {rtc::Address::v4(10, 0, 0, 2, 0), std::nullopt, Range{{0, 10}}, range_text},
      {rtc::Address::v4(10, 0, 0, 2, 0), std::nullopt, Range{{20, 10}}, range_text},
      {rtc::Address::v4(10, 0, 0, 2, 0), std::nullopt, Range{{5000, 5000}}, ""},
      {rtc::Address::v4(10, 0, 0, 2, 0), *v6_public, std::nullopt, public_text},
      {rtc::Address::v4(10, 0, 0, 2, 0), rtc::Address::v4(255, 255, 255, 255, 0), std::nullopt, public_text},
      {rtc::Address::v4(10, 0, 0, 2, 0), rtc::Address::v4(203, 0, 113, 7, 0), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto config = RoomTransportConfig::create(c.interface_address, c.public_address, c.range);
    if (c.error.empty()) {
      EXPECT_TRUE(config) << c.interface_address.to_string() << ": " << config.error();
    } else {
      // This has to be an ASSERT: error() may be read only when the result holds no value.
      ASSERT_FALSE(config) << c.interface_address.to_string();
      EXPECT_EQ(config.error(), c.error) << c.interface_address.to_string();
    }
  }
  // A public address equal to the interface adds nothing, so the config stores none, and the
  // transport built from it has no recent-sources record.
  auto same = RoomTransportConfig::create(loopback(), loopback());
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->public_address);
  auto transport = RoomTransport::create(*same);
  ASSERT_TRUE(transport) << transport.error();
  EXPECT_EQ(RoomTransportTestAccess::recent_sources(*transport), nullptr);
}

TEST(RoomTransport, BindsASystemPortOrTheFirstFreePortOfItsRange) {
  auto plain = loopback_transport();
  EXPECT_NE(plain.local_address().port, 0);

  auto held = hold_three_ports();
  ASSERT_EQ(held.sockets.size(), 3u);
  const std::uint16_t first = held.first;
  const std::uint16_t last = static_cast<std::uint16_t>(first + 2);
  const std::string prefix = "Не удалось открыть UDP для комнаты: ";

  // With every port of the range taken, the error is the transport's own summary and not the
  // system's message for one of the ports.
  auto all_busy = RoomTransport::create(*RoomTransportConfig::create(loopback(), std::nullopt, {{first, last}}));
  ASSERT_FALSE(all_busy);
  EXPECT_EQ(all_busy.error(), prefix + "no free UDP port");

  // One port alone reports the system's own text.
  auto single = RoomTransport::create(*RoomTransportConfig::create(loopback(), std::nullopt, {{first, first}}));
  ASSERT_FALSE(single);
  EXPECT_TRUE(single.error().starts_with(prefix)) << single.error();
  EXPECT_NE(single.error(), prefix + "no free UDP port");

  // Dropping the last socket frees only the third port. If the range starts at 30000, then 30000
  // and 30001 are still busy and the transport must go on to 30002.
  held.sockets.pop_back();
  auto third = RoomTransport::create(*RoomTransportConfig::create(loopback(), std::nullopt, {{first, last}}));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->local_address().port, last);
}

TEST(RoomTransport, DropsDatagramsItCannotClassifyWithoutDrivingTheStack) {
  auto transport = loopback_transport();
  int polls = 0;
  // Returning a Timeout would end a drive at once, so a mistaken drive would show up as a count
  // and not as a hang.
  RoomTransportTestAccess::override_outputs(transport, [&]() -> std::expected<rtc::Output, std::string> {
    ++polls;
    return rtc::Output{rtc::Timeout{rtc::Instant{}}};
  });
  // The samples are an empty datagram, one with an unassigned first byte, ten zeros (shorter than
  // a 20-byte STUN header), 24 zeros (long enough, but without the STUN magic cookie) and an
  // RTP-like first byte with no full header behind it.
  const std::vector<std::vector<std::uint8_t>> dropped = {
      {}, {70, 1, 2, 3}, std::vector<std::uint8_t>(10, 0), std::vector<std::uint8_t>(24, 0), {128, 0}};
  for (const auto& datagram : dropped) {
    // A dropped datagram counts as success. An error here would let any stray packet look like a
    // transport failure.
    EXPECT_TRUE(transport.handle_datagram(loopback(9), transport.local_address(), datagram));
  }
  EXPECT_EQ(polls, 0);
}

TEST(RoomTransport, SendsToLoopbackOnlyFromLoopbackAndNeverToUnusableDestinations) {
  auto receiver = net::UdpSocket::bind(loopback());
  ASSERT_TRUE(receiver);
  const auto to = *receiver->local_address();
  const std::uint8_t bytes[3] = {1, 2, 3};
  // Each call takes one datagram off the socket. The first datagram must be consumed before the
  // last check, or that check would find it and fail.
  const auto received = [&] {
    std::uint8_t buffer[16];
    return receiver->receive_from(buffer).has_value();
  };

  auto transport = loopback_transport();
  ASSERT_TRUE(RoomTransportTestAccess::transmit(transport, {transport.local_address(), to, bytes}));
  EXPECT_TRUE(received());
  // Unspecified, broadcast and multicast destinations are passed over without an error, so one
  // unusable candidate doesn't fail the transport.
  for (const auto& destination : {rtc::Address::v4(0, 0, 0, 0, 9), rtc::Address::v4(255, 255, 255, 255, 9),
                                  rtc::Address::v4(239, 1, 2, 3, 9)}) {
    EXPECT_TRUE(RoomTransportTestAccess::transmit(transport, {transport.local_address(), destination, bytes}));
  }
  // Only the source changes here: the same bytes to the same receiver got through from loopback,
  // and must now be dropped while transmit still reports success.
  RoomTransportTestAccess::set_local(transport, rtc::Address::v4(10, 0, 0, 2, 5000));
  ASSERT_TRUE(RoomTransportTestAccess::transmit(transport, {transport.local_address(), to, bytes}));
  EXPECT_FALSE(received());
}

// A relay that records what the transport hands it.
class RecordingRelay final : public voice::RelayClient {
 public:
  // The transport takes ownership of the relay, so the record lives in the test's vector. That
  // vector must outlive the relay.
  explicit RecordingRelay(std::vector<rtc::Address>& sent) : m_sent(sent) {}
  // The transport compares a datagram's source with this address, so the test's relayed transmit
  // has to use the same IP and port.
  [[nodiscard]] rtc::Address allocated_address() const override { return rtc::Address::v4(198, 51, 100, 4, 4000); }
  [[nodiscard]] Polled poll() override { return {}; }
  [[nodiscard]] std::expected<void, std::string> send(const rtc::Address& destination,
                                                      std::span<const std::uint8_t>) override {
    m_sent.push_back(destination);
    return {};
  }
  void learn_remote_candidates(std::string_view) override {}

 private:
  std::vector<rtc::Address>& m_sent;
};

TEST(RoomTransport, WithARelaySendsOnlyWhatComesFromTheRelayedAddress) {
  // Declared before the transport so that it is destroyed after the relay that refers to it.
  std::vector<rtc::Address> sent;
  auto transport = RoomTransport::create(*RoomTransportConfig::create(loopback()), std::make_unique<RecordingRelay>(sent));
  ASSERT_TRUE(transport) << transport.error();
  const std::uint8_t bytes[3] = {1, 2, 3};
  const auto peer = rtc::Address::v4(203, 0, 113, 9, 3478);
  // The first transmit comes from the relayed address and goes to the relay. The second comes from
  // the socket's own address and is skipped with a successful result, so the peer is recorded once
  // and not twice.
  ASSERT_TRUE(RoomTransportTestAccess::transmit(*transport, {rtc::Address::v4(198, 51, 100, 4, 4000), peer, bytes}));
  ASSERT_TRUE(RoomTransportTestAccess::transmit(*transport, {transport->local_address(), peer, bytes}));
  EXPECT_EQ(sent, std::vector<rtc::Address>{peer});
}

TEST(RoomTransport, FailsADriveThatNeverReachesTheTimeout) {
  auto transport = loopback_transport();
  std::size_t polls = 0;
  // This source yields an event on every poll and no Timeout, which is what normally ends a drive.
  // Without a limit the drive would loop forever.
  RoomTransportTestAccess::override_outputs(transport, [&]() -> std::expected<rtc::Output, std::string> {
    ++polls;
    return rtc::Output{rtc::Event{rtc::Statistics{}}};
  });
  auto driven = transport.drive();
  ASSERT_FALSE(driven);
  EXPECT_EQ(driven.error(), "Избыток отложенных медиасобытий");
  // The count is exact: the drive gives up after k_max_room_outputs polls, neither earlier nor
  // later.
  EXPECT_EQ(polls, k_max_room_outputs);
}

TEST(RoomTransport, ReadsTheVoiceChannelsMessagesOnlyAtTheirExactLengths) {
  auto transport = loopback_transport();
  RoomTransportTestAccess::event(transport, opened(1, "veska.room.voice.v1"));
  RoomTransportTestAccess::event(transport, opened(3, "veska.room.voice.v1"));  // a second one is ignored
  ASSERT_EQ(transport.voice_channel, std::optional<std::uint16_t>(1));

  // Kind 3 carries a slot byte and a little-endian 16-bit participant: 0x2A + 0x01 * 256 = 298 in
  // slot 0. The next three messages are refused for an extra byte, for being text and for arriving
  // on stream 3, which was not adopted, so one entry remains.
  RoomTransportTestAccess::event(transport, message(1, {3, 0, 0x2A, 0x01}));
  RoomTransportTestAccess::event(transport, message(1, {3, 0, 0x2A, 0x01, 9}));
  RoomTransportTestAccess::event(transport, message(1, {3, 0, 0x2A, 0x01}, false));
  RoomTransportTestAccess::event(transport, message(3, {3, 1, 0, 0}));
  EXPECT_EQ(transport.speaker_map, (std::deque<SpeakerEntry>{{0, 298}}));

  // Bytes 7 and 0 are participant 7, low byte first. Of the four values after it, 9 comes out as
  // 3, while 1, 2 and 3 pass unchanged.
  RoomTransportTestAccess::event(transport, message(1, {5, 7, 0, 9, 1, 2, 3}));
  ASSERT_EQ(transport.participant_states.size(), 1u);
  EXPECT_EQ(transport.participant_states.back(), (ParticipantState{7, {3, 1, 2, 3}}));

  // The same ceiling applies to the link report: 0 stays 0 and 200 becomes 3.
  RoomTransportTestAccess::event(transport, message(1, {6, 0, 200}));
  EXPECT_EQ(transport.link_report, (std::array<std::uint8_t, 2>{0, 3}));

  // Every wrong length of every kind changes nothing.
  const auto before_states = transport.participant_states;
  for (std::uint8_t kind = 0; kind < 9; ++kind) {
    for (std::size_t length = 1; length < 9; ++length) {
      // These four pairs are the valid messages, skipped because they would change the state
      // checked below; kind 7 alone would already set server_signal. The other kinds have no valid
      // length here and are tried at all eight.
      const bool exact = (kind == 3 && length == 4) || (kind == 5 && length == 7) || (kind == 6 && length == 3) ||
                         (kind == 7 && length == 1);
      if (exact) continue;
      std::vector<std::uint8_t> bytes(length, 1);
      bytes[0] = kind;
      RoomTransportTestAccess::event(transport, message(1, bytes));
    }
  }
  EXPECT_EQ(transport.speaker_map.size(), 1u);
  EXPECT_EQ(transport.participant_states, before_states);
  EXPECT_FALSE(transport.server_signal);
  RoomTransportTestAccess::event(transport, message(1, {7}));
  EXPECT_TRUE(transport.server_signal);

  // A flood keeps the newest 64, the oldest dropped first.
  for (std::uint16_t i = 0; i < 10000; ++i) {
    // The counter is split low byte first, so 9999 (0x270F) is sent as 0x0F, 0x27. Both kinds are
    // flooded together, yet each list keeps its own limit.
    RoomTransportTestAccess::event(
        transport, message(1, {5, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0, 0, 0}));
    RoomTransportTestAccess::event(
        transport, message(1, {3, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}));
  }
  ASSERT_EQ(transport.participant_states.size(), k_max_control_entries);
  ASSERT_EQ(transport.speaker_map.size(), k_max_control_entries);
  // Participants 0 to 9999 were sent in order, so the 64 kept are 9936 to 9999.
  EXPECT_EQ(transport.participant_states.front().participant, 10000 - 64);
  EXPECT_EQ(transport.participant_states.back().participant, 9999);
}

rtc::MediaData h264_frame(std::string_view mid, std::span<const std::uint8_t> payload, bool contiguous = true) {
  rtc::MediaData data;
  data.mid = mid;
  data.codec = "H264";
  data.payload_type = k_room_h264_payload;
  data.payload = payload;
  data.contiguous = contiguous;
  return data;
}

// The viewers' retransmission and key-frame requests the stack counted for
// the own screen reach the sharer's snapshot, which its estimator reads;
// the key-frame requests this side sent go with what it receives.
TEST(RoomTransport, TheScreensRequestCountsReachItsSnapshots) {
  auto transport = loopback_transport();
  transport.screen.support = true;
  // The statistics are matched to the screen by this track id, so it must equal the mid set on the
  // stream below.
  transport.screen.track = rtc::MediaId{"14"};
  rtc::StreamStats screen;
  screen.mid = rtc::MediaId{"14"};
  screen.kind = rtc::MediaKind::Video;
  screen.packets_sent = 900;
  screen.nacks_received = 41;
  screen.picture_losses_received = 3;
  screen.picture_losses_sent = 2;
  screen.packets_received = 300;
  // The counts are running totals, so the second report must replace the first: 41 requests become
  // 50, not 91.
  for (int round = 0; round < 2; ++round) {
    RoomTransportTestAccess::event(transport, rtc::Statistics{{screen}});
    ASSERT_TRUE(transport.screen_send);
    EXPECT_EQ(transport.screen_send->packets, screen.packets_sent);
    EXPECT_EQ(transport.screen_send->nacks, screen.nacks_received);
    EXPECT_EQ(transport.screen_send->picture_losses, screen.picture_losses_received);
    ASSERT_TRUE(transport.screen_receive);
    // The directions cross over: requests received belong to the sending snapshot, requests sent
    // to the receiving one.
    EXPECT_EQ(transport.screen_receive->picture_losses, screen.picture_losses_sent);
    screen.nacks_received += 9;
    screen.picture_losses_received += 1;
  }
}

TEST(RoomTransport, FollowsTheForwardedScreenAndBoundsItsFrames) {
  auto transport = loopback_transport();
  transport.screen.support = true;
  transport.screen.track = rtc::MediaId{"14"};
  RoomTransportTestAccess::event(transport, opened(2, "veska.room.screen.v1"));
  ASSERT_EQ(transport.screen.channel, std::optional<std::uint16_t>(2));

  // A stop with nothing being received changes nothing, so the generation stays 0.
  RoomTransportTestAccess::event(transport, message(2, {0}));
  EXPECT_EQ(transport.screen.generation, 0u);
  RoomTransportTestAccess::event(transport, message(2, {1, 5}));
  EXPECT_TRUE(transport.screen.receiving);
  const auto generation = transport.screen.generation;
  // Repeating the current sharer doesn't start a new generation, and the three-byte form is
  // ignored for its length.
  RoomTransportTestAccess::event(transport, message(2, {1, 5}));
  RoomTransportTestAccess::event(transport, message(2, {1, 5, 0}));
  EXPECT_EQ(transport.screen.generation, generation);

  // An Annex B start code followed by 0x41, whose low five bits give type 1, a slice that isn't a
  // key frame.
  const std::vector<std::uint8_t> unit = {0, 0, 0, 1, 0x41, 1, 2};
  for (int i = 0; i < 4; ++i) RoomTransportTestAccess::event(transport, h264_frame("14", unit));
  EXPECT_EQ(transport.screen.frames.size(), 4u);
  // The queue holds four frames. The fifth empties it and is then stored alone, so a slow reader
  // loses the backlog and memory stays bounded.
  RoomTransportTestAccess::event(transport, h264_frame("14", unit));
  EXPECT_EQ(transport.screen.frames.size(), 1u);
  // The wanted key frame was asked for once and the flag cleared.
  EXPECT_FALSE(transport.screen.keyframe_wanted);

  // A change of sharer starts a new generation and discards the queued frames, which belong to the
  // previous sharer's stream.
  RoomTransportTestAccess::event(transport, message(2, {2, 6}));
  EXPECT_EQ(transport.screen.generation, generation + 1);
  EXPECT_EQ(transport.screen.sharer, 6);
  EXPECT_TRUE(transport.screen.frames.empty());

  // Closing the channel ends reception as well and raises the generation once more, so a reader
  // can tell that the earlier stream is over.
  rtc::DataChannelEvent closed;
  closed.type = rtc::DataChannelEvent::Type::Closed;
  closed.stream = 2;
  RoomTransportTestAccess::event(transport, closed);
  EXPECT_FALSE(transport.screen.receiving);
  EXPECT_FALSE(transport.screen.channel);
  EXPECT_EQ(transport.screen.generation, generation + 2);
}

TEST(RoomTransport, SortsOpusByTrackAndDropsTheOwnTrackAndOversizedPackets) {
  auto transport = loopback_transport();
  // A track's position in this list becomes its slot_index. Position 0 is the own track, whose
  // packets are dropped.
  transport.remote_audio_tracks = {rtc::MediaId{"0"}, rtc::MediaId{"1"}, rtc::MediaId{"2"}};
  transport.screen_audio_track = rtc::MediaId{"15"};
  const std::vector<std::uint8_t> small(20, 7);
  // 1275 bytes is the largest Opus frame, so this packet must pass and the one a byte longer must
  // not.
  const std::vector<std::uint8_t> largest(1275, 7);
  const std::vector<std::uint8_t> oversized(1276, 7);
  const auto opus = [](std::string_view mid, std::span<const std::uint8_t> payload,
                       std::optional<rtc::AudioLevel> level = std::nullopt) {
    rtc::MediaData data;
    data.mid = mid;
    data.codec = "opus";
    data.payload_type = 111;
    data.timestamp = 960;
    data.payload = payload;
    data.audio_level = level;
    return data;
  };
  // Of these six packets, track 0 is the own one, track 9 is unknown and the first on track 1 is
  // too long. Tracks 2 and 1 reach the voice queue in arrival order, and track 15 goes to the
  // screen audio queue.
  RoomTransportTestAccess::event(transport, opus("0", small));
  RoomTransportTestAccess::event(transport, opus("9", small));
  RoomTransportTestAccess::event(transport, opus("1", oversized));
  RoomTransportTestAccess::event(transport, opus("2", largest, rtc::AudioLevel{false, -90}));
  RoomTransportTestAccess::event(transport, opus("1", small));
  RoomTransportTestAccess::event(transport, opus("15", small));
  ASSERT_EQ(transport.received_voice.size(), 2u);
  EXPECT_EQ(transport.received_voice[0].slot_index, 2u);
  EXPECT_EQ(transport.received_voice[0].level, -90);
  EXPECT_FALSE(transport.received_voice[0].voice);
  EXPECT_EQ(transport.received_voice[1].slot_index, 1u);
  // A packet without an audio level is taken as voice at -40, so a sender that omits the level is
  // still treated as speaking.
  EXPECT_EQ(transport.received_voice[1].level, -40);
  EXPECT_TRUE(transport.received_voice[1].voice);
  EXPECT_EQ(transport.received_screen_audio.size(), 1u);
  // Two packets are already queued, and a hundred more must not push the queue past its limit.
  for (int i = 0; i < 100; ++i) RoomTransportTestAccess::event(transport, opus("1", small));
  EXPECT_EQ(transport.received_voice.size(), k_max_received_voice);
}

TEST(RoomTransport, SendsNoScreenFrameAndDrivesNothingBeforeItIsConnected) {
  auto transport = loopback_transport();
  int polls = 0;
  RoomTransportTestAccess::override_outputs(transport, [&]() -> std::expected<rtc::Output, std::string> {
    ++polls;
    return rtc::Output{rtc::Timeout{rtc::Instant{}}};
  });
  // The low five bits of 0x65 give type 5, a key frame, so even a frame that could start a stream
  // is held back before the connection.
  auto frame = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 0, 1, 0x65});
  // Sending too early is a successful no-op, and the zero count shows that it didn't drive the
  // stack either.
  EXPECT_TRUE(transport.send_screen_frame(90000, frame));
  EXPECT_EQ(polls, 0);
  auto flushed = transport.flush_control();
  // Two separate answers: the call itself succeeded, and the bool inside it is false because the
  // transport isn't connected yet.
  ASSERT_TRUE(flushed);
  EXPECT_FALSE(*flushed);
}

}  // namespace room_transport_test
}  // namespace
}  // namespace veska::media::room
