// Page 9's sections signed in against the kit: which sections show for the
// service's features and how they are numbered; the voice-message switch
// read on opening, written once per click in flight, a failed read offering
// "Повторить", a failed write keeping the confirmed value; the call
// exceptions written whole, picked from the conversations 180 ms after the
// typing pauses, and held at 128; the activity switch stored, the manager's
// list following the scans and the search, an ".exe" picked and removed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace privacy_sections_test {

using veska::testing::ChatFault;
using veska::testing::FakeChatService;
using Route = FakeChatService::CommunityRoute;
using veska::desktop::testing::find_centre;

// The parse result is unwrapped without a check, so the text has to be a well-formed id; the
// callers pass the kit's person ids.
protocol::Uuid uuid(std::string_view text) { return protocol::Uuid::parse(text).value(); }

/// Signed in with the own profile loaded, the settings open on the index.
struct Screen : testing::ChainFixture {
  // Declared before `window`, so the window is destroyed first and never outlives the kit that
  // answers its requests.
  FakeChatService service{*server, std::string(testing::k_account)};
  // Optional because the constructor has to set up the routes and the profile before the window is
  // opened.
  std::optional<quirn::TestWindow> window;

  /// Without `activity` the account's preferences go, and with them the
  /// activity section, so the sections a test clicks in stay in the card.
  explicit Screen(std::vector<std::string> features, bool refused = false, bool activity = false)
      : ChainFixture(testing::DirectRoutes::FromTest) {
    // The account's own person has to be known to the kit before the sign-in starts.
    service.add_conversation({.id = std::string(testing::k_account), .username = "alexey", .display_name = "Алексей"});
    server->route("GET", "/api/v1/chat/wait", {.stall = true});
    // Added before the capabilities are rendered, so every screen has this feature. A case with
    // `{}` therefore still signs in with one feature, but none of those that bring an optional
    // section.
    features.push_back("messages.batch_details");
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    service.set_profile({.username = "alexey", .first_name = "", .last_name = ""});
    // The value the first voice read will answer with. A test that passes true can tell a value
    // that was really read from a plain false.
    service.set_voice_messages_refused(refused);
    window.emplace(open_online_window());
    // The sign-in is stored under the key of this installation and connection before `begin()`, so
    // the start finds it and reaches a session without a form being filled in.
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    update([](ChatPreview& v, ViewContext& cx) { profiles::reload_own_profile(v, cx); });
    // The privacy entry opens its page only once the own profile is there, so the constructor
    // waits for it; otherwise `open_privacy()` would depend on how fast the answer came.
    wait_view([](const ChatPreview& v) { return v.profiles->preview_profile && !v.profiles->preview_profile->username.empty(); },
              "the own profile");
    update([&](ChatPreview& v, ViewContext& cx) {
      // Without animations a dump shows the final state at once, and no click lands on something
      // still moving.
      v.animations_enabled = false;
      if (!activity) v.shared_preferences.reset();
      open_settings(v, window->window(), cx);
      select_settings_page(v, k_index_page, window->window(), cx);
    });
  }
  // Pending work runs before the drawing, so the dump shows the state after all that was ready.
  // Answers still on their way from the service are not waited for; the `..._settled` helpers do
  // that.
  std::string draw() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  // Searches for "#id " with the space at its end, so "option-1" does not match "option-10". False
  // means that nothing with this id is drawn. True says only that the click was sent: a disabled
  // control gives true as well, so callers check the effect separately.
  bool click(const std::string& id) {
    const auto at = find_centre(draw(), "#" + id + " ");
    if (!at) return false;
    window->click(*at);
    draw();
    return true;
  }
  /// A "Повторить" clicked: its answer, however soon it comes, waits on the
  /// test clock until the loading state has shown its time. Gives the dump
  /// drawn while it waits; the clock then moves past the wait.
  std::string retry(const std::string& id) {
    // Taken before the click. The test clock stands still until it is advanced, so the hold
    // started by the click ends at exactly this time and its timer can be recognised by it.
    const auto held_until = clock->now() + k_retry_shown_for;
    if (!click(id)) {
      ADD_FAILURE() << "no #" << id << " to click";
      return {};
    }
    // The answer arrives in real time while the test clock stays put. Once a timer stands at
    // `held_until`, the answer is in and is being held back, so the dump below is certain to be of
    // the held state and not of a request still under way.
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          return clock->has_timer_at(held_until);
        },
        "the retry's answer held for its loading state");
    // Drawn before the clock moves: after the advance the held answer may replace the loading
    // state.
    std::string shown = draw();
    clock->advance(k_retry_shown_for);
    return shown;
  }
  // Reads the live state each time, so a call after a click sees the new values. The settings have
  // to be open, as both pointers are followed without a check.
  [[nodiscard]] const PrivacySettings& page() const { return *read().settings->privacy; }
  // The wait ends at once if no request is running, so this belongs after the page change or click
  // that starts one. The draw then brings the result on screen, where the next click looks for its
  // target. The helpers below work the same way.
  void inactivity_settled(std::string_view what) {
    wait_view([](const ChatPreview& v) { return !v.settings->privacy->inactivity_task.has_value(); }, what);
    draw();
  }
  // `blocked_busy` covers the list's read and an unblock alike, so this one helper serves both.
  void blocked_settled(std::string_view what) {
    wait_view([](const ChatPreview& v) { return !v.settings->privacy->blocked_busy; }, what);
    draw();
  }
  void voice_settled(std::string_view what) {
    wait_view([](const ChatPreview& v) { return !v.settings->privacy->voice_policy_task.has_value(); }, what);
    draw();
  }
  /// Page 9 entered from the index by a click.
  void open_privacy() {
    // A failed ASSERT leaves only this helper, and the test that called it goes on; the dump in
    // the message shows what was on the index instead.
    ASSERT_TRUE(click("settings-section-" + std::to_string(k_privacy_page))) << window->dump();
    ASSERT_EQ(read().settings->window->page, k_privacy_page);
  }
};

