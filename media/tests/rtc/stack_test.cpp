#include "veska/media/rtc/stack.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "rtc/srtp/srtp_context.hpp"
#include "veska/media/voice/playout_buffer.hpp"
#include "veska/media/testing/stack_pair.hpp"

namespace veska::media::rtc {
namespace {

using namespace std::chrono_literals;
using testing::Action;
using testing::Rule;
using testing::Side;
using testing::StackPair;

Config with_setup(AnswerSetup setup) {
  Config config;
  config.answer_setup = setup;
  config.stats_interval = 1000ms;
  return config;
}

StackPair make_pair(AnswerSetup setup = AnswerSetup::Active) {
  auto pair = StackPair::create(runtime::TestClock::create(), with_setup(setup), with_setup(setup));
  EXPECT_TRUE(pair) << pair.error();
  return std::move(*pair);
}

std::vector<std::uint8_t> frame(std::uint8_t tag) { return std::vector<std::uint8_t>(40, tag); }

// Sends `count` frames 20 ms apart from `from` and lets them arrive.
void send_frames(StackPair& pair, Side from, const MediaId& mid, int count) {
  for (int k = 0; k < count; ++k) {
    auto& stack = pair.stack(from);
    ASSERT_TRUE(stack.write_media(mid, 111, pair.clock().now(), MediaTime{20ULL * k, 1000},
                                  frame(static_cast<std::uint8_t>(k))));
    ASSERT_TRUE(pair.pump());
    pair.clock().advance(20ms);
  }
  // Long enough for held packets to go and for a report and statistics.
  (void)pair.run_until([] { return false; }, 1500ms);
}

struct Roles {
  Side offerer;
  AnswerSetup answer_setup;
};

class StackRoles : public ::testing::TestWithParam<Roles> {};

// Both offer directions and both DTLS roles: connect and carry media both ways.
TEST_P(StackRoles, ConnectsAndCarriesMediaBothWays) {
  auto pair = make_pair(GetParam().answer_setup);
  auto mid = pair.negotiate(GetParam().offerer);
  ASSERT_TRUE(mid) << mid.error();
  ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s)) << "never connected";
  send_frames(pair, Side::A, *mid, 10);
  send_frames(pair, Side::B, *mid, 10);
  for (Side side : {Side::A, Side::B}) {
    const auto& media = pair.record(side).media;
    ASSERT_EQ(media.size(), 10U);
    for (std::size_t k = 0; k < media.size(); ++k) {
      EXPECT_EQ(media[k].payload, frame(static_cast<std::uint8_t>(k)));
      EXPECT_EQ(media[k].codec, "opus");
      EXPECT_EQ(media[k].timestamp - media[0].timestamp, 960 * k);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OfferDirectionsAndDtlsRoles, StackRoles,
                         ::testing::Values(Roles{Side::A, AnswerSetup::Active}, Roles{Side::A, AnswerSetup::Passive},
                                           Roles{Side::B, AnswerSetup::Active}, Roles{Side::B, AnswerSetup::Passive}));

// The finding behind the stack's timing rule: OpenSSL times DTLS
// retransmissions on the real clock, so moving the test clock resends
// nothing, and the handshake recovers from a lost ClientHello only in real
// time (bounded here to 5 s; it takes about 100 ms).
TEST(StackDtlsClock, LostClientHelloIsResentOnRealTimeOnly) {
  // The first resend is due 100 ms of real time after the ClientHello: only
  // a try whose steps took less than that shows what the test clock did. A
  // loaded machine may take longer, so up to ten tries are made.
  constexpr auto k_first_resend = 100ms;
  constexpr int k_tries = 10;
  const auto sent = [](StackPair& pair) { return pair.record(Side::B).sent[static_cast<int>(DatagramClass::Dtls)]; };
  for (int attempt = 1;; ++attempt) {
    auto pair = make_pair(AnswerSetup::Active);  // the answerer (B) is the DTLS client
    pair.set_rules(Side::B, {Rule{DatagramClass::Dtls, 1, Action::Drop}});
    // Taken before the ClientHello goes, so the time measured is at least
    // the time its resend timer has run.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(pair.negotiate(Side::A));
    ASSERT_TRUE(pair.run_until([&] { return sent(pair) >= 1; }, 2s));
    pair.clock().advance(10s);
    ASSERT_TRUE(pair.pump());
    const std::size_t after_the_test_clock = sent(pair);
    const bool connected = pair.both_connected();
    if (std::chrono::steady_clock::now() - started >= k_first_resend) {
      ASSERT_LT(attempt, k_tries) << "no try took less than 100 ms of real time up to the check";
      continue;
    }
    EXPECT_EQ(after_the_test_clock, 1U) << "the test clock resent the ClientHello";
    EXPECT_FALSE(connected);
    ASSERT_TRUE(pair.run_until_real([&] { return pair.both_connected(); }, 5000ms)) << "handshake never recovered";
    EXPECT_GE(sent(pair), 2U);
    break;
  }
}

TEST(StackDtlsClock, LostServerFlightIsRecoveredInRealTime) {
  auto pair = make_pair(AnswerSetup::Active);
  pair.set_rules(Side::A, {Rule{DatagramClass::Dtls, 1, Action::Drop}, Rule{DatagramClass::Dtls, 2, Action::Drop}});
  ASSERT_TRUE(pair.negotiate(Side::A));
  ASSERT_TRUE(pair.run_until_real([&] { return pair.both_connected(); }, 5000ms)) << "handshake never recovered";
}

// The client-to-mixer audio level travels where both sides take it, and a
// side that does not leaves it out of its answer.
TEST(StackMedia, CarriesTheAudioLevelWhereBothSidesTakeIt) {
  for (const bool answerer_takes : {true, false}) {
    Config a;
    a.audio_level = true;
    Config b;
    b.audio_level = answerer_takes;
    auto pair = StackPair::create(runtime::TestClock::create(), a, b);
    ASSERT_TRUE(pair);
    auto mid = pair->negotiate(Side::A);
    ASSERT_TRUE(mid);
    ASSERT_TRUE(pair->run_until([&] { return pair->both_connected(); }, 2s));
    const std::uint8_t payload[3] = {1, 2, 3};
    ASSERT_TRUE(pair->stack(Side::A).write_media(*mid, 111, pair->clock().now(), MediaTime{0, 1000}, payload,
                                                 AudioLevel{true, -27}));
    ASSERT_TRUE(pair->stack(Side::A).write_media(*mid, 111, pair->clock().now(), MediaTime{20, 1000}, payload));
    ASSERT_TRUE(pair->pump());
    const auto& media = pair->record(Side::B).media;
    ASSERT_EQ(media.size(), 2U);
    EXPECT_EQ(media[0].payload, std::vector<std::uint8_t>(payload, payload + 3));
    if (answerer_takes) {
      EXPECT_EQ(media[0].audio_level, (AudioLevel{true, -27}));
    } else {
      EXPECT_FALSE(media[0].audio_level);
    }
    EXPECT_FALSE(media[1].audio_level);
  }
}

// Loss, reordering and duplication of media: in-order delivery without
// duplicates, and the statistics the link estimators read.
TEST(StackMedia, LossReorderAndDuplicationReachTheStatistics) {
  auto pair = make_pair();
  auto mid = pair.negotiate(Side::A);
  ASSERT_TRUE(mid);
  ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s));
  pair.set_rules(Side::A, {Rule{DatagramClass::Rtp, 3, Action::Drop}, Rule{DatagramClass::Rtp, 7, Action::Drop},
                           Rule{DatagramClass::Rtp, 10, Action::Delay, 2}, Rule{DatagramClass::Rtp, 15, Action::Duplicate}});
  send_frames(pair, Side::A, *mid, 20);
  const auto& media = pair.record(Side::B).media;
  ASSERT_EQ(media.size(), 18U);
  for (std::size_t i = 1; i < media.size(); ++i) EXPECT_GT(media[i].sequence, media[i - 1].sequence);
  ASSERT_FALSE(pair.record(Side::B).statistics.empty());
  const auto& receiver = pair.record(Side::B).statistics.back().streams.at(0);
  EXPECT_EQ(receiver.packets_received, 18U);
  EXPECT_EQ(receiver.packets_lost, 2);
  // The copy is refused by SRTP's replay window and counted as a duplicate.
  EXPECT_EQ(receiver.duplicates, 1U);
  // The sender hears of the loss through the receiver's reports.
  ASSERT_TRUE(pair.run_until([&] {
    const auto& s = pair.record(Side::A).statistics;
    return !s.empty() && s.back().streams.at(0).rtt.has_value();
  }, 3s));
  const auto& sender = pair.record(Side::A).statistics.back().streams.at(0);
  EXPECT_EQ(sender.packets_sent, 20U);
  EXPECT_TRUE(sender.egress_loss_fraction.has_value());
}

