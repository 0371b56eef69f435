// The appearance page in the real signed-in window under Xvfb against the
// kit, by pointer: the rail's settings button, "Настройки" and the index's
// "Оформление" open it; a click on the chats' "Океан" swatch chooses it,
// draws its picture and stores it in the account's preferences
// (screenshots/appearance_settings.png); with the settings closed the
// picture lies behind the open chat (screenshots/appearance_background.png).
// Once the preferences file holds the choice the program is closed and
// started again on the same data folder, keyring and service: without a
// visit to the page the chat is drawn over the same picture
// (screenshots/appearance_background_restart.png).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/appearance.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace appearance_settings_xtest {

using x11_testing::OnlineChatOnX11;

/// "Океан", the seventh preset.
constexpr std::size_t k_ocean = 6;

struct AppearancePageWindow : OnlineChatOnX11 {
  [[nodiscard]] const settings::AppearancePage* page() const { return root().settings->appearance.get(); }
  [[nodiscard]] std::uint64_t stored_chat_background() const {
    return root().shared_preferences->inspect([](const Preferences& p) { return p.backgrounds[0]; });
  }
  /// Signs in with the saved sign-in and waits for the account's preferences.
  void resume_session() {
    app->update_entity(*view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
    ASSERT_TRUE(wait_for("the signed-in chat list", [&] {
      return root().online->session != nullptr && root().shared_preferences.has_value() && !window->is_dirty() &&
             line_of("settings").has_value();
    })) << dump();
  }

  /// Shows chat 0 with the settings closed, and checks that the chosen
  /// picture is the pane's first child and is what the screen shows there:
  /// "Океан" is a dark blue, the plain pane a neutral grey.
  void expect_ocean_behind_chat(std::string_view screenshot) {
    app->update_entity(*view, [&](ChatPreview& v, ViewContext& cx) {
      if (v.settings->window) settings::close_settings(v, *window, cx);
      v.selected_chat = 0;
      cx.notify();
    });
    ASSERT_TRUE(wait_for("the chat with its background", [&] {
      return !window->is_dirty() && !line_of("appearance-preferences") && line_of("chat-pane").has_value();
    })) << dump();
    const std::string lines = dump();
    const std::size_t pane = lines.find("div#chat-pane ");
    ASSERT_NE(pane, std::string::npos) << lines;
    const std::size_t next = lines.find_first_not_of(' ', lines.find('\n', pane) + 1);
    EXPECT_EQ(lines.substr(next, 4), "img ") << "the picture is the pane's first child: " << lines.substr(pane, 300);
    // A quarter down the empty pane, clear of its header, notice and composer.
    const auto bounds = bounds_of("chat-pane");
    ASSERT_TRUE(bounds.has_value());
    const float scale = window->scale_factor();
    const auto pixel =
        desktop::testing::x11_pixel_rgb(display, xid, static_cast<int>((bounds->x + bounds->width / 2) * scale),
                                        static_cast<int>((bounds->y + bounds->height / 4) * scale));
    ASSERT_TRUE(pixel.has_value());
    const std::uint32_t red = *pixel >> 16, blue = *pixel & 0xFF;
    EXPECT_GE(blue, red + 0x20) << std::hex << "the pane's pixel 0x" << *pixel;
    desktop::testing::save_x11_screenshot(display, xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / screenshot);
  }

  void open_appearance_page() {
    ASSERT_NO_FATAL_FAILURE(resume_session());
    click("settings");
    ASSERT_TRUE(wait_for("the account menu", [&] { return !window->is_dirty() && line_of("settings-index"); }))
        << dump();
    ASSERT_TRUE(revealed("the settings window's opening"));
    click("settings-index");
    ASSERT_TRUE(wait_for("the settings index", [&] { return !window->is_dirty() && line_of("settings-section-8"); }))
        << dump();
    ASSERT_TRUE(revealed("the index's entrance"));
    click("settings-section-8");
    ASSERT_TRUE(wait_for("the appearance page", [&] {
      return !window->is_dirty() && page() != nullptr && line_of("appearance-preferences");
    })) << dump();
    ASSERT_TRUE(revealed("the page's entrance"));
  }
};

TEST(AppearanceSettingsOnX11, APresetChosenByPointerIsStoredAndLiesBehindTheChat) {
  AppearancePageWindow f;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(f.open_appearance_page());
  ASSERT_EQ(f.page()->selected[settings::k_chat_background], 0U);
  EXPECT_TRUE(f.drawn_inside("appearance-preferences", "Фон голосовых каналов")) << f.dump();

  f.click("background-" + std::to_string(k_ocean));
  ASSERT_TRUE(f.wait_for("Океан chosen, stored and drawn", [&] {
    return f.page()->selected[settings::k_chat_background] == k_ocean && f.stored_chat_background() == k_ocean &&
           !f.window->is_dirty();
  })) << f.dump();
  EXPECT_TRUE(f.page()->background_images[settings::k_chat_background].has_value());
  EXPECT_EQ(f.page()->selected[settings::k_voice_background], 0U) << "the voice rooms keep theirs";
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "appearance_settings.png");

  ASSERT_NO_FATAL_FAILURE(f.expect_ocean_behind_chat("appearance_background.png"));

  // The program started again on the same data folder, keyring and service.
  ASSERT_TRUE(f.wait_for("Океан in the preferences file", [&] {
    const auto filed = f.filed_preferences();
    return filed && filed->backgrounds[0] == k_ocean;
  }));
  f.close();
  f.open_window();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(f.resume_session());
  ASSERT_NO_FATAL_FAILURE(f.expect_ocean_behind_chat("appearance_background_restart.png"));
  EXPECT_EQ(f.page()->selected[settings::k_chat_background], k_ocean);
  EXPECT_EQ(f.page()->selected[settings::k_voice_background], 0U);
}

}  // namespace appearance_settings_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