// Each case builds its own screen, waits for just the reads its features start, and then compares
// the headings by number. The request counts show that a section that is absent is not read behind
// the scenes either.
TEST(PrivacySections, TheServicesFeaturesPickTheSectionsAndTheirNumbers) {
  struct Case {
    const char* name;
    std::vector<std::string> features;
    bool voice;
    bool inactivity;
    bool calls = false;
    /// Without the account's preferences whether the activity shows is unknown.
    bool activity_unknown = false;
  };
  const Case cases[] = {
      {"no optional setting", {}, false, false},
      {"no optional setting, the activity unknown", {}, false, false, false, true},
      {"voice messages", {"message.voice_privacy"}, true, false},
      {"voice messages and inactivity", {"message.voice_privacy", "account.inactivity_deletion"}, true, true},
      {"calls, voice messages and inactivity",
       {"calls.direct_privacy", "message.voice_privacy", "account.inactivity_deletion"}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The activity section depends on the account's preferences and not on a feature, so it is
    // switched by the third argument.
    Screen screen(c.features, false, !c.activity_unknown);
    screen.open_privacy();
    screen.blocked_settled("the blocked people");
    if (c.voice) screen.voice_settled("the voice setting");
    if (c.inactivity) screen.inactivity_settled("the inactivity period");
    // Waited for by hand, because the helper for the call setting belongs to `CallScreen`.
    if (c.calls) {
      screen.wait_view([](const ChatPreview& v) { return !v.settings->privacy->call_privacy_task.has_value(); },
                       "the call privacy");
    }
    const std::string dump = screen.draw();
    // The shown sections are numbered 0, 1, 2, … in their order.
    const std::size_t activity = (c.voice ? 1 : 0) + (c.calls ? 1 : 0);
    // With calls, voice messages and inactivity the activity is section 2, the protection 3, the
    // blocked people 4 and the inactivity 5. With no feature and the activity unknown both numbers
    // are 0, so the protection comes first and the blocked people are section 1.
    const std::size_t protection = activity + (c.activity_unknown ? 0 : 1);
    // Finds the section's div by its number and takes the first text drawn after it; 6 is the
    // length of `text "`. A section that is not drawn gives an empty string, which the check for
    // the inactivity uses to say that no section follows.
    const auto heading_of = [&](std::size_t section) {
      const std::size_t at = dump.find("div#preference-section-" + std::to_string(section) + " ");
      if (at == std::string::npos) return std::string();
      const std::size_t text = dump.find("text \"", at);
      return dump.substr(text + 6, dump.find('"', text + 6) - text - 6);
    };
    // With the activity unknown this looks at the same section as the next line, hence the other
    // expected heading.
    EXPECT_EQ(heading_of(activity), c.activity_unknown ? "Защита аккаунта" : "Активность");
    EXPECT_EQ(heading_of(protection), "Защита аккаунта");
    EXPECT_EQ(heading_of(protection + 1), "Заблокированные пользователи");
    EXPECT_EQ(heading_of(protection + 2), c.inactivity ? "Автоудаление аккаунта" : "");
    EXPECT_EQ(dump.find("Личные сообщения") != std::string::npos, c.voice) << dump;
    // Compares two truths, so it also fails when the calls come first without the feature.
    EXPECT_EQ(heading_of(0) == "Личные звонки", c.calls) << dump;
    std::size_t call_reads = 0;
    // Each comparison adds 0 or 1, so the sum is the number of requests to exactly this address.
    for (const auto& request : screen.server->requests()) call_reads += request.target == "/api/v1/calls/privacy";
    EXPECT_EQ(call_reads, c.calls ? 1U : 0U) << "the call setting is read only where the service has it";
    EXPECT_NE(dump.find("\"Список заблокированных пользователей пуст.\""), std::string::npos);
    EXPECT_EQ(screen.service.community_requests(Route::VoicePrivacy), c.voice ? 1U : 0U)
        << "the setting is read only where the service has it";
    EXPECT_EQ(screen.service.community_requests(Route::Inactivity), c.inactivity ? 1U : 0U);
  }
}

// Follows one switch through a read, a delayed write and a failed write. After each step both the
// page's value and the kit's record are checked, so a switch that only looks right on screen does
// not pass.
TEST(VoicePrivacy, ReadOnOpeningWrittenOncePerClickAndShownAsAnswered) {
  Screen screen({"message.voice_privacy"});
  screen.open_privacy();
  // The golden shows the blocked list too, so its load has to answer first.
  screen.blocked_settled("the blocked people");
  screen.voice_settled("the first read");
  EXPECT_EQ(screen.page().voice_message_blocked, std::optional<bool>(false));
  quirn::GoldenLog log;
  // Both dumps are taken before any click, so the golden holds the state just after the first
  // read: the switch off and nothing being written.
  log.add("page 9 with the voice-message switch", screen.draw());
  log.add("page 9 with the voice-message switch, accessibility", screen.window->dump_accessibility());
  quirn::TestWindow::expect_golden("privacy_sections", log.text());

  // Two quick clicks: the second finds the write in flight and is dropped.
  screen.service.fail_community(Route::VoicePrivacy, {.kind = ChatFault::Kind::Delay, .delay = std::chrono::milliseconds(300)});
  ASSERT_TRUE(screen.click("Запретить входящие голосовые"));
  // The answer is delayed by 300 ms, so this draw comes while the write is still running.
  EXPECT_NE(screen.draw().find("\"Обновляем настройку…\""), std::string::npos);
  // True only because the switch is still drawn; that the click was dropped shows in the single
  // body checked below.
  ASSERT_TRUE(screen.click("Запретить входящие голосовые"));
  screen.voice_settled("the write");
  // The whole list is compared, so a second write would fail here even if it left the same value
  // behind.
  EXPECT_EQ(screen.service.voice_privacy_writes(), std::vector<std::string>{R"({"blocked":true})"});
  EXPECT_TRUE(screen.service.voice_messages_refused());
  EXPECT_EQ(screen.page().voice_message_blocked, std::optional<bool>(true));

  // A failed write keeps the confirmed value and says so.
  screen.service.fail_community(Route::VoicePrivacy, {.status = 500});
  // This click asks for false. The value staying true below shows that the page falls back to what
  // the service last confirmed and not to what was clicked.
  ASSERT_TRUE(screen.click("Запретить входящие голосовые"));
  screen.voice_settled("the failed write");
  EXPECT_EQ(screen.page().voice_message_blocked, std::optional<bool>(true));
  EXPECT_NE(screen.draw().find("\"Не удалось сохранить настройку.\""), std::string::npos);
  EXPECT_EQ(screen.draw().find("#voice-privacy-retry "), std::string::npos) << "a loaded setting needs no retry";
}

// The kit starts with voice messages refused, so the true read after the retry must have come from
// the service. Before that the page has no value at all, and drawing a switch would claim one.
TEST(VoicePrivacy, AFailedFirstReadOffersOnlyTheRetry) {
  Screen screen({"message.voice_privacy"}, true);
  // The fault meets the first read only; the retry then gets the real answer.
  screen.service.fail_community(Route::VoicePrivacy, {.status = 503});
  screen.open_privacy();
  screen.voice_settled("the failed read");
  std::string dump = screen.draw();
  EXPECT_FALSE(screen.page().voice_message_blocked.has_value());
  EXPECT_NE(dump.find("\"Не удалось загрузить настройку.\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Запретить входящие голосовые"), std::string::npos) << "no switch before a read answered";
  (void)screen.retry("voice-privacy-retry");
  screen.voice_settled("the retried read");
  EXPECT_EQ(screen.page().voice_message_blocked, std::optional<bool>(true));
  // A read that succeeds also clears the error, or the failure text would stand beside the loaded
  // switch.
  EXPECT_FALSE(screen.page().voice_policy_error.has_value());
}


// The page keeps the saved period and the selected one apart, both as an index into the six
// periods. Save makes the selected one the saved one, and Cancel sets the selection back.
TEST(Inactivity, ReadOnOpeningSavedByClicksAsTheSixPeriodsAndCancelShowsTheSavedOne) {
  Screen screen({"account.inactivity_deletion"});
  screen.open_privacy();
  screen.inactivity_settled("the first read");
  // Index 4 is the period the kit starts with, 548 days, shown as "18 месяцев".
  EXPECT_EQ(screen.page().inactivity_saved, std::optional<std::size_t>(4));
  EXPECT_NE(screen.draw().find("\"18 месяцев\""), std::string::npos);
  struct Case {
    std::size_t option;
    std::string body;
  };
  // "2 года" is 720 days and "18 месяцев" 548, not 730 and 540.
  for (const Case& c : {Case{5, R"({"days":720})"}, Case{4, R"({"days":548})"}}) {
    SCOPED_TRACE(c.body);
    // The order matters: this click opens the choices, the options can be clicked only while they
    // are open, and Save sends the one selected.
    ASSERT_TRUE(screen.click("inactive-period"));
    ASSERT_TRUE(screen.click("option-" + std::to_string(c.option))) << screen.draw();
    ASSERT_TRUE(screen.click("inactive-save"));
    screen.inactivity_settled("the save");
    // Only the newest write is looked at, since the list keeps the bodies of the earlier rounds
    // too.
    EXPECT_EQ(screen.service.inactivity_writes().back(), c.body);
    EXPECT_EQ(screen.page().inactivity_saved, std::optional<std::size_t>(c.option));
    EXPECT_EQ(screen.page().inactivity_period.selected, c.option);
  }
  // The loop ended with option 4 saved. Picking 4 again is therefore no change, and the count
  // taken here must not grow by the end of the test.
  const std::size_t writes = screen.service.inactivity_writes().size();
  // The saved period picked again leaves Сохранить off; Отмена shows the saved one again.
  ASSERT_TRUE(screen.click("inactive-period"));
  ASSERT_TRUE(screen.click("option-4"));
  // The button is found and clicked although it is off; that nothing was sent follows from the
  // unchanged count at the end.
  ASSERT_TRUE(screen.click("inactive-save"));
  // The choices are still open here, as the click on Save neither saved nor closed them. Option 1
  // differs from the saved one, which gives Cancel something to undo.
  ASSERT_TRUE(screen.click("option-1"));
  ASSERT_TRUE(screen.click("inactive-cancel"));
  EXPECT_EQ(screen.page().inactivity_period.selected, 4U);
  EXPECT_FALSE(screen.page().inactivity_choices_open);
  EXPECT_EQ(screen.service.inactivity_writes().size(), writes);
}

// A failed profile load must not leave the privacy entry dead: its row tells the reason, the click
// starts the load again, and only a click after that enters the page.
TEST(PrivacyEntry, WaitingForTheOwnProfileSaysWhyOnScreenAndAClickLoadsItAgain) {
  Screen screen({});
  // Everything the sign-in started has answered; then the profile's load answers with a failure.
  for (int i = 0; i < 20; ++i) {
    // Twenty rounds with 10 ms of real time between them give late answers about 200 ms to arrive
    // and be applied. One coming later could set the profile again and undo the failure staged
    // below.
    screen.draw();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.profiles->preview_profile.reset();
    // The failure is handed in directly with the current request generation, so it is taken as the
    // answer to the latest request and not as an outdated one.
    profiles::apply_own_profile(v, std::unexpected(client_core::ClientError::status(500)),
                                v.online->profile_request_generation, cx);
  });
  ASSERT_TRUE(screen.read().profiles->own_profile_error.has_value());
  const std::string dump = screen.draw();
  // Checked after a draw, which ran all pending work, so the rest of the test starts from a
  // profile that is really missing.
  ASSERT_FALSE(screen.read().profiles->preview_profile.has_value()) << "a late answer brought the profile back";
  EXPECT_NE(dump.find("\"Профиль не загрузился. Нажмите, чтобы повторить.\""), std::string::npos) << dump;
  (void)screen.retry("settings-section-" + std::to_string(k_privacy_page));
  screen.wait_view([](const ChatPreview& v) { return v.profiles->preview_profile.has_value(); },
                   "the profile loaded again by the entry's click");
  // Now that the profile is back the same row opens the page, which the helper checks.
  screen.open_privacy();
}

