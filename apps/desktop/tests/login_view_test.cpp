/*
 * Checks what the sign-in view shows without opening a window. Most tests are tables: a case fills
 * a LoginState by hand, login_is_waiting or login_form turns it into a result, and the result is
 * compared with the expected texts, inputs and buttons. Nothing is kept between cases, since each
 * builds its own state. The last tests call the small helpers for the status notice, the recovery
 * address and the placeholder sidebar directly.
 */
#include "veska/desktop/chat_preview/login_view.hpp"

#include <string>

#include <gtest/gtest.h>

namespace veska::desktop::chat_preview {
namespace {

using client_core::HostingMode;
using client_core::session::SignInMethod;

// A state that is bound and otherwise at its defaults, for tests where being unbound would replace
// the form under test with the one for reconnecting.
LoginState bound_form() {
  LoginState state;
  state.bound = true;
  return state;
}

// An installed session or a reconnection is enough to wait. Being busy counts only while unbound:
// once bound, a busy client keeps its form on the screen.
TEST(LoginView, WaitingOrForm) {
  const struct {
    const char* name;
    bool session, reconnecting, bound, busy, waiting;
  } cases[] = {
      {"session installed", true, false, true, false, true},
      {"reconnecting", false, true, true, false, true},
      {"not bound, busy", false, false, false, true, true},
      {"not bound, idle", false, false, false, false, false},
      {"bound, busy", false, false, true, true, false},
  };
  for (const auto& c : cases) {
    LoginState state;
    state.session_installed = c.session;
    state.reconnecting = c.reconnecting;
    state.bound = c.bound;
    state.busy = c.busy;
    EXPECT_EQ(login_is_waiting(state), c.waiting) << c.name;
  }
}

// The step is looked at first and wins even over a missing binding. Without a step, an unbound
// client is offered a new connection attempt, and then the hosting mode decides: private asks for
// identifier and password together, the others for the identifier alone. In the cloud,
// self-service also adds registration to the heading.
TEST(LoginView, EachStepsHeadingSubmitAndInputs) {
  const struct {
    const char* name;
    bool bound;
    HostingMode hosting;
    // No value means that the form is still at its first screen, before any step.
    std::optional<SignInMethod> step;
    bool self_service;
    const char* heading;
    const char* submit;
    std::vector<LoginInput> inputs;
  } cases[] = {
      {"code", true, HostingMode::Cloud, SignInMethod::EmailCode, false, "Проверьте почту", "Подтвердить",
       {LoginInput::Code}},
      {"password", true, HostingMode::Cloud, SignInMethod::Password, false, "Введите пароль", "Войти",
       {LoginInput::Password}},
      {"second factor", true, HostingMode::Cloud, SignInMethod::Totp, false, "Подтвердите вход", "Войти",
       {LoginInput::Code}},
      {"a step shows its input even unbound", false, HostingMode::Cloud, SignInMethod::EmailCode, false,
       "Проверьте почту", "Подтвердить", {LoginInput::Code}},
      {"not bound", false, HostingMode::Cloud, std::nullopt, true, "Подключение", "Повторить подключение", {}},
      {"private", true, HostingMode::Private, std::nullopt, true, "Вход", "Войти",
       {LoginInput::Identifier, LoginInput::Password}},
      {"cloud with self-service", true, HostingMode::Cloud, std::nullopt, true, "Вход · Регистрация", "Продолжить",
       {LoginInput::Identifier}},
      {"community", true, HostingMode::Community, std::nullopt, false, "Вход", "Продолжить",
       {LoginInput::Identifier}},
  };
  for (const auto& c : cases) {
    LoginState state;
    state.bound = c.bound;
    state.hosting = c.hosting;
    state.step = c.step;
    state.self_service = c.self_service;
    const LoginForm form = login_form(state);
    EXPECT_EQ(form.heading, c.heading) << c.name;
    EXPECT_EQ(form.submit_label, c.submit) << c.name;
    EXPECT_EQ(form.inputs, c.inputs) << c.name;
  }
}

// Each step has its own rule. An email code is trimmed and must then be exactly six digits; a
// password merely has to be non-empty, so spaces count; a second-factor code must hold more than
// spaces. Private hosting needs an identifier that is not blank and a password, for which a single
// space will do.
TEST(LoginView, SubmitIsEnabledByTheStepsRuleAndNoWait) {
  const struct {
    const char* name;
    HostingMode hosting;
    std::optional<SignInMethod> step;
    std::string identifier, password, code;
    // Seconds until the server accepts another sign-in. They hold back the first screen alone,
    // where 42 disables the button and puts the countdown in its label; a password step with the
    // same 42 stays enabled.
    std::uint64_t wait;
    bool enabled;
    const char* label;
  } cases[] = {
      {"a code with a letter", HostingMode::Cloud, SignInMethod::EmailCode, "", "", "12345a", 0, false, "Подтвердить"},
      {"five digits", HostingMode::Cloud, SignInMethod::EmailCode, "", "", "12345", 0, false, "Подтвердить"},
      {"seven digits", HostingMode::Cloud, SignInMethod::EmailCode, "", "", "1234567", 0, false, "Подтвердить"},
      {"six digits with spaces", HostingMode::Cloud, SignInMethod::EmailCode, "", "", " 123456 ", 0, true,
       "Подтвердить"},
      {"a password of spaces", HostingMode::Cloud, SignInMethod::Password, "", "   ", "", 0, true, "Войти"},
      {"no password", HostingMode::Cloud, SignInMethod::Password, "", "", "", 0, false, "Войти"},
      {"a second-factor code of spaces", HostingMode::Cloud, SignInMethod::Totp, "", "", "  ", 0, false, "Войти"},
      {"a private identifier of spaces", HostingMode::Private, std::nullopt, "  ", "secret", "", 0, false, "Войти"},
      {"private with both", HostingMode::Private, std::nullopt, "ivan", " ", "", 0, true, "Войти"},
      {"an identifier", HostingMode::Cloud, std::nullopt, "ivan", "", "", 0, true, "Продолжить"},
      {"an identifier the server makes wait", HostingMode::Cloud, std::nullopt, "ivan", "", "", 42, false,
       "Повторить через 42 с"},
      {"a step ignores the sign-in wait", HostingMode::Cloud, SignInMethod::Password, "ivan", "p", "", 42, true,
       "Войти"},
  };
  for (const auto& c : cases) {
    LoginState state = bound_form();
    state.hosting = c.hosting;
    state.step = c.step;
    state.identifier = c.identifier;
    state.password = c.password;
    state.code = c.code;
    state.submit_wait_seconds = c.wait;
    const LoginForm form = login_form(state);
    EXPECT_EQ(form.submit_enabled, c.enabled) << c.name;
    EXPECT_EQ(form.submit_label, c.label) << c.name;
  }
}

// The password and second-factor steps show the trimmed identifier, or nothing when it is blank.
// The email step names the address if it has one and otherwise speaks of the mail linked to the
// account.
TEST(LoginView, Hints) {
  const struct {
    const char* name;
    SignInMethod step;
    std::string identifier;
    std::optional<std::string> running;
    std::optional<std::string> hint;
  } cases[] = {
      {"password: the account", SignInMethod::Password, " ivan ", std::nullopt, "ivan"},
      {"second factor: the account", SignInMethod::Totp, "ivan", std::nullopt, "ivan"},
      {"no identifier: no hint", SignInMethod::Password, "  ", std::nullopt, std::nullopt},
      {"code, typed address", SignInMethod::EmailCode, "i@example.com", std::nullopt,
       "Введите шестизначный код из письма на i@example.com."},
      {"code, a leading @", SignInMethod::EmailCode, "@ivan", std::nullopt,
       "Введите шестизначный код с почты, привязанной к аккаунту."},
      {"code, recorded address", SignInMethod::EmailCode, "ivan", "@a@b.ru",
       "Введите шестизначный код из письма на @a@b.ru."},
      {"code, recorded user name", SignInMethod::EmailCode, "i@example.com", "ivan",
       "Введите шестизначный код с почты, привязанной к аккаунту."},
  };
  for (const auto& c : cases) {
    LoginState state = bound_form();
    state.step = c.step;
    state.identifier = c.identifier;
    state.running_identifier = c.running;
    EXPECT_EQ(login_form(state).hint, c.hint) << c.name;
  }
}

// The code step offers a resend, the password step offers recovery where there is self-service,
// and each step has a way back. Without a step, self-service brings registration and recovery, but
// guided entry leaves registration out.
TEST(LoginView, SecondaryRowAndFooter) {
  using Buttons = std::vector<LoginButton>;
  const struct {
    const char* name;
    std::optional<SignInMethod> step;
    bool self_service, guided_entry, busy;
    // While this is above zero the resend button stays in the row, disabled, with the seconds in
    // its label.
    std::uint64_t resend_wait;
    // The flag that closes each button means disabled: it is true for the 17-second wait, and for
    // both buttons while the client is busy.
    Buttons buttons;
    // True exactly in the cases without a step; self-service makes no difference to it.
    bool lan_room;
  } cases[] = {
      {"code step", SignInMethod::EmailCode, false, false, false, 0,
       Buttons{{"login-back", "Назад", false}, {"resend", "Отправить код ещё раз", false}}, false},
      {"code step, waiting to resend", SignInMethod::EmailCode, false, false, false, 17,
       Buttons{{"login-back", "Назад", false}, {"resend", "Повторить через 17 с", true}}, false},
      {"password step with self-service, busy", SignInMethod::Password, true, false, true, 0,
       Buttons{{"login-back", "Назад", true}, {"public-recovery", "Забыли пароль?", true}}, false},
      {"second factor without self-service", SignInMethod::Totp, false, false, false, 0,
       Buttons{{"login-back", "Назад", false}}, false},
      {"no step, self-service", std::nullopt, true, false, false, 0,
       Buttons{{"public-registration", "Создать аккаунт", false}, {"public-recovery", "Забыли пароль?", false}},
       true},
      {"no step, guided entry", std::nullopt, true, true, false, 0, Buttons{{"public-recovery", "Забыли пароль?", false}},
       true},
      {"no step, no self-service", std::nullopt, false, false, false, 0, Buttons{}, true},
  };
  for (const auto& c : cases) {
    LoginState state = bound_form();
    state.step = c.step;
    state.self_service = c.self_service;
    state.guided_entry = c.guided_entry;
    state.busy = c.busy;
    state.resend_wait_seconds = c.resend_wait;
    const LoginForm form = login_form(state);
    EXPECT_EQ(form.secondary, c.buttons) << c.name;
    EXPECT_EQ(form.lan_room, c.lan_room) << c.name;
  }
  // Without a binding the row stays empty even with self-service on.
  LoginState unbound;
  unbound.self_service = true;
  EXPECT_TRUE(login_form(unbound).secondary.empty());
}

TEST(LoginView, StatusNotice) {
  const struct {
    std::optional<std::string> message;
    bool lost;
    std::optional<std::string> notice;
  } cases[] = {
      {"Сеанс завершён. Войдите снова.", true, "Сеанс завершён. Войдите снова."},
      {std::nullopt, true, "Связь прервана. Переподключение…"},
      {std::nullopt, false, std::nullopt},
  };
  // A message of its own goes before the text for a lost connection, so an ended session is not
  // reported as a reconnection.
  for (const auto& c : cases) EXPECT_EQ(status_notice_text(c.message, c.lost), c.notice);
}

// The recovery address follows the same @ rule as the hints: the text is trimmed, and one without
// an @ past its first character gives an empty string, which leaves "@ivan" out and lets "@i@x"
// through.
TEST(LoginView, RecoveryEmailAndSkeletonWidths) {
  EXPECT_EQ(recovery_email(" i@example.com "), "i@example.com");
  EXPECT_EQ(recovery_email("@ivan"), "");
  EXPECT_EQ(recovery_email("ivan"), "");
  EXPECT_EQ(recovery_email("@i@x"), "@i@x");
  // 560 is the first viewport width with a sidebar; at 559 there is none. From there the width
  // grows with the viewport.
  const struct {
    float viewport;
    std::optional<float> width;
  } cases[] = {{559, std::nullopt}, {560, 384}, {1024, 408}, {1920, 472}};
  for (const auto& c : cases) EXPECT_EQ(skeleton_sidebar_width(c.viewport, 600.0f), c.width) << c.viewport;
  // The second argument matters as well: at 1024 a value of 500 comes back unchanged, where 600
  // gave 408 in the table above.
  EXPECT_EQ(skeleton_sidebar_width(1024, 500.0f), 500.0f);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