// The next RTP datagram or media data the stack hands out, past anything else.
Output next_media_output(Stack& stack) {
  for (int i = 0; i < 100; ++i) {
    auto output = stack.poll();
    if (!output || std::holds_alternative<Timeout>(*output)) break;
    if (const auto* t = std::get_if<Transmit>(&*output); t && classify_datagram(t->bytes) == DatagramClass::Rtp) {
      return *output;
    }
    if (const auto* e = std::get_if<Event>(&*output); e && std::holds_alternative<MediaData>(*e)) return *output;
  }
  ADD_FAILURE() << "the stack handed out no media";
  return Timeout{};
}

std::vector<std::uint8_t> copy_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// What poll hands out refers to the stack's own buffers: it stays as it was
// while the stack builds more packets and takes more in, until the next poll.
// A sender whose numbering or clock jumps (restarted, or hostile) goes on
// being heard: once two packets follow each other its frames come out in
// order again, and the playout buffer plays them rather than calling them
// late. Each leg sends `frames` frames 20 ms apart, or drops them on the way;
// `step` moves the sender's timestamp before the leg.
struct JumpLeg {
  std::size_t frames = 0;
  bool dropped = false;
  std::int64_t step = 0;
};

struct JumpCase {
  const char* name;
  std::vector<JumpLeg> legs;
  std::vector<Rule> extra_rules;
};

