#include "veska/media/room/room_session.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "room/room_access.hpp"
#include "veska/media/screen/h264_checks.hpp"
#include "veska/media/testing/fake_room_server.hpp"
#include "veska/runtime/test_clock.hpp"

namespace veska::media::room {
namespace {
namespace room_session_test {

using namespace std::chrono_literals;

rtc::Address any_loopback() { return rtc::Address::v4(127, 0, 0, 1, 0); }

// A session of a room of three whose offer the fake server has answered;
// nothing polled yet.
std::expected<RoomSession, std::string> answered_session(testing::FakeRoomServer& server, bool screen,
                                                          std::shared_ptr<runtime::Clock> clock) {
  auto session = RoomSession::create(any_loopback(), 3, nullptr, screen, std::move(clock));
  if (!session) return session;
  auto offer = session->create_offer();
  if (!offer) return std::unexpected("offer: " + offer.error());
  auto answer = server.answer(*offer);
  if (!answer) return std::unexpected("answer: " + answer.error());
  if (auto applied = session->apply_answer(*answer); !applied) return std::unexpected("apply: " + applied.error());
  return session;
}

std::size_t count_lines(std::string_view text, std::string_view prefix) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    if (text.substr(at, prefix.size()) == prefix) ++count;
    at = end + 1;
  }
  return count;
}

// The amplitude of one frequency in a block (Goertzel).
double tone_amplitude(std::span<const float> samples, double frequency, std::size_t stride = 1,
                      std::size_t offset = 0) {
  const double w = 2 * std::numbers::pi * frequency / 48000.0;
  double s1 = 0;
  double s2 = 0;
  std::size_t n = 0;
  for (std::size_t i = offset; i < samples.size(); i += stride, ++n) {
    const double s = samples[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(n);
}

// The median over 100 ms windows of the left channel: a stretch or a
// concealed block on a loaded machine breaks one window's phase, not the
// whole recording's.
double median_amplitude(const std::vector<float>& stereo, double frequency) {
  std::vector<double> windows;
  std::vector<float> left(4800);
  for (std::size_t start = 0; start + 2 * left.size() <= stereo.size(); start += 2 * left.size()) {
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = stereo[start + 2 * i];
    windows.push_back(tone_amplitude(left, frequency));
  }
  if (windows.empty()) return 0;
  std::nth_element(windows.begin(), windows.begin() + static_cast<std::ptrdiff_t>(windows.size() / 2), windows.end());
  return windows[windows.size() / 2];
}

TEST(RoomSession, RefusesRoomSizesOutsideTwoTo256AndOffersOneSectionPerOtherParticipant) {
  for (const std::uint16_t size : {1, 257}) {
    auto session = RoomSession::create(any_loopback(), size);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "Недопустимый размер голосовой комнаты");
  }
  struct Case {
    std::uint16_t size;
    bool screen;
    std::size_t media_lines;
  };
  for (const auto& c : {Case{2, false, 3}, Case{13, false, 14}, Case{256, false, 14}, Case{256, true, 16}}) {
    auto session = RoomSession::create(any_loopback(), c.size, nullptr, c.screen);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->receive_count(), std::min<std::size_t>(c.size - 1U, 12));
    auto offer = session->create_offer();
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(count_lines(*offer, "m="), c.media_lines) << c.size;
    EXPECT_EQ(count_lines(*offer, "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level"),
              c.size == 2 ? 2U : (c.screen ? 14U : 13U));
    auto again = session->create_offer();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Участник уже подключается");
  }
}

TEST(RoomSession, ScreensTheAnswerBeforeTheStackReadsIt) {
  auto server = testing::FakeRoomServer::create();
  ASSERT_TRUE(server);
  const std::string bad = "Неверное описание голосовой комнаты";
  auto fresh = [&]() {
    auto session = RoomSession::create(any_loopback(), 3);
    EXPECT_TRUE(session);
    auto offer = session->create_offer();
    EXPECT_TRUE(offer);
    auto answer = (*server)->answer(*offer);
    EXPECT_TRUE(answer) << answer.error();
    return std::pair{std::move(*session), *answer};
  };
  {
    auto [session, answer] = fresh();
    const auto extra = answer + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
    EXPECT_EQ(session.apply_answer(extra).error(), bad);
    const auto last = answer.rfind("m=");
    EXPECT_EQ(session.apply_answer(answer.substr(0, last)).error(), bad);
    std::string candidates = answer;
    for (int i = 0; i < 65; ++i) candidates += "a=candidate:1 1 udp 1 10.0.0.1 9 typ host\r\n";
    EXPECT_EQ(session.apply_answer(candidates).error(), bad);
    EXPECT_EQ(session.apply_answer(std::string(49153, 'a')).error(), bad);
    std::string with_nul = answer;
    with_nul[10] = '\0';
    EXPECT_EQ(session.apply_answer(with_nul).error(), bad);
    // An mDNS candidate is taken out; one that only looks like one stays.
    std::string mdns = answer;
    mdns.insert(mdns.rfind("a=end-of-candidates"), "a=candidate:1 1 udp 1 abc.LOCAL 9 typ host\r\n");
    EXPECT_TRUE(session.apply_answer(mdns));
    auto twice = session.apply_answer(answer);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Ответ комнаты не ожидался");
  }
  {
    auto [session, answer] = fresh();
    // 64 candidate lines and exactly 49,152 bytes pass the screening.
    std::string padded = answer;
    const auto at = padded.rfind("a=end-of-candidates");
    std::string lines;
    const auto have = count_lines(answer, "a=candidate:");
    for (std::size_t i = have; i < 64; ++i) lines += "a=candidate:1 1 udp 1 10.0.0.1 9 typ host\r\n";
    padded.insert(at, lines);
    padded += "a=x:" + std::string(49152 - padded.size() - 6, 'x') + "\r\n";
    ASSERT_EQ(padded.size(), 49152U);
    auto applied = session.apply_answer(padded);
    EXPECT_TRUE(applied || applied.error() != bad) << applied.error();
  }
}

TEST(RoomSession, RestartsAParticipantWhoseSlotChangesAndDropsPacketsOfUnknownSections) {
  auto session = RoomSession::create(any_loopback(), 256);
  ASSERT_TRUE(session);
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  ASSERT_NE(encoder, nullptr);
  float pcm[960];
  for (int i = 0; i < 960; ++i) pcm[i] = 0.3F * static_cast<float>(std::sin(2 * std::numbers::pi * 500 * i / 48000.0));
  std::uint8_t packet[1275];
  const int size = opus_encode_float(encoder, pcm, 960, packet, sizeof packet);
  opus_encoder_destroy(encoder);
  ASSERT_GT(size, 0);
  const auto now = std::chrono::steady_clock::now();
  session->apply_slot_assignment(0, 3);
  session->receive_voice_packet(1, 0, {packet, static_cast<std::size_t>(size)}, now);
  EXPECT_EQ(session->participants()[0].decoded_packets, 1U);
  EXPECT_TRUE(session->speaking_slots(now).test(3));
  session->apply_slot_assignment(0, 3);
  EXPECT_TRUE(session->participants()[0].last_voice);
  session->apply_slot_assignment(0, 7);
  EXPECT_EQ(session->participants()[0].slot, std::optional<std::uint16_t>(7));
  EXPECT_FALSE(session->participants()[0].last_voice);
  EXPECT_FALSE(session->participants()[0].buffer.expected_position());
  session->apply_slot_assignment(12, 9);  // past the twelve sections: ignored
  for (const std::size_t index : {std::size_t{0}, std::size_t{13}}) {
    session->receive_voice_packet(index, 960, {packet, static_cast<std::size_t>(size)}, now);
  }
  EXPECT_EQ(session->decoded_packets(), 1U);
}

// What a hostile server may say through the control queues: sections and
// slots out of range, participants past 255, more speakers than sections,
// a sharer who is nobody, and a flood of messages.
TEST(RoomSession, TakesHostileControlMessagesWithinItsBounds) {
  auto session = RoomSession::create(any_loopback(), 13, nullptr, true);
  ASSERT_TRUE(session);
  auto& transport = session->transport();
  for (std::uint8_t section = 0; section < 14; ++section) {
    transport.speaker_map.push_back({section, static_cast<std::uint16_t>(section == 0 ? 0xFFFF : 100 + section)});
  }
  transport.participant_states.push_back({300, {3, 3, 3, 3}});
  transport.participant_states.push_back({255, {1, 2, 3, 3}});
  transport.screen.support = true;
  transport.screen.set_receiving(true, 200);
  const auto now = std::chrono::steady_clock::now();
  ASSERT_TRUE(session->poll(now));
  EXPECT_EQ(session->participants()[0].slot, std::optional<std::uint16_t>(0xFFFF));
  EXPECT_EQ(session->participants()[11].slot, std::optional<std::uint16_t>(111));
  EXPECT_EQ(session->slot_levels()[255], (RoomLevels{1, 2, 3, 3}));
  EXPECT_TRUE(transport.speaker_map.empty());
  EXPECT_EQ(session->sharer(), std::optional<std::uint16_t>(200));
  EXPECT_FALSE(session->remote_screen_paused());
  EXPECT_TRUE(session->speaking_slots(now).none());
  std::array<std::uint8_t, 256> volumes{};
  std::array<float, 1920> out{};
  session->mix_output(volumes, 100, out);
}

TEST(RoomSession, MixesWithCappedVolumesUnderTheLimiter) {
  {
    auto session = RoomSession::create(any_loopback(), 3);
    ASSERT_TRUE(session);
    // A silent room mixes to silence, whatever the volumes.
    std::array<std::uint8_t, 256> volumes{};
    volumes.fill(250);
    std::array<float, 1920> out{};
    session->mix_output(volumes, 250, out);
    for (const float s : out) EXPECT_EQ(s, 0.0F);
  }
  // Steady levels on two receive slots (no slot named: the volume is the
  // section's), so that each block's peak is exactly what the gains make.
  struct Case {
    const char* name;
    std::uint8_t volume0;
    float level0;
    std::uint8_t volume1;
    float level1;
    float peak;
  };
  const Case cases[] = {
      {"one voice at 100 %", 100, 0.3F, 100, 0.0F, 0.3F},
      {"half volume", 50, 0.4F, 100, 0.0F, 0.2F},
      {"250 % is held at 200 %", 250, 0.3F, 0, 0.4F, 0.6F},
      {"two loud voices meet the limiter's ceiling", 200, 0.4F, 200, 0.4F, 0.95F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = RoomSession::create(any_loopback(), 3);
    ASSERT_TRUE(session);
    auto& slots = RoomSessionTestAccess::participants(*session);
    const std::vector<float> steady0(voice::PlayoutBuffer::k_max_push, c.level0);
    const std::vector<float> steady1(voice::PlayoutBuffer::k_max_push, c.level1);
    slots[0].buffer.push(steady0);
    slots[1].buffer.push(steady1);
    std::array<std::uint8_t, 256> volumes{};
    volumes[0] = c.volume0;
    volumes[1] = c.volume1;
    std::array<float, 1920> out{};
    // The buffers play once they hold their start-up fill.
    float peak = 0;
    bool played = false;
    for (int block = 0; block < 4 && !played; ++block) {
      out.fill(0);
      session->mix_output(volumes, 100, out);
      peak = 0;
      for (const float s : out) peak = std::max(peak, std::abs(s));
      played = peak > 0;
    }
    EXPECT_NEAR(peak, c.peak, 1e-5);
    for (std::size_t i = 0; i < 960; ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "sample " << i;
  }
}

// Raises a link tracker to `level` at `now` as a problem held long enough would.
void raise_to(voice::LinkQualityTracker& tracker, std::uint8_t level, rtc::Instant now) {
  for (std::chrono::milliseconds t(-30000); t <= std::chrono::milliseconds(0); t += std::chrono::milliseconds(500)) {
    (void)tracker.update(level, now + t);
  }
}

// The screen sound's expected loss: the own screen's level L (0 while
// nothing goes out) against the larger peer-reported level P.
TEST(RoomSession, ScreenSoundLossFollowsTheOwnScreensLevelAndThePeersReport) {
  struct Case {
    const char* name;
    bool publishing;
    std::uint8_t own_screen;
    std::array<std::uint8_t, 2> peer;
    std::int32_t loss;
    std::int32_t bitrate;
  };
  const Case cases[] = {
      {"a clean room", false, 0, {0, 0}, 5, 128000},
      {"L = 0, P = 3", false, 0, {3, 0}, 22, 128000},
      {"L = 0, P = 2", false, 0, {0, 2}, 15, 128000},
      {"L = 3, P = 2", true, 3, {2, 0}, 30, 48000},
      {"L = 1, P = 3", true, 1, {0, 3}, 22, 96000},
      {"L = 2, P = 0", true, 2, {0, 0}, 20, 64000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = RoomSession::create(any_loopback(), 3, nullptr, true);
    ASSERT_TRUE(session) << session.error();
    const auto now = std::chrono::steady_clock::now();
    RoomSessionTestAccess::set_publishing(*session, c.publishing);
    raise_to(RoomSessionTestAccess::screen_send(*session).tracker(), c.own_screen, now);
    session->transport().link_report = c.peer;
    ASSERT_TRUE(session->poll(now));
    EXPECT_EQ(RoomSessionTestAccess::screen_encoder(*session).loss_percent(), c.loss);
    EXPECT_EQ(RoomSessionTestAccess::screen_encoder(*session).bitrate(), c.bitrate);
  }
}

// The own status goes to the server only once a level is not 0, at once;
// a change waits until 400 ms after the last send, and unchanged levels go
// again every 4 s. One test clock for both sides, 5 ms a turn.
TEST(RoomSessionLive, SendsItsStatusAtOnceThenNoMoreOftenThan400MsAndRepeatsItEvery4s) {
  auto clock = runtime::TestClock::create();
  const auto now = [&] {
    return rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(clock->now().time_since_epoch()));
  };
  auto server = testing::FakeRoomServer::create(any_loopback(), clock);
  ASSERT_TRUE(server);
  auto session = answered_session(**server, false, clock);
  ASSERT_TRUE(session) << session.error();
  const auto real_limit = std::chrono::steady_clock::now() + 60s;
  const auto turn = [&] {
    clock->advance(5ms);
    (*server)->step();
    auto polled = session->poll(now());
    std::this_thread::sleep_for(1ms);
    return polled.has_value() && std::chrono::steady_clock::now() < real_limit;
  };
  for (int i = 0; i < 4000 && !session->is_connected(); ++i) ASSERT_TRUE(turn()) << "turn " << i;
  ASSERT_TRUE(session->is_connected()) << "the room never connected";
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(turn());
  EXPECT_FALSE(RoomSessionTestAccess::last_status(*session)) << "all levels 0: nothing to say";

  raise_to(RoomSessionTestAccess::own_send(*session).tracker(), 1, now());
  ASSERT_TRUE(turn());
  const auto first = now();
  EXPECT_EQ(RoomSessionTestAccess::last_status(*session), (RoomLevels{1, 0, 0, 0})) << "sent at once";
  EXPECT_EQ(RoomSessionTestAccess::last_status_at(*session), first);
  while (now() < first + 100ms) ASSERT_TRUE(turn());
  raise_to(RoomSessionTestAccess::receive(*session).tracker(), 1, now());
  while (now() < first + 400ms) {
    ASSERT_TRUE(turn());
    if (now() < first + 400ms) {
      ASSERT_EQ(RoomSessionTestAccess::last_status(*session), (RoomLevels{1, 0, 0, 0})) << "changed too early";
    }
  }
  EXPECT_EQ(RoomSessionTestAccess::last_status(*session), (RoomLevels{1, 1, 0, 0}));
  EXPECT_EQ(RoomSessionTestAccess::last_status_at(*session), first + 400ms);
  const auto second = first + 400ms;
  while (now() < second + 4s) {
    ASSERT_TRUE(turn());
    if (now() < second + 4s) {
      ASSERT_EQ(RoomSessionTestAccess::last_status_at(*session), second) << "repeated too early";
    }
  }
  EXPECT_EQ(RoomSessionTestAccess::last_status(*session), (RoomLevels{1, 1, 0, 0}));
  EXPECT_EQ(RoomSessionTestAccess::last_status_at(*session), second + 4s);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(turn());
  using Status = std::array<std::uint8_t, 4>;
  EXPECT_EQ((*server)->statuses(), (std::vector<Status>{{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}}));
}

// A gap of two 20 ms frames after 20 ms packets: 960 samples of Opus's
// concealment, 960 decoded from the next packet's forward error correction,
// then the packet itself, exactly as a decoder of its own given the same
// calls makes them.
TEST(RoomSession, AGapOfTwoFramesConcealsOneAndDecodesTheOtherFromTheNextPacketsFec) {
  auto session = RoomSession::create(any_loopback(), 3);
  ASSERT_TRUE(session);
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  ASSERT_NE(encoder, nullptr);
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(30));
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
  std::vector<std::vector<std::uint8_t>> packets;
  for (int k = 0; k < 8; ++k) {
    float pcm[960];
    for (int i = 0; i < 960; ++i) {
      pcm[i] = 0.4F * static_cast<float>(std::sin(2 * std::numbers::pi * 330 * (k * 960 + i) / 48000.0));
    }
    std::uint8_t bytes[1275];
    const int size = opus_encode_float(encoder, pcm, 960, bytes, sizeof bytes);
    ASSERT_GT(size, 0);
    packets.emplace_back(bytes, bytes + size);
  }
  opus_encoder_destroy(encoder);
  OpusDecoder* reference = opus_decoder_create(48000, 1, &error);
  ASSERT_NE(reference, nullptr);
  std::vector<float> expected;
  const auto decode = [&](const std::vector<std::uint8_t>* packet, int samples, int fec) {
    float pcm[5760];
    const int got = opus_decode_float(reference, packet ? packet->data() : nullptr,
                                      packet ? static_cast<opus_int32>(packet->size()) : 0, pcm, samples, fec);
    ASSERT_GT(got, 0);
    expected.insert(expected.end(), pcm, pcm + got);
  };
  const auto start = std::chrono::steady_clock::now();
  // Packets 0 to 4 arrive in time; 5 and 6 are lost; 7 comes where it belongs.
  for (int k = 0; k < 5; ++k) {
    session->receive_voice_packet(1, 960ULL * k, packets[k], start + k * 20ms);
    decode(&packets[k], 5760, 0);
  }
  session->receive_voice_packet(1, 960ULL * 7, packets[7], start + 7 * 20ms);
  decode(nullptr, 960, 0);
  decode(&packets[7], 960, 1);
  decode(&packets[7], 5760, 0);
  opus_decoder_destroy(reference);
  EXPECT_EQ(session->participants()[0].decoded_packets, 6U);
  auto& buffer = RoomSessionTestAccess::participants(*session)[0].buffer;
  std::vector<float> held(voice::PlayoutBuffer::k_capacity);
  held.resize(buffer.take(held));
  ASSERT_EQ(held.size(), expected.size()) << "five packets, a concealed frame, a recovered one and the packet";
  EXPECT_EQ(held, expected);
}

// A session against the fake room server over loopback UDP: both voices
// heard at their volumes, the speaking slots, the own level at the server.
// Both sides read one test clock, moved 5 ms a turn, and the test mixes and
// sends a 20 ms block every fourth turn: what is heard depends on the turns,
// not on how long a loaded machine takes for each.
TEST(RoomSessionLive, HearsTwoSlotsAtTheirVolumesAndSendsItsVoiceWithItsLevel) {
  auto clock = runtime::TestClock::create();
  const auto now = [&] {
    return rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(clock->now().time_since_epoch()));
  };
  auto server = testing::FakeRoomServer::create(any_loopback(), clock);
  ASSERT_TRUE(server);
  (*server)->set_tones({{0, 3, 440, 0.3F}, {1, 7, 1000, 0.3F}});
  auto session = answered_session(**server, false, clock);
  ASSERT_TRUE(session) << session.error();

  std::array<std::uint8_t, 256> volumes{};
  volumes.fill(100);
  volumes[7] = 50;
  std::vector<float> heard;
  float voice[960];
  std::uint64_t frame = 0;
  // 20 s of the test clock, and a minute of real time for a machine that
  // gives the turns slowly.
  const auto real_limit = std::chrono::steady_clock::now() + 60s;
  for (int turn = 0; turn < 4000 && heard.size() < 2 * 48000 * 2; ++turn) {
    ASSERT_LT(std::chrono::steady_clock::now(), real_limit)
        << "gave up after a minute at turn " << turn << " with " << heard.size() / 2 << " samples heard";
    clock->advance(5ms);
    (*server)->step();
    auto polled = session->poll(now());
    ASSERT_TRUE(polled) << polled.error();
    if (session->is_connected() && turn % 4 == 0) {
      for (int i = 0; i < 960; ++i) {
        voice[i] = 0.5F * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * (frame * 960 + i) / 48000.0));
      }
      ++frame;
      ASSERT_TRUE(session->send_voice_frame(std::span<const float, 960>(voice, 960)));
      std::array<float, 1920> out{};
      session->mix_output(volumes, 100, out);
      if (session->participants()[0].slot && session->participants()[1].slot && frame > 25) {
        heard.insert(heard.end(), out.begin(), out.end());
      }
    }
    // A datagram sent this turn is read in the next one at the latest.
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(session->is_connected()) << "the room never connected";
  ASSERT_GE(heard.size(), 48000U) << "no voice heard";
  const double full = median_amplitude(heard, 440);
  const double half = median_amplitude(heard, 1000);
  EXPECT_GT(full, 0.15);
  EXPECT_NEAR(20 * std::log10(half / full), 20 * std::log10(0.5), 1.0) << full << " " << half;
  const auto speaking = session->speaking_slots(now());
  EXPECT_TRUE(speaking.test(3));
  EXPECT_TRUE(speaking.test(7));
  EXPECT_GT((*server)->voice_packets(), 20U);
  const auto levels = (*server)->voice_levels();
  ASSERT_FALSE(levels.empty());
  // 0.5 full scale: -9 dBov, with voice.
  EXPECT_EQ(levels.back(), (rtc::AudioLevel{true, -9}));
}

