// The sign-in form against the loopback service: what a submit starts, the
// remembered steps, the results of every request and the code resend.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "sign_in_form_support.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::testing {
namespace {

using namespace std::chrono_literals;
using veska::testing::Response;

// Each test routes and counts requests by these exact paths. A route needs a std::string built
// from the view, while hits takes the view as it is.
constexpr std::string_view k_entry = "/api/v1/auth/entry";
constexpr std::string_view k_verify = "/api/v1/auth/challenges/verify";
constexpr std::string_view k_resend = "/api/v1/auth/challenges/resend";

TEST(SignInForm, IdentifierForms) {
  const struct {
    // The typed text is trimmed first and then loses one leading @. " @name " becomes "name",
    // "@a@b" keeps its @ because another one follows, and "@ name" keeps the inner space because
    // nothing is trimmed after the @ is dropped. "@" and blanks end up empty and are refused.
    std::string_view typed;
    std::string sent;  // empty: refused
  } cases[] = {{" @name ", "name"}, {"@a@b", "@a@b"}, {"@ name", " name"}, {"@", ""}, {"   ", ""}};
  for (const auto& c : cases) {
    // A fresh fixture for each case keeps hit counts, messages and remembered steps of one case
    // out of the next.
    SignInFixture fx;
    fx.answer_entry_with_code("c1");
    fx.type(fx.identifier(), c.typed);
    fx.submit();
    if (c.sent.empty()) {
      EXPECT_EQ(fx.message(), "Введите имя пользователя или почту.") << c.typed;
      EXPECT_FALSE(fx.online().sign_in_in_flight);
      EXPECT_EQ(fx.server->hits("POST", k_entry), 0U);
      continue;
    }
    fx.await_results();
    // The whole body is compared as text, so field order and spacing count too. The device label
    // comes from the client's own constant, so changing the label does not break this check.
    EXPECT_EQ(fx.last_body(k_entry),
              R"({"identifier":")" + c.sent + R"(","device":")" + std::string(veska::client_core::session::k_device_label) + R"("})")
        << c.typed;
    EXPECT_EQ(fx.online().entry_identifier, c.sent);
  }
}

// The mailed code must be exactly six digits. A password is refused only when empty, so three
// spaces are sent. An authenticator answer is refused when blank, but its length is not checked,
// since " 123 " goes out.
TEST(SignInForm, StepAnswersAreCheckedBeforeTheyAreSent) {
  const struct {
    SignInMethod method;
    std::string_view value;
    std::string message;  // "<none>": sent
  } cases[] = {
      {SignInMethod::EmailCode, "123456", "<none>"},
      {SignInMethod::EmailCode, "12345", "Введите шесть цифр из письма."},
      {SignInMethod::EmailCode, "", "Введите шесть цифр из письма."},
      {SignInMethod::Password, "   ", "<none>"},
      {SignInMethod::Password, "", "Заполните поле."},
      {SignInMethod::Totp, " 123 ", "<none>"},
      {SignInMethod::Totp, "   ", "Заполните поле."},
  };
  for (const auto& c : cases) {
    SignInFixture fx;
    // A refusal from the service is enough here: it ends the request without a session, and the
    // test looks mainly at the state right after the submit.
    fx.server->route("POST", std::string(k_verify), {.status = 401});
    fx.show_step(c.method);
    // The mailed code and the authenticator code share one field; only the password step has its
    // own.
    const auto& input = c.method == SignInMethod::Password ? fx.password() : fx.code();
    fx.type(input, c.value);
    fx.submit();
    const bool sent = c.message == "<none>";
    EXPECT_EQ(fx.message(), c.message) << c.value;
    EXPECT_EQ(fx.online().sign_in_in_flight, sent);
    // Emptied only when sent; a refused value stays for correcting.
    EXPECT_EQ(fx.text(input), sent ? "" : std::string(c.value));
    // These checks run before any result is handled. Sending takes the pending step out of the
    // state while the request runs, whereas active_method stays set either way, so the method in
    // use is still known without the step.
    EXPECT_EQ(fx.online().pending_step.has_value(), !sent);
    EXPECT_EQ(fx.online().active_method, c.method);
    if (sent) {
      fx.await_results();
      EXPECT_EQ(fx.server->hits("POST", k_verify), 1U);
    }
  }
}

TEST(SignInForm, EnterTwiceStartsOneRequest) {
  SignInFixture fx;
  fx.answer_entry_with_code("c1");
  fx.type(fx.identifier(), "ivan");
  fx.press_enter(fx.identifier());
  // Enter in the password field submits the same form. It arrives before the first result has been
  // handled, so the request in flight must make it do nothing.
  fx.press_enter(fx.password());
  fx.await_results();
  // Running on to idle gives a second request the chance to reach the service before the hits are
  // counted.
  fx.platform->run_until_idle();
  EXPECT_EQ(fx.server->hits("POST", k_entry), 1U);
  EXPECT_TRUE(fx.online().pending_step.has_value());
}

// In private mode the identifier and the password go out together in one request to the password
// path, and the entry path is never used, as the zero hits at the end confirm.
TEST(SignInForm, PrivateInstallationSignsInByPassword) {
  SignInFixture fx("private", false);
  fx.type(fx.identifier(), "ivan");
  fx.submit();
  // No password: focus moves there, nothing is sent or shown.
  EXPECT_TRUE(fx.focus_is(fx.password()));
  EXPECT_EQ(fx.message(), "<none>");
  EXPECT_FALSE(fx.online().sign_in_in_flight);
  EXPECT_FALSE(fx.online().entry_identifier.has_value());

  fx.server->route("POST", "/api/v1/auth/password", {.status = 401});
  // The spaces around the password are part of it and must appear in the body unchanged, unlike
  // those around an identifier.
  fx.type(fx.password(), " secret ");
  fx.submit();
  EXPECT_EQ(fx.text(fx.password()), "");
  fx.await_results();
  EXPECT_EQ(fx.message(), "Проверьте данные для входа или запросите новый код.");
  EXPECT_EQ(fx.last_body("/api/v1/auth/password"),
            R"({"identifier":"ivan","password":" secret ","device":")" + std::string(veska::client_core::session::k_device_label) +
                R"("})");

  // The new route takes over from the 401 for the same path. The first submit emptied the password
  // field, so the password has to be typed again, while the identifier is still in place.
  fx.server->route("POST", "/api/v1/auth/password", {.chunks = {issued_session_json()}});
  fx.type(fx.password(), "secret");
  fx.submit();
  fx.run_until([](const OnlineState& s) { return s.session != nullptr; });
  EXPECT_EQ(fx.server->hits("POST", k_entry), 0U);
  EXPECT_TRUE(fx.online().sign_in_cache.empty());
}