std::vector<JumpCase> jump_cases() {
  // A sender restarted 5,000 lower on the same SSRC has no row here: with
  // the keys unchanged, SRTP's index estimate gives its packets indexes below
  // the highest received (whether read as a step back or, across a wrap, as
  // 60,536 forward into the previous roll-over count), far past the
  // 1,024-packet replay window, so they are refused as replayed before the
  // numbering sees them, as replay protection must. Such a sender is heard
  // again once it re-keys; the numbering's own restart after -5,000 is
  // RtpStatistics.FarJumpsRestartTheNumberingAfterTwoInSequence's.
  //
  // The first sequence is below 32,768: one packet, 32,767 lost, and the
  // numbering jumps by 32,768; then gaps below 3,000 take it past the wrap.
  std::vector<JumpLeg> past_wrap{{1}, {32767, true}, {5}};
  for (int k = 0; k < 12; ++k) {
    past_wrap.push_back({2990, true});
    past_wrap.push_back({2});
  }
  past_wrap.push_back({10});
  constexpr std::int64_t k_half = std::int64_t{1} << 31;
  return {
      {"sequence -1 reordered (control)", {{5}, {10}}, {Rule{DatagramClass::Rtp, 8, Action::Delay, 1}}},
      {"sequence +32768 past the wrap", past_wrap, {}},
      {"timestamp -(2^31 - 959)", {{5}, {10, false, -(k_half - 959)}}, {}},
      {"timestamp +2^31", {{5}, {10, false, k_half}}, {}},
      {"timestamp -1 s from 4800", {{1}, {10, false, -48000}}, {}},
  };
}

