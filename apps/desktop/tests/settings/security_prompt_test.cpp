// Page 9 signed in against the kit's stateful security routes: the prompt's
// methods and steps, what it sends (one request for a double Enter, the
// grant in its header, the current password with the new one), the
// service's refusals by step, a stale result, two-factor sign-in turned on
// with a code of the scanned key and off with a backup code, the backup
// codes saved in the downloads folder, a key or codes the page refuses to
// show, the goldens of the steps, and the page released with its session.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "settings_support.hpp"
#include "veska/base/log.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/testing/fake_security_service.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace security_prompt_test {

namespace fs = std::filesystem;
using client_core::ClientError;
using client_core::account::SecurityOutcome;
using veska::testing::FakeChatService;
using veska::testing::FakeSecurityService;

// Fifteen characters with a space and letters outside ASCII; the new one has 32, so it passes the
// 15-character minimum that applies to an account password.
constexpr std::string_view k_old_password = "старый пароль 1";
constexpr std::string_view k_new_password = "новый пароль, достаточно длинный";

/// What zbarimg reads from the PNG `bytes`.
std::string scanned(const std::vector<std::uint8_t>& bytes) {
  // zbarimg reads a file, so the bytes go through a folder of their own. The stream is a temporary
  // closed at the end of its statement, which puts the whole picture on disk before the tool
  // starts.
  const fs::path folder = veska::testing::make_temp_folder("veska-security-qr-");
  const fs::path picture = folder / "qr.png";
  std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  // --raw leaves out the symbology prefix and -q the statistics, so the output is the decoded text
  // and a newline. If the tool cannot run, the result is an empty string and the caller's
  // comparison fails.
  FILE* pipe = ::popen(("zbarimg --raw -q '" + picture.string() + "'").c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while (pipe != nullptr && (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
  if (pipe != nullptr) ::pclose(pipe);
  fs::remove_all(folder);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

/// oathtool's current code of the base32 `key`.
std::string oath_code(const std::string& key) {
  // The code depends on the clock, so callers ask for it right before they submit it. The key goes
  // into a shell command between single quotes and must not hold one itself.
  FILE* pipe = ::popen(("oathtool --totp -b '" + key + "'").c_str(), "r");
  // Room for the six digits and the newline that oathtool prints. The string is then cut to what
  // was read, so a failed popen gives an empty code rather than sixteen null characters.
  std::string out(16, '\0');
  const std::size_t got = pipe != nullptr ? std::fread(out.data(), 1, out.size(), pipe) : 0;
  if (pipe != nullptr) ::pclose(pipe);
  out.resize(got);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

/// Signed in with the own profile loaded and the settings open on page 9.
struct Screen : testing::ChainFixture {
  FakeChatService service{*server, std::string(testing::k_account)};
  FakeSecurityService security{*server};
  // Optional because the window is opened in the constructor's body, after the routes and the
  // profile are in place.
  std::optional<quirn::TestWindow> window;

  // The defaults describe the common case: a password and no two-factor sign-in. Tests that need
  // another state set the page's flags and the fake service's state separately, and the two have
  // to agree wherever a request is really sent.
  explicit Screen(bool has_password = true, bool totp = false,
                  std::vector<std::string> features = {"messages.batch_details"})
      : ChainFixture(testing::DirectRoutes::FromTest) {
    service.add_conversation({.id = std::string(testing::k_account), .username = "alexey", .display_name = "Алексей"});
    // The wait for chat news is left hanging, so it brings no changes while a test looks at the
    // page.
    server->route("GET", "/api/v1/chat/wait", {.stall = true});
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    service.set_profile({.username = "alexey", .first_name = "", .last_name = "", .has_password = has_password,
                         .totp_enabled = totp});
    window.emplace(open_online_window());
    // The saved sign-in is filed under a key made from this installation and connection. It has to
    // be there before begin() for the start to find a session without asking for credentials.
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    // Reloading the profile needs a session, so the sign-in has to be finished first and not
    // merely started.
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    update([](ChatPreview& v, ViewContext& cx) { profiles::reload_own_profile(v, cx); });
    // A username that is no longer empty is the sign that the service's answer has been applied.
    wait_view([](const ChatPreview& v) { return v.profiles->preview_profile && !v.profiles->preview_profile->username.empty(); },
              "the own profile");
    // Animations are off so that a dump does not depend on the moment it is taken. The settings
    // are opened before the page is chosen, because the page's state lives inside them.
    update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      open_settings(v, window->window(), cx);
      select_settings_page(v, k_privacy_page, window->window(), cx);
    });
  }
  // Dereferences the settings and the page without a check, so it holds only while page 9 exists.
  // A test that ends the session has to look through read() instead.
  [[nodiscard]] const PrivacySettings& page() const { return *read().settings->privacy; }
  // Needs an open prompt; after a step that may close it, check page().security_prompt first.
  [[nodiscard]] const SecurityPrompt& prompt() const { return *page().security_prompt; }
  template <class Step>
  [[nodiscard]] const Step* step() const {
    // Null means either that no prompt is open or that it stands at another step, so one check
    // covers both. The pointer leads into the prompt's variant: fetch it again after anything that
    // may change the step.
    return page().security_prompt ? std::get_if<Step>(&prompt().step) : nullptr;
  }
  // Sets both flags at once, so cloud(true) also turns mailed confirmation off. Only the page's
  // copy changes; the fake service is not told.
  void cloud(bool on, bool mailed = false) {
    update([&](ChatPreview& v, ViewContext&) {
      v.settings->privacy->online->cloud_password = on;
      v.settings->privacy->online->security_confirmation = mailed;
    });
  }
  // Replaces the whole text instead of adding to it, and needs a step that has an input.
  void type(std::string_view text) {
    update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(*v.settings->privacy->security_prompt->input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    });
  }
  // Goes through the input's own event, as a real Enter does, and does not wait for an answer.
  // That lets a test send a second Enter while the first request is still under way; submit()
  // calls read_proof directly and waits.
  void press_enter() {
    update([](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(*v.settings->privacy->security_prompt->input,
                       [](ui::TextInput&, ui::TextInput::Cx& icx) { icx.emit(ui::TextInputEvent::Submitted); });
    });
  }
  void submit() {
    update([](ChatPreview& v, ViewContext& cx) { read_proof(v, cx); });
    settle_task();
  }
  /// Waits for the page's security task to end (real time, bounded).
  void settle_task() {
    // The condition is the absence of a task, so this must come after the action that starts one.
    // If none was started it already holds.
    wait_view([](const ChatPreview& v) { return !v.settings->privacy->security_task.has_value(); }, "the security answer");
  }
  std::string dump() {
    // Pending work runs before the drawing, so the dump shows the state after it and not the frame
    // before.
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
};

TEST(SecurityPrompt, TheMethodOfEachOpening) {
  // `change` is the method expected when changing the password, `enable` the one expected when
  // turning two-factor sign-in on.
  struct Case {
    const char* name;
    bool has_password;
    bool totp;
    bool mailed;
    ConfirmMethodKind change;
    ConfirmMethodKind enable;
  };
  // The two openings rank the methods differently. A change prefers the app code, then mail, then
  // the password; turning two-factor on prefers the password and falls back to mail. With a
  // password and mail both available, the second row expects EmailNotSent for the change and
  // CurrentPassword for the enabling.
  const Case cases[] = {
      {"two-factor on", true, true, true, ConfirmMethodKind::AppOrBackupCode, ConfirmMethodKind::CurrentPassword},
      {"mailed confirmation", true, false, true, ConfirmMethodKind::EmailNotSent, ConfirmMethodKind::CurrentPassword},
      {"a password", true, false, false, ConfirmMethodKind::CurrentPassword, ConfirmMethodKind::CurrentPassword},
      {"nothing", false, false, false, ConfirmMethodKind::Unavailable, ConfirmMethodKind::Unavailable},
      {"nothing but mail", false, false, true, ConfirmMethodKind::EmailNotSent, ConfirmMethodKind::EmailNotSent},
  };
  Screen screen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flags are written by hand and the openings follow within the same update. An opening
    // replaces the step before it, so nothing has to be closed between them, and std::get throws
    // if one leads to anything but a confirmation.
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      PrivacySettings& page = *v.settings->privacy;
      page.has_password = c.has_password;
      page.totp_enabled = c.totp;
      page.online->security_confirmation = c.mailed;
      open_change_password(v, cx);
      EXPECT_EQ(std::get<ConfirmStep>(page.security_prompt->step).method.kind, c.change);
      open_two_factor(v, false, cx);
      EXPECT_EQ(std::get<ConfirmStep>(page.security_prompt->step).method.kind, c.enable);
      // Turning it off always asks for a code.
      open_two_factor(v, true, cx);
      EXPECT_EQ(std::get<ConfirmStep>(page.security_prompt->step).method.kind, ConfirmMethodKind::AppOrBackupCode);
    });
  }
}

