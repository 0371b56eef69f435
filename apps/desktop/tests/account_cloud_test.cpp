// The account form on the cloud backend against the loopback service:
// opening it from the root view, registration to an issued session,
// recovery back to the sign-in screen, the answers' error texts and the
// resend guards.

#include <gtest/gtest.h>

#include <string>

#include "sign_in_form_support.hpp"
#include "veska/desktop/chat_preview/account_preview/cloud.hpp"
#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::testing {
namespace {

using namespace std::chrono_literals;
using account_preview::AccountForm;
using account_preview::FormInput;
using account_preview::Step;

// Drives an AccountForm owned by a ChatPreview root view, with its HTTP answers scripted on the
// fixture's server. CloudForm types, submits and pumps the platform; the tests then read the
// form's step, error and cloud state and the request bodies the server received. A route has to be
// scripted before the input that sends its request, and a full registration code sends one with no
// submit. Time comes from the fixture's clock, so waits pass when a test advances it. CloudPage
// adds a window to the same view for golden dumps.
constexpr std::string_view k_registration = "/api/v1/auth/registration";
constexpr std::string_view k_registration_verify = "/api/v1/auth/registration/verify";
constexpr std::string_view k_registration_complete = "/api/v1/auth/registration/complete";
constexpr std::string_view k_recovery = "/api/v1/auth/recovery";
constexpr std::string_view k_recovery_reset = "/api/v1/auth/recovery/reset";
constexpr std::string_view k_resend = "/api/v1/auth/account-mail/resend";

// Registration is answered with challenge "r1" from the start, so a test that needs another answer
// routes that path again before it submits. The server, clock, app and platform come from
// SignInFixture.
struct CloudForm : SignInFixture {
  CloudForm() { server->route("POST", std::string(k_registration), challenge_answer("r1")); }