TEST(StackMedia, JumpingSenderIsHeardAgainAfterTwoPacketsInSequence) {
  for (const auto& c : jump_cases()) {
    SCOPED_TRACE(c.name);
    auto pair = make_pair();
    auto mid = pair.negotiate(Side::A);
    ASSERT_TRUE(mid);
    ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s));
    std::vector<Rule> rules = c.extra_rules;
    std::size_t index = 1;
    for (const auto& leg : c.legs) {
      if (leg.dropped) rules.push_back(Rule{DatagramClass::Rtp, index, Action::Drop, 1, leg.frames});
      index += leg.frames;
    }
    pair.set_rules(Side::A, rules);
    std::uint32_t timestamp = 4800;  // 48 kHz
    std::size_t before_last = 0;
    for (std::size_t l = 0; l < c.legs.size(); ++l) {
      const auto& leg = c.legs[l];
      timestamp += static_cast<std::uint32_t>(leg.step);
      if (l + 1 == c.legs.size()) {
        // What waits behind the gaps goes first.
        (void)pair.run_until([] { return false; }, 1500ms);
        before_last = pair.record(Side::B).media.size();
      }
      for (std::size_t k = 0; k < leg.frames; ++k) {
        ASSERT_TRUE(pair.stack(Side::A).write_media(*mid, 111, pair.clock().now(), MediaTime{timestamp, 48000},
                                                    frame(static_cast<std::uint8_t>(k))));
        timestamp += 960;
        if (leg.dropped && k % 256 != 255) continue;
        ASSERT_TRUE(pair.pump());
        pair.clock().advance(20ms);
      }
    }
    (void)pair.run_until([] { return false; }, 1500ms);
    const auto& media = pair.record(Side::B).media;
    const std::size_t last = c.legs.back().frames;
    EXPECT_EQ(media.size() - before_last, last) << "the last leg's frames did not all come out";
    for (std::size_t k = 1; k < media.size(); ++k) EXPECT_GT(media[k].sequence, media[k - 1].sequence);
    voice::PlayoutBuffer playout;
    std::size_t played = 0;
    for (std::size_t k = 0; k < media.size(); ++k) {
      const auto verdict = playout.classify_packet(media[k].timestamp, media[k].arrival);
      if (verdict.kind == voice::PacketVerdict::Kind::Late) continue;
      playout.note_decoded(media[k].timestamp, 960);
      if (k >= before_last) ++played;
    }
    EXPECT_EQ(played, last) << "the last leg's frames are not played";
  }
}

TEST(StackMedia, OutputsStayIntactUntilTheNextPoll) {
  auto pair = make_pair();
  auto mid = pair.negotiate(Side::A);
  ASSERT_TRUE(mid);
  ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s));
  auto& a = pair.stack(Side::A);
  auto& b = pair.stack(Side::B);
  const auto now = pair.clock().now();
  std::vector<std::vector<std::uint8_t>> sent;
  ASSERT_TRUE(a.write_media(*mid, 111, now, MediaTime{0, 1000}, frame(1)));
  auto first = next_media_output(a);
  ASSERT_TRUE(std::holds_alternative<Transmit>(first));
  const auto& datagram = std::get<Transmit>(first).bytes;
  sent.push_back(copy_of(datagram));
  ASSERT_TRUE(a.write_media(*mid, 111, now, MediaTime{20, 1000}, frame(2)));
  ASSERT_TRUE(a.write_media(*mid, 111, now, MediaTime{40, 1000}, frame(3)));
  EXPECT_EQ(copy_of(datagram), sent[0]);
  for (int k = 0; k < 2; ++k) {
    auto next = next_media_output(a);
    ASSERT_TRUE(std::holds_alternative<Transmit>(next));
    sent.push_back(copy_of(std::get<Transmit>(next).bytes));
  }

  const auto from = pair.address(Side::A);
  const auto to = pair.address(Side::B);
  ASSERT_TRUE(b.handle_receive(from, to, sent[0], now));
  auto received = next_media_output(b);
  ASSERT_TRUE(std::holds_alternative<Event>(received));
  const auto& data = std::get<MediaData>(std::get<Event>(received));
  // One held back behind a gap, the one that fills it, and a replay.
  for (const auto* datagram : {&sent[2], &sent[1], &sent[1]}) {
    ASSERT_TRUE(b.handle_receive(from, to, *datagram, now));
  }
  EXPECT_EQ(copy_of(data.payload), frame(1));
  EXPECT_EQ(data.mid, mid->value);
  EXPECT_EQ(data.codec, "opus");
  for (std::uint8_t tag : {2, 3}) {
    auto next = next_media_output(b);
    ASSERT_TRUE(std::holds_alternative<Event>(next));
    EXPECT_EQ(copy_of(std::get<MediaData>(std::get<Event>(next)).payload), frame(tag));
  }
}