TEST(SecurityPrompt, EachStepsInputIsASecret) {
  // A missing label means that the step must have no input at all.
  struct Case {
    const char* name;
    SecurityStep step;
    std::optional<std::string_view> label;
    ui::TextInputMode mode;
  };
  // The action is the same in all these rows, because it is the method that decides the input.
  auto confirm = [](ConfirmMethodKind kind) { return ConfirmStep{{kind, {}}, SecurityAction::SetPassword}; };
  std::vector<Case> cases;
  // A backup code may hold letters and a hyphen, like k3x7-q2m9 further down, so this field takes
  // Code where the mailed and authenticator codes take DigitCode.
  cases.push_back({"app or backup code", confirm(ConfirmMethodKind::AppOrBackupCode), "Код подтверждения",
                   ui::TextInputMode::Code});
  cases.push_back({"current password", confirm(ConfirmMethodKind::CurrentPassword), "Текущий пароль",
                   ui::TextInputMode::SingleLine});
  cases.push_back({"mailed code", confirm(ConfirmMethodKind::EmailCode), "Код из письма", ui::TextInputMode::DigitCode});
  // An empty credential is enough here, since nothing is sent.
  cases.push_back({"new password", NewPasswordStep{PasswordAuth{PasswordAuth::Credential{}}}, "Новый пароль",
                   ui::TextInputMode::SingleLine});
  cases.push_back({"new authenticator", AppCodeStep{}, "Код из приложения", ui::TextInputMode::DigitCode});
  // With no mail sent yet, or no method at all, there is nothing to type. The mode in these two
  // rows is a filler that the loop does not reach.
  cases.push_back({"mail not sent", confirm(ConfirmMethodKind::EmailNotSent), std::nullopt, ui::TextInputMode::SingleLine});
  cases.push_back({"no method", confirm(ConfirmMethodKind::Unavailable), std::nullopt, ui::TextInputMode::SingleLine});
  Screen screen;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The step is moved out of its row, which is why the table is not const and a row serves once.
    screen.update([&](ChatPreview& v, ViewContext& cx) { configure_input(v, std::move(c.step), cx); });
    const auto& input = screen.prompt().input;
    // Compared before either side is dereferenced. A step rightly without an input ends its round
    // here, and a mismatch stops the test instead of reading an empty optional.
    ASSERT_EQ(input.has_value(), c.label.has_value());
    if (!input) continue;
    const ui::TextInput& field = screen.app->read(*input);
    EXPECT_EQ(field.id(), "security-input");
    EXPECT_EQ(field.label(), *c.label);
    EXPECT_EQ(field.mode(), c.mode);
    // Two separate properties: the field is marked as a secret, and its text is at present drawn
    // masked.
    EXPECT_TRUE(field.is_secret());
    EXPECT_TRUE(field.masked());
  }
}

