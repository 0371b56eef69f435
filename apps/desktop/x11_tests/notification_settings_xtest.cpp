// The notifications and audio pages in the real signed-in window under Xvfb
// against the kit, by pointer. Page 7: with "Новые сообщения" off a message
// the service delivers while the window is behind the desktop raises
// neither a banner nor a desktop entry, nor does one after the program was
// closed and started again; switched on again the next raises one of each;
// the test button shows "Тестовое уведомление"
// (screenshots/notification_settings.png). Page 5: the microphone row
// lists the (fake) system devices and the one chosen is stored in the
// account's preferences (screenshots/audio_video_settings.png).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reading/fake_desktop.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace notification_settings_xtest {

using x11_testing::OnlineChatOnX11;
using x11_testing::person_id;

struct SettingsPagesWindow : OnlineChatOnX11 {
  std::shared_ptr<testing::FakeDesktop> desktop = std::make_shared<testing::FakeDesktop>();

  [[nodiscard]] const settings::NotificationSettingsPage* page() const {
    return root().settings->notifications.get();
  }
  [[nodiscard]] Preferences stored() const {
    return root().shared_preferences->inspect([](const Preferences& p) { return p; });
  }
  [[nodiscard]] std::size_t banners() const {
    return root().banner_queue ? app->read(*root().banner_queue).items.items().size() : 0;
  }

  void sign_in() {
    app->update_entity(*view, [&](ChatPreview& v, ViewContext& cx) {
      v.desktop_integration = desktop;
      v.media_device_source = [](std::uint8_t kind) {
        return kind == 0 ? std::vector<std::string>{"Микрофон по умолчанию", "USB Audio Mic"}
                         : std::vector<std::string>{"Динамики по умолчанию"};
      };
      online::begin_resume(v, cx);
    });
    ASSERT_TRUE(wait_for("the signed-in chat list with the pages' states", [&] {
      return root().chats.size() == 4 && root().toast_sender.has_value() && page() != nullptr &&
             page()->account_backed && !window->is_dirty() && line_of("settings").has_value();
    })) << dump();
  }
  void open_index() {
    click("settings");
    ASSERT_TRUE(wait_for("the account menu", [&] { return !window->is_dirty() && line_of("settings-index"); }))
        << dump();
    ASSERT_TRUE(revealed("the settings window's opening"));
    click("settings-index");
    ASSERT_TRUE(wait_for("the settings index", [&] { return !window->is_dirty() && line_of("settings-section-7"); }))
        << dump();
    ASSERT_TRUE(revealed("the index's entrance"));
  }
  void open_page(std::uint8_t number, std::string_view drawn) {
    click("settings-section-" + std::to_string(number));
    ASSERT_TRUE(wait_for("the page", [&] { return !window->is_dirty() && line_of(drawn); })) << dump();
    ASSERT_TRUE(revealed("the page's entrance"));
  }
  /// Whether a second of the loop passes with no banner and no desktop
  /// entry: both come a few rounds after the message is applied, so a check
  /// right at the message would pass even where one follows.
  [[nodiscard]] bool nothing_raised_for_a_second() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    (void)wait_for("a second with nothing raised", [&] {
      return banners() > 0 || !desktop->listed().empty() || std::chrono::steady_clock::now() > until;
    });
    return banners() == 0 && desktop->listed().empty();
  }
  /// The index of the chat titled `title`, or the number of chats.
  [[nodiscard]] std::size_t chat_of(std::string_view title) const {
    std::size_t chat = 0;
    while (chat < root().chats.size() && root().chats[chat].title != title) ++chat;
    return chat;
  }
  void come_back() {
    XSetInputFocus(display, xid, RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(wait_for("the window in front", [&] { return window->is_active() && root().banners_suppressed; }));
  }
};