TEST(SignInForm, APasswordAnswerInstallsItsSessionOrShowsItsText) {
  const struct {
    const char* name;
    Response answer;
    bool signed_in;
    std::string message;
  } cases[] = {
      {"an issued session", {.chunks = {issued_session_json()}}, true, "<none>"},
      {"a wrong password", {.status = 401}, false, "Проверьте данные для входа или запросите новый код."},
      {"too many attempts", {.status = 429}, false, "Слишком много попыток. Попробуйте позже."},
      {"a server fault", {.status = 503}, false, "Сервер вернул HTTP 503."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInFixture fx("private", false);
    fx.server->route("POST", "/api/v1/auth/password", c.answer);
    fx.type(fx.identifier(), "ivan");
    fx.type(fx.password(), "secret");
    fx.submit();
    // Waits for the request to end and for the session to be present or absent as the case
    // expects. The drain that follows lets a stray second request show up in the hit count.
    fx.run_until([&](const OnlineState& s) { return !s.sign_in_in_flight && (s.session != nullptr) == c.signed_in; });
    fx.platform->run_until_idle();
    EXPECT_EQ(fx.server->hits("POST", "/api/v1/auth/password"), 1U);
    EXPECT_EQ(fx.message(), c.message);
    if (c.signed_in) {
      // The issued session is the one saved for the next start.
      EXPECT_EQ(fx.online().session->identity().session_id.to_string(), testing::k_session_id);
      // The store's target is the prefix plus a key computed from the installations folder and the
      // connection. The test computes it afresh, so a session saved under another name would not
      // be found. The stored user name is the session id, not the typed "ivan".
      EXPECT_EQ(fx.store->stored_user_name(std::string(k_session_target_prefix) +
                                           session_key(fx.folders.installations(), fx.connection()).value()),
                std::optional<std::string>(testing::k_session_id));
    } else {
      // The form stays as it was for another try.
      EXPECT_EQ(fx.text(fx.identifier()), "ivan");
      EXPECT_EQ(fx.online().session, nullptr);
    }
  }
}

TEST(SignInForm, SubmitWithASessionOrWithoutABindingStartsNoSignIn) {
  // A binding that asks to be retried, or none at all: the submit binds at once.
  const std::function<void(ChatPreview&, ViewContext&)> unbound[] = {
      [](ChatPreview& view, ViewContext& cx) { online::schedule_reconnect(view, cx); },
      [](ChatPreview& view, ViewContext&) { view.online->server_endpoint.reset(); },
  };
  for (const auto& unbind : unbound) {
    SignInFixture fx;
    // Creating the fixture may already have asked for the capabilities, so the check counts from
    // here: exactly one more request means the submit bound again, and only once.
    const auto bindings = fx.server->hits("GET", "/api/v1/capabilities");
    fx.update(unbind);
    fx.type(fx.identifier(), "ivan");
    fx.submit();
    fx.run_until([](const OnlineState& s) { return !s.sign_in_in_flight; });
    EXPECT_EQ(fx.server->hits("GET", "/api/v1/capabilities"), bindings + 1);
    EXPECT_EQ(fx.server->hits("POST", k_entry), 0U);
  }
  {
    // Signed in: the submit reloads the conversations and nothing else.
    SignInFixture fx("private", false);
    // From here on the fixture is signed in for real through the password path, which leaves
    // sign-in requests and a conversation load behind. That is why both counts are taken again
    // just before the second submit.
    fx.server->route("POST", "/api/v1/auth/password", {.chunks = {issued_session_json()}});
    fx.type(fx.identifier(), "ivan");
    fx.type(fx.password(), "secret");
    fx.submit();
    fx.run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    // The installed session goes on with work of its own (the server's
    // features, chat synchronisation, the chat screen's connection probes of
    // /api/v1/instance), whose requests may reach the service at any time:
    // only sign-in requests are counted.
    const auto sign_in_requests = [&] {
      std::size_t count = 0;
      for (const auto& request : fx.server->requests()) {
        if (request.target.starts_with("/api/v1/auth/")) ++count;
      }
      return count;
    };
    const auto requests = sign_in_requests();
    const std::size_t lists = fx.server->hits("GET", "/api/v1/dm/conversations");
    fx.submit();
    fx.run_until([](const OnlineState& s) { return !s.sign_in_in_flight; });
    EXPECT_EQ(sign_in_requests(), requests);
    EXPECT_EQ(fx.server->hits("GET", "/api/v1/dm/conversations"), lists + 1);
  }
}

TEST(SignInForm, LeftMailStepsAreResumedUntilTheirResendMoment) {
  const struct {
    SignInMethod method;
    std::string_view again;
    std::chrono::seconds later;
    bool resumed;
  } cases[] = {
      {SignInMethod::EmailCode, "IVAN@Mail.ru", 59s, true},
      {SignInMethod::EmailCode, "ivan@mail.ru", 60s, false},
      {SignInMethod::Totp, "ivan@mail.ru", 1s, false},
      {SignInMethod::Password, "ivan@mail.ru", 1s, false},
  };
  for (const auto& c : cases) {
    SignInFixture fx;
    fx.answer_entry_with_code("c1", 60);
    // enter_identifier types, submits and waits for the answer, so the step can be read on the
    // next line.
    fx.enter_identifier("Ivan@Mail.ru");
    ASSERT_TRUE(fx.online().pending_step.has_value());
    // Puts a step of another method in place of the mailed one before it is left. The cancel then
    // finds nothing to remember, and the cache stays empty.
    if (c.method != SignInMethod::EmailCode) fx.show_step(c.method, "c2");
    fx.update([](ChatPreview& view, ViewContext& cx) { online::cancel_sign_in_step(view, cx); });
    EXPECT_FALSE(fx.online().active_method.has_value());
    EXPECT_TRUE(fx.focus_is(fx.identifier()));
    EXPECT_EQ(fx.online().sign_in_cache.size(), c.method == SignInMethod::EmailCode ? 1U : 0U);

    fx.clock->advance(c.later);
    fx.type(fx.identifier(), c.again);
    fx.submit();
    if (c.resumed) {
      // Resuming happens within the submit itself: the step returns with its old challenge,
      // nothing is in flight, and the cache entry is used up by being taken.
      EXPECT_EQ(fx.online().pending_step->challenge, "c1");
      EXPECT_FALSE(fx.online().sign_in_in_flight);
      EXPECT_TRUE(fx.online().sign_in_cache.empty());
    } else {
      fx.await_results();
    }
    EXPECT_EQ(fx.server->hits("POST", k_entry), c.resumed ? 1U : 2U) << c.again;
  }
}

// Only Latin letters are folded when identifiers are compared. "Иван" and "иван" therefore count
// as two identifiers: the second one costs its own request, and the step left under "Иван" stays
// in the cache untouched.
TEST(SignInForm, CyrillicIdentifiersAreNotFolded) {
  SignInFixture fx;
  fx.answer_entry_with_code("c1");
  fx.enter_identifier("Иван");
  fx.update([](ChatPreview& view, ViewContext& cx) { online::cancel_sign_in_step(view, cx); });
  fx.enter_identifier("иван");
  EXPECT_EQ(fx.server->hits("POST", k_entry), 2U);
  EXPECT_EQ(fx.online().sign_in_cache.count("Иван"), 1U);
}

TEST(SignInForm, EntryResults) {
  const struct {
    Response answer;
    std::string message;
    bool step;
  } cases[] = {
      {{.status = 400}, "Проверьте написание имени пользователя или адреса почты.", false},
      {{.status = 401}, "Проверьте имя пользователя и пароль.", false},
      {{.status = 503}, "Вход временно недоступен. Попробуйте позже.", false},
      {{.status = 500}, "Сервер вернул HTTP 500.", false},
      {{.chunks = {R"({"step":"email_code","challenge":"c9"})"}}, "<none>", true},
  };
  for (const auto& c : cases) {
    SignInFixture fx;
    fx.server->route("POST", std::string(k_entry), c.answer);
    fx.enter_identifier("ivan");
    EXPECT_EQ(fx.message(), c.message);
    EXPECT_FALSE(fx.online().sign_in_in_flight);
    EXPECT_EQ(fx.online().pending_step.has_value(), c.step);
    if (c.step) {
      // The step's resend moment and the countdown shown on the form are two separate values. They
      // have to agree, or the form would count down to a moment other than the one the step is
      // held to.
      EXPECT_EQ(fx.online().mail_countdown.deadline, fx.online().pending_step->resend_after);
      EXPECT_TRUE(fx.focus_is(fx.code()));
    }
  }
}

// A registration answer opens no step. It leaves a request in the slot that the root view's render
// empties. The name in it is trimmed, but its case is kept as typed.
TEST(SignInForm, EntryAskingForRegistrationFillsTheAccountFormSlot) {
  SignInFixture fx;
  fx.server->route("POST", std::string(k_entry), {.chunks = {R"({"step":"registration"})"}});
  fx.enter_identifier(" New_User ");
  EXPECT_FALSE(fx.online().sign_in_in_flight);
  EXPECT_EQ(fx.online().account_form_request,
            AccountFormRequest{AccountFormRequest::RegisterWithUserName{"New_User"}});
}

TEST(SignInForm, MailCooldownMakesTheSameIdentifierWait) {
  SignInFixture fx;
  fx.server->route("POST", std::string(k_entry), {.status = 429, .headers = {{"Retry-After", "30"}}});
  fx.enter_identifier("Ivan");
  EXPECT_EQ(fx.message(), "<none>");
  EXPECT_EQ(fx.online().entry_cooldown, "Ivan");
  // The same identifier in other Latin case waits; another one is sent.
  fx.type(fx.identifier(), "@ivan");
  fx.submit();
  EXPECT_FALSE(fx.online().sign_in_in_flight);
  EXPECT_EQ(fx.server->hits("POST", k_entry), 1U);
  // Replaces the 429 so that "petr" gets a normal answer. The cooldown belongs to "Ivan" alone and
  // must not hold back another identifier.
  fx.answer_entry_with_code("c1");
  fx.enter_identifier("petr");
  EXPECT_EQ(fx.server->hits("POST", k_entry), 2U);
}

TEST(SignInForm, AnEntryAnswerAfterTheSessionEndedChangesNothing) {
  SignInFixture fx;
  // The stall keeps the answer at the service until it is released, which lets the form be reset
  // while its request is still on the way.
  fx.server->route("POST", std::string(k_entry), {.chunks = {R"({"step":"email_code","challenge":"c1"})"}, .stall = true});
  fx.type(fx.identifier(), "ivan");
  fx.submit();
  fx.update([](ChatPreview& view, ViewContext& cx) { online::return_to_sign_in(view, cx, std::string("ended")); });
  // Released only once the service holds the request.
  wait_real([&] { return fx.server->hits("POST", k_entry) != 0; }, "the service to hold the entry request");
  fx.server->release_stalls();
  // The late answer is handled here. It carries a valid mailed-code step, yet it belongs to a
  // sign-in that has been given up, so it may neither open that step nor replace the "ended" text.
  fx.await_results();
  EXPECT_FALSE(fx.online().pending_step.has_value());
  EXPECT_EQ(fx.message(), "ended");
}

TEST(SignInForm, StepAnswerFailures) {
  // A 401 is worded by the method that was answered; the 400, 429 and 503 texts here name no
  // method.
  const struct {
    SignInMethod method;
    int status;
    std::string message;
  } cases[] = {
      {SignInMethod::EmailCode, 401, "Код неверный или уже истёк."},
      {SignInMethod::Password, 401, "Пароль не подошёл. Попробуйте ещё раз."},
      {SignInMethod::Totp, 401, "Код не подошёл. Проверьте приложение или резервный код."},
      {SignInMethod::EmailCode, 400, "Проверьте написание имени пользователя или адреса почты."},
      {SignInMethod::Totp, 503, "Вход временно недоступен. Попробуйте позже."},
      {SignInMethod::Password, 429, "Слишком много попыток. Попробуйте позже."},
  };
  for (const auto& c : cases) {
    SignInFixture fx;
    fx.server->route("POST", std::string(k_verify), {.status = c.status});
    fx.show_step(c.method, "c7");
    const bool password = c.method == SignInMethod::Password;
    fx.type(password ? fx.password() : fx.code(), "123456");
    fx.submit();
    fx.await_results();
    EXPECT_EQ(fx.message(), c.message);
    // Sending took the step out, so a failure has to put it back with the same challenge and
    // factor. The field is empty and focused, ready for another try without a new entry request.
    ASSERT_TRUE(fx.online().pending_step.has_value());
    EXPECT_EQ(fx.online().pending_step->challenge, "c7");
    EXPECT_EQ(fx.online().pending_step->factor, c.method);
    EXPECT_FALSE(fx.online().sign_in_in_flight);
    EXPECT_TRUE(fx.focus_is(password ? fx.password() : fx.code()));
    EXPECT_EQ(fx.text(password ? fx.password() : fx.code()), "");
  }
}

TEST(SignInForm, AMailCodeStepContinuesWithAnAuthenticatorCode) {
  SignInFixture fx;
  fx.server->route("POST", std::string(k_verify), {.chunks = {R"({"status":"continue","next":"totp"})"}});
  fx.show_step(SignInMethod::EmailCode, "c1");
  fx.type(fx.code(), "123456");
  fx.submit();
  fx.await_results();
  ASSERT_EQ(fx.online().pending_step->factor, SignInMethod::Totp);
  EXPECT_EQ(fx.message(), "<none>");
  EXPECT_EQ(fx.field(fx.code()).label(), "Код аутентификатора или резервный код");
  // Backup codes share this field with authenticator codes, so the six-digit limit of the mailed
  // code has to go: up to 64 characters are accepted, and the mode is no longer digits only.
  EXPECT_EQ(fx.field(fx.code()).code_length(), 64U);
  EXPECT_EQ(fx.field(fx.code()).mode(), ui::TextInputMode::Code);
  EXPECT_TRUE(fx.focus_is(fx.code()));
  EXPECT_EQ(fx.last_body(k_verify), R"({"challenge":"c1","factor":"email_code","value":"123456"})");
}

TEST(SignInForm, AVerifiedEmailIsHandedToTheAccountForm) {
  SignInFixture fx;
  fx.answer_entry_with_code("c1");
  fx.enter_identifier("Ivan@Mail.ru");
  // In guided entry, the code for a mail address is confirmed at this path. For a plain user name
  // such as "ivan" the tests below route the challenge path instead.
  fx.server->route("POST", "/api/v1/auth/entry/verify", {.chunks = {R"({"step":"registration","ticket":"t1"})"}});
  fx.type(fx.code(), "123456");
  fx.submit();
  fx.await_results();
  const auto* request =
      std::get_if<AccountFormRequest::CompleteProfile>(&fx.online().account_form_request.value().request);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->email, "Ivan@Mail.ru");
  EXPECT_EQ(request->ticket->ticket, "t1");
  EXPECT_TRUE(request->ticket->from_entry);
  EXPECT_FALSE(fx.online().sign_in_in_flight);
  EXPECT_FALSE(fx.online().entry_identifier.has_value());
  ASSERT_EQ(fx.online().sign_in_cache.count("ivan@mail.ru"), 1U);

  // Offered again without a request while it lasts; the form taking the
  // request out of its slot does not change that.
  fx.update([](ChatPreview& view, ViewContext&) { view.online->account_form_request.reset(); });
  fx.clock->advance(599s);
  fx.type(fx.identifier(), "ivan@mail.ru");
  fx.submit();
  EXPECT_TRUE(fx.online().account_form_request.has_value());
  EXPECT_EQ(fx.server->hits("POST", k_entry), 1U);

  // The account form ends without a session for it: the next submit asks again.
  fx.update([](ChatPreview& view, ViewContext& cx) {
    online::on_cloud_account_form_done(
        view, cx,
        AccountFormOutcome{std::nullopt, "Не удалось связаться с сервером. Попробуйте ещё раз.", "IVAN@mail.ru"});
  });
  EXPECT_EQ(fx.message(), "Не удалось связаться с сервером. Попробуйте ещё раз.");
  EXPECT_TRUE(fx.focus_is(fx.identifier()));
  EXPECT_TRUE(fx.online().sign_in_cache.empty());
}

