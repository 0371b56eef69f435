// The blocks between the interface and a voice-room session: the live
// state's clamping, publication only on change, and the control block's
// engine handling.

#include "veska/client_core/group_call/room_control.hpp"

#include <gtest/gtest.h>

#include "veska/runtime/waker.hpp"

namespace veska::client_core::group_call {
namespace {

// What the fake room was told. The test and the room share ownership, so the log can still be read
// after close() has destroyed the room.
struct RoomLog {
  std::vector<std::string> answers;
  std::vector<std::uint8_t> levels;
  std::vector<calls::AudioState> audio;
  calls::RoomEngineStatus status;
  bool stopped = false;
};

class FakeRoom final : public calls::VoiceRoom {
 public:
  explicit FakeRoom(std::shared_ptr<RoomLog> log) : m_log(std::move(log)) {}
  // The only sign that the room was destroyed; the test of close() relies on it.
  ~FakeRoom() override { m_log->stopped = true; }
  std::expected<void, std::string> apply_answer(std::string sdp) override {
    m_log->answers.push_back(std::move(sdp));
    return {};
  }
  void set_screen_audio_level(std::uint8_t percent) override { m_log->levels.push_back(percent); }
  void set_audio(const calls::AudioState& audio) override { m_log->audio.push_back(audio); }
  calls::RoomEngineStatus status() const override { return m_log->status; }

 private:
  std::shared_ptr<RoomLog> m_log;
};

// Fills the constructor argument of RoomShared. Its start() always fails, so the test puts a room
// into media() by hand.
class NoEngine final : public calls::VoiceRoomEngine {
 public:
  std::expected<std::pair<std::unique_ptr<calls::VoiceRoom>, calls::RoomEventChannel::Receiver>, std::string> start(
      calls::VoiceRoomStart) override {
    return std::unexpected(std::string("none"));
  }
};

TEST(RoomStatusTest, LiveStateIsClampedAndPublishedOnlyWhenItChanges) {
  calls::RoomEngineStatus engine;
  // Each word packs four one-byte levels, and each byte is capped at 3 separately: 0x04030201
  // becomes 0x03030201.
  engine.slot_levels[0] = 0x04030201;
  engine.slot_levels[255] = 0xFF000300;
  engine.own_levels = 0x00000009;
  // One past the last slot, 255, so the live state must hold no sharer at all.
  engine.sharer_slot = 256;
  // One bit per slot, 64 to a word: the 2 in the second word is slot 65, the 3 in the third is
  // slots 128 and 129, and the top bit of the last is slot 255.
  engine.speaking = {1, 2, 3, std::uint64_t{1} << 63};
  engine.self_speaking = true;
  engine.screen_track = true;
  const LiveState live = live_state_of(engine);
  EXPECT_TRUE(live.self_speaking);
  EXPECT_TRUE(live.screen_track);
  // Slots 256 and 320 lie beyond the four words and must read as silent.
  for (const auto& [slot, speaks] : {std::pair{0U, true}, {1U, false}, {65U, true}, {130U, false}, {255U, true},
                                     {256U, false}, {256U + 64U, false}}) {
    EXPECT_EQ(slot_speaking(live, slot), speaks) << "slot " << slot;
  }
  EXPECT_EQ(live.slot_levels[0], 0x03030201u);
  EXPECT_EQ(live.slot_levels[255], 0x03000300u);
  EXPECT_EQ(live.own_levels, 3u);
  EXPECT_FALSE(live.sharer_slot.has_value());
  engine.sharer_slot = 255;
  EXPECT_EQ(live_state_of(engine).sharer_slot, 255);

  RoomStatus status;
  // Subscribed before the first publication, so that one counts as a change. Marking the state as
  // seen between steps ties each check to the latest call.
  auto reader = status.subscribe();
  status.publish_live(live);
  EXPECT_TRUE(reader.has_changed());
  (void)reader.get_and_mark_seen();
  status.publish_live(live);  // the same state again: no new version
  EXPECT_FALSE(reader.has_changed());

  std::vector<calls::Member> members(1);
  status.publish_members(2, members);
  EXPECT_TRUE(reader.has_changed());
  (void)reader.get_and_mark_seen();
  status.publish_members(2, members);
  EXPECT_FALSE(reader.has_changed());
  status.publish_status(2);  // a status write always publishes
  EXPECT_TRUE(reader.has_changed());
  // The member and status writes must leave the live part as it was.
  EXPECT_EQ(status.get().live, live);
  EXPECT_EQ(status.get().members.size(), 1u);
}

TEST(RoomControlTest, AudioLevelAndEngineHandling) {
  RoomShared control(std::make_shared<NoEngine>());
  auto log = std::make_shared<RoomLog>();
  *control.media() = std::make_unique<FakeRoom>(log);

  control.set_mute(true, false);
  control.set_mute(true, false);  // unchanged: nothing
  EXPECT_EQ(log->audio.size(), 1u);
  // This wait is created after set_mute, yet its first poll is ready: the wake-up is kept until
  // someone waits for it.
  auto woken = control.sync_now.notified();
  EXPECT_TRUE(woken.poll(runtime::Waker::from([] {})).has_value());

  control.set_screen_audio_level(255);
  EXPECT_EQ(control.screen_audio_level(), 255);
  // The chosen 255 is stored as given, and only the value handed to the room is limited to 200.
  EXPECT_EQ(log->levels, std::vector<std::uint8_t>{200});

  // Set beforehand so that the check after close() proves the flag was cleared.
  control.screen_sharing = true;
  control.close();
  EXPECT_TRUE(control.closed);
  EXPECT_FALSE(control.screen_sharing);
  EXPECT_TRUE(log->stopped);
  EXPECT_FALSE(*control.media());
}

}  // namespace
}  // namespace veska::client_core::group_call