TEST(SecurityPrompt, SubmitRulesByStep) {
  // `cloud` picks the minimum length of a new password, and `text` is what the button is judged
  // by.
  struct Case {
    const char* name;
    SecurityStep step;
    bool cloud;
    std::string text;
    std::string_view label;
    bool enabled;
  };
  auto confirm = [](ConfirmMethodKind kind, SecurityAction action) { return ConfirmStep{{kind, {}}, action}; };
  auto fresh = [] { return NewPasswordStep{PasswordAuth{PasswordAuth::Credential{}}}; };
  std::vector<Case> cases;
  // Both sides of the account password's minimum: 14 characters are refused and 15 pass. The cloud
  // password has a lower minimum, so 10 are enough for it. The upper limit is tried the same way
  // with 128 and 129.
  cases.push_back({"14 characters, account password", fresh(), false, std::string(14, 'x'), "Сохранить пароль", false});
  cases.push_back({"15 characters, account password", fresh(), false, std::string(15, 'x'), "Сохранить пароль", true});
  cases.push_back({"10 characters, cloud password", fresh(), true, std::string(10, 'x'), "Сохранить пароль", true});
  cases.push_back({"128 characters", fresh(), true, std::string(128, 'x'), "Сохранить пароль", true});
  cases.push_back({"129 characters", fresh(), true, std::string(129, 'x'), "Сохранить пароль", false});
  // Characters outside ASCII count once each.
  std::string cyrillic;
  // Each letter takes two bytes in UTF-8, so the text is 256 bytes long. A limit counted in bytes
  // would refuse it; one counted in characters lets it pass.
  for (int i = 0; i < 128; ++i) cyrillic += "ж";
  cases.push_back({"128 Cyrillic letters", fresh(), true, cyrillic, "Сохранить пароль", true});
  // The same eight characters, a code with a space on either side, are accepted for the app or
  // backup code and refused for the two digit-only codes. Only the first kind is trimmed before it
  // is judged.
  cases.push_back({"spaced app code", confirm(ConfirmMethodKind::AppOrBackupCode, SecurityAction::SetPassword), true,
                   " 123456 ", "Подтвердить", true});
  cases.push_back({"spaced mailed code", confirm(ConfirmMethodKind::EmailCode, SecurityAction::SetPassword), true,
                   " 123456 ", "Подтвердить", false});
  cases.push_back({"spaced new-authenticator code", AppCodeStep{}, true, " 123456 ", "Включить 2FA", false});
  cases.push_back({"authenticator code", AppCodeStep{}, true, "123456", "Включить 2FA", true});
  // The label follows the action and not the method. One character is enough, because the length
  // rules are for a new password and not for the current one.
  cases.push_back({"removal", confirm(ConfirmMethodKind::CurrentPassword, SecurityAction::RemovePassword), true, "x",
                   "Убрать пароль", true});
  cases.push_back({"turning off", confirm(ConfirmMethodKind::EmailCode, SecurityAction::DisableTwoFactor), true,
                   "123456", "Отключить 2FA", true});
  // Without an input the button must work on empty text, or the step could not be left through it.
  // A step that asks for the current password keeps it disabled until something is typed.
  cases.push_back({"no method", confirm(ConfirmMethodKind::Unavailable, SecurityAction::SetPassword), true, "",
                   "Продолжить", true});
  cases.push_back({"empty password", confirm(ConfirmMethodKind::CurrentPassword, SecurityAction::SetPassword), true, "",
                   "Продолжить", false});
  Screen screen;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.cloud(c.cloud);
    screen.update([&](ChatPreview& v, ViewContext& cx) { configure_input(v, std::move(c.step), cx); });
    // The text is handed over directly and not typed into the field, so the spaces arrive as
    // written whatever the field itself would accept.
    const SubmitState state = security_submit_state(screen.page(), c.text, 0);
    EXPECT_EQ(state.label, c.label);
    EXPECT_EQ(state.enabled, c.enabled);
  }
}