TEST(SignInForm, AccountFormEndingWithASessionInstallsIt) {
  SignInFixture fx;
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    view.online->sign_in_message = "kept";
    online::on_cloud_account_form_done(view, cx, AccountFormOutcome{fx.make_session(), std::nullopt, std::nullopt});
  });
  // Installed once the vault has saved it.
  fx.platform->run_until([&] { return fx.online().session != nullptr; });
  // A session from the account form also closes that form.
  EXPECT_FALSE(static_cast<bool>(fx.read().account_form));
}

TEST(SignInForm, ResendTheMailedCode) {
  // The resend wait follows Retry-After on success and on 429 alike, 90 and 40 seconds here. The
  // 429 shows no text, as the countdown speaks for it. A 500 shows its text and leaves no wait, so
  // the resend can be pressed again at once.
  const struct {
    Response answer;
    std::string message;
    std::chrono::seconds countdown;
  } cases[] = {
      {{.status = 204, .headers = {{"Retry-After", "90"}}}, "Код отправлен повторно.", 90s},
      {{.status = 429, .headers = {{"Retry-After", "40"}}}, "<none>", 40s},
      {{.status = 500}, "Сервер вернул HTTP 500.", 0s},
  };
  for (const auto& c : cases) {
    SignInFixture fx;
    fx.answer_entry_with_code("c1", 30);
    fx.enter_identifier("ivan");
    fx.server->route("POST", std::string(k_resend), c.answer);
    const auto press = [&] {
      fx.update([](ChatPreview& view, ViewContext& cx) { online::resend_sign_in_code(view, cx); });
    };
    // One second of the wait left: nothing is sent.
    fx.clock->advance(29s);
    press();
    EXPECT_FALSE(fx.online().sign_in_in_flight);
    fx.clock->advance(1s);
    fx.update([](ChatPreview& view, ViewContext&) { view.online->sign_in_message = "old"; });
    press();
    // The second press comes while the first is in flight and must not send another code; the
    // single hit checked below covers both presses.
    press();
    fx.await_results();
    fx.platform->run_until_idle();
    EXPECT_EQ(fx.server->hits("POST", k_resend), 1U);
    EXPECT_EQ(fx.message(), c.message);
    ASSERT_TRUE(fx.online().pending_step.has_value());
    EXPECT_FALSE(fx.online().sign_in_in_flight);
    const auto now = fx.clock->now();
    EXPECT_EQ(seconds_until(fx.online().mail_countdown.deadline, now), static_cast<std::uint64_t>(c.countdown.count()));
  }
}