// A "Повторить" answered at once by the same failure still shows that it
// ran: the section's loading state (the privacy entry's, on the index) stays
// for the retry's time on the test clock, then the failure and its retry
// come back. The entry's accessible description says what its row says.
TEST(PrivacyRetries, ARetryAnsweredAtOnceByAFailureShowsTheLoadingStateForItsTime) {
  // `retry` is the id clicked to try again. For four cases it is a button inside the section; for
  // the privacy entry it is the index row itself, which stays drawn in every state.
  struct Case {
    const char* name;
    std::vector<std::string> features;
    // A function, because the kit takes faults through two calls with different route types:
    // `fail` for the blocked people and the calls, `fail_community` for the rest.
    std::function<void(FakeChatService&)> fail;
    std::string retry;
    std::string loading;
    std::string failed;
  };
  // A hundred times is far more than a case needs, so the first read and the retry both meet the
  // failure. The functions below hold a reference to it, so it has to outlive `cases`.
  const ChatFault always{.status = 500, .times = 100};
  const Case cases[] = {
      {"the blocked people", {}, [&](FakeChatService& s) { s.fail(veska::testing::ChatRoute::Blocks, always); },
       "blocks-retry", "Загрузка списка…", "Не удалось загрузить список блокировок."},
      {"the calls", {"calls.direct_privacy"},
       [&](FakeChatService& s) { s.fail(veska::testing::ChatRoute::CallPrivacy, always); }, "retry-call-privacy",
       "Загрузка настройки…", "Не удалось загрузить настройку звонков."},
      {"the inactivity", {"account.inactivity_deletion"},
       [&](FakeChatService& s) { s.fail_community(Route::Inactivity, always); }, "inactive-retry", "Обновляем срок…",
       "Не удалось загрузить срок."},
      {"the voice messages", {"message.voice_privacy"},
       [&](FakeChatService& s) { s.fail_community(Route::VoicePrivacy, always); }, "voice-privacy-retry",
       "Загружаем настройку…", "Не удалось загрузить настройку."},
      {"the privacy entry", {}, [&](FakeChatService& s) { s.fail_community(Route::Profile, always); },
       "settings-section-" + std::to_string(k_privacy_page), "Загружаем профиль…",
       "Профиль не загрузился. Нажмите, чтобы повторить."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(c.features);
    // Set only after the screen is built: its constructor waits for the own profile, and a failing
    // profile route would keep it from finishing.
    c.fail(screen.service);
    // The entry's id is a row of the index, which tells its case apart from the four that are
    // tested on page 9 itself.
    const bool entry = c.retry.starts_with("settings-section-");
    if (entry) {
      // The own profile's load fails, so the entry waits for it.
      screen.update([](ChatPreview& v, ViewContext& cx) {
        // The profile from the constructor is dropped first, as with it in place the entry would
        // simply open the page.
        v.profiles->preview_profile.reset();
        profiles::reload_own_profile(v, cx);
      });
      screen.wait_view([](const ChatPreview& v) { return v.profiles->own_profile_error.has_value(); },
                       "the failed profile");
    } else {
      screen.open_privacy();
      screen.wait_view(
          [](const ChatPreview& v) {
            // All four are checked in each case. Reads that the service's features do not start
            // leave their task empty, so they do not hold up the wait.
            const PrivacySettings& page = *v.settings->privacy;
            return !page.blocked_busy && !page.call_privacy_task && !page.inactivity_task && !page.voice_policy_task;
          },
          "the failed read");
    }
    // The entry's accessible description: the text of its row.
    const auto spoken = [&] {
      // Cuts out the entry's one line, so a description found in it belongs to this entry. If the
      // entry is missing the result is empty and the checks that follow fail.
      const std::string tree = screen.window->dump_accessibility();
      const std::size_t at = tree.find("name=\"Конфиденциальность и безопасность\"");
      return at == std::string::npos ? std::string() : tree.substr(at, tree.find('\n', at) - at);
    };
    // The quotes make the search match the whole text of an element and not a part of a longer
    // one.
    const std::string loading = "\"" + c.loading + "\"";
    const std::string failed = "\"" + c.failed + "\"";
    std::string dump = screen.draw();
    ASSERT_NE(dump.find(failed), std::string::npos) << dump;
    if (entry) {
      EXPECT_NE(spoken().find("description=" + failed), std::string::npos) << spoken();
    }
    // The clock has already moved past the hold when this returns, while the dump is from before
    // that. The checks on `held` are thus about the loading state, and `dump` is drawn anew
    // further down.
    const std::string held = screen.retry(c.retry);
    EXPECT_NE(held.find(loading), std::string::npos) << "no sign that the retry ran\n" << held;
    EXPECT_EQ(held.find(failed), std::string::npos) << held;
    if (entry) {
      EXPECT_NE(spoken().find("description=" + loading), std::string::npos) << spoken();
    } else {
      // Checked for the sections only, since the entry's row is its own retry and is still there
      // while it loads.
      EXPECT_EQ(held.find("#" + c.retry + " "), std::string::npos) << "the retry offered while it runs";
    }
    // The failure is back once the loading state has shown its time.
    screen.wait_view(
        [&](const ChatPreview& v) {
          // The retry's task counts as running until its held answer is applied, so this wait ends
          // with the failure in place and not in the middle of the hold.
          return entry ? v.profiles->own_profile_error.has_value()
                       : !v.settings->privacy->blocked_busy && !v.settings->privacy->call_privacy_task &&
                             !v.settings->privacy->inactivity_task && !v.settings->privacy->voice_policy_task;
        },
        "the retry's failure");
    dump = screen.draw();
    EXPECT_NE(dump.find(failed), std::string::npos) << dump;
    EXPECT_NE(dump.find("#" + c.retry + " "), std::string::npos) << dump;
  }
}

// Opening the page has to start a read of its own. If a request left over from the last visit
// counted as running, the section would stay in its loading state for as long as the service held
// that request.
TEST(Inactivity, AReadHeldWhenThePageClosesDoesNotStopTheNextVisitsRead) {
  Screen screen({"account.inactivity_deletion"});
  screen.service.fail_community(Route::Inactivity, {.kind = ChatFault::Kind::Stall});
  screen.open_privacy();
  // The request has to reach the kit before the page is left; otherwise the stall could catch the
  // second visit's read instead of the first.
  testing::wait_real([&] { return screen.service.community_requests(Route::Inactivity) == 1; }, "the held read");
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // Both changes happen in one update, so nothing is drawn or answered between leaving the page
    // and coming back.
    select_settings_page(v, k_index_page, screen.window->window(), cx);
    select_settings_page(v, k_privacy_page, screen.window->window(), cx);
  });
  screen.inactivity_settled("the second visit's own read");
  // One request is the held one and the other is the second visit's; its answer alone filled in
  // the period below.
  EXPECT_EQ(screen.service.community_requests(Route::Inactivity), 2U);
  EXPECT_EQ(screen.page().inactivity_saved, std::optional<std::size_t>(4));
  // Lets the held request go, so that it is not still waiting when the fixture is taken down.
  screen.server->release_stalls();
}

// The page can show only its six periods. An answer of any other length is treated as a failed
// read and is not rounded to the nearest period.
TEST(Inactivity, AnAnswerOutsideTheSixPeriodsIsAFailureThatKeepsThePeriod) {
  Screen screen({"account.inactivity_deletion"});
  // 730 days are close to the 720 of "2 года", but only an exact match counts.
  screen.service.set_inactivity_days(730);
  screen.open_privacy();
  screen.inactivity_settled("the read of 730 days");
  std::string dump = screen.draw();
  EXPECT_NE(dump.find("\"Не удалось загрузить срок.\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("#inactive-period "), std::string::npos) << "no period before one was read";
  screen.service.set_inactivity_days(90);
  (void)screen.retry("inactive-retry");
  screen.inactivity_settled("the retried read");
  // 90 days are the period with index 1.
  EXPECT_EQ(screen.page().inactivity_saved, std::optional<std::size_t>(1));
  // A failed write keeps what the service confirmed.
  screen.service.fail_community(Route::Inactivity, {.status = 500});
  ASSERT_TRUE(screen.click("inactive-period"));
  ASSERT_TRUE(screen.click("option-3"));
  ASSERT_TRUE(screen.click("inactive-save"));
  screen.inactivity_settled("the failed save");
  EXPECT_EQ(screen.page().inactivity_saved, std::optional<std::size_t>(1));
  // Option 3 was selected when the save failed; the selection goes back to 1 together with the
  // saved period, so the control does not show a period the service has not taken.
  EXPECT_EQ(screen.page().inactivity_period.selected, 1U);
  EXPECT_NE(screen.draw().find("\"Не удалось сохранить срок.\""), std::string::npos);
}

// The rows are numbered from 0 in the order shown, so the numbers shift after an unblock: Олег is
// row 1 at first and row 0 once Вера is gone.
TEST(BlockedUsers, ListedByNameUnblockedOneAtATimeAndAFailedReloadKeepsTheList) {
  Screen screen({});
  const std::string vera = testing::person_id(2);
  const std::string oleg = testing::person_id(3);
  screen.service.add_blocked({.id = vera, .username = "vera", .display_name = "Вера"});
  screen.service.add_blocked({.id = oleg, .username = "oleg"});
  screen.open_privacy();
  screen.blocked_settled("the blocked people");
  std::string dump = screen.draw();
  EXPECT_NE(dump.find("\"Вера\""), std::string::npos) << "the display name";
  EXPECT_EQ(dump.find("\"vera\""), std::string::npos) << "only the display name";
  EXPECT_NE(dump.find("\"oleg\""), std::string::npos) << "the user name without a display name";

  // A second click while the first unblock runs does nothing.
  screen.service.fail(veska::testing::ChatRoute::Blocks,
                      {.kind = ChatFault::Kind::Delay, .delay = std::chrono::milliseconds(300)});
  ASSERT_TRUE(screen.click("unblock-peer-0"));
  // This click is on the other row, so the limit of one unblock at a time holds for the whole list
  // and not for each row.
  ASSERT_TRUE(screen.click("unblock-peer-1"));
  screen.blocked_settled("the unblock");
  // Had the second click been sent, Олег would be gone as well.
  EXPECT_EQ(screen.service.blocked(), std::vector<std::string>{oleg});
  ASSERT_EQ(screen.page().blocked_peers.size(), 1U);
  EXPECT_EQ(screen.page().blocked_peers[0].username, "oleg");
  // The root view reads its own set again (its third read of the list,
  // after its own first one and the page's): Вера's conversation works at once.
  const auto list_reads = [&] {
    std::size_t reads = 0;
    for (const auto& request : screen.server->requests()) {
      // Only GETs are counted, so an unblock sent to an address with the same start does not pass
      // for a read. The prefix is compared because the address may go on after it.
      if (request.method == "GET" && request.target.starts_with("/api/v1/social/blocks")) ++reads;
    }
    return reads;
  };
  // The count alone would not do: the third read may have reached the kit while its answer is not
  // applied yet. The second condition waits for the effect itself.
  screen.wait_view([&](const ChatPreview& v) { return list_reads() >= 3 && !direct_chats::is_peer_blocked(v, uuid(vera)); },
                   "the root view's blocked set");

  // Leaving and coming back reads the list again; a failed read keeps it.
  screen.service.fail(veska::testing::ChatRoute::Blocks, {.status = 500});
  // Going to the index and back is what starts the new read; the page stays in the same window and
  // keeps its rows meanwhile.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    select_settings_page(v, k_index_page, screen.window->window(), cx);
    select_settings_page(v, k_privacy_page, screen.window->window(), cx);
  });
  screen.blocked_settled("the failed reload");
  dump = screen.draw();
  EXPECT_NE(dump.find("\"Не удалось загрузить список блокировок.\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"oleg\""), std::string::npos) << "the list stays";

  // The last one unblocked leaves the empty list's hint.
  ASSERT_TRUE(screen.click("unblock-peer-0"));
  // The list on the page came from before the failed reload, yet its rows still work: unblocking
  // takes the person off in the kit and then off the page.
  screen.blocked_settled("the last unblock");
  EXPECT_TRUE(screen.service.blocked().empty());
  EXPECT_NE(screen.draw().find("\"Список заблокированных пользователей пуст.\""), std::string::npos);
}