TEST(SecurityPrompt, ThePasswordChangesWithTheCurrentOneAndEnterTwiceSendsOnce) {
  Screen screen;
  // Sets the 15-character minimum for the new password.
  screen.cloud(false);
  screen.security.set_password(std::string(k_old_password));
  screen.update([](ChatPreview& v, ViewContext& cx) { open_password(v, false, true, cx); });
  ASSERT_NE(screen.step<ConfirmStep>(), nullptr);
  EXPECT_EQ(screen.step<ConfirmStep>()->method.kind, ConfirmMethodKind::CurrentPassword);
  screen.type(k_old_password);
  screen.press_enter();
  // Only queued work is run, since this step starts no request to wait for.
  screen.window->run_until_idle();
  ASSERT_NE(screen.step<NewPasswordStep>(), nullptr) << "the current password goes with the new one";
  // The current password is not checked on its own. It is kept in the next step and sent together
  // with the new one.
  EXPECT_EQ(screen.security.requests("/api/v1/account/password"), 0U);
  // Counts the picture reads the server has seen so far; the test compares two counts, because
  // opening the page may already have caused some.
  const auto avatar_reads = [&] {
    std::size_t reads = 0;
    for (const auto& request : screen.server->requests()) {
      if (request.method == "GET" && request.target.ends_with("/avatar")) ++reads;
    }
    return reads;
  };
  // Lets queued work finish before the first count, so that an earlier read is less likely to pass
  // for the one after the change.
  screen.window->run_until_idle();
  const std::size_t reads_before = avatar_reads();
  screen.type(k_new_password);
  // The second Enter comes before the first one's answer is awaited and must send nothing; the
  // count of one below holds that rule.
  screen.press_enter();
  screen.press_enter();
  screen.settle_task();
  // The own picture is read again after the change.
  screen.wait_view([&](const ChatPreview&) { return avatar_reads() > reads_before; }, "the own picture read again");
  EXPECT_EQ(screen.security.requests("/api/v1/account/password"), 1U);
  EXPECT_EQ(screen.security.password(), std::string(k_new_password));
  EXPECT_FALSE(screen.page().security_prompt.has_value());
  EXPECT_TRUE(screen.page().has_password);
  EXPECT_EQ(screen.page().password_notice, "Пароль сохранён");
}

TEST(SecurityPrompt, AMailedCodeGivesAGrantAndTheResendWaits) {
  Screen screen;
  screen.cloud(true, true);
  // The service and the page both have to forget the password. With one on the page the opening
  // would lead elsewhere, and with one at the service the two would disagree.
  screen.security.set_password(std::nullopt);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.settings->privacy->has_password = false;
    open_password(v, true, false, cx);
  });
  ASSERT_EQ(screen.step<ConfirmStep>()->method.kind, ConfirmMethodKind::EmailNotSent);
  // Nothing is typed, because EmailNotSent has no input. This submit asks for the mail, and the
  // same prompt then moves on to the code.
  screen.submit();
  ASSERT_NE(screen.step<ConfirmStep>(), nullptr);
  EXPECT_EQ(screen.step<ConfirmStep>()->method.kind, ConfirmMethodKind::EmailCode);
  // The deadline is what holds back a resend. It is set once the mail has been asked for.
  EXPECT_TRUE(screen.prompt().countdown.deadline.has_value());
  // The resend during the wait sends nothing.
  screen.update([](ChatPreview& v, ViewContext& cx) { resend_code(v, cx); });
  // A resend would show up as a task straight away, so its absence can be checked without waiting.
  // The request count then confirms that just the first mail was asked for.
  EXPECT_FALSE(screen.page().security_task.has_value());
  EXPECT_EQ(screen.security.requests("/api/v1/account/security/email"), 1U);
  screen.type("246810");
  screen.submit();
  ASSERT_NE(screen.step<NewPasswordStep>(), nullptr);
  // Ten characters, which pass because the password is a cloud one here; the account minimum of 15
  // would keep them from being sent.
  screen.type("достаточно");
  screen.submit();
  EXPECT_EQ(screen.security.password(), std::string("достаточно"));
  // The mailed code was exchanged for a grant, and the change carried that grant in place of a
  // current password.
  ASSERT_EQ(screen.security.grants_received().size(), 1U);
  EXPECT_TRUE(screen.security.grants_received()[0].starts_with("grant-"));
}