  // `wait` travels as Retry-After and comes back as the form's resend countdown, 60 seconds by
  // default. The challenge is pasted into the JSON unescaped, so it must hold no quote or
  // backslash.
  static veska::testing::Response challenge_answer(std::string_view challenge, int wait = 60) {
    return {.headers = {{"Retry-After", std::to_string(wait)}},
            .chunks = {R"({"challenge":")" + std::string(challenge) + "\"}"}};
  }
  // Opening can be refused, in which case nothing is reported here: the caller checks has_form()
  // before it reads form(). The request is moved out inside the callback, so the callback is good
  // for one run.
  void open_form(AccountFormRequest request) {
    update(
        [&](ChatPreview& view, ViewContext& cx) { account_preview::open_account_form(view, cx, std::move(request)); });
    platform->run_until_idle();
  }
  [[nodiscard]] bool has_form() const { return static_cast<bool>(read().account_form); }
  // Reads through the handle the root view holds. That handle is empty before opening and after
  // the form closes, so has_form() must be true here and in the helpers built on it.
  [[nodiscard]] const AccountForm& form() const { return app->read(read().account_form); }
  [[nodiscard]] const account_preview::CloudBackend& cloud() const { return *form().cloud(); }
  [[nodiscard]] std::string error() const { return form().error ? std::string(form().error->view()) : "<none>"; }
  // Running to idle finishes the work that is ready, but an answer from the server may still be on
  // its way. An action that sends a request therefore also needs a wait on busy(), as in
  // submit_form().
  template <typename F>
  void act(F&& fn) {
    app->update([&](quirn::App& cx) { cx.update_entity(read().account_form, fn); });
    platform->run_until_idle();
  }
  // Replaces the whole text and lets the input's events reach the form. For AccountMailCode that
  // matters: six digits make the form send the code, so the caller waits on busy() next.
  void fill(FormInput which, std::string_view text) {
    app->update([&](quirn::App& cx) {
      cx.update_entity(form().input(which), [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    });
    platform->run_until_idle();
  }
  /// Submits and waits until the request's answer reached the form (or the form closed).
  void submit_form() {
    act([](AccountForm& value, AccountForm::Cx& cx) { value.submit(cx); });
    // The form may close on the answer, so has_form() is tested first: form() would have no entity
    // to read. The second run lets the work the answer queued settle.
    platform->run_until([&] { return !has_form() || !form().busy(); });
    platform->run_until_idle();
  }
  void consent() {
    // Sets both flags to true instead of toggling them, so a repeated call cannot take a consent
    // back.
    act([](AccountForm& value, AccountForm::Cx&) {
      value.terms_accepted = true;
      value.privacy_accepted = true;
    });
  }
  /// Registration up to the code step for `email`.
  void start_registration(std::string_view email) {
    // The code step is reached only if the service answers with a challenge. After a 429, for
    // example, the form stays on Register, so callers check the step themselves.
    open_form(AccountFormRequest{AccountFormRequest::Register{}});
    fill(FormInput::RegisterEmail, email);
    consent();
    submit_form();
  }
};

// A sign-in in flight, a pending binding retry, or a fixture built with other arguments each keep
// the form from opening. Every case has its own fixture, because the flag it sets stays set.
TEST(CloudAccountForm, OpeningNeedsASignedOutCloudRootView) {
  {
    CloudForm fx;
    fx.update([](ChatPreview& view, ViewContext&) { view.online->sign_in_in_flight = true; });
    fx.open_form(AccountFormRequest{AccountFormRequest::Register{}});
    EXPECT_FALSE(fx.has_form());
  }
  {
    CloudForm fx;
    fx.update([](ChatPreview& view, ViewContext&) { view.online->binding_retry = true; });
    fx.open_form(AccountFormRequest{AccountFormRequest::Register{}});
    EXPECT_FALSE(fx.has_form());
  }
  {
    // CloudForm default-constructs its base and cannot pass these arguments on, so the plain
    // fixture is used and the form is opened by hand.
    SignInFixture fx("private", false);
    fx.update([](ChatPreview& view, ViewContext& cx) {
      account_preview::open_account_form(view, cx, AccountFormRequest{AccountFormRequest::Register{}});
    });
    EXPECT_FALSE(fx.read().account_form);
  }
  const struct {
    AccountFormRequest request;
    Step step;
    FormInput filled;
    std::string_view text;
  } cases[] = {
      {{AccountFormRequest::Recover{"ivan"}}, Step::Recover, FormInput::RecoverEmail, "ivan"},
      {{AccountFormRequest::RegisterWithUserName{"ivan_k"}}, Step::Register, FormInput::RegisterUser, "ivan_k"},
  };
  // The text in the request chooses nothing but the prefilled input: Recover{"ivan"} opens the
  // Recover step with "ivan" in RecoverEmail, although it is no full address yet.
  for (const auto& c : cases) {
    CloudForm fx;
    fx.open_form(c.request);
    ASSERT_TRUE(fx.has_form());
    EXPECT_EQ(fx.form().step, c.step);
    EXPECT_EQ(fx.app->read(fx.form().input(c.filled)).text(), c.text);
  }
}

TEST(CloudAccountForm, RegistrationEndsWithAnIssuedSession) {
  CloudForm fx;
  fx.start_registration("  Anna@Mail.Example ");
  ASSERT_EQ(fx.form().step, Step::RegistrationCode) << fx.error();
  EXPECT_EQ(fx.cloud().pending_email, "anna@mail.example");
  // The clock has not moved since the answer, so the full Retry-After of 60 is left.
  EXPECT_EQ(fx.form().resend_seconds_left(fx.clock->now()), 60);
  EXPECT_EQ(fx.last_body(k_registration),
            R"({"email":"anna@mail.example","terms_accepted":true,"privacy_accepted":true})");

  // The same address again while its code is fresh goes straight back to the code step.
  fx.act([](AccountForm& value, AccountForm::Cx& cx) { value.set_step(Step::Register, cx); });
  fx.submit_form();
  EXPECT_EQ(fx.form().step, Step::RegistrationCode);
  // Still one hit: the form returned to the code step on the challenge it already had, without
  // asking for another letter.
  EXPECT_EQ(fx.server->hits("POST", std::string(k_registration)), 1U);

  fx.server->route("POST", std::string(k_registration_verify), {.chunks = {R"({"ticket":"t1"})"}});
  // The sixth digit sends the verification, so there is no submit; the test waits for busy() to
  // fall and then lets the step change settle.
  fx.fill(FormInput::AccountMailCode, "123456");
  fx.platform->run_until([&] { return !fx.form().busy(); });
  fx.platform->run_until_idle();
  ASSERT_EQ(fx.form().step, Step::Profile) << fx.error();
  ASSERT_TRUE(fx.cloud().ticket);
  // The ticket came from a registration code and not from the sign-in entry. It is completed at
  // the registration path; an entry ticket goes to a path of its own, as the expired-ticket test
  // shows.
  EXPECT_FALSE(fx.cloud().ticket->from_entry);

  fx.server->route("POST", std::string(k_registration_complete), {.chunks = {issued_session_json()}});
  fx.fill(FormInput::RegisterUser, "anna_k");
  fx.fill(FormInput::RegisterFirst, " Анна ");
  fx.submit_form();
  // submit_form() waits for the form alone. The session is set in the online state, so it gets its
  // own wait before the form is expected to be gone.
  fx.run_until([](const OnlineState& s) { return s.session != nullptr; });
  EXPECT_FALSE(fx.has_form());
  const std::string body = fx.last_body(k_registration_complete);
  // No password was typed, and the body says so with null, not with an empty string. The first
  // name loses its surrounding spaces on the way.
  EXPECT_NE(body.find(R"("password":null)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("first_name":"Анна")"), std::string::npos) << body;
}

TEST(CloudAccountForm, RecoveryReturnsToTheSignInScreen) {
  CloudForm fx;
  fx.server->route("POST", std::string(k_recovery), CloudForm::challenge_answer("c7"));
  fx.server->route("POST", std::string(k_recovery_reset), {.status = 204});
  fx.open_form(AccountFormRequest{AccountFormRequest::Recover{" IVAN@mail.example "}});
  fx.submit_form();
  ASSERT_EQ(fx.form().step, Step::RecoveryCode) << fx.error();
  // One field is wrong at a time, so each message can be tied to its check: first five digits
  // beside a good password, then six digits beside "short", which has 5 characters where 8 are
  // needed.
  fx.fill(FormInput::RecoverCode, "12345");
  fx.fill(FormInput::AccountPassword, "new password");
  fx.submit_form();
  EXPECT_EQ(fx.error(), "Введите шесть цифр из письма");
  // Unlike the registration code, a full recovery code does not send by itself. The earlier
  // password is still in its field here, and a send would have closed the form before the next
  // check.
  fx.fill(FormInput::RecoverCode, "123456");
  fx.fill(FormInput::AccountPassword, "short");
  fx.submit_form();
  EXPECT_EQ(fx.error(), "Пароль должен содержать от 8 до 128 символов");
  fx.fill(FormInput::AccountPassword, "new password");
  fx.submit_form();
  // A 204 with no body is enough to end recovery. The form closes, its message moves to the
  // sign-in screen, and no session is opened.
  EXPECT_FALSE(fx.has_form());
  EXPECT_EQ(fx.message(), "Пароль изменён. Войдите снова.");
  // The challenge "c7" from the first answer has to come back with the code and the new password.
  EXPECT_EQ(fx.last_body(k_recovery_reset), R"({"challenge":"c7","code":"123456","new_password":"new password"})");
}

TEST(CloudAccountForm, StatusTexts) {
  const struct {
    Step step;
    std::uint16_t status;
    std::string_view error;
    Step after;
  } cases[] = {
      {Step::RegistrationCode, 400, "Проверьте заполненные поля.", Step::RegistrationCode},
      {Step::RegistrationCode, 401, "Код неверен или истёк. При необходимости запросите новый.", Step::RegistrationCode},
      {Step::Profile, 401, "Срок подтверждения истёк. Запросите новое письмо.", Step::Register},
      {Step::RegistrationCode, 404, "Этот сервер не поддерживает регистрацию или восстановление.", Step::RegistrationCode},
      {Step::Profile, 409, "Имя или адрес уже используются. Измените имя либо вернитесь ко входу.", Step::Profile},
      // 429 without a wait of the service's own.
      {Step::RegistrationCode, 429, "Слишком много запросов. Попробуйте позднее.", Step::RegistrationCode},
      {Step::RegistrationCode, 500, "Сервис аккаунтов временно недоступен.", Step::RegistrationCode},
  };
  // The same status can mean different things by step: 401 is a wrong code on RegistrationCode,
  // where the user stays, but an expired ticket on Profile, which leads back to Register.
  for (const auto& c : cases) {
    CloudForm fx;
    fx.start_registration("anna@mail.example");
    // A Profile case first needs a good verification to get its ticket; the failing status is then
    // put on the completion path. The other cases fail the verification itself.
    if (c.step == Step::Profile) {
      fx.server->route("POST", std::string(k_registration_verify), {.chunks = {R"({"ticket":"t1"})"}});
      fx.fill(FormInput::AccountMailCode, "123456");
      fx.platform->run_until([&] { return !fx.form().busy(); });
      fx.platform->run_until_idle();
      ASSERT_EQ(fx.form().step, Step::Profile);
      fx.server->route("POST", std::string(k_registration_complete), {.status = c.status});
      fx.fill(FormInput::RegisterUser, "anna_k");
    } else {
      fx.server->route("POST", std::string(k_registration_verify), {.status = c.status});
      // The text grows from five digits to six, and that last change sends the code.
      fx.fill(FormInput::AccountMailCode, "12345");
      fx.fill(FormInput::AccountMailCode, "123456");
      fx.platform->run_until([&] { return !fx.form().busy(); });
      fx.platform->run_until_idle();
    }
    // The code cases have already sent their request by typing. The profile has been filled in but
    // not sent, so it is submitted here.
    if (c.step == Step::Profile) fx.submit_form();
    EXPECT_EQ(fx.error(), c.error) << c.status;
    EXPECT_EQ(fx.form().step, c.after) << c.status;
    // Going back to Register must drop the challenge, the ticket and the countdown together. With
    // the challenge kept, the same address would jump straight to the code step again and no new
    // letter would be asked for.
    if (c.after == Step::Register) {
      EXPECT_FALSE(fx.cloud().challenge);
      EXPECT_FALSE(fx.cloud().ticket);
      EXPECT_FALSE(fx.cloud().countdown.deadline);
    }
  }
}

TEST(CloudAccountForm, ClientErrorsOtherThanAStatusKeepTheStepAndTheInputs) {
  const struct {
    client_core::ClientError failure;
    std::string_view error;
  } cases[] = {
      {client_core::ClientError::different_installation(), "Адрес больше не соответствует выбранной установке."},
      {client_core::ClientError::origin(), "Не удалось связаться с сервером. Попробуйте ещё раз."},
      {client_core::ClientError::response_too_large(), "Не удалось связаться с сервером. Попробуйте ещё раз."},
  };
  for (const auto& c : cases) {
    CloudForm fx;
    fx.start_registration("anna@mail.example");
    ASSERT_EQ(fx.form().step, Step::RegistrationCode);
    // Five digits are too few to send, so the field stays as typed and can be compared after the
    // error.
    fx.fill(FormInput::AccountMailCode, "12345");
    // The failure is handed straight to the form, with no request, to check how it is shown. The
    // challenge must survive, or the user could not retry with the letter already received.
    fx.act([&](AccountForm& value, AccountForm::Cx& cx) { value.show_cloud_error(c.failure, cx); });
    EXPECT_EQ(fx.error(), c.error);
    EXPECT_EQ(fx.form().step, Step::RegistrationCode) << c.error;
    EXPECT_TRUE(fx.cloud().challenge) << c.error;
    EXPECT_EQ(fx.app->read(fx.form().input(FormInput::AccountMailCode)).text(), "12345") << c.error;
  }
}

TEST(CloudAccountForm, AnEntryTicketThatExpiredGoesBackToSignIn) {
  CloudForm fx;
  // A ticket made by hand stands for an address confirmed on the sign-in screen. The form opens
  // directly on Profile with it, skipping the address and code steps.
  auto ticket = std::make_shared<const client_core::session::PendingRegistration>(
      client_core::session::PendingRegistration{*fx.online().server_endpoint, "t9", true});
  fx.open_form(AccountFormRequest{AccountFormRequest::CompleteProfile{"anna@mail.example", ticket}});
  ASSERT_EQ(fx.form().step, Step::Profile);
  fx.fill(FormInput::RegisterUser, "anna_k");
  fx.submit_form();
  // The consents are normally given on the Register step, which was skipped, so the profile submit
  // has to ask for them before it sends anything.
  EXPECT_EQ(fx.error(), "Подтвердите оба согласия");
  fx.consent();
  fx.server->route("POST", "/api/v1/auth/entry/complete", {.status = 401});
  fx.submit_form();
  // An expired entry ticket closes the form, where an expired registration ticket returns to
  // Register. The message is therefore read from the sign-in screen.
  ASSERT_FALSE(fx.has_form()) << fx.error() << " " << fx.server->hits("POST", "/api/v1/auth/entry/complete");
  EXPECT_EQ(fx.message(), "Подтверждение истекло. Запросите код ещё раз.");
}

TEST(CloudAccountForm, CooldownsResendAndLostConnections) {
  CloudForm fx;
  fx.server->route("POST", std::string(k_registration), {.status = 429, .headers = {{"Retry-After", "30"}}});
  fx.start_registration("anna@mail.example");
  // A 429 that names a wait is shown as a countdown and not as an error. Without Retry-After the
  // same status gives the "too many requests" text, as in StatusTexts.
  EXPECT_EQ(fx.error(), "<none>");
  EXPECT_EQ(fx.form().step, Step::Register);
  // The wait is asked for by address, since the form has no challenge yet whose countdown could be
  // read.
  EXPECT_EQ(fx.form().code_resend_seconds("anna@mail.example", fx.clock->now()), 30);
  // While the wait runs, submitting the same address sends nothing.
  fx.submit_form();
  EXPECT_EQ(fx.server->hits("POST", std::string(k_registration)), 1U);

  // 31 seconds get past the 30-second wait, so the next submit reaches the server and takes the
  // new route's answer.
  fx.clock->advance(31s);
  fx.server->route("POST", std::string(k_registration), CloudForm::challenge_answer("r2"));
  fx.submit_form();
  ASSERT_EQ(fx.form().step, Step::RegistrationCode);
  // The resend waits for its minute, then asks again and clears the code.
  fx.act([](AccountForm& value, AccountForm::Cx& cx) { value.resend_mail_code(cx); });
  // "r2" came with the default wait of 60 seconds, and none of it has passed, so the resend is
  // dropped before any request.
  EXPECT_EQ(fx.server->hits("POST", std::string(k_resend)), 0U);
  fx.clock->advance(60s);
  fx.server->route("POST", std::string(k_resend), {.status = 204, .headers = {{"Retry-After", "90"}}});
  fx.act([](AccountForm& value, AccountForm::Cx& cx) { value.resend_mail_code(cx); });
  fx.platform->run_until([&] { return !fx.form().busy(); });
  fx.platform->run_until_idle();
  EXPECT_EQ(fx.server->hits("POST", std::string(k_resend)), 1U);
  // The wait in the resend's own answer replaces the earlier one: 90 seconds now, not another 60.
  EXPECT_EQ(fx.form().resend_seconds_left(fx.clock->now()), 90) << fx.error();

  // The connection breaks without a status, so the form shows its general connection text instead
  // of one chosen by status.
  fx.server->route("POST", std::string(k_registration_verify), veska::testing::Response{.abort = true});
  fx.fill(FormInput::AccountMailCode, "123456");
  fx.platform->run_until([&] { return !fx.form().busy(); });
  fx.platform->run_until_idle();
  EXPECT_EQ(fx.error(), "Не удалось связаться с сервером. Попробуйте ещё раз.");
}

TEST(CloudAccountForm, AFormClosedBeforeTheAnswerHearsNothing) {
  CloudForm fx;
  // The stalled answer is held until release_stalls(). It is a 401 so that a form still listening
  // would have an error to show.
  fx.server->route("POST", std::string(k_registration), {.status = 401, .stall = true});
  fx.open_form(AccountFormRequest{AccountFormRequest::Register{}});
  fx.fill(FormInput::RegisterEmail, "anna@mail.example");
  fx.consent();
  // submit_form() cannot be used here: it waits for busy() to fall, and the stalled request keeps
  // it up.
  fx.act([](AccountForm& value, AccountForm::Cx& cx) { value.submit(cx); });
  EXPECT_TRUE(fx.form().busy());
  // Taken before the view drops its handle. If upgrade() fails afterwards, nothing else, the
  // waiting task included, was keeping the form alive.
  const auto weak = fx.read().account_form.downgrade();
  fx.update([](ChatPreview& view, ViewContext&) { view.account_form = {}; });
  fx.platform->run_until_idle();
  EXPECT_FALSE(weak.upgrade()) << "the form and its waiting task are gone";
  fx.server->release_stalls();
  // A later sign-in round trip: the registration's answer, whenever it came, changed nothing.
  fx.answer_entry_with_code("c1");
  // A complete exchange with the same server gives the released answer time to arrive before the
  // checks.
  fx.enter_identifier("ivan");
  EXPECT_FALSE(fx.has_form());
  EXPECT_EQ(fx.message(), "<none>");
}

/// The cloud form drawn in the main window's place.
struct CloudPage : CloudForm {
  CloudPage() {
    // The interface is initialised before the window opens and draws the view, with an empty set
    // of built-in fonts.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // The window's root is the fixture's existing view entity, so what the helpers do to the form
    // is what the window draws.
    window.emplace(quirn::TestWindow::open(app, {"", 800, 600}, [&](quirn::Window&, quirn::App&) { return *view; }));
  }
  // Compares two goldens per page: `name` for the drawing and `name` with "_a11y" for the
  // accessibility tree. The window runs to idle first, so both show the latest state.
  void expect_page(std::string_view name) {
    window->run_until_idle();
    quirn::TestWindow::expect_golden(name, window->dump());
    quirn::TestWindow::expect_golden(std::string(name) + "_a11y", window->dump_accessibility());
  }
  // Optional because it can open only in the constructor's body, after ui_init. As a member of the
  // derived struct it is destroyed before the app and platform in the base.
  std::optional<quirn::TestWindow> window;
};

TEST(CloudAccountPage, RegistrationStepsAsGoldenDumps) {
  CloudPage fx;
  fx.open_form(AccountFormRequest{AccountFormRequest::Register{}});
  fx.fill(FormInput::RegisterEmail, "anna@mail.example");
  fx.consent();
  // Step 1 with both consents ticked: the progress, the boxes, no demo letter.
  fx.expect_page("account_cloud_register");
  fx.submit_form();
  ASSERT_EQ(fx.form().step, Step::RegistrationCode) << fx.error();
  fx.expect_page("account_cloud_registration_code");

  fx.server->route("POST", std::string(k_registration_verify), {.chunks = {R"({"ticket":"t1"})"}});
  fx.fill(FormInput::AccountMailCode, "123456");
  // Typing the code has sent it, so the test waits for the answer before it looks for the profile
  // step.
  fx.platform->run_until([&] { return !fx.form().busy(); });
  fx.platform->run_until_idle();
  ASSERT_EQ(fx.form().step, Step::Profile) << fx.error();
  // A refused profile: the service's text as the page's alert.
  fx.server->route("POST", std::string(k_registration_complete), {.status = 409});
  fx.fill(FormInput::RegisterUser, "anna_k");
  fx.submit_form();
  // The step is checked before the dump: a 409 keeps the user on Profile, with the typed name
  // still there to change.
  ASSERT_EQ(fx.form().step, Step::Profile);
  fx.expect_page("account_cloud_profile_refused");
}

TEST(CloudAccountPage, RecoveryStepsAsGoldenDumps) {
  CloudPage fx;
  fx.server->route("POST", std::string(k_recovery), CloudForm::challenge_answer("c7"));
  // A full address is prefilled, so the first page can be dumped and then submitted without
  // typing.
  fx.open_form(AccountFormRequest{AccountFormRequest::Recover{"ivan@mail.example"}});
  fx.expect_page("account_cloud_recover");
  fx.submit_form();
  ASSERT_EQ(fx.form().step, Step::RecoveryCode) << fx.error();
  fx.expect_page("account_cloud_recovery_code");
}

}  // namespace
}  // namespace veska::desktop::chat_preview::testing
