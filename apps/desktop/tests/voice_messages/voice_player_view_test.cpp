// The voice player in a signed-in chat screen (1280×800, headless, fake
// audio host): two voice messages, the other person's playing, with the
// player bar; its speed menu and its volume popup with the settings slider.
// Whole-file element and accessibility dumps.

#include <gtest/gtest.h>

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

}  // namespace voice_player_view_test
}  // namespace
}  // namespace veska::desktop::chat_preview