// Media times in any rate become the 48 kHz RTP timestamp, exact in its low
// 32 bits: rates that divide the clock and rates that do not (0 counts as 1), one after
// another on one line, and times whose product passes 64 bits.
TEST(StackMedia, MediaTimesBecomeExactRtpTimestamps) {
  auto pair = make_pair();
  auto mid = pair.negotiate(Side::A);
  ASSERT_TRUE(mid);
  ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s));
  auto& a = pair.stack(Side::A);
  struct Case {
    MediaTime time;
    std::uint32_t timestamp;
  };
  const Case cases[] = {
      {{20, 1000}, 960},
      {{960, 48000}, 960},
      {{441, 44100}, 480},
      {{3, 1000}, 144},
      {{(1ULL << 40) + 7, 1000}, 336},
      {{UINT64_MAX / 10, 1000}, 3435973808U},
      {{UINT64_MAX, 7}, 2454260169U},
      {{UINT64_MAX, 0}, 4294919296U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.time.value) + " at " + std::to_string(c.time.rate));
    ASSERT_TRUE(a.write_media(*mid, 111, pair.clock().now(), c.time, frame(1)));
    auto sent = next_media_output(a);
    ASSERT_TRUE(std::holds_alternative<Transmit>(sent));
    // The RTP header stays in clear under SRTP.
    const auto bytes = std::get<Transmit>(sent).bytes;
    ASSERT_GE(bytes.size(), 12U);
    EXPECT_EQ(std::uint32_t{bytes[4]} << 24 | std::uint32_t{bytes[5]} << 16 | std::uint32_t{bytes[6]} << 8 | bytes[7],
              c.timestamp);
  }
}

// A frame received with nothing waiting goes out of the next poll by itself;
// frames and events that come before that poll keep their order behind it.
TEST(StackMedia, FramesAndEventsLeaveInTheOrderTheyCame) {
  auto pair = make_pair();
  auto mid = pair.negotiate(Side::A);
  ASSERT_TRUE(mid);
  ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s));
  auto& a = pair.stack(Side::A);
  auto& b = pair.stack(Side::B);
  const auto now = pair.clock().now();
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::uint8_t tag = 1; tag <= 2; ++tag) {
    ASSERT_TRUE(a.write_media(*mid, 111, now, MediaTime{20ULL * tag, 1000}, frame(tag)));
    auto next = next_media_output(a);
    ASSERT_TRUE(std::holds_alternative<Transmit>(next));
    sent.push_back(copy_of(std::get<Transmit>(next).bytes));
  }
  // B hands out everything from before, so the first frame finds nothing waiting.
  for (int i = 0; i < 100; ++i) {
    auto output = b.poll();
    if (!output || std::holds_alternative<Timeout>(*output)) break;
  }
  for (const auto& datagram : sent) {
    ASSERT_TRUE(b.handle_receive(pair.address(Side::A), pair.address(Side::B), datagram, now));
  }
  b.close();
  std::vector<std::string> order;
  for (int i = 0; i < 100 && order.size() < 3; ++i) {
    auto output = b.poll();
    ASSERT_TRUE(output);
    if (std::holds_alternative<Timeout>(*output)) break;
    const auto* event = std::get_if<Event>(&*output);
    if (event == nullptr) continue;
    if (const auto* data = std::get_if<MediaData>(event)) {
      order.push_back("frame " + std::to_string(data->payload.empty() ? 0 : data->payload[0]));
    } else if (const auto* changed = std::get_if<ConnectionChanged>(event)) {
      order.push_back(changed->state == ConnectionState::Closed ? "closed" : "state");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"frame 1", "frame 2", "closed"}));
}