TEST(SignInForm, InputsFollowTheHostingModeAndTheSessionEnd) {
  const struct {
    std::string_view mode;
    std::string label;
  } cases[] = {{"cloud", "Имя пользователя или почта"}, {"private", "Имя пользователя"}};
  for (const auto& c : cases) {
    SignInFixture fx(c.mode, false);
    EXPECT_EQ(fx.field(fx.identifier()).label(), c.label);
    EXPECT_EQ(fx.field(fx.identifier()).id(), "login-identifier");
    EXPECT_TRUE(fx.field(fx.password()).masked());
    EXPECT_EQ(fx.field(fx.code()).label(), "Код из письма");
    EXPECT_EQ(fx.field(fx.code()).mode(), ui::TextInputMode::DigitCode);
    fx.type(fx.identifier(), "ivan");
    fx.type(fx.password(), "pw");
    fx.type(fx.code(), "12");
    fx.update([](ChatPreview& view, ViewContext& cx) {
      // Focus is first asked for on the password, so finding it on the identifier afterwards shows
      // that return_to_sign_in moved it.
      view.request_focus(view.online->login_password_input);
      online::return_to_sign_in(view, cx, std::nullopt);
    });
    EXPECT_EQ(fx.text(fx.identifier()), "");
    EXPECT_EQ(fx.text(fx.password()), "");
    EXPECT_EQ(fx.text(fx.code()), "");
    EXPECT_TRUE(fx.focus_is(fx.identifier()));
  }
}

