// The voice player in a signed-in chat screen (1280×800, headless, fake
// audio host): two voice messages, the other person's playing, with the
// player bar; its speed menu and its volume popup with the settings slider.
// Whole-file element and accessibility dumps. And a draft recorded with the
// composer's button, played, paused and removed in the composer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "voice_messages/voice_chat_support.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace voice_player_view_test {

using voice_messages::VoicePopupKind;

/// 2026-12-18 07:05 UTC.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

struct VoiceScreen : testing::OnlineFixture {
  platform::testing::ScopedFakeAudioHost host;
  std::optional<quirn::TestWindow> window;

  VoiceScreen() {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.online = true;
        args.online_setup = setup();
        args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
        ChatPreview preview = ChatPreview::new_view(std::move(args), cx);
        testing::add_voice_chat(preview, cx);
        return preview;
      });
      return *view;
    }));
    update([](ChatPreview& v, ViewContext& cx) { testing::show_voice_chat(v, cx); });
    // The screen has no server: its newest page fails on its own thread, and
    // the dumps are taken once that failure has come back.
    wait_view([](const ChatPreview& v) { return v.chats[0].direct && v.chats[0].direct->latest_due; },
              "the failed newest page", &*window);
  }

  /// Plays Мария's message, paused a quarter in: the dumps do not move.
  void play_first() {
    update([](ChatPreview& v, ViewContext& cx) { testing::play_first_voice(v, 0.25F, cx); });
    window->run_until_idle();
  }
};

TEST(VoicePlayerView, BubblesTheBarTheSpeedMenuAndTheVolumePopup) {
  VoiceScreen screen;
  quirn::GoldenLog elements;
  quirn::GoldenLog spoken;
  elements.add("two voice messages, idle", screen.window->dump());
  screen.play_first();
  ASSERT_TRUE(screen.read().voice_messages->voice_playback.has_value());
  elements.add("the first paused a quarter in, with the bar", screen.window->dump());
  spoken.add("the first paused a quarter in, with the bar", screen.window->dump_accessibility());

  // The speed menu at 1.25×.
  screen.update([](ChatPreview& v, ViewContext& cx) { voice_messages::choose_voice_speed(v, 125, cx); });
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "voice-speed-toggle")) << screen.window->dump();
  screen.window->run_until_idle();
  ASSERT_EQ(screen.read().voice_messages->voice_player_popup.kind, VoicePopupKind::Speed);
  elements.add("speed menu at 1.25×", screen.window->dump());
  spoken.add("speed menu at 1.25×", screen.window->dump_accessibility());

  // The volume popup: its slider takes the keyboard, and a step down sets
  // the volume the player plays at.
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "voice-volume-toggle")) << screen.window->dump();
  screen.window->run_until_idle();
  ASSERT_EQ(screen.read().voice_messages->voice_player_popup.kind, VoicePopupKind::Volume);
  ASSERT_TRUE(screen.read().voice_messages->voice_player_popup.slider.has_value());
  elements.add("volume popup", screen.window->dump());
  spoken.add("volume popup", screen.window->dump_accessibility());
  screen.window->keystroke("left");
  screen.window->run_until_idle();
  EXPECT_FLOAT_EQ(screen.read().voice_messages->voice_volume, 0.95F);
  EXPECT_EQ(screen.app->read(*screen.read().voice_messages->voice_player_popup.slider).value(), 95);

  quirn::TestWindow::expect_golden("voice_player_view", elements.text());
  quirn::TestWindow::expect_golden("voice_player_view_a11y", spoken.text());
}

TEST(VoiceDraftPlayer, ARecordedDraftPlaysInTheComposerThroughTheSharedPlayer) {
  using namespace std::chrono_literals;
  VoiceScreen screen;
  screen.window->run_until_idle();
  // Holding the record button records; letting go over the bar keeps a draft.
  const quirn::Point record = desktop::testing::centre_of(*screen.window, "record-voice");
  screen.window->mouse_down(record);
  screen.window->run_until_idle();
  ASSERT_TRUE(screen.read().voice_messages->voice_recording.has_value()) << screen.window->dump();
  std::size_t heard = 0;
  for (int tick = 0; tick < 10; ++tick) {
    (void)screen.host->deliver(testing::microphone_tone(heard, 4800));
    heard += 4800;
    screen.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(100ms));
    screen.window->run_until_idle();
  }
  screen.window->mouse_up(desktop::testing::centre_of(*screen.window, "voice-recording"));
  screen.wait_view(
      [](const ChatPreview& v) {
        const auto found = v.message_tools->composer_states.find(0);
        return found != v.message_tools->composer_states.end() && !found->second.voice_processing &&
               !found->second.pending_attachments.empty();
      },
      "the voice draft", &*screen.window);
  const AttachmentItem draft = screen.read().message_tools->composer_states.at(0).pending_attachments.front();
  ASSERT_TRUE(draft.client_id.has_value());
  const std::string play_id = "play-voice-" + draft.client_id->to_string();

  // The composer shows the draft's player, idle, with its remove button.
  const std::string idle = screen.window->dump_accessibility();
  EXPECT_NE(idle.find("name=\"Голосовое в черновике\""), std::string::npos) << idle;
  EXPECT_NE(idle.find("name=\"Прослушать запись\""), std::string::npos) << idle;
  EXPECT_NE(idle.find("name=\"Удалить запись\""), std::string::npos) << idle;

  // Its play button starts the view's one player on the draft's samples.
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, play_id)) << screen.window->dump();
  screen.window->run_until_idle();
  ASSERT_TRUE(screen.read().voice_messages->voice_playback.has_value());
  EXPECT_EQ(screen.read().voice_messages->voice_playback->track.kind, voice_messages::VoiceTrackKind::Draft);
  EXPECT_EQ(screen.read().voice_messages->voice_playback->track.attachment_id, *draft.client_id);
  EXPECT_EQ(screen.host->live_playbacks(), 1U);
  const std::vector<float> heard_back = screen.host->render(4800);
  EXPECT_TRUE(std::any_of(heard_back.begin(), heard_back.end(), [](float sample) { return sample != 0.0F; }));
  EXPECT_GT(screen.read().voice_messages->voice_playback->player.progress().fraction, 0.0F);
  // The next tick draws the playing draft: pause, and a seekable waveform.
  screen.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(100ms));
  screen.window->run_until_idle();
  const std::string playing = screen.window->dump_accessibility();
  EXPECT_NE(playing.find("name=\"Пауза\""), std::string::npos) << playing;
  EXPECT_NE(screen.window->dump().find("div#voice-draft-seek "), std::string::npos);
  // A draft has no player bar of its own.
  EXPECT_EQ(screen.window->dump().find("voice-top-toggle"), std::string::npos);

  // The same button pauses it; removing the draft ends its playback.
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, play_id));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().voice_messages->voice_playback->player.progress().playing);
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "voice-draft-remove"));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().voice_messages->voice_playback.has_value());
  EXPECT_TRUE(screen.read().message_tools->composer_states.at(0).pending_attachments.empty());
  EXPECT_EQ(screen.host->live_playbacks(), 0U);
}

}  // namespace voice_player_view_test
}  // namespace
}  // namespace veska::desktop::chat_preview
