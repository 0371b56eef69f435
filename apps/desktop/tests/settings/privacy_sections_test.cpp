// Page 9's sections signed in against the kit: which sections show for the
// service's features and how they are numbered, and the voice-message
// switch read on opening, written once per click in flight, a failed read
// offering "Повторить", a failed write keeping the confirmed value.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace privacy_sections_test {

using veska::testing::ChatFault;
using veska::testing::FakeChatService;
using Route = FakeChatService::CommunityRoute;
using veska::desktop::testing::find_centre;

/// Signed in with the own profile loaded, the settings open on the index.
struct Screen : testing::ChainFixture {
  FakeChatService service{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;

  explicit Screen(std::vector<std::string> features, bool refused = false)
      : ChainFixture(testing::DirectRoutes::FromTest) {
    service.add_conversation({.id = std::string(testing::k_account), .username = "alexey", .display_name = "Алексей"});
    server->route("GET", "/api/v1/chat/wait", {.stall = true});
    features.push_back("messages.batch_details");
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    service.set_profile({.username = "alexey", .first_name = "", .last_name = ""});
    service.set_voice_messages_refused(refused);
    window.emplace(open_online_window());
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    update([](ChatPreview& v, ViewContext& cx) { profiles::reload_own_profile(v, cx); });
    wait_view([](const ChatPreview& v) { return v.profiles->preview_profile && !v.profiles->preview_profile->username.empty(); },
              "the own profile");
    update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      open_settings(v, window->window(), cx);
      select_settings_page(v, k_index_page, window->window(), cx);
    });
  }
  std::string draw() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  bool click(const std::string& id) {
    const auto at = find_centre(draw(), "#" + id + " ");
    if (!at) return false;
    window->click(*at);
    draw();
    return true;
  }
  [[nodiscard]] const PrivacySettings& page() const { return *read().settings->privacy; }
  void voice_settled(std::string_view what) {
    wait_view([](const ChatPreview& v) { return !v.settings->privacy->voice_policy_task.has_value(); }, what);
    draw();
  }
  /// Page 9 entered from the index by a click.
  void open_privacy() {
    ASSERT_TRUE(click("settings-section-" + std::to_string(k_privacy_page))) << window->dump();
    ASSERT_EQ(read().settings->window->page, k_privacy_page);
  }
};

TEST(PrivacySections, TheServicesFeaturesPickTheSectionsAndTheirNumbers) {
  struct Case {
    const char* name;
    std::vector<std::string> features;
    bool voice;
  };
  const Case cases[] = {
      {"no optional setting", {}, false},
      {"voice messages", {"message.voice_privacy"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(c.features);
    screen.open_privacy();
    if (c.voice) screen.voice_settled("the voice setting");
    const std::string dump = screen.draw();
    EXPECT_NE(dump.find("#preference-section-" + std::string(c.voice ? "1" : "0")), std::string::npos)
        << "Защита аккаунта follows the shown sections";
    EXPECT_EQ(dump.find("Личные сообщения") != std::string::npos, c.voice) << dump;
    EXPECT_EQ(screen.service.community_requests(Route::VoicePrivacy), c.voice ? 1U : 0U)
        << "the setting is read only where the service has it";
  }
}

TEST(VoicePrivacy, ReadOnOpeningWrittenOncePerClickAndShownAsAnswered) {
  Screen screen({"message.voice_privacy"});
  screen.open_privacy();
  screen.voice_settled("the first read");
  EXPECT_EQ(screen.page().voice_message_blocked, std::optional<bool>(false));
  quirn::GoldenLog log;
  log.add("page 9 with the voice-message switch", screen.draw());
  log.add("page 9 with the voice-message switch, accessibility", screen.window->dump_accessibility());
  quirn::TestWindow::expect_golden("privacy_sections", log.text());

  // Two quick clicks: the second finds the write in flight and is dropped.
  screen.service.fail_community(Route::VoicePrivacy, {.kind = ChatFault::Kind::Delay, .delay = std::chrono::milliseconds(300)});
  ASSERT_TRUE(screen.click("Запретить входящие голосовые"));
  EXPECT_NE(screen.draw().find("\"Обновляем настройку…\""), std::string::npos);
  ASSERT_TRUE(screen.click("Запретить входящие голосовые"));
  screen.voice_settled("the write");
  EXPECT_EQ(screen.service.voice_privacy_writes(), std::vector<std::string>{R"({"blocked":true})"});
  EXPECT_TRUE(screen.service.voice_messages_refused());
  EXPECT_EQ(screen.page().voice_message_blocked, std::optional<bool>(true));

  // A failed write keeps the confirmed value and says so.
  screen.service.fail_community(Route::VoicePrivacy, {.status = 500});
  ASSERT_TRUE(screen.click("Запретить входящие голосовые"));
  screen.voice_settled("the failed write");
  EXPECT_EQ(screen.page().voice_message_blocked, std::optional<bool>(true));
  EXPECT_NE(screen.draw().find("\"Не удалось сохранить настройку.\""), std::string::npos);
  EXPECT_EQ(screen.draw().find("#voice-privacy-retry "), std::string::npos) << "a loaded setting needs no retry";
}

TEST(VoicePrivacy, AFailedFirstReadOffersOnlyTheRetry) {
  Screen screen({"message.voice_privacy"}, true);
  screen.service.fail_community(Route::VoicePrivacy, {.status = 503});
  screen.open_privacy();
  screen.voice_settled("the failed read");
  std::string dump = screen.draw();
  EXPECT_FALSE(screen.page().voice_message_blocked.has_value());
  EXPECT_NE(dump.find("\"Не удалось загрузить настройку.\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Запретить входящие голосовые"), std::string::npos) << "no switch before a read answered";
  ASSERT_TRUE(screen.click("voice-privacy-retry"));
  screen.voice_settled("the retried read");
  EXPECT_EQ(screen.page().voice_message_blocked, std::optional<bool>(true));
  EXPECT_FALSE(screen.page().voice_policy_error.has_value());
}

}  // namespace privacy_sections_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
