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

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "voice_messages/voice_chat_support.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using std::chrono::seconds;

TEST(VoicePlayerOnX11, TwoVoiceMessagesOnePlayingWithTheSpeedMenu) {
  platform::testing::ScopedFakeAudioHost host;
  // The icons are drawings the image decoders rasterise.
  imaging::install_quirn_image_decoder();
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
      testing::add_voice_chat(preview, cx);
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
    testing::show_voice_chat(self, cx);
    testing::play_first_voice(self, 0.4F, cx);  // held still for the picture
    voice_messages::choose_voice_speed(self, 150, cx);
    voice_messages::open_voice_player_popup(self, voice_messages::VoicePopupKind::Speed, cx);
    cx.notify();
  });
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the voice messages, the bar and its speed menu", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && drawn("#voice-playback-bar ") &&
           drawn("#voice-speed-menu ") && drawn("#voice-player-2-0 ");
  }));
  EXPECT_TRUE(drawn("\"1.5×\""));
  // The icons' drawings arrive a few frames later.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the icons", seconds(10), [&] {
    return std::chrono::steady_clock::now() > settled && !window->is_dirty();
  }));

  const auto xid = linux_backend::x11_window_info(window->platform_window())->xid;
  desktop::testing::save_x11_screenshot(display, xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "voice_player.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
