// The performance page in the real signed-in window under Xvfb against the
// kit, by pointer: the rail's settings button, "Настройки" and the index's
// "Анимации и производительность" open it with the account's values (the
// accessibility rows say what they do); "Высокий контраст" turns the
// window's high contrast on and is stored in the account's preferences
// (screenshots/performance_settings.png); a second click turns it off again.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/ui/accessibility.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace performance_settings_xtest {

using x11_testing::OnlineChatOnX11;

struct PerformancePageWindow : OnlineChatOnX11 {
  [[nodiscard]] const settings::PerformancePage* page() const { return root().settings->performance.get(); }
  [[nodiscard]] bool stored_high_contrast() const {
    return root().shared_preferences->inspect([](const Preferences& p) { return p.performance.toggles[3]; });
  }

  void open_performance_page() {
    app->update_entity(*view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
    ASSERT_TRUE(wait_for("the signed-in chat list with the pages' states", [&] {
      return root().online->session != nullptr && page() != nullptr && !window->is_dirty() &&
             line_of("settings").has_value();
    })) << dump();
    click("settings");
    ASSERT_TRUE(wait_for("the account menu", [&] { return !window->is_dirty() && line_of("settings-index"); }))
        << dump();
    ASSERT_TRUE(revealed("the settings window's opening"));
    click("settings-index");
    ASSERT_TRUE(wait_for("the settings index", [&] { return !window->is_dirty() && line_of("settings-section-6"); }))
        << dump();
    ASSERT_TRUE(revealed("the index's entrance"));
    click("settings-section-6");
    ASSERT_TRUE(wait_for("the performance page", [&] { return !window->is_dirty() && line_of("performance-preferences"); }))
        << dump();
    ASSERT_TRUE(revealed("the page's entrance"));
  }
};

TEST(PerformanceSettingsOnX11, HighContrastByPointerIsDrawnAndStored) {
  PerformancePageWindow f;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(f.open_performance_page());
  EXPECT_TRUE(f.page()->account_backed);
  EXPECT_TRUE(f.drawn_inside("performance-preferences", "Делать подписи и время в переписке светлее")) << f.dump();
  ASSERT_FALSE(f.page()->switches[settings::k_high_contrast_switch]);

  f.click("Высокий контраст");
  ASSERT_TRUE(f.wait_for("high contrast on, stored and drawn", [&] {
    return f.page()->switches[settings::k_high_contrast_switch] && f.stored_high_contrast() && !f.window->is_dirty();
  })) << f.dump();
  EXPECT_TRUE(ui::window_accessibility(*f.app, f.window->id()).high_contrast);
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "performance_settings.png");

  f.click("Высокий контраст");
  ASSERT_TRUE(f.wait_for("high contrast off again", [&] {
    return !f.page()->switches[settings::k_high_contrast_switch] && !f.stored_high_contrast() && !f.window->is_dirty();
  })) << f.dump();
  EXPECT_FALSE(ui::window_accessibility(*f.app, f.window->id()).high_contrast);
}

}  // namespace performance_settings_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