TEST(SecurityPrompt, RefusalsByStep) {
  struct Case {
    const char* name;
    int status;
    SecurityStep step;
    std::string_view error;
  };
  // All rows remove the password, so a submit goes straight to the password route where the
  // refusal is waiting, with no step for a new password in between.
  auto confirm = [](ConfirmMethodKind kind) { return ConfirmStep{{kind, {}}, SecurityAction::RemovePassword}; };
  std::vector<Case> cases;
  cases.push_back({"429", 429, confirm(ConfirmMethodKind::CurrentPassword), "Повторите попытку чуть позже."});
  cases.push_back({"403", 403, confirm(ConfirmMethodKind::CurrentPassword),
                   "Действие сейчас недоступно. Проверьте состояние защиты аккаунта."});
  // The wording of a 401 depends on the method: a wrong password, a wrong or expired code, or a
  // sign-in that has to be done again when there was nothing to type.
  cases.push_back({"401 password", 401, confirm(ConfirmMethodKind::CurrentPassword), "Текущий пароль не подошёл."});
  cases.push_back({"401 no method", 401, confirm(ConfirmMethodKind::Unavailable),
                   "Войдите в аккаунт заново и откройте этот раздел."});
  cases.push_back({"401 code", 401, confirm(ConfirmMethodKind::AppOrBackupCode), "Код неверный или просрочен."});
  cases.push_back({"500", 500, confirm(ConfirmMethodKind::CurrentPassword),
                   "Не удалось выполнить действие. Попробуйте ещё раз."});
  Screen screen;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued anew for every row, ahead of the submit that is to meet it.
    screen.security.fail_next("PUT", "/api/v1/account/password", c.status);
    screen.update([&](ChatPreview& v, ViewContext& cx) { configure_input(v, std::move(c.step), cx); });
    // Six digits suit passwords and codes alike, so one text serves all the methods that have an
    // input.
    if (screen.prompt().input) screen.type("123456");
    screen.submit();
    ASSERT_TRUE(screen.page().security_prompt.has_value());
    EXPECT_EQ(screen.prompt().error, c.error);
    // Typing clears the line.
    if (screen.prompt().input) {
      // One digit longer than before, so that the text really changes.
      screen.type("1234567");
      EXPECT_FALSE(screen.prompt().error.has_value());
    }
  }
  // The new-authenticator code refused.
  screen.update([](ChatPreview& v, ViewContext& cx) { configure_input(v, AppCodeStep{}, cx); });
  // No refusal is queued for this one, and the test has not started a setup that the code could
  // belong to.
  screen.type("000000");
  screen.submit();
  EXPECT_EQ(screen.prompt().error, "Код не подошёл. Если настройка истекла, откройте её заново.");
  // An expired authorisation of the new password: the confirmation again.
  screen.security.fail_next("PUT", "/api/v1/account/password", 401);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    configure_input(v, NewPasswordStep{PasswordAuth{PasswordAuth::Credential{}}}, cx);
  });
  screen.type("достаточно длинный пароль");
  screen.submit();
  // Unlike the refusals above, this one does not stay at its step. The prompt goes back to a
  // confirmation that keeps the aim of setting a password, so the user goes on from there with
  // fresh proof.
  ASSERT_NE(screen.step<ConfirmStep>(), nullptr);
  EXPECT_EQ(screen.step<ConfirmStep>()->action, SecurityAction::SetPassword);
  EXPECT_EQ(screen.prompt().error, "Подтвердите смену пароля заново.");
}

TEST(SecurityPrompt, AStaleResultChangesTheFlagsButNotTheStep) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    configure_input(v, ConfirmStep{{ConfirmMethodKind::CurrentPassword, {}}, SecurityAction::RemovePassword}, cx);
    // Taken before the next opening, which has to move the generation on. A result carrying the
    // old number is thereby known to belong to a prompt that has been replaced.
    const std::uint64_t old = v.settings->privacy->prompt_generation;
    open_change_password(v, cx);
    // With false, PasswordChanged counts as a removal: has_password drops and the notice says so.
    // These are facts about the account and hold whatever prompt is open, while closing or moving
    // the step is left to results of the current generation.
    apply_security_outcome(v, old, false, SecurityOutcome{SecurityOutcome::PasswordChanged{}}, cx);
    EXPECT_FALSE(v.settings->privacy->has_password);
    EXPECT_EQ(v.settings->privacy->password_notice, "Пароль удалён");
    ASSERT_TRUE(v.settings->privacy->security_prompt.has_value()) << "the newer step stays";
    EXPECT_EQ(std::get<ConfirmStep>(v.settings->privacy->security_prompt->step).action, SecurityAction::SetPassword);
  });
}

