// Voice messages in the real window under Xvfb: a signed-in chat screen with
// two voice messages, the other person's playing (through the fake audio
// host: there is no sound card) with the player bar and its speed menu open,
// drawn by the OpenGL renderer. The screenshot is kept as
// screenshots/voice_player.png beside the build. Then Home and End typed
// through XTest on a clicked waveform seek the playing message.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/base/verify.hpp"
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
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {

using std::chrono::seconds;

/// The signed-in chat with its two voice messages in a real 1280 × 800
/// window at the screen's origin, its element tree recorded each frame.
struct VoiceWindow {
  VoiceWindow() {
    // The icons are drawings the image decoders rasterise.
    imaging::install_quirn_image_decoder();
    EXPECT_FALSE(platform->is_headless()) << platform->headless_reason();
    display = static_cast<::Display*>(platform->x_display());
    app = quirn::App::create(platform);
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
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
    EXPECT_TRUE(opened.has_value());
    window = app->window(app->window_ids().front());
    VESKA_VERIFY(window != nullptr);
    window->element_context().set_recording(true);
    xid = linux_backend::x11_window_info(window->platform_window())->xid;
  }
  [[nodiscard]] bool drawn(std::string_view needle) const {
    for (const auto& line : window->element_context().dump_lines()) {
      if (line.text.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  template <class F>
  void update(F&& step) {
    app->update_entity(*view, [&](ChatPreview& self, ViewContext& cx) { step(self, cx); });
  }

  platform::testing::ScopedFakeAudioHost host;
  std::shared_ptr<linux_backend::LinuxPlatform> platform = linux_backend::LinuxPlatform::create();
  ::Display* display = nullptr;
  std::shared_ptr<quirn::App> app;
  std::optional<quirn::Entity<ChatPreview>> view;
  quirn::Window* window = nullptr;
  unsigned long xid = 0;
};

TEST(VoicePlayerOnX11, TwoVoiceMessagesOnePlayingWithTheSpeedMenu) {
  VoiceWindow f;
  if (HasFailure()) return;
  f.update([](ChatPreview& self, ViewContext& cx) {
    testing::show_voice_chat(self, cx);
    testing::play_first_voice(self, 0.4F, cx);  // held still for the picture
    voice_messages::choose_voice_speed(self, 150, cx);
    voice_messages::open_voice_player_popup(self, voice_messages::VoicePopupKind::Speed, cx);
    cx.notify();
  });
  ASSERT_TRUE(desktop::testing::run_loop_until(*f.platform, "the voice messages, the bar and its speed menu", seconds(10), [&] {
    return f.window->frame_count() >= 1 && !f.window->is_dirty() && f.drawn("#voice-playback-bar ") &&
           f.drawn("#voice-speed-menu ") && f.drawn("#voice-player-2-0 ");
  }));
  EXPECT_TRUE(f.drawn("\"1.5×\""));
  // The icons' drawings arrive a few frames later.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  ASSERT_TRUE(desktop::testing::run_loop_until(*f.platform, "the icons", seconds(10), [&] {
    return std::chrono::steady_clock::now() > settled && !f.window->is_dirty();
  }));

  desktop::testing::save_x11_screenshot(f.display, f.xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "voice_player.png");
}

// Home and End typed through XTest on the waveform the user clicked move the
// paused message to its start and its end.
TEST(VoicePlayerOnX11, HomeAndEndOnTheClickedWaveformSeekThePlayingMessage) {
  VoiceWindow f;
  if (HasFailure()) return;
  f.update([](ChatPreview& self, ViewContext& cx) {
    testing::show_voice_chat(self, cx);
    testing::play_first_voice(self, 0.25F, cx);
  });
  const auto position = [&] {
    const auto& playback = f.app->read(*f.view).voice_messages->voice_playback;
    return playback ? playback->player.progress().fraction : -1.0F;
  };
  // No window manager here: wait until the window is viewable, then give it the focus.
  ASSERT_TRUE(desktop::testing::run_loop_until(*f.platform, "the window viewable", seconds(10), [&] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(f.display, f.xid, &attributes);
    return attributes.map_state == IsViewable;
  }));
  XSetInputFocus(f.display, f.xid, RevertToParent, CurrentTime);
  XSync(f.display, False);
  std::optional<quirn::Bounds> wave;
  ASSERT_TRUE(desktop::testing::run_loop_until(*f.platform, "the waveform drawn", seconds(10), [&] {
    if (!f.window->is_active() || f.window->is_dirty()) return false;
    for (const auto& line : f.window->element_context().dump_lines()) {
      const std::size_t at = line.text.find("#voice-wave-seek ");
      if (at == std::string::npos) continue;
      float x = 0, y = 0, width = 0, height = 0;
      if (std::sscanf(line.text.c_str() + at + 17, "%f,%f %fx%f", &x, &y, &width, &height) != 4) return false;
      wave = quirn::Bounds{{x, y}, {width, height}};
      return true;
    }
    return false;
  }));
  const auto place = desktop::testing::x11_screen_geometry(f.display, f.xid);
  ASSERT_TRUE(place.has_value());
  const float scale = f.window->scale_factor();
  const quirn::Point middle = wave->center();
  XTestFakeMotionEvent(f.display, DefaultScreen(f.display), place->x + static_cast<int>(middle.x * scale),
                       place->y + static_cast<int>(middle.y * scale), CurrentTime);
  XTestFakeButtonEvent(f.display, 1, True, CurrentTime);
  XTestFakeButtonEvent(f.display, 1, False, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(desktop::testing::run_loop_until(*f.platform, "the click's seek to the middle", seconds(10),
                                               [&] { return std::abs(position() - 0.5F) < 0.05F; }))
      << position();
  struct Press {
    KeySym sym;
    float position;
  };
  for (const Press& press : {Press{XK_End, 1.0F}, Press{XK_Home, 0.0F}}) {
    XTestFakeKeyEvent(f.display, XKeysymToKeycode(f.display, press.sym), True, CurrentTime);
    XTestFakeKeyEvent(f.display, XKeysymToKeycode(f.display, press.sym), False, CurrentTime);
    XSync(f.display, False);
    ASSERT_TRUE(desktop::testing::run_loop_until(*f.platform, "the key's seek", seconds(10),
                                                 [&] { return std::abs(position() - press.position) < 0.001F; }))
        << "at " << position() << ", not " << press.position;
  }
  ASSERT_TRUE(desktop::testing::run_loop_until(*f.platform, "a drawn frame", seconds(10), [&] { return !f.window->is_dirty(); }));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "voice_seek_home.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
