// The appearance page in the real signed-in window under Xvfb against the
// kit, by pointer: the rail's settings button, "Настройки" and the index's
// "Оформление" open it; a click on the chats' "Океан" swatch chooses it,
// draws its picture and stores it in the account's preferences
// (screenshots/appearance_settings.png); with the settings closed the
// picture lies behind the open chat (screenshots/appearance_background.png).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online/online.hpp"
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

  void open_appearance_page() {
    app->update_entity(*view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
    ASSERT_TRUE(wait_for("the signed-in chat list", [&] {
      return root().online->session != nullptr && root().shared_preferences.has_value() && !window->is_dirty() &&
             line_of("settings").has_value();
    })) << dump();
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

  f.app->update_entity(*f.view, [&](ChatPreview& v, ViewContext& cx) {
    settings::close_settings(v, *f.window, cx);
    v.selected_chat = 0;
    cx.notify();
  });
  ASSERT_TRUE(f.wait_for("the chat with its background", [&] {
    return !f.window->is_dirty() && !f.line_of("appearance-preferences") && f.line_of("chat-pane").has_value();
  })) << f.dump();
  const std::string dump = f.dump();
  const std::size_t pane = dump.find("div#chat-pane ");
  ASSERT_NE(pane, std::string::npos) << dump;
  const std::size_t next = dump.find_first_not_of(' ', dump.find('\n', pane) + 1);
  EXPECT_EQ(dump.substr(next, 4), "img ") << "the picture is the pane's first child: " << dump.substr(pane, 300);
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "appearance_background.png");
}

}  // namespace appearance_settings_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
