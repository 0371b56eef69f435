// Pages 9 and 10 in the real signed-in window under Xvfb against the kit, by
// clicks: the voice-message switch and a call exception picked from the
// conversations are stored by the kit and shown again after a restart
// (screenshots/s5-privacy.png); three signed-in devices listed with the
// current one first, and "Завершить" then "Завершить сеанс" on another
// sending one DELETE, after which the kit holds two (screenshots/s5-devices.png).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/devices.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace privacy_sections_xtest {

using x11_testing::OnlineChatOnX11;

// Walks a window from sign-in to the settings index and clicks by element id. The helpers use
// fatal assertions, which return only from the helper itself, so tests wrap each call in
// ASSERT_NO_FATAL_FAILURE to stop there too.
struct SettingsWindow : OnlineChatOnX11 {
  // Looked up anew on each call, because the page appears only after its section is opened and the
  // window is replaced on a restart; the waits check for null before reading through it.
  [[nodiscard]] const settings::PrivacySettings* page() const { return root().settings->privacy.get(); }
  void click_when_drawn(std::string_view id) {
    // A dirty window still has a frame to draw, so the click waits until the element is found in
    // an up-to-date one.
    ASSERT_TRUE(wait_for(id, [&] { return !window->is_dirty() && line_of(id).has_value(); })) << dump();
    click(id);
  }
  /// Signed in, the settings index open.
  void open_index(std::vector<std::string> features) {
    // Added to whatever the test announces, so an empty list still yields this one feature. The
    // route and the profile are set before open(), ready for the client's first requests.
    features.push_back("messages.batch_details");
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    chats.set_profile({.username = "alexey", .first_name = "Алексей", .last_name = "Петров"});
    open();
    // A fatal failure inside open() does not leave this function by itself; without the check the
    // resume would run on a window that may not be up.
    if (::testing::Test::HasFatalFailure()) return;
    resume_to_index();
  }
  /// The saved sign-in resumed, the settings index open.
  void resume_to_index() {
    app->update_entity(*view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
    // A session alone is not enough: the next click needs the settings row drawn as well.
    ASSERT_TRUE(wait_for("the signed-in chat list", [&] {
      return root().online->session != nullptr && !window->is_dirty() && line_of("settings").has_value();
    })) << dump();
    click("settings");
    ASSERT_TRUE(wait_for("the account menu with the own profile", [&] {
      return root().profiles->preview_profile && !window->is_dirty() && line_of("settings-index");
    })) << dump();
    ASSERT_TRUE(revealed("the settings window's opening"));
    click("settings-index");
  }
};

TEST(PrivacySectionsOnX11, TheVoiceSwitchAndACallExceptionByClicksAreStoredAndShownAgain) {
  SettingsWindow f;
  // Starts with no exceptions, so the single one expected later can only come from the click in
  // the picker.
  f.chats.set_call_privacy({.allow_all = false, .exceptions = {}});
  ASSERT_NO_FATAL_FAILURE(f.open_index({"calls.direct_privacy", "message.voice_privacy"}));
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("settings-section-9"));
  // The voice setting is an optional bool: has_value() accepts a loaded "false", which a plain
  // truth test on the value would keep waiting for.
  ASSERT_TRUE(f.wait_for("the call and voice settings", [&] {
    return f.page() != nullptr && f.page()->call_privacy && f.page()->voice_message_blocked.has_value();
  })) << f.dump();

  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("Запретить входящие голосовые"));
  // Asks the kit rather than the page, so a switch that only changed on screen would not pass.
  ASSERT_TRUE(f.wait_for("the refusal stored", [&] { return f.chats.voice_messages_refused(); }));
  // The picker lists the conversations; the first is Анна.
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("choose-call-exceptions"));
  ASSERT_TRUE(f.wait_for("the candidates", [&] {
    return f.page()->call_contacts.state == settings::CallContacts::State::Loaded && !f.window->is_dirty() &&
           f.line_of("call-privacy-contacts").has_value();
  })) << f.dump();
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("exception-action"));
  const std::string anna = x11_testing::person_id(1);
  ASSERT_TRUE(f.wait_for("Анна allowed to call", [&] {
    // The kit's list must hold exactly this one id, and the page must have finished its request
    // and taken over the result, before the screenshot is made.
    return f.chats.call_privacy().exceptions == std::vector<std::string>{anna} && !f.page()->call_privacy_task &&
           f.page()->call_privacy->exceptions.size() == 1 && !f.window->is_dirty();
  })) << f.dump();
  desktop::testing::save_x11_screenshot(f.display, f.xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "s5-privacy.png");

  // After a restart the page reads both settings again and shows what the kit stored.
  f.close();
  // Only the window is new. The fixture keeps the kit with its routes, profile and stored
  // settings, so resuming is enough and open_index() is not repeated.
  ASSERT_NO_FATAL_FAILURE(f.open_window());
  ASSERT_NO_FATAL_FAILURE(f.resume_to_index());
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("settings-section-9"));
  ASSERT_TRUE(f.wait_for("the settings read again", [&] {
    return f.page() != nullptr && f.page()->call_privacy && f.page()->voice_message_blocked.has_value() &&
           !f.window->is_dirty() &&
           f.line_of(anna).has_value();
  })) << f.dump();
  // Compared as an optional, so an empty value fails just like a stored "false".
  EXPECT_EQ(f.page()->voice_message_blocked, std::optional<bool>(true));
}