// An unblock held by the service while the page is left and opened again:
// a second unblock then must not cancel the first one's result.
TEST(BlockedUsers, AnUnblockHeldAcrossAReturnToThePageStillTakesItsPersonOff) {
  Screen screen({});
  const std::string vera = testing::person_id(2);
  const std::string oleg = testing::person_id(3);
  screen.service.add_blocked({.id = vera, .username = "vera", .display_name = "Вера"});
  screen.service.add_blocked({.id = oleg, .username = "oleg"});
  screen.open_privacy();
  screen.blocked_settled("the blocked people");
  // The kit carries the unblock out and holds back only the answer. The next wait can therefore
  // see Вера gone from the kit while the page still shows her.
  screen.service.fail(veska::testing::ChatRoute::Blocks, {.kind = ChatFault::Kind::Stall});
  ASSERT_TRUE(screen.click("unblock-peer-0"));
  testing::wait_real([&] { return screen.service.blocked() == std::vector<std::string>{oleg}; }, "the held unblock");
  // The reload of the return fails, so the page keeps both rows.
  screen.service.fail(veska::testing::ChatRoute::Blocks, {.status = 500});
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    select_settings_page(v, k_index_page, screen.window->window(), cx);
    select_settings_page(v, k_privacy_page, screen.window->window(), cx);
  });
  screen.blocked_settled("the failed reload");
  // The kit has one blocked person left, but the page has been told nothing: the answer to the
  // unblock is held and the reload failed.
  ASSERT_EQ(screen.page().blocked_peers.size(), 2U);
  // Row 1 is still Олег, because Вера's row was not removed. His unblock is answered while hers is
  // still held.
  ASSERT_TRUE(screen.click("unblock-peer-1"));
  screen.blocked_settled("the second unblock");
  screen.server->release_stalls();
  // The list gets empty only if both results are applied, each taking off its own person. If the
  // second unblock replaced the first, Вера would stay in the list for good.
  screen.wait_view([](const ChatPreview& v) { return v.settings->privacy->blocked_peers.empty(); },
                   "the first unblock's person taken off the list");
  EXPECT_TRUE(screen.service.blocked().empty());
}