TEST(SignInForm, EndToEnd) {
  {
    // Guided entry, mailed code, session.
    SignInFixture fx;
    fx.answer_entry_with_code("c1");
    fx.enter_identifier("ivan");
    fx.server->route("POST", std::string(k_verify),
                     {.chunks = {R"({"status":"authenticated","session":)" + issued_session_json() + "}"}});
    fx.type(fx.code(), "123456");
    fx.press_enter(fx.code());
    fx.run_until([](const OnlineState& s) { return s.session != nullptr; });
    EXPECT_FALSE(fx.online().pending_step.has_value());
    EXPECT_FALSE(fx.online().active_method.has_value());
  }
  {
    // Mailed code, then the authenticator code, then the session.
    SignInFixture fx("cloud", false);
    // Without guided entry the identifier goes to this path rather than to the entry path, and the
    // code is confirmed at the challenge path even for a mail address.
    fx.server->route("POST", "/api/v1/auth/challenges", {.chunks = {R"({"challenge":"c1"})"}});
    fx.enter_identifier("ivan@mail.ru");
    fx.server->route("POST", std::string(k_verify), {.chunks = {R"({"status":"continue","next":"totp"})"}});
    fx.type(fx.code(), "123456");
    fx.submit();
    fx.await_results();
    // The answer has to change between the two steps: the first code only leads on to the
    // authenticator, and the next answer to the same path must carry the session.
    fx.server->route("POST", std::string(k_verify),
                     {.chunks = {R"({"status":"authenticated","session":)" + issued_session_json() + "}"}});
    fx.type(fx.code(), "backup-code-1");
    fx.submit();
    fx.run_until([](const OnlineState& s) { return s.session != nullptr; });
    // The second factor continues the first challenge: "c1" is sent again, now with the totp
    // factor.
    EXPECT_EQ(fx.last_body(k_verify), R"({"challenge":"c1","factor":"totp","value":"backup-code-1"})");
    EXPECT_EQ(fx.text(fx.code()), "");
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::testing

namespace veska::desktop::chat_preview::testing {
namespace {

TEST(SignInForm, TheRootViewBuildsTheInputsAndItsRenderActsOnTheFormsRequests) {
  auto clock = runtime::TestClock::create();
  auto platform = std::make_shared<quirn::TestPlatform>(clock);
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  quirn::Entity<ChatPreview> view;
  NewViewArgs args;
  args.online = true;
  // The platform, the runtime and the HTTP client share one test clock, so their timing follows
  // the test and not the machine.
  args.online_setup.runtime_options.clock = clock;
  args.online_setup.http_options.clock = clock;
  auto window = quirn::TestWindow::open(app, {"", 800, 600}, [&](quirn::Window&, quirn::App& a) {
    view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
    return view;
  });
  const OnlineState& online = *app->read(view).online;
  const struct {
    const quirn::Entity<ui::TextInput>* input;
    std::string id;
    std::string label;
    bool masked;
  } inputs[] = {{&online.login_identifier_input, "login-identifier", "Имя пользователя", false},
                {&online.login_password_input, "login-password", "Пароль", true},
                {&online.login_code_input, "login-code", "Код из письма", false}};
  for (const auto& c : inputs) {
    const ui::TextInput& input = app->read(*c.input);
    EXPECT_EQ(input.id(), c.id);
    EXPECT_EQ(input.label(), c.label);
    // Only the code field has a placeholder; the other two must have none.
    EXPECT_EQ(input.placeholder().empty(), c.id != "login-code");
    EXPECT_EQ(input.masked(), c.masked);
  }
  EXPECT_EQ(app->read(online.login_code_input).code_length(), 6U);

  // Both requests are only stored here, and notify asks for a render. It is the render that takes
  // the account form request out of its slot and applies the pending focus, so both must be empty
  // once the window is idle.
  app->update_entity(view, [](ChatPreview& preview, ViewContext& cx) {
    preview.online->account_form_request = AccountFormRequest{AccountFormRequest::Register{}};
    preview.request_focus(preview.online->login_code_input);
    cx.notify();
  });
  window.run_until_idle();
  EXPECT_FALSE(app->read(view).online->account_form_request.has_value());
  EXPECT_FALSE(static_cast<bool>(app->read(view).pending_focus));
  const auto& focus = app->read(online.login_code_input).focus_handle();
  ASSERT_TRUE(focus.has_value());
  EXPECT_TRUE(window.is_focused(*focus));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::testing

namespace veska::desktop::chat_preview::testing {
namespace {

/// The three inputs one under another, as the login view shows them.
struct LoginFields {
  // These are handles to the fixture's own inputs, so text typed in the window is what the fixture
  // reads back, and steps set by the fixture change what the window draws.
  std::vector<quirn::Entity<ui::TextInput>> inputs;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<LoginFields>&) {
    // The clicks in the test below use fixed coordinates. Changing the gap, the padding, the width
    // or the order of the inputs moves the fields away from them.
    auto column = quirn::div().flex().flex_col().gap(10).p(10).w(320);
    for (const auto& input : inputs) column.child(quirn::view(input));
    return column;
  }
};

struct ShownForm : SignInFixture {
  explicit ShownForm(std::string_view mode) : SignInFixture(mode, mode == "cloud") {
    // EXPECT is used because a gtest ASSERT returns from the function, which a constructor does
    // not allow. The setup comes before the window opens, since the inputs are drawn with it.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    LoginFields fields{{identifier(), password(), code()}};
    window.emplace(quirn::TestWindow::open(app, {"", 340, 300}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<LoginFields>([&](quirn::Context<LoginFields>&) { return fields; });
    }));
  }
  [[nodiscard]] bool shows(std::string_view line) { return window->dump().find(line) != std::string::npos; }
  // Optional because it can be opened only in the constructor body, after the setup. As a member
  // of the derived struct it is destroyed before the fixture's app and platform.
  std::optional<quirn::TestWindow> window;
};

TEST(SignInForm, TheFieldsAsShownAndTyped) {
  // The closing quote in the private label matters: without it the text would also match the
  // longer cloud label, which begins with the same words.
  const struct {
    std::string_view mode;
    std::string identifier_label;
  } cases[] = {{"cloud", "text \"Имя пользователя или почта\""}, {"private", "text \"Имя пользователя\" "}};
  for (const auto& c : cases) {
    ShownForm fx(c.mode);
    EXPECT_TRUE(fx.shows(c.identifier_label)) << fx.window->dump();
    EXPECT_TRUE(fx.shows("text \"Пароль\""));
    EXPECT_TRUE(fx.shows("text \"Код из письма\""));
    // The empty code field draws one dash for each of its six digits.
    EXPECT_TRUE(fx.shows("line plain \"––––––\""));

    // Typed through the window: the password is masked on screen and to
    // screen readers; Enter in the identifier submits the form.
    fx.window->click({160, 140});
    fx.window->type_text("pw ok");
    fx.window->run_until_idle();
    EXPECT_EQ(fx.text(fx.password()), "pw ok");
    // One bullet for each of the five typed characters, the space included, while the input itself
    // still holds the plain text.
    EXPECT_TRUE(fx.shows("line plain \"•••••\""));
    const quirn::AccessibilityNode node = fx.field(fx.password()).accessibility_node();
    EXPECT_EQ(node.name, "Пароль");
    EXPECT_FALSE(node.value.has_value());
    EXPECT_EQ(node.automation_id, "login-password");

    fx.answer_entry_with_code("c1");
    fx.server->route("POST", "/api/v1/auth/password", {.status = 401});
    fx.window->click({160, 50});
    fx.window->type_text("ivan");
    fx.window->keystroke("enter");
    // Both modes get the same typing. Private sends the identifier with the password already
    // filled in; cloud sends only the identifier to the entry path and then waits for a code.
    const std::string path = c.mode == "private" ? "/api/v1/auth/password" : "/api/v1/auth/entry";
    fx.run_until([&](const OnlineState& s) { return fx.server->hits("POST", path) == 1 && !s.sign_in_in_flight; });
    fx.window->run_until_idle();
    if (c.mode == "private") {
      EXPECT_EQ(fx.server->hits("POST", "/api/v1/auth/password"), 1U);
      EXPECT_EQ(fx.text(fx.password()), "");
      continue;
    }
    EXPECT_EQ(fx.server->hits("POST", "/api/v1/auth/entry"), 1U);
    fx.show_step(SignInMethod::Totp);
    fx.window->run_until_idle();
    EXPECT_TRUE(fx.shows("text \"Код аутентификатора или резервный код\"")) << fx.window->dump();
    // The dashes give way to a worded placeholder, because this step's answer has no fixed number
    // of digits.
    EXPECT_TRUE(fx.shows("line plain \"Введите код\""));
    EXPECT_EQ(fx.field(fx.code()).accessibility_node().name, "Код аутентификатора или резервный код");
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::testing
