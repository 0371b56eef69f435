// A voice message from the microphone to the speakers on a real sound
// server (the private daemon of the platform's with_private_pulse.sh: a
// 440 Hz sine source and a null sink) against the kit's fake chat service:
// a 3 s hold becomes an Ogg attachment with its waveform, the send uploads
// it, its bubble plays it with its time moving, the rest at 2×, and at its
// end the conversation's next voice message follows. Real time runs:
// the test clock of the client's tickers follows it in steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "voice_messages/voice_kit_support.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;

/// Lets `span` of real time pass, the test clock following in 100 ms steps.
void pass(testing::VoiceKitChat& chat, std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    chat.step(100ms);
  }
}

/// Lets real time pass until `done` holds, for 30 s at most (the sound
/// server of a loaded machine keeps its own pace).
void pass_until(testing::VoiceKitChat& chat, const std::function<bool(const ChatPreview&)>& done, const char* what) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done(chat.client.read())) {
    if (std::chrono::steady_clock::now() > until) throw testing::WaitGaveUp(std::string("gave up waiting for ") + what);
    std::this_thread::sleep_for(30ms);
    chat.step(30ms);
  }
}

TEST(VoicePulse, AHeldSineIsSentPlayedAtItsSpeedAndTheNextVoiceMessageFollows) {
  testing::VoiceKitChat chat;
  // A microphone silent for 2 s fails the recording by design; the daemon of
  // an overloaded two-core machine can stall that long, so a stalled hold is
  // tried again (a source that never delivers fails all three).
  std::string stalled;
  for (int attempt = 0; attempt < 3; ++attempt) {
    chat.client.update(
        [](ChatPreview& view, ViewContext& cx) { voice_messages::start_voice_recording(view, 0, 700, false, cx); });
    ASSERT_TRUE(chat.client.read().voice_messages->voice_recording.has_value()) << chat.error();
    pass(chat, 3s);
    if (chat.client.read().voice_messages->voice_recording.has_value()) {
      stalled.clear();
      break;
    }
    stalled = chat.error();
    ASSERT_EQ(stalled, "Не удалось получить звук с микрофона") << "the ticker ended the recording";
  }
  ASSERT_TRUE(stalled.empty()) << "the ticker ended three recordings: " << stalled;
  chat.client.update(
      [](ChatPreview& view, ViewContext& cx) { voice_messages::finish_voice_recording(view, false, cx); });
  chat.wait_processed();
  ASSERT_EQ(chat.tools().pending_attachments.size(), 1U) << chat.error();
  {
    const AttachmentItem& draft = chat.tools().pending_attachments.front();
    EXPECT_TRUE(draft.name.starts_with("Голосовое — ") && draft.name.ends_with(".ogg")) << draft.name;
    ASSERT_TRUE(draft.voice_levels);
    ASSERT_EQ(draft.voice_levels->size(), 48U);
    // The source's steady tone reaches the later buckets (the first may
    // hold the stream's start).
    EXPECT_GT(*std::min_element(draft.voice_levels->begin() + 8, draft.voice_levels->end()), 0.3F);
  }

  chat.send();
  ASSERT_EQ(chat.service.chats.uploads().size(), 1U);
  EXPECT_TRUE(chat.service.chats.uploads().front().voice);
  const std::int64_t answered = chat.answer_with_voice(testing::peer_id(950));

  chat.play_sent();
  // About the 3 s held: a loaded machine's sound server may hand over a
  // little more before the stream stops.
  const double duration = chat.client.read().voice_messages->voice_playback->duration();
  EXPECT_GE(duration, 2.5);
  EXPECT_LE(duration, 5.0);
  pass_until(
      chat, [](const ChatPreview& v) { return v.voice_messages->voice_playback->next.has_value(); }, "the neighbours");

  // The null sink takes the output as it plays: the time moves, then at 2×
  // the rest plays out (how fast in real time is the fake host's test to
  // measure; a loaded daemon's pace is not), and the next voice message
  // follows and plays.
  const float start = chat.fraction();
  pass_until(
      chat,
      [&](const ChatPreview& v) {
        return v.voice_messages->voice_playback->player.progress().fraction > start + 0.02F;
      },
      "the time to move");
  chat.client.update([](ChatPreview& view, ViewContext& cx) { voice_messages::choose_voice_speed(view, 200, cx); });
  pass_until(
      chat,
      [&](const ChatPreview& v) {
        return v.voice_messages->voice_playback && !v.voice_messages->voice_loading &&
               v.voice_messages->voice_playback->track.message_id == static_cast<std::uint64_t>(answered);
      },
      "the next voice message");
  const float next_start = chat.fraction();
  pass_until(
      chat,
      [&](const ChatPreview& v) { return v.voice_messages->voice_playback->player.progress().fraction > next_start; },
      "the next message's time to move");
  EXPECT_FALSE(chat.client.read().voice_messages->voice_playback->player.progress().failed);
  EXPECT_EQ(chat.error(), "");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
