// The room session against an independent room server: aiortc, started by
// the test as tests/peers/aiortc_room.py on 127.0.0.1. It answers our
// offer's sections, sends a tone on each receive section, opens both room
// channels and sends a slot and a participant's levels; we hear its tone in
// the mix and it hears our voice and our status message.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>

#include "peers/python_peer.hpp"
#include "veska/media/room/room_session.hpp"

namespace veska::media::room {
namespace {
namespace aiortc_room_test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

double amplitude_at(const std::vector<float>& stereo, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / 48000.0;
  double s1 = 0;
  double s2 = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < stereo.size(); i += 2, ++n) {
    const double s = stereo[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return n == 0 ? 0 : 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2)) / static_cast<double>(n);
}

TEST(AiortcRoom, AnswersTheRoomsSectionsCarriesVoiceBothWaysAndTheChannelsMessages) {
  if (!peers::aiortc_installed()) GTEST_SKIP() << "python3-aiortc is not installed";
  auto created = RoomSession::create(*rtc::Address::parse("127.0.0.1", 0), 3);
  ASSERT_TRUE(created) << created.error();
  RoomSession& ours = *created;
  peers::PythonPeer server;
  ASSERT_TRUE(server.start(std::string(VESKA_MEDIA_PEERS_DIR) + "/aiortc_room.py"));
  auto offer = ours.create_offer();
  ASSERT_TRUE(offer) << offer.error();
  const auto answer = peers::answer_from(server, *offer);
  ASSERT_TRUE(answer) << "no answer from aiortc";
  auto applied = ours.apply_answer(*answer);
  ASSERT_TRUE(applied) << applied.error() << "\n" << *answer;

  const auto connect_by = SteadyClock::now() + 15s;
  while (!ours.is_connected() && SteadyClock::now() < connect_by) {
    ASSERT_TRUE(ours.poll(SteadyClock::now()));
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(ours.is_connected()) << "no connection to aiortc";

  std::array<std::uint8_t, 256> volumes{};
  volumes.fill(100);
  std::vector<float> heard;
  std::array<float, 960> voice{};
  std::uint64_t frame = 0;
  bool status_queued = false;
  auto next = SteadyClock::now();
  const auto end = SteadyClock::now() + 4s;
  while (SteadyClock::now() < end) {
    auto polled = ours.poll(SteadyClock::now());
    ASSERT_TRUE(polled) << polled.error();
    if (!status_queued && ours.transport().voice_channel) {
      // What the session queues once a level rises.
      ours.transport().outgoing_status.push_back({1, 0, 0, 0});
      ASSERT_TRUE(ours.transport().flush_control());
      status_queued = true;
    }
    if (SteadyClock::now() >= next) {
      next += 20ms;
      for (std::size_t n = 0; n < 960; ++n) {
        voice[n] = 0.3F * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * static_cast<double>(960 * frame + n) / 48000));
      }
      ++frame;
      ASSERT_TRUE(ours.send_voice_frame(voice));
      std::array<float, 1920> out{};
      ours.mix_output(volumes, 100, out);
      if (frame > 100) heard.insert(heard.end(), out.begin(), out.end());
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GT(amplitude_at(heard, 440), 0.03) << "aiortc's tone is not heard";
  EXPECT_EQ(ours.participants()[0].slot, std::optional<std::uint16_t>(5));
  EXPECT_EQ(ours.slot_levels()[9], (RoomLevels{1, 2, 3, 0}));

  server.send("{\"stop\": true}");
  const auto report = server.read_line(10s);
  ASSERT_TRUE(report) << "no report from aiortc";
  EXPECT_GT(peers::json_number(*report, "frames").value_or(0), 50);
  // 300 Hz for most of four seconds.
  EXPECT_GT(peers::json_number(*report, "zero_crossings").value_or(0), 500);
  EXPECT_NE(report->find("\"0401000000\""), std::string::npos) << *report;
}

// A clean link to an independent room server: 8 s of voice paced every
// 20 ms, the server's reports about the own stream arrive (a round trip is
// known), and every level the session would report stays 0.
TEST(AiortcRoom, ACleanLinkKeepsEveryOwnLevelAtZero) {
  if (!peers::aiortc_installed()) GTEST_SKIP() << "python3-aiortc is not installed";
  auto created = RoomSession::create(*rtc::Address::parse("127.0.0.1", 0), 3);
  ASSERT_TRUE(created) << created.error();
  RoomSession& ours = *created;
  peers::PythonPeer server;
  ASSERT_TRUE(server.start(std::string(VESKA_MEDIA_PEERS_DIR) + "/aiortc_room.py"));
  auto offer = ours.create_offer();
  ASSERT_TRUE(offer) << offer.error();
  const auto answer = peers::answer_from(server, *offer);
  ASSERT_TRUE(answer) << "no answer from aiortc";
  ASSERT_TRUE(ours.apply_answer(*answer));
  const auto connect_by = SteadyClock::now() + 15s;
  while (!ours.is_connected() && SteadyClock::now() < connect_by) {
    ASSERT_TRUE(ours.poll(SteadyClock::now()));
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(ours.is_connected()) << "no connection to aiortc";

  std::array<float, 960> voice{};
  std::uint64_t frame = 0;
  RoomLevels worst{};
  auto next = SteadyClock::now();
  const auto end = SteadyClock::now() + 8s;
  while (SteadyClock::now() < end) {
    auto polled = ours.poll(SteadyClock::now());
    ASSERT_TRUE(polled) << polled.error();
    const RoomLevels levels = ours.own_levels();
    for (std::size_t i = 0; i < levels.size(); ++i) worst[i] = std::max(worst[i], levels[i]);
    if (SteadyClock::now() >= next) {
      next += 20ms;
      for (std::size_t n = 0; n < 960; ++n) {
        voice[n] = 0.3F * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * static_cast<double>(960 * frame + n) / 48000));
      }
      ++frame;
      ASSERT_TRUE(ours.send_voice_frame(voice));
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GT(frame, 350U);
  EXPECT_TRUE(ours.transport().last_rtt) << "no report about the own stream arrived";
  EXPECT_EQ(worst, (RoomLevels{0, 0, 0, 0}));
  server.send("{\"stop\": true}");
  (void)server.read_line(10s);
}

}  // namespace aiortc_room_test
}  // namespace
}  // namespace veska::media::room