TEST(NotificationSettingsOnX11, NewMessagesOffRaisesNothingOnAgainABannerAndAnEntryAndTheTestShows) {
  SettingsPagesWindow f;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(f.sign_in());
  std::size_t anna = f.chat_of("Анна Смирнова");
  ASSERT_LT(anna, 4U);
  ASSERT_NO_FATAL_FAILURE(f.open_index());
  ASSERT_NO_FATAL_FAILURE(f.open_page(settings::k_notifications_page, "test-notification"));

  f.click("Новые сообщения");
  ASSERT_TRUE(f.wait_for("new messages off and stored", [&] {
    return !f.page()->switches[settings::k_new_messages_switch] && !f.stored().notifications.enabled[2] &&
           !f.window->is_dirty();
  })) << f.dump();
  ASSERT_TRUE(f.leave_window());
  f.chats.deliver(f.anna, person_id(1), "Не видно");
  ASSERT_TRUE(f.wait_for("the message applied", [&] {
    const auto& direct = f.root().chats[anna].direct;
    return direct && direct->preview.text == "Не видно";
  }));
  EXPECT_TRUE(f.nothing_raised_for_a_second())
      << f.banners() << " banners, " << f.desktop->listed().size() << " entries";

  // Started again on the same data folder, keyring and service, the switch
  // is still off, and still nothing is raised.
  ASSERT_TRUE(f.wait_for("the switch off in the preferences file", [&] {
    const auto filed = f.filed_preferences();
    return filed && !filed->notifications.enabled[2];
  }));
  f.close();
  f.open_window();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(f.sign_in());
  EXPECT_FALSE(f.page()->switches[settings::k_new_messages_switch]);
  anna = f.chat_of("Анна Смирнова");
  ASSERT_LT(anna, 4U);
  ASSERT_TRUE(f.leave_window());
  f.chats.deliver(f.anna, person_id(1), "Всё ещё не видно");
  ASSERT_TRUE(f.wait_for("the message applied after the restart", [&] {
    const auto& direct = f.root().chats[anna].direct;
    return direct && direct->preview.text == "Всё ещё не видно";
  }));
  EXPECT_TRUE(f.nothing_raised_for_a_second())
      << f.banners() << " banners, " << f.desktop->listed().size() << " entries";

  ASSERT_NO_FATAL_FAILURE(f.come_back());
  ASSERT_NO_FATAL_FAILURE(f.open_index());
  ASSERT_NO_FATAL_FAILURE(f.open_page(settings::k_notifications_page, "test-notification"));
  f.click("Новые сообщения");
  ASSERT_TRUE(f.wait_for("new messages on and stored", [&] {
    return f.page()->switches[settings::k_new_messages_switch] && f.stored().notifications.enabled[2];
  })) << f.dump();
  ASSERT_TRUE(f.leave_window());
  f.chats.deliver(f.anna, person_id(1), "Видно");
  ASSERT_TRUE(f.wait_for("one banner and one desktop entry", [&] {
    return f.shown_banner() != nullptr && f.desktop->listed().size() == 1;
  }));
  EXPECT_EQ(f.banners(), 1U);
  EXPECT_EQ(f.desktop->listed().front().body, "Видно");

  ASSERT_NO_FATAL_FAILURE(f.come_back());
  // The test button is below the column's fold.
  f.wheel_down("notification-preferences", 5);
  ASSERT_TRUE(f.drawn("the page scrolled to its end"));
  f.click("test-notification");
  ASSERT_TRUE(f.wait_for("the test banner", [&] {
    if (f.shown_banner() == nullptr) return false;
    for (const auto& item : f.app->read(*f.root().banner_queue).items.items()) {
      if (item.title == "Тестовое уведомление") return true;
    }
    return false;
  })) << f.dump();
  EXPECT_EQ(f.desktop->listed().size(), 1U) << "the test makes no desktop entry";
  ASSERT_TRUE(f.drawn("the page with the banner"));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "notification_settings.png");
}

TEST(NotificationSettingsOnX11, TheAudioPageListsTheDevicesAndStoresTheChosenMicrophone) {
  SettingsPagesWindow f;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(f.sign_in());
  ASSERT_NO_FATAL_FAILURE(f.open_index());
  ASSERT_NO_FATAL_FAILURE(f.open_page(settings::k_audio_video_page, "media-device-0"));
  f.click("media-device-0");
  ASSERT_TRUE(f.wait_for("the microphone list", [&] {
    return !f.window->is_dirty() && f.line_of("media-device-option-1").has_value();
  })) << f.dump();
  EXPECT_TRUE(f.drawn_inside("media-device-options-0", "USB Audio Mic")) << f.dump();
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "audio_video_settings.png");
  f.click("media-device-option-1");
  ASSERT_TRUE(f.wait_for("the choice stored", [&] {
    return f.stored().audio_input_device == "USB Audio Mic" && !f.window->is_dirty();
  })) << f.dump();
  EXPECT_TRUE(f.drawn_inside("media-device-0", "USB Audio Mic")) << f.dump();
}

}  // namespace notification_settings_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