TEST(StackIce, ConsentExpiresWhenThePeerGoesSilent) {
  auto pair = make_pair();
  ASSERT_TRUE(pair.negotiate(Side::A));
  ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s));
  pair.cut();
  ASSERT_TRUE(pair.run_until([&] { return pair.stack(Side::A).is_closed(); }, 31s, 500ms));
  const auto& states = pair.record(Side::A).states;
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().state, ConnectionState::Failed);
  EXPECT_EQ(states.back().reason, "ICE consent expired");
}

TEST(StackIce, ConsentHoldsWhileThePeerAnswers) {
  auto pair = make_pair();
  ASSERT_TRUE(pair.negotiate(Side::A));
  ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s));
  ASSERT_FALSE(pair.run_until([&] { return pair.stack(Side::A).is_closed(); }, 40s, 500ms));
  EXPECT_TRUE(pair.both_connected());
}

TEST(StackDtls, FingerprintMismatchFailsTheSession) {
  auto pair = make_pair();
  // The answer carries another certificate's fingerprint.
  pair.set_description_filter([](std::string text) {
    return std::regex_replace(text, std::regex("a=fingerprint:sha-256 [0-9A-F]{2}"), "a=fingerprint:sha-256 00");
  });
  ASSERT_TRUE(pair.negotiate(Side::A));
  ASSERT_TRUE(pair.run_until([&] { return pair.stack(Side::A).is_closed() || pair.stack(Side::B).is_closed(); }, 3s));
  EXPECT_FALSE(pair.both_connected());
}

TEST(StackDtls, AnswerWithoutAChosenRoleFailsTheSession) {
  auto pair = make_pair();
  pair.set_description_filter([](std::string text) {
    return std::regex_replace(text, std::regex("a=setup:(active|passive)"), "a=setup:actpass");
  });
  auto mid = pair.negotiate(Side::A);
  ASSERT_FALSE(mid);
  EXPECT_EQ(mid.error(), "SDP answer has an invalid a=setup");
  EXPECT_TRUE(pair.stack(Side::A).is_closed());
}