// An empty list and an unknown one look the same in the data, so the page has to keep them apart:
// the hint about an empty list may appear only after a read has succeeded.
TEST(BlockedUsers, AListThatFailedToLoadSaysOnlySoAndOffersTheReadAgain) {
  Screen screen({});
  screen.service.fail(veska::testing::ChatRoute::Blocks, {.status = 500});
  screen.open_privacy();
  screen.blocked_settled("the failed read");
  std::string dump = screen.draw();
  EXPECT_NE(dump.find("\"Не удалось загрузить список блокировок.\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("\"Список заблокированных пользователей пуст.\""), std::string::npos)
      << "a list that was never read is called empty";
  (void)screen.retry("blocks-retry");
  screen.blocked_settled("the read again");
  dump = screen.draw();
  EXPECT_NE(dump.find("\"Список заблокированных пользователей пуст.\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("#blocks-retry "), std::string::npos);
  EXPECT_EQ(dump.find("\"Не удалось загрузить список блокировок.\""), std::string::npos);
}

/// The kit's people Вера, Борис and Олег, each with a direct conversation;
/// signed in with direct-call privacy, nobody but Вера allowed to call.
struct CallScreen : Screen {
  const std::string vera = testing::person_id(2);
  const std::string boris = testing::person_id(3);
  const std::string oleg = testing::person_id(4);

  // The base has finished signing in before the people are added, so a test has to open the page
  // after this constructor for its reads to find them. An empty `exceptions` stands for Вера
  // alone, so no one can start with an empty list this way.
  explicit CallScreen(std::vector<std::string> exceptions = {})
      : Screen({"calls.direct_privacy"}) {
    service.add_conversation({.id = vera, .username = "vera", .display_name = "Вера"});
    service.add_conversation({.id = boris, .username = "boris", .display_name = "Борис"});
    service.add_conversation({.id = oleg, .username = "oleg", .display_name = "Олег"});
    service.set_call_privacy({.allow_all = false, .exceptions = exceptions.empty() ? std::vector{vera} : exceptions});
  }
  void settled(std::string_view what) {
    wait_view([](const ChatPreview& v) { return !v.settings->privacy->call_privacy_task.has_value(); }, what);
    draw();
  }
  // A failed search ends this wait as well as a successful one, so a test that needs candidates
  // has to check the dump afterwards.
  void contacts_settled(std::string_view what) {
    wait_view([](const ChatPreview& v) {
      return v.settings->privacy->call_contacts.state != CallContacts::State::NotLoaded;
    }, what);
    draw();
  }
  /// The dump from the row of `account` on (its button is the first "exception-action" there).
  std::string row_dump(const std::string& account) {
    // The piece runs to the end of the dump and includes the rows below, so only what comes first
    // in it surely belongs to this account.
    const std::string dump = draw();
    const std::size_t at = dump.find("#" + account + " ");
    return at == std::string::npos ? std::string() : dump.substr(at);
  }
  bool click_row(const std::string& account) {
    // Each row's button has the same id, so the search starts at the account's row and takes the
    // first one from there.
    const auto at = find_centre(row_dump(account), "#exception-action ");
    if (!at) return false;
    window->click(*at);
    draw();
    return true;
  }
  /// Whether the row of the person named `name` offers its button disabled, as a screen reader hears it.
  bool row_disabled(const std::string& name) {
    draw();
    const std::string spoken = window->dump_accessibility();
    const std::size_t row = spoken.find("name=\"" + name + "\"");
    // If the name is not found the search starts at the end of the text and finds no button, so
    // the result is false. False can thus mean an enabled button or a missing row.
    const std::size_t button = spoken.find("automation-id=\"exception-action\"", row == std::string::npos ? spoken.size() : row);
    // Looks for the word only up to the end of the button's own line, so a disabled control
    // further down does not count.
    return button != std::string::npos && spoken.substr(button, spoken.find('\n', button) - button).find("disabled") !=
                                               std::string::npos;
  }
  // Builds the text the way the client sends it, so writes can be compared as strings, order
  // included. For false with the ids a and b it gives {"allow_all":false,"exceptions":["a","b"]},
  // and for no ids an empty pair of brackets.
  std::string body(bool allow_all, const std::vector<std::string>& ids) const {
    std::string out = std::string(R"({"allow_all":)") + (allow_all ? "true" : "false") + R"(,"exceptions":[)";
    for (std::size_t n = 0; n < ids.size(); ++n) out += (n > 0 ? ",\"" : "\"") + ids[n] + "\"";
    return out + "]}";
  }
};

// A change to one person sends the complete setting, so the tests compare whole bodies: each shows
// that neither the switch nor another exception got lost on the way.
TEST(CallPrivacy, ExceptionsAddedFromThePickerAndRemovedAreWrittenWholeAndTheSwitchKeepsThem) {
  CallScreen screen;
  screen.open_privacy();
  screen.settled("the first read");
  std::string dump = screen.draw();
  EXPECT_NE(dump.find("\"Позвонить вам смогут только люди из исключений.\""), std::string::npos) << dump;
  EXPECT_NE(screen.row_dump(screen.vera).find("\"Убрать\""), std::string::npos);
  EXPECT_NE(screen.row_dump(screen.vera).find("\"@vera\""), std::string::npos);

  // The picker searches at once with an empty text and leaves out the exceptions.
  ASSERT_TRUE(screen.click("choose-call-exceptions"));
  EXPECT_EQ(veska::desktop::testing::focused_control(*screen.window), "call-privacy-contact-search");
  screen.contacts_settled("the first search");
  EXPECT_EQ(screen.service.call_contact_queries(), std::vector<std::string>{""});
  dump = screen.draw();
  EXPECT_NE(dump.find("\"Скрыть переписки\""), std::string::npos);
  EXPECT_NE(screen.row_dump(screen.boris).find("\"Разрешить\""), std::string::npos) << dump;
  // Вера is drawn once among the exceptions. A second occurrence of her id after the first would
  // be a row in the picker.
  const std::string vera_row = "#" + screen.vera + " ";
  EXPECT_EQ(dump.find(vera_row, dump.find(vera_row) + 1), std::string::npos) << "Вера is an exception already";

  // Typing waits 180 ms after the last change before it searches.
  screen.window->type_text("Бо");
  // Lets the field's change be handled, so that the pause has started before the clock is moved.
  screen.window->run_until_idle();
  EXPECT_NE(screen.draw().find("\"Загрузка переписок…\""), std::string::npos);
  // 179 ms and then 1 ms reach the pause of 180 ms exactly, so a search sent too early or too late
  // is noticed.
  screen.platform->advance_clock(std::chrono::milliseconds(179));
  screen.window->run_until_idle();
  EXPECT_EQ(screen.service.call_contact_queries().size(), 1U) << "nothing sent before the pause is over";
  screen.platform->advance_clock(std::chrono::milliseconds(1));
  screen.contacts_settled("the typed search");
  // One query for both letters: a search for each keystroke would have left "Б" in the list too.
  EXPECT_EQ(screen.service.call_contact_queries(), (std::vector<std::string>{"", "Бо"}));
  dump = screen.draw();
  EXPECT_NE(dump.find("\"Борис\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("\"Олег\""), std::string::npos);

  // "Разрешить" sends the list with Борис last; "Убрать" the rest of it.
  ASSERT_TRUE(screen.click_row(screen.boris));
  screen.settled("the addition");
  EXPECT_EQ(screen.service.call_privacy().exceptions, (std::vector<std::string>{screen.vera, screen.boris}));
  EXPECT_NE(screen.draw().find("\"Нет подходящих переписок.\""), std::string::npos) << "everyone found is an exception";
  ASSERT_TRUE(screen.click_row(screen.vera));
  screen.settled("the removal");
  // The first body is Вера with Борис added at the end, the second what is left without Вера. Both
  // keep `allow_all` false.
  EXPECT_EQ(screen.service.call_privacy_writes(),
            (std::vector<std::string>{screen.body(false, {screen.vera, screen.boris}), screen.body(false, {screen.boris})}));

  // Everybody on keeps the exceptions and closes the picker with its text.
  ASSERT_TRUE(screen.click("Разрешать входящие личные звонки"));
  screen.settled("everybody on");
  EXPECT_EQ(screen.service.call_privacy_writes().back(), screen.body(true, {screen.boris}));
  EXPECT_FALSE(screen.page().call_contacts_open);
  // The text is cleared along with the closing, so the picker would open next time with an
  // unfiltered search.
  EXPECT_EQ(std::string(screen.app->read(screen.page().call_contact_search).text()), "");
  dump = screen.draw();
  EXPECT_EQ(dump.find("#choose-call-exceptions "), std::string::npos) << "no exceptions while everybody may call";
  ASSERT_TRUE(screen.click("Разрешать входящие личные звонки"));
  screen.settled("everybody off");
  // The exception survived both turns of the switch, since each write carried the list unchanged.
  EXPECT_EQ(screen.service.call_privacy_writes().back(), screen.body(false, {screen.boris}));
}

// The picker's "Повторить" answered at once by the same failure shows its
// loading line for the retry's time, as the sections' retries do.
TEST(CallPrivacy, TheContactSearchsRetryAnsweredAtOnceByAFailureShowsItsLoadingLine) {
  CallScreen screen;
  screen.open_privacy();
  screen.settled("the first read");
  // Set after the page's first read and before the picker opens, so the search and its retry both
  // fail while the call setting itself is loaded.
  screen.service.fail(veska::testing::ChatRoute::CallContacts, {.status = 500, .times = 100});
  ASSERT_TRUE(screen.click("choose-call-exceptions"));
  screen.contacts_settled("the failed search");
  std::string dump = screen.draw();
  ASSERT_NE(dump.find("\"Не удалось загрузить переписки.\""), std::string::npos) << dump;
  const std::string held = screen.retry("retry-call-contacts");
  EXPECT_NE(held.find("\"Загрузка переписок…\""), std::string::npos) << "no sign that the retry ran\n" << held;
  EXPECT_EQ(held.find("#retry-call-contacts "), std::string::npos) << held;
  screen.contacts_settled("the retried search");
  dump = screen.draw();
  EXPECT_NE(dump.find("\"Не удалось загрузить переписки.\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("#retry-call-contacts "), std::string::npos) << dump;
}

// Each write carries the whole list, so two at once could overwrite each other. The page allows
// one at a time: the rows are disabled and a toggle is ignored until the answer is in.
TEST(CallPrivacy, AWriteInFlightDisablesTheRowsAndDropsAToggleAndAFailureKeepsTheConfirmedSetting) {
  CallScreen screen;
  screen.open_privacy();
  screen.settled("the first read");
  screen.service.fail(veska::testing::ChatRoute::CallPrivacy, {.kind = ChatFault::Kind::Stall});
  ASSERT_TRUE(screen.click_row(screen.vera));
  EXPECT_NE(screen.draw().find("\"Обновление…\""), std::string::npos);
  EXPECT_TRUE(screen.row_disabled("Вера"));
  ASSERT_TRUE(screen.click("Разрешать входящие личные звонки"));
  // Released only once the kit holds the write: one that reached it after
  // the release would be held for good.
  testing::wait_real([&] { return screen.service.call_privacy_writes().size() == 1; }, "the held removal");
  screen.server->release_stalls();
  screen.settled("the removal");
  // The one body is the removal of Вера, who was the only exception, which leaves an empty list;
  // `allow_all` is still false in it.
  EXPECT_EQ(screen.service.call_privacy_writes(), std::vector<std::string>{screen.body(false, {})})
      << "the toggle made meanwhile is lost";

  // A failed write keeps what the service confirmed and says so.
  screen.service.fail(veska::testing::ChatRoute::CallPrivacy, {.status = 500});
  ASSERT_TRUE(screen.click("Разрешать входящие личные звонки"));
  screen.settled("the failed write");
  // An ASSERT, because the next line reads through the optional.
  ASSERT_TRUE(screen.page().call_privacy.has_value());
  EXPECT_FALSE(screen.page().call_privacy->allow_all);
  EXPECT_NE(screen.draw().find("\"Не удалось сохранить настройку звонков.\""), std::string::npos);

  // A reply that differs from what was sent is shown as returned: the kit
  // keeps no one it does not know.
  const auto stranger = uuid(testing::person_id(77));
  // Called directly, as someone the kit does not know never appears in the picker and has no row
  // to click.
  screen.update([&](ChatPreview& v, ViewContext& cx) { change_call_exception(v, stranger, true, cx); });
  screen.settled("the addition of a stranger");
  EXPECT_EQ(screen.service.call_privacy_writes().back(), screen.body(false, {testing::person_id(77)}));
  // The request named the stranger and the reply did not. The page shows the reply, so it never
  // lists someone the service has not accepted.
  EXPECT_TRUE(screen.page().call_privacy->exceptions.empty());
  EXPECT_FALSE(screen.page().call_privacy_error.has_value()) << "cleared by the next request";
}

TEST(CallPrivacy, AtTheLimitNothingIsAddedAndAFailedReadOffersOnlyTheRetry) {
  std::vector<std::string> full;
  // With a limit of 128 these are the people 100 to 227, clear of Вера, Борис and Олег with the
  // numbers 2 to 4. Борис is therefore not an exception and can be offered by the picker below.
  for (std::size_t n = 0; n < k_max_call_exceptions; ++n) full.push_back(testing::person_id(100 + n));
  CallScreen screen(full);
  // The kit keeps no exception it does not know the person of, so each of them is made known
  // before the setting is read.
  for (std::size_t n = 0; n < k_max_call_exceptions; ++n) {
    screen.service.add_person({.id = full[n], .username = "user" + std::to_string(n)});
  }
  // Only the first read fails; the full list comes with the retry.
  screen.service.fail(veska::testing::ChatRoute::CallPrivacy, {.status = 503});
  screen.open_privacy();
  screen.settled("the failed read");
  std::string dump = screen.draw();
  EXPECT_NE(dump.find("\"Не удалось загрузить настройку звонков.\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("\"Загрузка настройки…\""), std::string::npos) << "never the loading text with the error";
  EXPECT_EQ(dump.find("Разрешать входящие личные звонки"), std::string::npos);
  (void)screen.retry("retry-call-privacy");
  screen.settled("the retried read");
  ASSERT_EQ(screen.page().call_privacy->exceptions.size(), k_max_call_exceptions);

  dump = screen.draw();
  EXPECT_NE(dump.find("\"Достигнут лимит исключений.\""), std::string::npos);
  const std::string spoken = screen.window->dump_accessibility();
  EXPECT_NE(spoken.find("automation-id=\"choose-call-exceptions\" [disabled]"), std::string::npos) << spoken;
  // The picker opened anyway: "Разрешить" is off and an addition sends nothing.
  screen.update([](ChatPreview& v, ViewContext& cx) { toggle_call_contacts(v, cx); });
  screen.contacts_settled("the search at the limit");
  EXPECT_TRUE(screen.row_disabled("Борис"));
  screen.update([&](ChatPreview& v, ViewContext& cx) { change_call_exception(v, uuid(screen.boris), true, cx); });
  screen.draw();
  // No task was started, so the addition was refused before any request and not turned down by the
  // service.
  EXPECT_FALSE(screen.page().call_privacy_task.has_value());
  EXPECT_TRUE(screen.service.call_privacy_writes().empty());
}

/// Running programs the test sets, each scan counted.
struct FakePrograms {
  // Guards the list and the count together, as a scan and the test may reach for them at the same
  // time.
  std::mutex mutex;
  std::vector<Exclusion> running;
  std::size_t scans = 0;

  // Replaces the whole list. The page learns of it with the next scan, not at once.
  void set(std::vector<Exclusion> programs) {
    std::lock_guard lock(mutex);
    running = std::move(programs);
  }
  std::size_t scanned() {
    std::lock_guard lock(mutex);
    return scans;
  }
};

/// The fake's running programs; picked files resolved as the machine resolves them.
ProgramSource fake_source(const std::shared_ptr<FakePrograms>& fake) {
  // The source holds its own share of the fake, so a scan that still runs while the screen goes
  // away has a valid object to read.
  return ProgramSource{
      .running =
          [fake](ProgramScanState&) {
            std::lock_guard lock(fake->mutex);
            // Counted under the same lock that covers the returned list, so once the count is seen
            // to have risen, that scan is reading the list as it was set by then.
            ++fake->scans;
            return fake->running;
          },
      .from_exe = system_program_source().from_exe,
  };
}

// The lowered copy is made before the name is moved away: "Counter-Strike 2" gives "counter-strike
// 2". The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
// which bytes outside ASCII can have. Only ASCII letters are meant to change here.
Exclusion game(std::string name, std::string path, std::uint32_t steam) {
  std::string lowered = name;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return {.name = std::move(name), .path = std::move(path), .game_name = std::move(lowered), .steam_app = steam};
}
// Without a game name and a Steam number this is a plain program. The page knows it by its path,
// whereas the game with the number 730 has the key "steam:730".
Exclusion program(std::string name, std::string path) {
  return {.name = std::move(name), .path = std::move(path), .game_name = std::nullopt, .steam_app = std::nullopt};
}

/// Signed in with the account's preferences (activity shown), page 9 open,
/// the manager's programs from a fake.
struct ActivityScreen : Screen {
  // Created with the members, so it is ready before the constructor's body hands it to the page.
  std::shared_ptr<FakePrograms> fake = std::make_shared<FakePrograms>();
  std::filesystem::path folder;

  /// The kit also knows Вера (allowed to call) and Борис, each with a conversation, and blocks Олег.
  explicit ActivityScreen(std::vector<std::string> features = {}) : Screen(std::move(features), false, true) {
    // All the kit's data is set before `open_privacy()`, since opening the page starts the reads
    // that pick it up.
    service.add_conversation({.id = testing::person_id(2), .username = "vera", .display_name = "Вера"});
    service.add_conversation({.id = testing::person_id(3), .username = "boris", .display_name = "Борис"});
    service.add_blocked({.id = testing::person_id(4), .username = "oleg"});
    service.set_call_privacy({.allow_all = false, .exceptions = {testing::person_id(2)}});
    Preferences stored;
    stored.desktop_activity_enabled = true;
    update([&](ChatPreview& v, ViewContext&) {
      // Gives the page preferences held by the test, with the activity already switched on.
      // `stored()` reads the same object, so it sees what the page writes.
      v.shared_preferences.emplace(runtime::Watch<Preferences>::channel(std::move(stored)).first);
    });
    // The random number keeps test runs on one machine out of each other's folders.
    folder = std::filesystem::temp_directory_path() / ("veska-activity-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    open_privacy();
    // Set once the page is open and before the manager is, so the first scan already asks the fake
    // and not the machine.
    update([&](ChatPreview& v, ViewContext&) { v.settings->privacy->program_source = fake_source(fake); });
  }
  ~ActivityScreen() {
    std::error_code ignored;
    // The overload with an error code does not throw, which a destructor must not do; a folder
    // that cannot be removed does not fail the test.
    std::filesystem::remove_all(folder, ignored);
  }
  // A copy would share the folder's path, and the first of the two to go would delete it for both.
  ActivityScreen(const ActivityScreen&) = delete;
  ActivityScreen& operator=(const ActivityScreen&) = delete;

  [[nodiscard]] Preferences stored() const {
    // Returns a copy, so a value taken before a click can still be compared after it.
    return read().shared_preferences->inspect([](const Preferences& p) { return p; });
  }
  /// The names the manager lists, in order.
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    // Applies the page's own filter to its live state and search text, so the order and the
    // selection are checked without reading them out of the drawn dump.
    for (const ProgramMatch& match : filter_programs(page().exclusions, page().program_search.running,
                                                     std::string(app->read(page().program_search.search).text()))) {
      names.push_back(match.program.name);
    }
    return names;
  }
  void search(std::string_view text) {
    // Sets the text straight into the field, with no need for the focus. It replaces what was
    // there, so each case starts from its own text alone.
    app->update_entity(page().program_search.search,
                       [&](ui::TextInput& f, ui::TextInput::Cx& icx) { f.set_text(text, ui::InputWindow{}, icx); });
    draw();
  }
  void scans_reach(std::size_t count) {
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          // The count says that a scan took place, `running_loaded` that the page has results to
          // show. The work still pending after that is run below, before the drawing.
          return fake->scanned() >= count && page().program_search.running_loaded;
        },
        "scan " + std::to_string(count));
    platform->run_until_idle();
    draw();
  }
  /// Clicks the control `id` inside the row of `key`.
  bool click_in_row(const std::string& key, const std::string& id) {
    const std::string dump = draw();
    const std::size_t at = dump.find("#" + key + " ");
    if (at == std::string::npos) return false;
    // Searches only from the row on, as the same control id appears in each row.
    const auto centre = find_centre(dump.substr(at), "#" + id + " ");
    if (!centre) return false;
    window->click(*centre);
    draw();
    return true;
  }
  std::string file(std::string_view name) {
    const std::filesystem::path path = folder / std::string(name);
    // The temporary stream is closed at the end of the statement, so the file is complete when its
    // path is returned. It is created without the right to execute; tests that need it add it.
    std::ofstream(path) << "MZ";
    return path.string();
  }
};

// One manager goes through a scan that finds nothing, a scan with results, a row of searches and a
// stored choice, and is then closed and opened again. The switch is turned off first, so the
// manager also shows its note about that.
TEST(ActivityPrivacy, TheSwitchIsStoredAndTheManagerListsWhatRunsFilteredByTheSearch) {
  ActivityScreen screen;
  std::string dump = screen.draw();
  EXPECT_NE(dump.find("div#activity-experiment "), std::string::npos) << dump;
  EXPECT_EQ(screen.page().show_activity, 1);
  ASSERT_TRUE(screen.click("Показывать мою активность"));
  EXPECT_EQ(screen.page().show_activity, 0);
  EXPECT_EQ(screen.stored().desktop_activity_enabled, std::optional<bool>(false));

  // After a scan that found nothing.
  ASSERT_TRUE(screen.click("manage-activity-programs"));
  screen.scans_reach(1);
  dump = screen.draw();
  EXPECT_NE(dump.find("\"Общий показ выключен. Настройки вступят в силу после включения.\""), std::string::npos) << dump;
  EXPECT_EQ(veska::desktop::testing::focused_control(*screen.window), "activity-program-search");
#if defined(_WIN32)
  EXPECT_NE(screen.draw().find("\"Откройте игру или программу либо добавьте её .exe.\""), std::string::npos);
#else
  EXPECT_NE(screen.draw().find("\"Откройте игру или программу либо добавьте её вручную.\""), std::string::npos);
#endif

  // The next scan, 4 s later, finds five; the plain record of the game's own executable is not listed.
  screen.fake->set({game("Counter-Strike 2", "/games/cs2.exe", 730), program("cs2", "/games/cs2.exe"),
                    program("Figma", "/Apps/Figma/figma.exe"), program("Blender", "/opt/blender/blender.exe"), program("Блокнот Ёлки", "/opt/notes/notes.exe")});
  screen.platform->advance_clock(k_program_scan_interval);
  // The clock was moved by one interval only, which makes exactly the next scan due.
  screen.scans_reach(2);
  struct Case {
    const char* search;
    std::vector<std::string> names;
  };
  // Five records give four rows, as two share "/games/cs2.exe". Blanks around the text are
  // ignored, so "   " lists everything, the game first. Names match in either case, Cyrillic
  // included. Paths match as they are written: "opt/b" is in Blender's path, while "apps" does not
  // find "/Apps/Figma/figma.exe".
  const Case cases[] = {
      {"   ", {"Counter-Strike 2", "Blender", "Figma", "Блокнот Ёлки"}},
      {"FIG", {"Figma"}},
      {" ЁЛКИ", {"Блокнот Ёлки"}},
      {"apps", {}},
      {"opt/b", {"Blender"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    screen.search(c.search);
    EXPECT_EQ(screen.listed(), c.names);
    EXPECT_EQ(screen.draw().find("\"Ничего не найдено.\"") != std::string::npos, c.names.empty());
  }
  // The last search hid Figma, whose row has to be drawn for the next click.
  screen.search("");

  // A plain program starts hidden; its switch stores an explicit choice.
  ASSERT_TRUE(screen.click_in_row("/Apps/Figma/figma.exe", "share-activity-program"));
  const Preferences stored = screen.stored();
  ASSERT_TRUE(stored.desktop_activity_exclusions.programs.contains("/Apps/Figma/figma.exe"));
  EXPECT_TRUE(stored.desktop_activity_exclusions.programs.at("/Apps/Figma/figma.exe").share);
  // `added` stays false because the program was seen running and not picked from a file; only its
  // `share` was decided.
  EXPECT_FALSE(stored.desktop_activity_exclusions.programs.at("/Apps/Figma/figma.exe").added);

  // Back leaves the manager with the focus where it was; the programs seen stay.
  screen.update([](ChatPreview& v, ViewContext& cx) { EXPECT_TRUE(privacy_go_back(v, cx)); });
  EXPECT_FALSE(screen.page().program_search.is_open());
  ASSERT_TRUE(screen.click("manage-activity-programs"));
  EXPECT_EQ(screen.draw().find("Ищем запущенные игры и программы…"), std::string::npos) << "the programs seen before show at once";
}

#if defined(_WIN32)
constexpr const char* k_refused_pick = "Выберите существующий файл с расширением .exe.";
#else
constexpr const char* k_refused_pick = "Выберите существующую программу или её ярлык (.desktop).";
#endif

TEST(ActivityPrivacy, TheAddButtonAndTheDialogNameWhatThisSystemRuns) {
  ActivityScreen screen;
  ASSERT_TRUE(screen.click("manage-activity-programs"));
  screen.scans_reach(1);
  const std::string drawn = screen.draw();
#if defined(_WIN32)
  const char* label = "Добавить .exe";
  const std::vector<std::pair<std::string, std::vector<std::string>>> filters = {
      {"Программы (.exe)", {"*.exe", "*.EXE"}}};
#else
  const char* label = "Добавить программу";
  const std::vector<std::pair<std::string, std::vector<std::string>>> filters = {
      {"Все файлы", {"*"}}, {"Ярлыки приложений (.desktop)", {"*.desktop"}}};
#endif
  EXPECT_NE(drawn.find(std::string("text \"") + label + "\""), std::string::npos) << drawn;
  ASSERT_TRUE(screen.click("add-activity-program"));
  auto& prompts = screen.platform->path_prompts();
  ASSERT_EQ(prompts.size(), 1U);
  std::vector<std::pair<std::string, std::vector<std::string>>> offered;
  // Turned into plain pairs, so that names, patterns and their order can be compared in one go.
  for (const quirn::PathFilter& filter : prompts.front().options.filters) {
    offered.emplace_back(filter.name, std::vector<std::string>(filter.patterns.begin(), filter.patterns.end()));
  }
  EXPECT_EQ(offered, filters);
  // An answer without a list is how the dialog reports that it was cancelled; it lets the pick end
  // before the screen is taken down.
  prompts.front().answer.send(std::optional<std::vector<std::string>>());
  prompts.pop_front();
  screen.wait_view([](const ChatPreview& v) { return !v.settings->privacy->program_search.picker_task; }, "the pick");
}

#if !defined(_WIN32)
// Whether a file can be added depends on its right to execute, not on its ending, and a desktop
// entry is resolved to the program in its Exec line.
TEST(ActivityPrivacy, OnLinuxAnExecutableOrADesktopEntryIsListedByItsName) {
  ActivityScreen screen;
  ASSERT_TRUE(screen.click("manage-activity-programs"));
  screen.scans_reach(1);
  const std::filesystem::path editor = screen.file("text-editor");
  // The `add` option keeps the rights the file already has; without it they would be replaced, and
  // the file could no longer be read.
  std::filesystem::permissions(editor, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  const std::string plain = screen.file("notes");
  const std::string entry = (screen.folder / "player.desktop").string();
  const std::filesystem::path player = screen.file("player-bin");
  std::filesystem::permissions(player, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  // "%U" is the desktop entry's placeholder for addresses to open and no part of the program's
  // path, so the stored key has to be the path alone.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Музыкальный плеер\nExec=" << player.string()
                       << " %U\n";
  auto& prompts = screen.platform->path_prompts();
  for (const std::string& picked : {editor.string(), plain, entry}) {
    ASSERT_TRUE(screen.click("add-activity-program"));
    ASSERT_EQ(prompts.size(), 1U);
    prompts.front().answer.send(std::optional<std::vector<std::string>>(std::vector<std::string>{picked}));
    prompts.pop_front();
    screen.wait_view([](const ChatPreview& v) { return !v.settings->privacy->program_search.picker_task; }, "the pick");
    // The refused file comes second, so the third pick also shows that a good one clears the error
    // left before it.
    EXPECT_EQ(screen.page().program_search.error,
              picked == plain ? std::optional<std::string_view>(k_refused_pick) : std::nullopt)
        << picked;
  }
  // The executable has no name of its own to show, so it is taken from the file: "text-editor"
  // becomes "text editor". The entry brings its Name.
  EXPECT_EQ(screen.listed(), (std::vector<std::string>{"text editor", "Музыкальный плеер"}));
  // The reference to a member keeps the whole returned copy alive until the end of the block.
  const auto& programs = screen.stored().desktop_activity_exclusions.programs;
  EXPECT_TRUE(programs.contains(player.string())) << "the entry stands for the program it starts";
  EXPECT_TRUE(programs.contains(editor.string()));
}
#endif

// A pick takes over the decision already in force: a plain program is hidden by default and is
// added hidden, a game is shown by default and is added shown. An answer that adds nothing must
// leave the choices as they were.
TEST(ActivityPrivacy, APickedExeIsAddedWithTheDecisionInForceAndRemovedAgain) {
  ActivityScreen screen;
  const std::string cs2 = screen.file("cs2.exe");
  // The running game has the path of a real file, so picking that file has to lead to the game and
  // its key and not to a second, plain record.
  screen.fake->set({game("Counter-Strike 2", cs2, 730)});
  ASSERT_TRUE(screen.click("manage-activity-programs"));
  screen.scans_reach(1);
  // Its name passes for a program's, so only a look at what it is can refuse it.
  std::filesystem::create_directories(screen.folder / "folder.exe");
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> answer;  ///< none: the dialog fails
    std::optional<std::string> error;
    std::optional<std::string> added_key;
    bool shared = false;
  };
  const std::string tool = screen.file("Tool.EXE");
  const Case cases[] = {
      {"capital letters", std::vector<std::string>{tool}, std::nullopt, tool, false},
      {"the running game's file", std::vector<std::string>{cs2}, std::nullopt, "steam:730", true},
      {"a folder named .exe", std::vector<std::string>{(screen.folder / "folder.exe").string()}, k_refused_pick,
       std::nullopt},
      {"a control character", std::vector<std::string>{tool + "\n"}, k_refused_pick, std::nullopt},
      {"cancelled", std::vector<std::string>{}, std::nullopt, std::nullopt},
      {"the dialog failed", std::nullopt, "Не удалось открыть окно выбора файла.", std::nullopt},
  };
  auto& prompts = screen.platform->path_prompts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew in each round, because the earlier cases have added programs.
    const std::size_t choices = screen.page().exclusions.programs.size();
    ASSERT_TRUE(screen.click("add-activity-program"));
    ASSERT_TRUE(screen.click("add-activity-program"));
    ASSERT_EQ(prompts.size(), 1U) << "a second click while the pick runs does nothing";
    EXPECT_EQ(prompts.front().options.multiple, false);
    EXPECT_EQ(prompts.front().options.directories, false);
    // Taken out of the queue whole, so the branch for the failing dialog can destroy the answer
    // without sending it.
    quirn::TestPlatform::PathPrompt prompt = std::move(prompts.front());
    prompts.pop_front();
    if (!c.answer) {
      // The local takes the answer and dies with this block unsent, which the page sees as a
      // dialog that failed. That differs from the empty answer of a cancelled one, which gives no
      // error.
      const auto dropped = std::move(prompt.answer);
    } else if (c.answer->empty()) {
      prompt.answer.send(std::optional<std::vector<std::string>>());
    } else {
      prompt.answer.send(std::optional<std::vector<std::string>>(*c.answer));
    }
    screen.wait_view([](const ChatPreview& v) { return !v.settings->privacy->program_search.picker_task; }, "the pick");
    EXPECT_EQ(screen.page().program_search.error, c.error ? std::optional<std::string_view>(*c.error) : std::nullopt);
    if (c.added_key) {
      const auto& programs = screen.stored().desktop_activity_exclusions.programs;
      ASSERT_TRUE(programs.contains(*c.added_key));
      EXPECT_TRUE(programs.at(*c.added_key).added);
      EXPECT_EQ(programs.at(*c.added_key).share, c.shared);
    } else {
      EXPECT_EQ(screen.page().exclusions.programs.size(), choices);
    }
  }
  // Added programs list first; removing one never seen running drops it,
  // removing the running game leaves it listed, no longer added, shown by default.
  EXPECT_EQ(screen.listed(), (std::vector<std::string>{"Counter-Strike 2", "Tool"}));
  // Nothing but the stored choice kept this program in the list, as no scan ever found it.
  ASSERT_TRUE(screen.click_in_row(tool, "remove-activity-program"));
  EXPECT_EQ(screen.listed(), std::vector<std::string>{"Counter-Strike 2"});
  ASSERT_TRUE(screen.click_in_row("steam:730", "remove-activity-program"));
  EXPECT_EQ(screen.listed(), std::vector<std::string>{"Counter-Strike 2"});
  // Removing erases the entries and does not store a "hidden" one, so the defaults apply again.
  EXPECT_TRUE(screen.stored().desktop_activity_exclusions.programs.empty());
  EXPECT_EQ(screen.draw().find("#remove-activity-program "), std::string::npos);

  // A pick that answers after the manager closed changes nothing.
  ASSERT_TRUE(screen.click("add-activity-program"));
  screen.update([](ChatPreview& v, ViewContext& cx) { close_activity_programs(v, cx); });
  // The prompt is still in the test's queue although the manager is closed, so its answer arrives
  // with nobody waiting for it.
  prompts.front().answer.send(std::optional<std::vector<std::string>>(std::vector<std::string>{tool}));
  prompts.pop_front();
  screen.draw();
  EXPECT_TRUE(screen.page().exclusions.programs.empty());
}

// The limit is on new programs only. A record already held can still be updated when the list is
// full, so a long session does not freeze the names it shows.
TEST(ActivityPrivacy, At512ProgramsNoNewOneIsAddedWhileKnownOnesStillChange) {
  ActivityScreen screen;
  ASSERT_TRUE(screen.click("manage-activity-programs"));
  std::vector<Exclusion> many;
  for (std::size_t n = 0; n < k_max_running_programs + 1; ++n) {
    // Counting from 1000 gives each path four digits, so the paths sort in the order they were
    // made and the last one is the one too many.
    many.push_back(program("p" + std::to_string(n), "/bin/p" + std::to_string(1000 + n) + ".exe"));
  }
  // Applied directly, as the fake and the clock add nothing to a check of the limit.
  screen.update([&](ChatPreview& v, ViewContext& cx) { apply_running_programs(v, many, cx); });
  EXPECT_EQ(screen.page().program_search.running.size(), k_max_running_programs);
  EXPECT_FALSE(screen.page().program_search.running.contains(many.back().path));
  many[0].name = "renamed";
  // One known program and one new one in the same result: the first is renamed, the second finds
  // no room.
  screen.update([&](ChatPreview& v, ViewContext& cx) { apply_running_programs(v, {many[0], many.back()}, cx); });
  EXPECT_EQ(screen.page().program_search.running.at(many[0].path).name, "renamed");
  EXPECT_EQ(screen.page().program_search.running.size(), k_max_running_programs);
}

// Looks for trouble between closing and work still running: a scan or a pick may end before,
// during or after the close. The rounds check nothing themselves; at the end the manager still has
// to open, scan, list and close.
TEST(ActivityPrivacy, ScansAndPicksInFlightWhileTheManagerClosesAndReopens200Times) {
  ActivityScreen screen;
  screen.fake->set({game("Counter-Strike 2", "/games/cs2.exe", 730), program("Figma", "/Apps/Figma/figma.exe")});
  const std::string tool = screen.file("tool.exe");
  veska::testing::BusyCores busy;
  auto& prompts = screen.platform->path_prompts();
  for (int round = 0; round < 200; ++round) {
    screen.update([](ChatPreview& v, ViewContext& cx) {
      // Opening and picking in one update leaves a scan and a dialog under way together when the
      // close comes.
      open_activity_programs(v, cx);
      pick_program_exe(v, cx);
    });
    screen.platform->run_until_idle();
    // Half the picks answer before the close, half after it.
    if (round % 2 == 0 && !prompts.empty()) {
      prompts.front().answer.send(std::optional<std::vector<std::string>>(std::vector<std::string>{tool}));
      prompts.pop_front();
    }
    screen.update([](ChatPreview& v, ViewContext& cx) { close_activity_programs(v, cx); });
    // Empties the queue, so each round starts without a prompt of the one before.
    while (!prompts.empty()) {
      prompts.front().answer.send(std::optional<std::vector<std::string>>(std::vector<std::string>{tool}));
      prompts.pop_front();
    }
  }
  screen.update([](ChatPreview& v, ViewContext& cx) { open_activity_programs(v, cx); });
  // Asks for one scan more than have been counted, so results left from the rounds are not enough.
  screen.scans_reach(screen.fake->scanned() + 1);
  EXPECT_EQ(screen.listed().front(), "Counter-Strike 2");
  screen.update([](ChatPreview& v, ViewContext& cx) { close_activity_programs(v, cx); });
  EXPECT_FALSE(screen.page().program_search.is_open());
}

TEST(PrivacySections, FocusMovingIntoASectionScrollsItIntoView) {
  Screen screen({}, false, true);
  // Thirty rows make the page longer than its card, without which there would be nothing to
  // scroll.
  for (std::size_t n = 0; n < 30; ++n) {
    screen.service.add_blocked({.id = testing::person_id(200 + n), .username = "blocked" + std::to_string(n)});
  }
  screen.open_privacy();
  screen.blocked_settled("the blocked people");
  // Gives the height of the element's centre, or -1 if it is not drawn, which also counts as out
  // of sight in the check below.
  const auto top_of = [&](std::string_view id) {
    const auto at = find_centre(screen.draw(), "div#" + std::string(id) + " ");
    return at ? at->y : -1.0F;
  };
  const float viewport = top_of("privacy-preferences");
  // Scrolled to the end: "Защита аккаунта" (section 1, after "Активность") is out of sight above.
  screen.update([](ChatPreview& v, ViewContext&) { v.settings->privacy->sections.scroll.set_offset({0, -100000}); });
  screen.draw();
  // Makes sure that the section really is out of sight first, as the last check would otherwise
  // hold without any scrolling.
  ASSERT_LT(top_of("preference-section-1"), 112.0F) << screen.draw();
  // Handle 1 belongs to the protection section: without optional features the activity is 0 and
  // the protection follows. Only the focus is moved here, so any scrolling comes from the page's
  // own reaction.
  screen.update([&](ChatPreview& v, ViewContext&) {
    screen.window->window().element_context().focus(v.settings->privacy->sections.handles[1]);
  });
  screen.draw();
  EXPECT_GE(top_of("preference-section-1"), 112.0F) << "the focused section is scrolled into view";
  EXPECT_GT(viewport, 0.0F);
}

TEST(PrivacySections, GoldensOfThePageWithEverySectionThePickerAndTheManager) {
  ActivityScreen screen({"calls.direct_privacy", "message.voice_privacy", "account.inactivity_deletion"});
  // All four reads have to be in before the first dump, or the golden would hold a loading text
  // that depends on timing.
  screen.wait_view([](const ChatPreview& v) {
    const PrivacySettings& page = *v.settings->privacy;
    return !page.call_privacy_task && !page.voice_policy_task && !page.inactivity_task && !page.blocked_busy;
  }, "the sections' reads");
  quirn::GoldenLog log;
  log.add("page 9 with every section", screen.draw());
  log.add("page 9 with every section, accessibility", screen.window->dump_accessibility());
  ASSERT_TRUE(screen.click("choose-call-exceptions"));
  screen.wait_view([](const ChatPreview& v) {
    // Waits for `Loaded` and nothing else, so a failed search cannot get into the golden.
    return v.settings->privacy->call_contacts.state == CallContacts::State::Loaded;
  }, "the candidates");
  log.add("the call picker", screen.draw());
  log.add("the call picker, accessibility", screen.window->dump_accessibility());
  // Set before the manager opens, so its first scan already finds both programs and one scan is
  // enough.
  screen.fake->set({game("Counter-Strike 2", "/games/cs2.exe", 730), program("Figma", "/Apps/Figma/figma.exe")});
  screen.update([](ChatPreview& v, ViewContext& cx) { open_activity_programs(v, cx); });
  screen.scans_reach(1);
  log.add("the program manager", screen.draw());
  log.add("the program manager, accessibility", screen.window->dump_accessibility());
  // The program manager names what the system runs: ".exe" files on
  // Windows, executables and desktop entries elsewhere.
#if defined(_WIN32)
  quirn::TestWindow::expect_golden("privacy_all_sections", log.text());
#else
  quirn::TestWindow::expect_golden("privacy_all_sections_linux", log.text());
#endif
}

}  // namespace privacy_sections_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