TEST(SecurityPrompt, KeysAndCodesThePageWillNotShow) {
  struct Case {
    const char* name;
    std::string key;
    bool shown;
  };
  // The key with the control byte is written as two literals because a hex escape takes all the
  // hex digits that follow. Joined, the E of EHPK would become part of the escape.
  const Case cases[] = {
      {"a key with &", "JBSWY3DP&EHPK3PXP", true},
      {"257 bytes", std::string(257, 'A'), false},
      {"a control byte", "JBSWY3DP\x01" "EHPK3PXP", false},
      // A URI no QR version holds fails where the picture is made.
      {"4 KiB", std::string(4096, 'A'), false},
  };
  Screen screen;
  screen.cloud(true);
  screen.security.set_password(std::string(k_old_password));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service hands this key out when the password is confirmed, so it has to be set before
    // the submit.
    screen.security.set_next_setup_key(c.key);
    screen.update([](ChatPreview& v, ViewContext& cx) { open_two_factor(v, false, cx); });
    screen.type(k_old_password);
    screen.submit();
    if (c.shown) {
      ASSERT_NE(screen.step<AppCodeStep>(), nullptr);
      // An outside decoder reads the finished picture, so the check covers the drawing of the code
      // and not just the text it was made from.
      EXPECT_EQ(scanned(*screen.step<AppCodeStep>()->qr_image.bytes()),
                "otpauth://totp/Veska:" + std::string(testing::k_account) + "?secret=" + c.key + "&issuer=Veska");
    } else {
      // A refused key leaves the prompt at the confirmation with an error, and the step that would
      // show the key is not reached.
      ASSERT_NE(screen.step<ConfirmStep>(), nullptr);
      EXPECT_EQ(screen.prompt().error, "Не удалось выполнить действие. Попробуйте ещё раз.");
    }
  }
  // Thirty-three backup codes are more than the page shows; a code that
  // carries a direction mark or a line break would be shown and written
  // other than it is.
  const std::vector<std::string> refused_codes[] = {
      std::vector<std::string>(33, "code"),
      {"ABCD-EFGH", "\u202EHGFE-DCBA"},
      {"ABCD-EFGH", "JKMN\u0085PQRS"},
      {"ABCD\u2028EFGH"},
  };
  // U+202E reverses the direction of what follows, while U+0085 and U+2028 break the line without
  // being '\n', so looking for '\n' alone would let them pass. The bad entry is last in its list,
  // which makes it the trace.
  for (const auto& codes : refused_codes) {
    SCOPED_TRACE(codes.back());
    // Each on an account without two-factor sign-in: the one before turned it on.
    Screen screen;
    screen.cloud(true);
    screen.security.set_password(std::string(k_old_password));
    // Fixed, so that oath_code below can work from the same key.
    screen.security.set_next_setup_key("JBSWY3DPEHPK3PXP");
    screen.security.set_next_backup_codes(codes);
    screen.update([](ChatPreview& v, ViewContext& cx) { open_two_factor(v, false, cx); });
    screen.type(k_old_password);
    screen.submit();
    // A valid code, so the setup itself succeeds and the error can be put down to the backup codes
    // that come back with it.
    screen.type(oath_code("JBSWY3DPEHPK3PXP"));
    screen.submit();
    // The prompt stays where it was instead of showing part of the list.
    ASSERT_NE(screen.step<AppCodeStep>(), nullptr);
    EXPECT_EQ(screen.prompt().error, "Не удалось выполнить действие. Попробуйте ещё раз.");
  }
}

