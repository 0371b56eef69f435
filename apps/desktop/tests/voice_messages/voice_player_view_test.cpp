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
#include "message_list/message_rows_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace voice_player_view_test {

using namespace std::chrono;
using testing::row;
using voice_messages::VoicePopupKind;
using voice_messages::VoiceTrack;
using voice_messages::VoiceTrackKind;

/// 2026-12-18 07:05 UTC.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(seconds(1'797'498'300));
/// 2026-03-05 14:07:09 Moscow time: "5 марта, 14:07" in the bar.
constexpr std::int64_t k_sent_ms = 1'772'708'829'000;
const year_month_day k_day = 2026y / March / 5;

AttachmentItem voice_item(unsigned id) {
  client_core::dm::Attachment record;
  record.id = testing::person(700 + id);
  record.name = "voice-" + std::to_string(id) + ".ogg";
  record.media_type = "audio/vnd.veska.voice";
  record.size = 30'000;  // 10 s at 24 kb/s
  AttachmentItem item = AttachmentItem::from_attachment(std::move(record));
  std::vector<float> levels(48);
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<float>(i % 8) / 8.0F;
  item.voice_levels = std::make_shared<const std::vector<float>>(std::move(levels));
  return item;
}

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
        preview.online->session = testing::test_session();
        preview.shared_preferences.emplace(runtime::Watch<Preferences>::channel({}).first);
        ChatEntry entry;
        entry.title = "Мария";
        entry.composer = preview.new_composer_input(0, false, true, cx);
        entry.direct.emplace();
        entry.direct->first_member = preview.online->session->account_id();
        entry.direct->second_member = testing::person(4);
        entry.messages = {row(1, "Мария", 4, k_day, false, "14:07", ""),
                          row(2, "Алексей Петров", 9, k_day, true, "14:08", "")};
        entry.messages[0].created_at_ms = k_sent_ms;
        entry.messages[1].created_at_ms = k_sent_ms + 60'000;
        entry.message_list.reset(entry.messages.size() + 1);
        preview.chats.push_back(std::move(entry));
        preview.message_tools->loaded_messages[{0, 1}].more_attachments = {voice_item(1)};
        preview.message_tools->loaded_messages[{0, 2}].more_attachments = {voice_item(2)};
        return preview;
      });
      return *view;
    }));
    update([](ChatPreview& v, ViewContext& cx) { v.select_chat(0, cx); });
    window->run_until_idle();
  }

  /// Plays Мария's message, paused a quarter in, from a 10 s clip.
  void play_first() {
    update([](ChatPreview& v, ViewContext& cx) {
      VoiceTrack track;
      track.kind = VoiceTrackKind::Message;
      track.message_id = 1;
      track.item = voice_item(1);
      track.attachment_id = testing::person(701);
      track.author_label = "Мария";
      track.chat = 0;
      track.created_at_ms = k_sent_ms;
      platform::voice::VoiceNoteClip clip{std::make_shared<const std::vector<std::int16_t>>(240'000, 3000), 24'000};
      v.play_voice_message(v.voice_playback_generation, std::move(track), std::move(clip), cx);
      v.voice_playback->player.seek(0.25);
      v.toggle_voice_playing(cx);  // paused: the dumps do not move
    });
    window->run_until_idle();
  }
};

TEST(VoicePlayerView, BubblesTheBarTheSpeedMenuAndTheVolumePopup) {
  VoiceScreen screen;
  quirn::GoldenLog elements;
  quirn::GoldenLog spoken;
  elements.add("two voice messages, idle", screen.window->dump());
  screen.play_first();
  ASSERT_TRUE(screen.read().voice_playback.has_value());
  elements.add("the first paused a quarter in, with the bar", screen.window->dump());
  spoken.add("the first paused a quarter in, with the bar", screen.window->dump_accessibility());

  // The speed menu at 1.25×.
  screen.update([](ChatPreview& v, ViewContext& cx) { v.choose_voice_speed(125, cx); });
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "voice-speed-toggle")) << screen.window->dump();
  screen.window->run_until_idle();
  ASSERT_EQ(screen.read().voice_player_popup.kind, VoicePopupKind::Speed);
  elements.add("speed menu at 1.25×", screen.window->dump());
  spoken.add("speed menu at 1.25×", screen.window->dump_accessibility());

  // The volume popup: its slider takes the keyboard, and a step down sets
  // the volume the player plays at.
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "voice-volume-toggle")) << screen.window->dump();
  screen.window->run_until_idle();
  ASSERT_EQ(screen.read().voice_player_popup.kind, VoicePopupKind::Volume);
  ASSERT_TRUE(screen.read().voice_player_popup.slider.has_value());
  elements.add("volume popup", screen.window->dump());
  spoken.add("volume popup", screen.window->dump_accessibility());
  screen.window->keystroke("left");
  screen.window->run_until_idle();
  EXPECT_FLOAT_EQ(screen.read().voice_volume, 0.95F);
  EXPECT_EQ(screen.app->read(*screen.read().voice_player_popup.slider).value(), 95);

  quirn::TestWindow::expect_golden("voice_player_view", elements.text());
  quirn::TestWindow::expect_golden("voice_player_view_a11y", spoken.text());
}

}  // namespace voice_player_view_test
}  // namespace
}  // namespace veska::desktop::chat_preview
