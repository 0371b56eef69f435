// The voice-message player's play/pause button, alone and against an audio
// thread that keeps advancing the shared position.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/voice_playback.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview {
namespace {

// Each case starts with ended set, so the toggle has to clear it even where the position stays
// put. The rewind follows from the position against the total, not from ended: 100 of 1000 is
// kept, 1000.7 goes back to 0.
TEST(VoicePlayback, ToggleFlipsPauseAndRewindsAFinishedMessage) {
  struct Case {
    const char* name;
    double position;
    std::uint64_t total;
    bool paused;
    // Compared for exact equality, so a kept position must come back unrounded: 999.9 stays 999.9
    // and -5 stays -5.
    double position_after;
  };
  const Case cases[] = {
      {"playing mid-message pauses", 100, 1000, false, 100},
      {"paused mid-message resumes", 100, 1000, true, 100},
      {"a finished message starts again", 1000, 1000, true, 0},
      {"past the end too", 1000.7, 1000, true, 0},
      {"a fraction short of the end stays", 999.9, 1000, true, 999.9},
      {"a position beyond every integer saturates", 1e30, std::numeric_limits<std::uint64_t>::max(), true, 0},
      {"a negative position counts as the start", -5, 1000, true, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoicePlaybackStatus status;
    status.position = c.position;
    status.paused = c.paused;
    status.ended = true;
    toggle_playback(status, c.total);
    EXPECT_EQ(status.position, c.position_after);
    EXPECT_EQ(status.paused, !c.paused);
    EXPECT_FALSE(status.ended);
  }
}

TEST(VoicePlayback, TheButtonActsOnlyOnAReadyPlayer) {
  struct Case {
    const char* name;
    bool player;
    bool preparing;
    bool status;
    bool flipped;
  };
  const Case cases[] = {
      {"a ready player", true, false, true, true},
      {"a new playback being prepared", true, true, true, false},
      {"a player without its status", true, false, false, false},
      {"no player", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OnlineFixture f;
    f.open(ChatPreview::create_offline());
    // Held outside the player so that its flag can be read even in the cases where no player gets
    // it. It starts unpaused, so a single flip reads as true at the end.
    auto shared = std::make_shared<VoicePlaybackStatus>();
    f.update([&](ChatPreview& view, ViewContext& cx) {
      view.message_tools.emplace();
      if (c.player) {
        VoicePlayerState player;
        player.preparing = c.preparing;
        if (c.status) player.status = shared;
        player.total_samples = 48000;
        view.message_tools->voice_player = std::move(player);
      }
      view.toggle_voice_playback(cx);
    });
    EXPECT_EQ(shared->paused, c.flipped);
  }
}

TEST(VoicePlaybackStress, TogglesAgainstTheAudioThread) {
  veska::testing::BusyCores busy;
  constexpr std::uint64_t k_total = 2000;
  constexpr int k_toggles = 20000;
  VoicePlaybackStatus status;
  std::atomic<bool> stop{false};
  std::atomic<bool> overran{false};
  // The audio thread plays one sample at a time and marks the end.
  std::thread audio([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const std::lock_guard lock(status.mutex);
      // Leaving the iteration releases the lock, so the toggling thread can get in while the
      // message is paused or finished.
      if (status.paused || status.ended) continue;
      status.position += 1;
      if (status.position >= static_cast<double>(k_total)) status.ended = true;
      // The position can pass 2000 only if a step starts at 2000 with ended clear, so a toggle
      // that cleared ended without rewinding would show up here.
      if (status.position > static_cast<double>(k_total)) overran = true;
    }
  });
  for (int i = 0; i < k_toggles; ++i) {
    toggle_playback(status, k_total);
    // Taken only after toggle_playback has returned, for this one read; the audio thread may have
    // moved the position in between, but still not past the end.
    const std::lock_guard lock(status.mutex);
    EXPECT_LE(status.position, static_cast<double>(k_total));
  }
  stop = true;
  // Once the thread is joined nothing else touches the status, so paused is read below without the
  // mutex.
  audio.join();
  EXPECT_FALSE(overran);
  // Only the button writes the paused flag: an even number of presses ends where it began.
  EXPECT_FALSE(status.paused);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