/// Every record of the log while it lives, at every level.
struct CapturedLog {
  // Shared with the sink's lambda, which holds its own reference; the records stay valid even if
  // the sink is kept longer than this object.
  std::shared_ptr<std::vector<std::string>> records = std::make_shared<std::vector<std::string>>();
  log::Sink before;
  // Read by the member initialiser, before the constructor's body lowers the level to Trace.
  log::Level level = log::min_level();
  CapturedLog() {
    log::set_min_level(log::Level::Trace);
    // Replaces the earlier sink without passing records on to it. The text is copied, since a
    // record need not outlive the call.
    before = log::set_sink([records = records](const log::Record& record) { records->emplace_back(record.text); });
  }
  ~CapturedLog() {
    // Puts back both global settings, so that tests that run later in the same process log as
    // before.
    log::set_sink(std::move(before));
    log::set_min_level(level);
  }
  [[nodiscard]] bool mentions(std::string_view secret) const {
    for (const std::string& record : *records) {
      if (record.find(secret) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(SecurityPrompt, TwoFactorOnWithTheScannedKeyAndOffWithABackupCode) {
  // Declared ahead of the screen, so it is capturing from the sign-in on and is destroyed after
  // the screen.
  const CapturedLog captured;
  Screen screen;
  screen.cloud(true);
  screen.security.set_password(std::string(k_old_password));
  const fs::path downloads = screen.folders.root() / "Загрузки";
  {
    // Saved before any backup codes are, so that the files land under the test's own root.
    media::downloads::StorageConfig config;
    config.downloads_dir = downloads;
    config.save();
  }
  // Gathers the titled dumps of all steps into one golden that is compared near the end. The order
  // of the add() calls is part of that golden.
  quirn::GoldenLog log;
  screen.update([](ChatPreview& v, ViewContext& cx) { open_two_factor(v, false, cx); });
  log.add("confirm with the current password", screen.dump());
  log.add("confirm, accessibility", screen.window->dump_accessibility());
  // The same key and codes every run, for the goldens.
  screen.security.set_next_setup_key("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
  std::vector<std::string> fixed;
  // k0x7-q2m9 to k8x7-q2m9. Nine is odd on purpose of the layout: the last row holds a single
  // code.
  for (int i = 0; i < 9; ++i) fixed.push_back("k" + std::to_string(i) + "x7-q2m9");
  screen.security.set_next_backup_codes(fixed);
  screen.type(k_old_password);
  screen.submit();
  ASSERT_NE(screen.step<AppCodeStep>(), nullptr);
  log.add("the new authenticator's QR code and its code", screen.dump());
  log.add("the QR code, accessibility", screen.window->dump_accessibility());
  // Taken from the service and not from the literal above, so the picture and the code are checked
  // against the key the service really holds.
  const std::string key = screen.security.totp_key().value();
  EXPECT_EQ(scanned(*screen.step<AppCodeStep>()->qr_image.bytes()),
            "otpauth://totp/Veska:" + std::string(testing::k_account) + "?secret=" + key + "&issuer=Veska");
  screen.type(oath_code(key));
  screen.submit();
  ASSERT_NE(screen.step<BackupCodesStep>(), nullptr);
  log.add("nine backup codes: four rows of two and one", screen.dump());
  log.add("the backup codes, accessibility", screen.window->dump_accessibility());
  EXPECT_TRUE(screen.page().totp_enabled);
  const std::vector<std::string> codes = screen.security.backup_codes();
  ASSERT_EQ(screen.step<BackupCodesStep>()->codes.size(), codes.size());
  EXPECT_EQ(screen.step<BackupCodesStep>()->codes.front().view(), codes.front());
  // Two saves: the second under a numbered name.
  for (int save = 0; save < 2; ++save) {
    // The first save is awaited before the second starts, so its file already exists when the next
    // name is chosen and the second gets "(2)".
    screen.update([](ChatPreview& v, ViewContext& cx) { save_backup_codes(v, cx); });
    screen.settle_task();
  }
  ASSERT_TRUE(screen.step<BackupCodesStep>()->saved_to.has_value());
  EXPECT_EQ(screen.step<BackupCodesStep>()->saved_to->filename(), fs::path("Veska — резервные коды (2).txt"));
  struct stat info {};
  // The first file, under the plain name. The mask drops the file type bits, and 0600 leaves
  // reading and writing to the owner alone, since any of these codes can stand in for the
  // authenticator.
  ASSERT_EQ(::stat((downloads / std::string(k_backup_codes_file_name)).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  EXPECT_NE(screen.dump().find("Сохранено в загрузках Veska · Veska — резервные коды (2).txt"), std::string::npos);
  screen.update([](ChatPreview& v, ViewContext& cx) { open_password(v, true, true, cx); });
  log.add("the password's choice: change or remove", screen.dump());
  log.add("the choice, accessibility", screen.window->dump_accessibility());
  // Set up directly, just for its picture in the golden; nothing is submitted from here.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    configure_input(v, NewPasswordStep{PasswordAuth{PasswordAuth::Credential{}}}, cx);
  });
  log.add("the new password, 8 to 128 characters", screen.dump());
  log.add("the new password, accessibility", screen.window->dump_accessibility());
  screen.update([](ChatPreview& v, ViewContext& cx) { (void)close_security_prompt(v, cx); });

  // Off with one backup code, which the service then counts as spent.
  screen.update([](ChatPreview& v, ViewContext& cx) { open_two_factor(v, true, cx); });
  // The spaces are not part of the code. The service's list of spent codes below must show
  // k3x7-q2m9 without them.
  screen.type(" " + codes[3] + " ");
  screen.submit();
  // Success closes the prompt. The flag is then checked on the page and at the service, because
  // the page keeps its own copy.
  EXPECT_FALSE(screen.page().security_prompt.has_value());
  EXPECT_FALSE(screen.page().totp_enabled);
  EXPECT_FALSE(screen.security.totp_enabled());
  EXPECT_EQ(screen.security.used_backup_codes(), std::vector<std::string>{codes[3]});
  quirn::TestWindow::expect_golden("privacy_security_steps", log.text());
  // No password, code, key or grant reached the log.
  for (const std::string& secret : {std::string(k_old_password), key, codes[0], codes[3], std::string("grant-")}) {
    EXPECT_FALSE(captured.mentions(secret)) << secret;
  }
}

TEST(SecurityPrompt, AnUncreatableDownloadsFolderShowsTheFailureAndKeepsTheCodes) {
  Screen screen;
  // A regular file where a folder is needed: nothing can be created beneath it, even by a user
  // whom permissions would not stop.
  const fs::path blocker = screen.folders.root() / "файл";
  std::ofstream(blocker) << "x";
  {
    media::downloads::StorageConfig config;
    config.downloads_dir = blocker / "Veska";
    config.save();
  }
  std::vector<SecretText> codes;
  for (int i = 0; i < 9; ++i) codes.push_back(SecretText::copy_of("code-" + std::to_string(i)));
  // The step is set up without the service, since the failure lies wholly in writing the file.
  screen.update([&](ChatPreview& v, ViewContext& cx) { configure_input(v, BackupCodesStep{std::move(codes), {}}, cx); });
  const std::string dump = screen.dump();
  // Nine codes: four rows of two and one of one.
  EXPECT_NE(dump.find("#codes-4 "), std::string::npos) << dump;
  EXPECT_EQ(dump.find("#codes-5 "), std::string::npos);
  screen.update([](ChatPreview& v, ViewContext& cx) { save_backup_codes(v, cx); });
  screen.settle_task();
  // The failure is shown at the same step and the codes stay in it, so the user can still copy
  // them or save again once the folder is put right.
  EXPECT_EQ(screen.prompt().error, "Не удалось сохранить файл. Проверьте папку загрузок Veska.");
  EXPECT_EQ(screen.step<BackupCodesStep>()->codes.size(), 9U);
}

TEST(ProgramSearchPanel, TypingBringsTheProgramListBackToItsTopAndClosingKeepsTheText) {
  Screen screen;
  // The handle is kept for the whole test, so the check at the end reads the very input that was
  // there before the closing.
  const TextInputHandle input = screen.page().program_search.search;
  const ui::TextInput& field = screen.app->read(input);
  EXPECT_EQ(field.id(), "activity-program-search");
  EXPECT_EQ(field.mode(), ui::TextInputMode::Search);
  EXPECT_EQ(field.label(), "Поиск игр и программ");
  EXPECT_EQ(field.placeholder(), "Найти игру или программу");
  // A list long enough to be scrolled down.
  screen.page().program_search.list_scroll.state()->max_offset = quirn::Size{0, 1000};
  struct Case {
    const char* name;
    ui::TextInputEvent event;
    float offset;
  };
  const Case cases[] = {
      {"a submit keeps the place", ui::TextInputEvent::Submitted, -300},
      {"a refused edit keeps the place", ui::TextInputEvent::Rejected, -300},
      {"a change of the text", ui::TextInputEvent::Changed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scrolled down again before each event, so a row's result does not rest on the one before it.
    screen.update([](ChatPreview& v, ViewContext&) {
      v.settings->privacy->program_search.list_scroll.set_offset(quirn::Point{0, -300});
    });
    // The event is emitted without touching the text, which shows that the list reacts to the kind
    // of event: Changed moves it to 0, while the other two leave it at -300.
    screen.app->update_entity(input, [&](ui::TextInput&, ui::TextInput::Cx& icx) { icx.emit(c.event); });
    screen.window->run_until_idle();
    EXPECT_EQ(screen.page().program_search.list_scroll.offset().y, c.offset);
  }
  screen.app->update_entity(input, [](ui::TextInput& f, ui::TextInput::Cx& icx) { f.set_text("Steam", ui::InputWindow{}, icx); });
  screen.update([](ChatPreview& v, ViewContext&) {
    // Any position but 0 would do; it makes the reset by close() visible.
    v.settings->privacy->program_search.list_position = 7;
    v.settings->privacy->program_search.close();
  });
  EXPECT_EQ(screen.page().program_search.list_position, 0U);
  EXPECT_EQ(screen.app->read(input).text(), "Steam") << "reopening finds the last search";
}

TEST(SecurityPrompt, TheSessionsEndReleasesThePage) {
  Screen screen;
  // Afterwards the page's state is gone, which is why the check goes through read() and not
  // page().
  screen.update([](ChatPreview& v, ViewContext& cx) { online::return_to_sign_in(v, cx, std::nullopt); });
  EXPECT_FALSE(screen.read().settings->privacy.has_value()) << "no ended session's token stays with the page";
}

TEST(SecurityPrompt, OpeningAndClosingWithLateAnswersOnBusyCores) {
  Screen screen;
  screen.security.set_password(std::string(k_old_password));
  const veska::testing::BusyCores busy;
  // Two divisors give all four combinations within six rounds: round 0 closes the prompt and
  // changes the page, 1 does neither, 2 only closes, 3 only changes the page. The rest repeat
  // these.
  for (int round = 0; round < 200; ++round) {
    // Sending, closing and leaving happen in one update, so the answer finds a prompt or page that
    // may already have gone.
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      configure_input(v, ConfirmStep{{ConfirmMethodKind::CurrentPassword, {}}, SecurityAction::RemovePassword}, cx);
      cx.update_entity(*v.settings->privacy->security_prompt->input, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text("wrong", ui::InputWindow{}, icx);
      });
      read_proof(v, cx);
      if (round % 2 == 0) (void)close_security_prompt(v, cx);
      if (round % 3 == 0) {
        select_settings_page(v, k_index_page, screen.window->window(), cx);
        select_settings_page(v, k_privacy_page, screen.window->window(), cx);
      }
    });
    // The task is awaited even when the prompt was closed, so one round's request is over before
    // the next begins.
    screen.settle_task();
  }
  // The wrong password must have removed nothing. Exactly 200 requests mean that closing the
  // prompt or leaving the page neither drops a request already started nor sends it again.
  EXPECT_EQ(screen.security.password(), std::string(k_old_password));
  EXPECT_EQ(screen.security.requests("/api/v1/account/password"), 200U);
}

}  // namespace security_prompt_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
