// A voice message and a chime in the real window under Xvfb, on the private
// PulseAudio daemon (a 440 Hz tone as the microphone, a null sink as the
// speakers): holding the microphone button for 3 s records the sine
// through the capture chain into a voice message the composer offers to
// send; a message arriving in a conversation not open plays the message
// chime on the sink once, heard on its monitor; the window draws every
// tick of the recording bar and its loop never stalls for the chime. The
// screenshot is kept as screenshots/k6-voice-chime.png beside the build.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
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

/// The frames a window draws while it is watched, and the longest wait
/// between two of them.
struct FrameGaps {
  explicit FrameGaps(const quirn::Window& watched) : window(watched), seen(watched.frame_count()) {}
  void look() {
    const auto now = std::chrono::steady_clock::now();
    if (window.frame_count() == seen) return;
    seen = window.frame_count();
    ++count;
    longest = std::max(longest, now - last);
    last = now;
  }
  [[nodiscard]] double longest_ms() const { return std::chrono::duration<double, std::milli>(longest).count(); }
  const quirn::Window& window;
  std::uint64_t seen;
  std::size_t count = 0;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest{};
};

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
  // How long the window's thread spends handing a chime over.
  auto longest_chime_call = std::make_shared<std::chrono::steady_clock::duration>();
  f.app->update_entity(*f.view, [&](ChatPreview& v, ViewContext& cx) {
    // What the program's start gives every root view: chimes on the chosen speakers.
    v.play_chime = [longest_chime_call](std::uint8_t kind, float level) {
      const auto started = std::chrono::steady_clock::now();
      if (level > 0) platform::audio::play_chime(kind, static_cast<std::uint8_t>(std::lround(level * 100.0F)));
      *longest_chime_call = std::max(*longest_chime_call, std::chrono::steady_clock::now() - started);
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
  // The microphone button shows once the server's features and the peer's
  // voice policy, asked for as the chat opens, have come back.
  ASSERT_TRUE(f.wait_for("voice messages allowed in the conversation",
                         [&] { return voice_messages::may_send_voice(f.root(), 2); }));
  ASSERT_TRUE(f.drawn("the composer"));

  // The microphone button held for three seconds, then let go.
  f.point_at("record-voice");
  if (::testing::Test::HasFatalFailure()) return;
  const auto pressed = std::chrono::steady_clock::now();
  XTestFakeButtonEvent(f.display, 1, True, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the recording", [&] { return f.root().composer_recording.has_value(); }));
  const auto held = std::chrono::steady_clock::now();
  // The recording bar is drawn anew on every 100 ms tick: the frames of the
  // hold and the longest wait between two show whether the window kept up.
  FrameGaps frames(*f.window);
  ASSERT_TRUE(f.wait_for("three seconds of recording", [&] {
    frames.look();
    return std::chrono::steady_clock::now() - held >= 3s;
  }));
  std::printf("the hold drew %zu frames, at most %.0f ms apart\n", frames.count, frames.longest_ms());
  EXPECT_GE(frames.count, 24u) << "a frame a tick, 30 in 3 s";
  EXPECT_LT(frames.longest_ms(), 300.0) << "the window stopped drawing the recording";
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
  // The window's loop goes on while the chime plays: its longest turn.
  auto last_turn = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest_turn{};
  ASSERT_TRUE(f.wait_for("four seconds of the sink", [&] {
    const auto now = std::chrono::steady_clock::now();
    longest_turn = std::max(longest_turn, now - last_turn);
    last_turn = now;
    return sink.total() >= before + 4 * 48000;
  }));
  const auto in_ms = [](auto duration) { return std::chrono::duration<double, std::milli>(duration).count(); };
  std::printf("the chime's hand-over took %.2f ms; the window's longest turn while it played %.0f ms\n",
              in_ms(*longest_chime_call), in_ms(longest_turn));
  EXPECT_LT(in_ms(*longest_chime_call), 5.0) << "the chime blocked the window's thread";
  EXPECT_LT(in_ms(longest_turn), 250.0) << "the window's loop stalled while the chime played";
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
