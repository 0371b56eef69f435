// The recorder and the player on a real sound server: the private daemon of
// with_private_pulse.sh (a null sink, a 440 Hz sine source), or none at all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "veska/platform/voice/voice_note.hpp"

namespace veska::platform::voice {
namespace {

using namespace std::chrono_literals;

/// Polls `done` for up to `limit` of real time.
template <typename F>
bool within(std::chrono::milliseconds limit, F done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(PulseVoice, RecordsTheSineSourceAt24k) {
  auto recorder = VoiceNoteRecorder::start();
  ASSERT_TRUE(recorder) << recorder.error().text();
  ASSERT_TRUE(within(3000ms, [&] { return recorder->captured() > 0; })) << "no microphone data";
  const std::size_t first = recorder->captured();
  ASSERT_TRUE(within(4000ms, [&] { return recorder->captured() >= first + 48'000; }));
  const std::size_t captured = recorder->captured();
  auto receiver = recorder->finish();
  ASSERT_TRUE(receiver);
  auto answer = wait_voice_note(*receiver);
  ASSERT_TRUE(answer && *answer);
  const auto& samples = *(*answer)->samples;
  // A second or more at 48 kHz becomes half as many samples at 24 kHz. The
  // server may hand over more before the stream stops: a busy machine delays
  // its source, which then delivers what it owes in one go (half a second was
  // seen), so only up to a second more counts as halved.
  EXPECT_GE(samples.size(), 24'000U);
  EXPECT_GE(static_cast<double>(samples.size()), static_cast<double>(captured) / 2 - 480.0);
  EXPECT_LE(static_cast<double>(samples.size()), static_cast<double>(captured) / 2 + 24'000.0);
  // The tone's frequency from its rising zero crossings over the last second.
  const std::size_t begin = samples.size() - 24'000;
  std::size_t crossings = 0;
  for (std::size_t i = begin + 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  }
  EXPECT_NEAR(static_cast<double>(crossings), 440.0, 5.0);
}

TEST(PulseVoice, PlaysToTheEndAtDoubleSpeed) {
  std::vector<std::int16_t> tone(48'000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 100) * 200 - 10'000);
  auto player = VoiceNotePlayer::start(VoiceNoteClip{std::make_shared<const std::vector<std::int16_t>>(tone), 24000}, 2.0, 1.0F);
  ASSERT_TRUE(player) << player.error().text();
  ASSERT_TRUE(within(5000ms, [&] { return player->progress().ended; })) << "fraction " << player->progress().fraction;
  EXPECT_FLOAT_EQ(player->progress().fraction, 1.0F);
  EXPECT_FALSE(player->progress().failed);
}

TEST(PulseVoice, AnUnloadedSinkFailsThePlayer) {
  // The module's number goes into the wrapper's throwaway folder, never the
  // folder the test runs in.
  ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=veska_gone > \"$XDG_RUNTIME_DIR/gone-sink.id\""), 0);
  set_selected_output_device("veska_gone");
  std::vector<std::int16_t> tone(240'000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 50) * 400 - 10'000);
  auto player = VoiceNotePlayer::start(VoiceNoteClip{std::make_shared<const std::vector<std::int16_t>>(tone), 24000}, 1.0, 1.0F);
  ASSERT_TRUE(player) << player.error().text();
  ASSERT_EQ(std::system("pactl unload-module \"$(cat \"$XDG_RUNTIME_DIR/gone-sink.id\")\""), 0);
  EXPECT_TRUE(within(3000ms, [&] { return player->progress().failed; }));
  set_selected_output_device(std::nullopt);
}

TEST(PulseVoiceWithoutServer, BothDirectionsSayTheDeviceIsMissing) {
  auto recorder = VoiceNoteRecorder::start();
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error().text(), "Микрофон недоступен");
  std::vector<std::int16_t> tone = {1, 2, 3, 4};
  auto player = VoiceNotePlayer::start(VoiceNoteClip{std::make_shared<const std::vector<std::int16_t>>(tone), 24000}, 1.0, 1.0F);
  ASSERT_FALSE(player);
  EXPECT_EQ(player.error().text(), "Динамики недоступны");
}

}  // namespace
}  // namespace veska::platform::voice