// What the own voice packets say and how they are cut: silence is level
// −127 without voice, a full-scale square wave level 0 with voice; on a
// critical link DTX packs two frames into one 40 ms packet stamped with the
// first frame's time, and the one-byte packets of silence stay home.
TEST(RoomSessionLive, LevelsOfSilenceAndFullScaleAndFortyMillisecondPacketsUnderDtx) {
  auto clock = runtime::TestClock::create();
  const auto now = [&] {
    return rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(clock->now().time_since_epoch()));
  };
  auto server = testing::FakeRoomServer::create(any_loopback(), clock);
  ASSERT_TRUE(server);
  auto session = answered_session(**server, false, clock);
  ASSERT_TRUE(session) << session.error();
  const auto real_limit = std::chrono::steady_clock::now() + 60s;
  int turn = 0;
  std::uint64_t at = 0;
  // One 20 ms block every fourth 5 ms turn, as the room worker sends them.
  const auto run = [&](int blocks, const std::function<float(std::uint64_t)>& sample) {
    for (int sent = 0; sent < blocks;) {
      if (std::chrono::steady_clock::now() >= real_limit) return false;
      clock->advance(5ms);
      (*server)->step();
      if (!session->poll(now())) return false;
      if (session->is_connected() && turn++ % 4 == 0) {
        float voice[960];
        for (float& v : voice) v = sample(at++);
        if (!session->send_voice_frame(std::span<const float, 960>(voice, 960))) return false;
        ++sent;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  // Turns without a block, for the connection or for the last packets to arrive.
  const auto idle = [&](int turns) {
    for (int i = 0; i < turns && std::chrono::steady_clock::now() < real_limit; ++i) {
      clock->advance(5ms);
      (*server)->step();
      if (!session->poll(now())) return false;
      if (session->is_connected() && turns > 1000) return true;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  const auto silence = [](std::uint64_t) { return 0.0F; };
  const auto square = [](std::uint64_t i) { return (i / 24) % 2 == 0 ? 1.0F : -1.0F; };
  ASSERT_TRUE(idle(4000));
  ASSERT_TRUE(session->is_connected()) << "the room never connected";
  ASSERT_TRUE(run(10, silence));
  ASSERT_TRUE(run(10, square));
  ASSERT_TRUE(idle(40));
  const auto levels = (*server)->voice_levels();
  ASSERT_GE(levels.size(), 20U);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(levels[i], (rtc::AudioLevel{false, -127})) << "packet " << i;
  for (std::size_t i = 10; i < 20; ++i) EXPECT_EQ(levels[i], (rtc::AudioLevel{true, 0})) << "packet " << i;

  // A critical own link turns DTX on from the next packet.
  for (std::chrono::milliseconds t(-30000); t <= 0ms; t += 500ms) {
    (void)RoomSessionTestAccess::own_send(*session).tracker().update(3, now() + t);
  }
  const std::size_t before = (*server)->voice_packet_log().size();
  ASSERT_TRUE(run(1, square));  // the frame that applies DTX
  ASSERT_TRUE(run(20, square));
  ASSERT_TRUE(run(50, silence));
  ASSERT_TRUE(idle(40));
  const auto log = (*server)->voice_packet_log();
  ASSERT_GT(log.size(), before + 10);
  std::size_t forty = 0;
  std::size_t tiny = 0;
  for (std::size_t i = before; i < log.size(); ++i) {
    if (log[i].samples == 1920) ++forty;
    if (log[i].bytes < 3) ++tiny;
    if (i > before && log[i].samples == 1920 && log[i - 1].samples == 1920) {
      EXPECT_EQ((log[i].timestamp - log[i - 1].timestamp) % 1920, 0U) << "packet " << i;
    }
  }
  EXPECT_GE(forty, 10U) << "20 frames of tone in 40 ms packets";
  EXPECT_EQ(tiny, 0U) << "DTX's one-byte packets are not sent";
  EXPECT_LT(log.size() - before, 21U + 25U) << "a second of silence sends hardly anything";
}

// A viewer whose share's key frames are lost asks for one again and again,
// as the room worker does (every 600 ms here): while none of the share's
// key frames has come, its requests say nothing of the link and the
// screen's receive level stays 0; once one has, they count, and the level
// rises. One test clock for both sides, 10 ms a turn.
TEST(RoomSessionLive, KeyFrameRequestsCountAgainstTheScreensLinkOnlyAfterItsFirstKeyFrame) {
  auto clock = runtime::TestClock::create();
  const auto now = [&] {
    return rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(clock->now().time_since_epoch()));
  };
  auto server = testing::FakeRoomServer::create(any_loopback(), clock);
  ASSERT_TRUE(server);
  auto session = answered_session(**server, true, clock);
  ASSERT_TRUE(session) << session.error();
  const auto real_limit = std::chrono::steady_clock::now() + 60s;
  std::size_t units = 0;
  std::size_t key_units = 0;
  const auto turn = [&] {
    clock->advance(10ms);
    (*server)->step();
    auto polled = session->poll(now());
    for (const auto& frame : session->take_screen_frames()) {
      ++units;
      if (screen::access_unit_has_keyframe(*frame)) ++key_units;
    }
    std::this_thread::sleep_for(1ms);
    return polled.has_value() && std::chrono::steady_clock::now() < real_limit;
  };
  for (int i = 0; i < 2000 && !session->is_connected(); ++i) ASSERT_TRUE(turn()) << "turn " << i;
  ASSERT_TRUE(session->is_connected()) << "the room never connected";
  (*server)->withhold_key_frames(true);
  (*server)->share_screen(5);
  for (int i = 0; i < 500 && units == 0; ++i) ASSERT_TRUE(turn());
  ASSERT_TRUE(session->remote_screen_received());
  ASSERT_GT(units, 0U) << "no unit of the share came";
  // Requests as the worker makes them for a screen that shows nothing; the
  // first turn whose receive level is not 0, if any.
  const auto ask_for = [&](std::chrono::milliseconds length) -> std::optional<rtc::Instant> {
    const auto end = now() + length;
    auto next_request = now();
    while (now() < end) {
      if (now() >= next_request) {
        session->note_screen_keyframe_request(now());
        session->request_screen_keyframe(now());
        next_request += 600ms;
      }
      if (!turn()) ADD_FAILURE() << "the session failed or the test ran out of time";
      if (session->own_levels()[3] != 0) return now();
    }
    return std::nullopt;
  };
  const auto start = now();
  const std::size_t before = units;
  const auto weak = ask_for(8s);
  EXPECT_FALSE(weak) << "graded weak " << (*weak - start) / 1ms << " ms into the wait for the first key frame, after "
                     << units - before << " units";
  // The server sends ten a second; each fifth and each asked for is withheld.
  EXPECT_GE(units - before, 40U) << "units without a key frame came for 8 s";
  EXPECT_EQ(key_units, 0U);

  (*server)->withhold_key_frames(false);
  for (int i = 0; i < 500 && key_units == 0; ++i) ASSERT_TRUE(turn());
  ASSERT_GT(key_units, 0U) << "no key frame came once the server sent them";
  EXPECT_TRUE(ask_for(8s)) << "requests after the first key frame count against the link";
}

// Two clients in one room of the fake server, each on its own session and
// socket: what one sends reaches the other on the slot the server named
// for it, and neither hears itself. One test clock for the three, moved
// 5 ms a turn; each client sends and mixes a 20 ms block every fourth turn.
TEST(RoomSessionLive, TwoClientsInOneRoomHearEachOthersVoiceOnTheirSlots) {
  auto clock = runtime::TestClock::create();
  const auto now = [&] {
    return rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(clock->now().time_since_epoch()));
  };
  auto server = testing::FakeRoomServer::create(any_loopback(), clock);
  ASSERT_TRUE(server);
  struct Client {
    std::uint16_t slot;
    double frequency;
    std::optional<RoomSession> session;
    std::vector<float> heard;
  };
  std::array<Client, 2> clients{Client{4, 300, {}, {}}, Client{9, 700, {}, {}}};
  for (std::size_t c = 0; c < clients.size(); ++c) {
    auto session = RoomSession::create(any_loopback(), 2, nullptr, false, clock);
    ASSERT_TRUE(session) << session.error();
    auto offer = session->create_offer();
    ASSERT_TRUE(offer);
    auto answer = (*server)->answer(*offer, c, clients[c].slot);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(session->apply_answer(*answer));
    clients[c].session.emplace(std::move(*session));
  }
  std::array<std::uint8_t, 256> volumes{};
  volumes.fill(100);
  float voice[960];
  std::uint64_t frame = 0;
  const auto enough = [&] {
    return std::ranges::all_of(clients, [](const Client& c) { return c.heard.size() >= 2 * 48000 * 2; });
  };
  const auto real_limit = std::chrono::steady_clock::now() + 60s;
  for (int turn = 0; turn < 6000 && !enough(); ++turn) {
    ASSERT_LT(std::chrono::steady_clock::now(), real_limit)
        << "gave up after a minute at turn " << turn << " with " << clients[0].heard.size() / 2 << " and "
        << clients[1].heard.size() / 2 << " samples heard";
    clock->advance(5ms);
    (*server)->step();
    const bool block = turn % 4 == 0;
    if (block) ++frame;
    for (Client& client : clients) {
      RoomSession& session = *client.session;
      auto polled = session.poll(now());
      ASSERT_TRUE(polled) << polled.error();
      if (!session.is_connected() || !block) continue;
      for (int i = 0; i < 960; ++i) {
        voice[i] = 0.5F * static_cast<float>(
                              std::sin(2 * std::numbers::pi * client.frequency * ((frame * 960 + i) / 48000.0)));
      }
      ASSERT_TRUE(session.send_voice_frame(std::span<const float, 960>(voice, 960)));
      std::array<float, 1920> out{};
      session.mix_output(volumes, 100, out);
      if (session.participants()[0].slot && session.participants()[0].decoded_packets > 25) {
        client.heard.insert(client.heard.end(), out.begin(), out.end());
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  for (std::size_t c = 0; c < clients.size(); ++c) {
    const Client& own = clients[c];
    const Client& other = clients[1 - c];
    ASSERT_TRUE(own.session->is_connected()) << "client " << c << " never connected";
    ASSERT_GE(own.heard.size(), 48000U) << "client " << c << " heard no voice";
    EXPECT_EQ(own.session->participants()[0].slot, std::optional<std::uint16_t>(other.slot)) << c;
    const double theirs = median_amplitude(own.heard, other.frequency);
    const double mine = median_amplitude(own.heard, own.frequency);
    EXPECT_GT(theirs, 0.15) << "client " << c << " did not hear " << other.frequency << " Hz";
    EXPECT_LT(mine, 0.02) << "client " << c << " heard its own voice";
    const auto speaking = own.session->speaking_slots(now());
    EXPECT_TRUE(speaking.test(other.slot)) << c;
    EXPECT_EQ(speaking.count(), 1U) << c;
    EXPECT_GT((*server)->forwarded_packets(c), 50U) << c;
  }
}

}  // namespace room_session_test
}  // namespace
}  // namespace veska::media::room
