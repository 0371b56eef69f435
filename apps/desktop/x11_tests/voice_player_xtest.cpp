// Voice messages in the real window under Xvfb: a signed-in chat screen with
// two voice messages, the other person's playing (through the fake audio
// host: there is no sound card) with the player bar and its speed menu open,
// drawn by the OpenGL renderer. The screenshot is kept as
// screenshots/voice_player.png beside the build.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_list/message_rows_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

constexpr std::int64_t k_sent_ms = 1'772'708'829'000;

AttachmentItem voice_item(unsigned id) {
  client_core::dm::Attachment record;
  record.id = testing::person(700 + id);
  record.name = "voice-" + std::to_string(id) + ".ogg";
  record.media_type = "audio/vnd.veska.voice";
  record.size = 30'000;
  AttachmentItem item = AttachmentItem::from_attachment(std::move(record));
  std::vector<float> levels(48);
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = 0.2F + 0.1F * static_cast<float>((i * 7) % 9);
  item.voice_levels = std::make_shared<const std::vector<float>>(std::move(levels));
  return item;
}

TEST(VoicePlayerOnX11, TwoVoiceMessagesOnePlayingWithTheSpeedMenu) {
  platform::testing::ScopedFakeAudioHost host;
  auto platform = linux_backend::LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto* display = static_cast<::Display*>(platform->x_display());
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  std::optional<quirn::Entity<ChatPreview>> view;
  quirn::WindowOptions options;
  options.title = "Veska";
  options.width = 1280;
  options.height = 800;
  options.origin = quirn::Point{0, 0};
  auto opened = app->open_window(options, [&](quirn::Window&, quirn::App& a) {
    view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
      NewViewArgs args;
      args.online = true;
      args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
      args.system_animations = std::make_shared<platform::FixedSystemAnimations>(true);
      ChatPreview preview = ChatPreview::new_view(std::move(args), cx);
      preview.online->session = testing::test_session();
      preview.shared_preferences.emplace(runtime::Watch<Preferences>::channel({}).first);
      ChatEntry entry;
      entry.title = "Мария";
      entry.composer = preview.new_composer_input(0, false, true, cx);
      entry.direct.emplace();
      entry.direct->first_member = preview.online->session->account_id();
      entry.direct->second_member = testing::person(4);
      const year_month_day day = 2026y / March / 5;
      entry.messages = {testing::row(1, "Мария", 4, day, false, "14:07", ""),
                        testing::row(2, "Алексей Петров", 9, day, true, "14:08", "")};
      entry.messages[0].created_at_ms = k_sent_ms;
      entry.messages[1].created_at_ms = k_sent_ms + 60'000;
      entry.message_list.reset(entry.messages.size() + 1);
      preview.chats.push_back(std::move(entry));
      preview.message_tools->loaded_messages[{0, 1}].more_attachments = {voice_item(1)};
      preview.message_tools->loaded_messages[{0, 2}].more_attachments = {voice_item(2)};
      return preview;
    });
    return *view;
  });
  ASSERT_TRUE(opened.has_value());
  quirn::Window* window = app->window(app->window_ids().front());
  ASSERT_NE(window, nullptr);
  window->element_context().set_recording(true);
  auto drawn = [&](std::string_view needle) {
    for (const auto& line : window->element_context().dump_lines()) {
      if (line.text.find(needle) != std::string::npos) return true;
    }
    return false;
  };

  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    self.select_chat(0, cx);
    voice_messages::VoiceTrack track;
    track.kind = voice_messages::VoiceTrackKind::Message;
    track.message_id = 1;
    track.item = voice_item(1);
    track.attachment_id = testing::person(701);
    track.author_label = "Мария";
    track.created_at_ms = k_sent_ms;
    platform::voice::VoiceNoteClip clip{std::make_shared<const std::vector<std::int16_t>>(240'000, 3000), 24'000};
    self.play_voice_message(self.voice_playback_generation, std::move(track), std::move(clip), cx);
    self.voice_playback->player.seek(0.4);
    self.toggle_voice_playing(cx);  // held still for the picture
    self.choose_voice_speed(150, cx);
    self.open_voice_player_popup(voice_messages::VoicePopupKind::Speed, cx);
    cx.notify();
  });
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the voice messages, the bar and its speed menu", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && drawn("#voice-playback-bar ") &&
           drawn("#voice-speed-menu ") && drawn("#voice-player-2-0 ");
  }));
  EXPECT_TRUE(drawn("\"1.5×\""));

  const auto xid = linux_backend::x11_window_info(window->platform_window())->xid;
  desktop::testing::save_x11_screenshot(display, xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "voice_player.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