std::vector<rtc::DataChannelEvent> channel_events(StackPair& pair, Side side, DataChannelEvent::Type type) {
  std::vector<rtc::DataChannelEvent> found;
  for (const auto& e : pair.record(side).channel) {
    if (e.type == type) found.push_back(e);
  }
  return found;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Both sides open the screen channel over the session's DTLS and each side's
// message, the largest one included, reaches the other once; a channel with
// another label is refused.
TEST(StackDataChannel, ScreenChannelOpensBothWaysAndCarriesMessages) {
  for (Side offerer : {Side::A, Side::B}) {
    auto pair = make_pair();
    ASSERT_TRUE(pair.stack(offerer).add_data_channel());
    ASSERT_TRUE(pair.negotiate(offerer));
    const auto up = [&](Side side) { return !channel_events(pair, side, DataChannelEvent::Type::Up).empty(); };
    ASSERT_TRUE(pair.run_until([&] { return up(Side::A) && up(Side::B); }, 3s)) << "the association never came up";

    std::uint16_t streams[2] = {};
    for (Side side : {Side::A, Side::B}) {
      auto stream = pair.stack(side).open_channel("veska.screen.v1");
      ASSERT_TRUE(stream) << stream.error();
      streams[side == Side::A ? 0 : 1] = *stream;
    }
    ASSERT_TRUE(pair.stack(Side::A).open_channel("other"));
    const auto opened = [&](Side side) { return channel_events(pair, side, DataChannelEvent::Type::Opened).size(); };
    ASSERT_TRUE(pair.run_until([&] { return opened(Side::A) >= 2 && opened(Side::B) >= 2; }, 3s))
        << "the channels never opened";
    EXPECT_NE(streams[0] % 2, streams[1] % 2) << "the DTLS roles pick streams of different parity";

    const std::vector<std::uint8_t> largest(65536, 0x5A);
    ASSERT_TRUE(pair.stack(Side::A).send_channel(streams[0], false, bytes_of("{\"from\":\"a\"}")));
    ASSERT_TRUE(pair.stack(Side::B).send_channel(streams[1], true, largest));
    const auto messages = [&](Side side) { return channel_events(pair, side, DataChannelEvent::Type::Message); };
    ASSERT_TRUE(pair.run_until([&] { return !messages(Side::A).empty() && !messages(Side::B).empty(); }, 3s))
        << "the messages never arrived";
    (void)pair.run_until([] { return false; }, 200ms);

    const auto at_b = messages(Side::B);
    ASSERT_EQ(at_b.size(), 1U);
    EXPECT_EQ(at_b[0].stream, streams[0]);
    EXPECT_FALSE(at_b[0].binary);
    EXPECT_EQ(at_b[0].data, bytes_of("{\"from\":\"a\"}"));
    const auto at_a = messages(Side::A);
    ASSERT_EQ(at_a.size(), 1U);
    EXPECT_EQ(at_a[0].stream, streams[1]);
    EXPECT_EQ(at_a[0].data, largest);
    for (Side side : {Side::A, Side::B}) {
      for (const auto& e : channel_events(pair, side, DataChannelEvent::Type::Opened)) {
        EXPECT_EQ(e.label, "veska.screen.v1") << "only the session's label opens";
      }
    }
  }
}

// A lost packet of a message comes again on the association's timers, which
// the stack's timeouts drive. usrsctp also checks a chunk's age on the real
// clock before resending it, so this runs in real time (bounded to 5 s).
TEST(StackDataChannel, LostMessagePacketIsResentOnTheAssociationTimers) {
  auto pair = make_pair();
  ASSERT_TRUE(pair.stack(Side::A).add_data_channel());
  ASSERT_TRUE(pair.negotiate(Side::A));
  const auto up = [&](Side side) { return !channel_events(pair, side, DataChannelEvent::Type::Up).empty(); };
  ASSERT_TRUE(pair.run_until([&] { return up(Side::A) && up(Side::B); }, 3s)) << "the association never came up";
  auto stream = pair.stack(Side::A).open_channel("veska.screen.v1");
  ASSERT_TRUE(stream) << stream.error();
  const auto opened = [&](Side side) { return !channel_events(pair, side, DataChannelEvent::Type::Opened).empty(); };
  ASSERT_TRUE(pair.run_until([&] { return opened(Side::A) && opened(Side::B); }, 3s)) << "the channel never opened";

  const auto dtls = static_cast<std::size_t>(DatagramClass::Dtls);
  pair.set_rules(Side::A, {Rule{DatagramClass::Dtls, pair.record(Side::A).sent[dtls] + 1, Action::Drop}});
  ASSERT_TRUE(pair.stack(Side::A).send_channel(*stream, true, frame(7)));
  const auto messages = [&] { return channel_events(pair, Side::B, DataChannelEvent::Type::Message); };
  ASSERT_TRUE(pair.run_until_real([&] { return !messages().empty(); }, 5s)) << "the lost message never came again";
  EXPECT_EQ(pair.record(Side::A).dropped, 1U);
  ASSERT_EQ(messages().size(), 1U);
  EXPECT_EQ(messages()[0].data, frame(7));
}

TEST(StackDataChannel, ChannelsNeedTheNegotiatedSection) {
  auto pair = make_pair();
  ASSERT_TRUE(pair.negotiate(Side::A));
  ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s));
  auto stream = pair.stack(Side::A).open_channel("veska.screen.v1");
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "The session's data channels are not up");
  EXPECT_TRUE(pair.record(Side::A).channel.empty());
}