TEST(PrivacySectionsOnX11, ABlockedListThatFailedToLoadIsReadAgainByItsButton) {
  SettingsWindow f;
  ASSERT_NO_FATAL_FAILURE(f.open_index({}));
  // Set before section 9 is opened, so the page's first read gets the 500. Nothing clears it
  // before the retry, so the test relies on that read using the failure up.
  f.chats.fail(veska::testing::ChatRoute::Blocks, {.status = 500});
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("settings-section-9"));
  // Not being busy is also true before a read starts; the drawn retry button is what shows that it
  // failed.
  ASSERT_TRUE(f.wait_for("the failed read with its retry", [&] {
    return f.page() != nullptr && !f.page()->blocked_busy && !f.window->is_dirty() && f.line_of("blocks-retry");
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the blocked section"));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "q4-blocked-retry.png");
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("blocks-retry"));
  // Nobody is blocked here, so success shows as the empty-list line together with a cleared error.
  ASSERT_TRUE(f.wait_for("the list read again", [&] {
    return !f.page()->blocked_busy && !f.page()->blocked_error && !f.window->is_dirty() && f.line_of("blocks-empty");
  })) << f.dump();
}

TEST(DevicesPageOnX11, ThreeSessionsCurrentFirstAndAnotherEndedByClicks) {
  SettingsWindow f;
  const std::string own(testing::k_session_id);
  const std::string laptop = "3f1b0a52-7c11-4d2e-9a55-0c2b7d1e0a01";
  const std::string phone = "3f1b0a52-7c11-4d2e-9a55-0c2b7d1e0a02";
  // The current session is second in the list and has the oldest time, 1000, so neither the kit's
  // order nor sorting newest first (phone, laptop, own) would put it in front.
  f.chats.set_sessions({{.id = laptop, .device = "Ноутбук", .created_at = 1769580900},
                        {.id = own, .device = "Veska для Linux", .created_at = 1000},
                        {.id = phone, .device = "Телефон", .created_at = 1770131049}});
  ASSERT_NO_FATAL_FAILURE(f.open_index({}));
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("settings-section-10"));
  ASSERT_TRUE(f.wait_for("the three devices", [&] {
    const auto* devices = f.root().settings->devices.get();
    return devices != nullptr && devices->entries.size() == 3 && !devices->device_sessions_busy && !f.window->is_dirty();
  })) << f.dump();
  EXPECT_EQ(f.root().settings->devices->entries.front().session_id.to_string(), own) << "the current one first";
  // Each device's button id carries its session id, so this picks the phone whatever its place in
  // the list. The click only leads to the confirmation, which is pressed next.
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("end-" + phone));
  ASSERT_NO_FATAL_FAILURE(f.click_when_drawn("confirm-end-session"));
  ASSERT_TRUE(f.wait_for("the phone's session ended", [&] {
    return f.root().settings->devices->entries.size() == 2 && !f.window->is_dirty();
  })) << f.dump();
  // Comparing the whole list catches a repeated request as well as one for the wrong device.
  EXPECT_EQ(f.chats.revoked_sessions(), std::vector<std::string>{phone});
  EXPECT_EQ(f.chats.sessions().size(), 2U);
  desktop::testing::save_x11_screenshot(f.display, f.xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "s5-devices.png");
}

}  // namespace privacy_sections_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
