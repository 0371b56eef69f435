// A voice message and a chime in the real window under Xvfb, on the private
// PulseAudio daemon (a 440 Hz tone as the microphone, a null sink as the
// speakers): holding the microphone button for 3 s records the sine
// through the capture chain into a voice message the composer offers to
// send; a message arriving in a conversation not open plays the message
// chime on the sink once, heard on its monitor. The
// screenshot is kept as screenshots/k6-voice-chime.png beside the build.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "sink_tone.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/platform/audio/chimes.hpp"
#include "veska/platform/voice/audio_host.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using x11_testing::OnlineChatOnX11;
namespace tone = platform::calls::test;

/// The stretches of sound in `samples` (48 kHz): 10 ms windows above a
/// quiet level, stretches less than 300 ms apart taken as one. Each is its
/// first and last window's start, in seconds.
std::vector<std::pair<double, double>> sounds(const std::vector<float>& samples) {
  constexpr std::size_t k_window = 480;
  std::vector<std::pair<double, double>> found;
  for (std::size_t at = 0; at + k_window <= samples.size(); at += k_window) {
    double sum = 0;
    for (std::size_t i = at; i < at + k_window; ++i) sum += double{samples[i]} * samples[i];
    if (std::sqrt(sum / k_window) < 0.003) continue;
    const double start = static_cast<double>(at) / 48000.0;
    if (!found.empty() && start - found.back().second < 0.3) {
      found.back().second = start;
    } else {
      found.emplace_back(start, start);
    }
  }
  return found;
}

TEST(VoiceChimeOnX11, AHeldMicrophoneRecordsAVoiceMessageAndAMessageOffScreenChimesOnce) {
  auto host = platform::voice::make_pulse_audio_host();
  tone::SinkRecording sink(*host, "veska_sink");
  ASSERT_TRUE(sink.recording()) << "the sink's monitor cannot be read";
  // The microphone: the 440 Hz tone without a break, as the daemon's default.
  tone::ToneMicrophone microphone(*host, "veska_voice_mic", 440);
  ASSERT_TRUE(microphone.playing()) << "the continuous microphone did not start";
  ASSERT_TRUE(microphone.wait_until_heard(*host, 20s)) << "the continuous microphone gave no sound";
  ASSERT_EQ(std::system("pactl set-default-source veska_voice_mic"), 0);
  OnlineChatOnX11 f;
  // The service takes voice messages as Ogg Opus.
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "message.voice", "message.voice_opus"})}});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) {
    // What the program's start gives every root view: chimes on the chosen speakers.
    v.play_chime = [](std::uint8_t kind, float level) {
      if (level > 0) platform::audio::play_chime(kind, static_cast<std::uint8_t>(std::lround(level * 100.0F)));
    };
    online::begin_resume(v, cx);
  });
  ASSERT_TRUE(f.wait_for("the conversation list and the account files", [&] {
    return f.root().chats.size() == 4 && f.root().online->account_files.has_value() && f.root().toast_sender;
  }));
  ASSERT_TRUE(f.drawn("the chat list"));
  f.click("chat-2");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the open conversation", [&] { return f.root().selected_chat == 2u; }));
  ASSERT_TRUE(f.drawn("the composer"));

  // The microphone button held for three seconds, then let go.
  f.point_at("record-voice");
  if (::testing::Test::HasFatalFailure()) return;
  const auto pressed = std::chrono::steady_clock::now();
  XTestFakeButtonEvent(f.display, 1, True, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the recording", [&] { return f.root().composer_recording.has_value(); }));
  const auto held = std::chrono::steady_clock::now();
  ASSERT_TRUE(f.wait_for("three seconds of recording", [&] { return std::chrono::steady_clock::now() - held >= 3s; }));
  ASSERT_TRUE(f.drawn("the recording bar"));
  ASSERT_TRUE(f.drawn_inside("recording-timer", "text \"00:0")) << f.dump();
  const auto released = std::chrono::steady_clock::now();
  XTestFakeButtonEvent(f.display, 1, False, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the end of the recording", [&] { return !f.root().composer_recording.has_value(); }));
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(f.wait_for("the voice message in the composer", [&] {
    const auto& tools = f.root().message_tools->composer_states;
    const auto found = tools.find(2);
    return found != tools.end() && !found->second.voice_processing && found->second.pending_attachments.size() == 1;
  })) << f.dump();
  const AttachmentItem& voice = f.root().message_tools->composer_states.at(2).pending_attachments.front();
  EXPECT_EQ(voice.role, AttachmentRole::VoiceMessage);
  ASSERT_TRUE(voice.voice_samples);
  const double seconds = static_cast<double>(voice.voice_samples->size()) / 24000.0;
  std::printf("the held microphone gave %.2f s of sound\n", seconds);
  // The recording began between the press and its mark on screen and ended
  // between the release and the mark's end: what was held, less the
  // chain's first 50 ms and the last buffer or two still on their way.
  const auto in_seconds = [](auto duration) { return std::chrono::duration<double>(duration).count(); };
  EXPECT_GE(seconds, in_seconds(released - held) - 0.12);
  EXPECT_LE(seconds, in_seconds(ended - pressed));
  // The tone came through the chain (read at 24 kHz, 440 Hz shows as 880 Hz
  // to the 48 kHz helper).
  std::vector<float> clip;
  for (const std::int16_t sample : *voice.voice_samples) clip.push_back(static_cast<float>(sample) / 32768.0F);
  const tone::Peak peak = tone::dominant(clip);
  EXPECT_TRUE(peak.clear) << peak.frequency;
  EXPECT_NEAR(peak.frequency / 2, 440, 5);
  ASSERT_TRUE(f.wait_for("the voice message drawn", [&] { return f.drawn("the draft") && f.line_of("voice-draft-remove"); }))
      << f.dump();

  // A message arrives in a conversation that is not open.
  const std::size_t before = sink.total();
  ASSERT_EQ(f.root().chats[3].title, "Анна Смирнова");
  f.chats.deliver(f.anna, x11_testing::person_id(1), "Ты где?");
  ASSERT_TRUE(f.wait_for("the badge", [&] { return f.root().chats[3].direct->unread_count == 1; }));
  // The chime and a quiet stretch after it: 4 s of the sink from the delivery on.
  ASSERT_TRUE(f.wait_for("four seconds of the sink", [&] { return sink.total() >= before + 4 * 48000; }));
  const std::vector<std::pair<double, double>> heard = sounds(sink.from(before));
  ASSERT_EQ(heard.size(), 1u) << "one chime, heard " << heard.size() << " times";
  EXPECT_GT(heard.front().second - heard.front().first, 0.6) << "the message chime lasts 1.31 s";
  EXPECT_LT(heard.front().second - heard.front().first, 1.5);
  ASSERT_TRUE(f.drawn("the badge"));
  EXPECT_TRUE(f.drawn_inside("chat-unread-3", "text \"1\""));
  desktop::testing::save_x11_screenshot(f.display, DefaultRootWindow(f.display),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k6-voice-chime.png");
  f.close();
}

}  // namespace
}  // namespace veska::desktop::chat_preview