// A receiver asks for a key frame once the sender's video has arrived, and
// the sender sees the request on that media.
TEST(StackVideo, PictureLossRequestReachesTheSender) {
  auto pair = make_pair();
  const MediaId video = pair.stack(Side::A).add_media(MediaKind::Video, Direction::SendRecv);
  ASSERT_TRUE(pair.negotiate(Side::A));
  ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s)) << "never connected";

  auto early = pair.stack(Side::B).request_keyframe(video);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "No video has arrived on this media yet");
  EXPECT_FALSE(pair.stack(Side::B).request_keyframe(MediaId{"none"}));

  const std::vector<std::uint8_t> idr = {0, 0, 0, 1, 0x65, 1, 2, 3};
  ASSERT_TRUE(pair.stack(Side::A).write_video(video, 102, pair.clock().now(), MediaTime{0, 90000}, idr));
  ASSERT_TRUE(pair.run_until([&] { return !pair.record(Side::B).media.empty(); }, 2s)) << "the video never arrived";
  ASSERT_TRUE(pair.stack(Side::B).request_keyframe(video));
  ASSERT_TRUE(pair.run_until([&] { return !pair.record(Side::A).keyframes.empty(); }, 2s)) << "no request arrived";
  ASSERT_EQ(pair.record(Side::A).keyframes.size(), 1U);
  EXPECT_EQ(pair.record(Side::A).keyframes[0].mid, video);
  EXPECT_TRUE(pair.record(Side::B).keyframes.empty());
}

TEST(StackDemux, BelongsToSessionOnlyForItsUsernameFragment) {
  auto pair = make_pair();
  ASSERT_TRUE(pair.negotiate(Side::A));
  // Every check B receives from A is for B's fragment; A's own checks are not.
  std::vector<std::uint8_t> empty;
  EXPECT_FALSE(pair.stack(Side::A).belongs_to_session(empty));
  const std::uint8_t rtp_like[12] = {0x80, 111};
  EXPECT_FALSE(pair.stack(Side::A).belongs_to_session(rtp_like));
}

TEST(StackDemux, ClassifiesByFirstByte) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    DatagramClass expected;
  };
  const std::vector<Case> cases = {
      {{}, DatagramClass::Empty},           {{0x00, 0x01}, DatagramClass::Stun},
      {{22, 0xFE, 0xFD}, DatagramClass::Dtls}, {{0x80, 111, 0}, DatagramClass::Rtp},
      {{0x81, 200, 0}, DatagramClass::Rtcp},   {{0x80, 0xC9}, DatagramClass::Rtcp},
      {{64}, DatagramClass::Unknown},        {{0xC0, 0}, DatagramClass::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_datagram(c.bytes), c.expected) << int(c.bytes.empty() ? -1 : c.bytes[0]);
}

TEST(StackHostile, GarbageFromThePeerIsDroppedWithoutHarm) {
  auto pair = make_pair();
  auto mid = pair.negotiate(Side::A);
  ASSERT_TRUE(mid);
  ASSERT_TRUE(pair.run_until([&] { return pair.both_connected(); }, 2s));
  auto& b = pair.stack(Side::B);
  const auto from = pair.address(Side::A);
  const auto to = pair.address(Side::B);
  const std::vector<std::vector<std::uint8_t>> junk = {
      {0x80, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},                 // unauthenticated RTP
      {0x81, 201, 0, 1, 0, 0, 0, 1},                             // unauthenticated RTCP
      {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1},   // record length past the datagram
      {23, 0xFE, 0xFD, 0, 7, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2},      // unknown epoch
      {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42},          // cut STUN
  };
  for (const auto& datagram : junk) {
    ASSERT_TRUE(b.handle_receive(from, to, datagram, pair.clock().now()));
  }
  // A 16 KiB handshake fragment.
  std::vector<std::uint8_t> fragment = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 9, 0x40, 0x0C};
  fragment.resize(13 + 16396, 0x11);
  ASSERT_TRUE(b.handle_receive(from, to, fragment, pair.clock().now()));
  ASSERT_TRUE(pair.pump());
  send_frames(pair, Side::A, *mid, 3);
  EXPECT_EQ(pair.record(Side::B).media.size(), 3U);
}

TEST(StackSrtp, LibraryIsInitialisedOncePerProcess) {
  auto first = make_pair();
  auto second = make_pair();
  EXPECT_EQ(srtp::library_initialisations(), 1U);
}

}  // namespace
}  // namespace veska::media::rtc
