// The account form on the local example backend, driven as the page drives
// it: typed texts, Enter, the submit and back actions, on the test clock.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/chat_preview/account_preview/local_accounts.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/runtime/test_clock.hpp"

namespace veska::desktop::chat_preview::account_preview {
namespace {

using namespace std::chrono_literals;
using model::Directory;

// Runs AccountForm on a LocalBackend whose accounts live in a Directory entity, with no server and
// on a test clock. LocalForm feeds it whole texts and actions, lets the platform settle after
// each, and collects the opened accounts in `opened`. Sign-in goes from the login to the letter's
// code and then, if the account has one, to a second factor or password; registration goes from
// address to code to profile and ends in the same callback. The example account has index 0, so
// the first added one has index 1.
class LocalForm {
 public:
  LocalForm() : LocalForm(Directory::with_example_account()) {}
  // The directory entity is made first because the backend takes a handle to it. The form is
  // created last, from the finished backend.
  explicit LocalForm(Directory accounts) {
    app->update([&](quirn::App& cx) {
      directory = cx.insert_entity(std::move(accounts));
      // The callback keeps `this` to reach `opened`, so a LocalForm has to stay where it was
      // built.
      LocalBackend backend{*directory, LocalStart{}, [this](quirn::App&, LocalStart, model::AccountSnapshot snapshot,
                                                            quirn::Entity<Directory>) { opened.push_back(snapshot); },
                           clock};
      form = cx.new_entity<AccountForm>(
          [&](AccountForm::Cx& fcx) { return AccountForm::create(false, std::move(backend), fcx); });
    });
  }

  // Needs a live form: after form.reset() only accounts() and `opened` can still be read, since
  // the directory has a handle of its own.
  const AccountForm& state() const { return app->read(*form); }
  const Directory& accounts() const { return app->read(*directory); }
  std::string text(FormInput which) const { return app->read(state().input(which)).text(); }
  // The view points into the form's own error text, so it is read again after each action and not
  // kept across one.
  std::optional<std::string_view> error() const {
    if (!state().error) return std::nullopt;
    return state().error->view();
  }
  // Copies the code, so a test can compare it with a later one. There must be a code at this
  // moment; the form drops it once it has been used.
  std::string issued_code() const { return std::string(state().issued_code->view()); }

  /// Types `text` into the input as the whole new text (events follow).
  void type(FormInput which, std::string_view text) {
    // set_text raises the input's events, and the form acts on them: a sixth digit in
    // AccountMailCode submits without a call to submit().
    app->update([&](quirn::App& cx) {
      cx.update_entity(state().input(which), [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(text, ui::InputWindow{}, icx);
      });
    });
    platform->run_until_idle();
  }
  template <typename F>
  void act(F&& fn) {
    // Running to idle also finishes work the action started, such as hashing a password. A test
    // that needs to look at the form in between updates the app directly.
    app->update([&](quirn::App& cx) { cx.update_entity(*form, fn); });
    platform->run_until_idle();
  }
  void submit() {
    act([](AccountForm& value, AccountForm::Cx& cx) { value.submit(cx); });
  }
  void back() {
    act([](AccountForm& value, AccountForm::Cx& cx) { value.go_back(cx); });
  }
  /// Signs in up to the code step with `login` and types the code.
  void sign_in_with_code(std::string_view login) {
    type(FormInput::DemoLogin, login);
    submit();
    // ASSERT leaves just this helper when it fails, so the calling test goes on and checks the
    // next step itself.
    ASSERT_EQ(state().step, Step::SignInCode) << (error() ? *error() : "");
    type(FormInput::AccountMailCode, issued_code());
  }

  // The order of these members matters: the clock feeds the platform and the platform the app.
  // Destruction runs backwards, so the form and directory handles are released while the app still
  // exists.
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::Entity<Directory>> directory;
  std::optional<quirn::Entity<AccountForm>> form;
  // One entry per opened session, so its size tells a sign-in from a refusal.
  std::vector<model::AccountSnapshot> opened;
};

// A missing hash means the account has no password step, and without TOTP it has no second factor.
model::LocalAccount account_with(std::string email, std::string user, std::optional<std::string> hash,
                                 bool with_totp) {
  model::LocalAccount entry;
  entry.email = std::move(email);
  entry.user_name = std::move(user);
  entry.password_hash = std::move(hash);
  // The period of 30 has to match the divisor a test uses to work out the current counter.
  if (with_totp) entry.totp = model::TotpSettings{model::TotpAlgorithm::Sha1, 6, 30, 1, client_core::SecretText::copy_of("12345678901234567890")};
  return entry;
}

TEST(LocalAccountForm, SignInFailures) {
  const struct {
    std::string_view login;
    std::string_view error;
  } cases[] = {
      {"+79001234567", "Вход по телефону пока не поддерживается"},
      {"8 900 123-45-67", "Вход по телефону пока не поддерживается"},
      {"12345", "Вход по телефону пока не поддерживается"},
      {"", "В этом макете нет такого аккаунта"},
      {"nobody", "В этом макете нет такого аккаунта"},
  };
  // A login that looks like a phone number is refused as one before any account is searched:
  // "12345" counts although it is short. An empty login is simply an account that does not exist.
  for (const auto& c : cases) {
    LocalForm form;
    form.type(FormInput::DemoLogin, c.login);
    form.submit();
    EXPECT_EQ(form.error(), c.error) << c.login;
    EXPECT_EQ(form.state().step, Step::SignIn);
  }
}

TEST(LocalAccountForm, ExampleAccountSignsInWithTheLetterCode) {
  LocalForm form;
  // The login is trimmed and compared without regard to case: "  VESKA_demo " finds veska_demo.
  form.type(FormInput::DemoLogin, "  VESKA_demo ");
  form.submit();
  ASSERT_EQ(form.state().step, Step::SignInCode);
  EXPECT_EQ(form.state().selected_account, 0u);
  // The added parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((form.state().focus_request), (FocusRequest{FocusRequest::Target::Input, FormInput::AccountMailCode}));
  const std::string code = form.issued_code();
  // Checked first because the next lines cut the code to five digits and rely on its length.
  ASSERT_TRUE(model::is_six_digits(code));
  // Five digits do not submit; the sixth does, without Enter.
  form.type(FormInput::AccountMailCode, code.substr(0, 5));
  EXPECT_TRUE(form.opened.empty());
  form.type(FormInput::AccountMailCode, code);
  ASSERT_EQ(form.opened.size(), 1u);
  EXPECT_EQ(form.opened[0].user_name, "veska_demo");
  EXPECT_TRUE(form.opened[0].with_sample_data);
  // The code is dropped when the session opens, so it cannot be shown or used again.
  EXPECT_FALSE(form.state().issued_code);
  // The start values are used once: a second opening does nothing.
  form.act([](AccountForm& value, AccountForm::Cx& cx) { value.open_local_session(0, cx); });
  EXPECT_EQ(form.opened.size(), 1u);
}

TEST(LocalAccountForm, MailCodeChecks) {
  const struct {
    std::chrono::milliseconds after;
    bool correct;
    std::optional<std::string_view> error;
  } cases[] = {
      {599s, true, std::nullopt},
      {600s, true, "Срок действия кода истёк. Запросите новый код."},
      {1s, false, "Неверный код подтверждения"},
  };
  // The 600-second limit is exclusive: at 599 seconds the code still signs in, at 600 it has
  // expired. The platform's clock is advanced, so nothing really waits.
  for (const auto& c : cases) {
    LocalForm form;
    form.type(FormInput::DemoLogin, "veska_demo");
    form.submit();
    form.platform->advance_clock(c.after);
    std::string code = form.issued_code();
    // Changes one digit and keeps six: a leading '0' becomes '1', and any other digit becomes '0'.
    // The code is certainly wrong but still long enough to be submitted.
    if (!c.correct) code[0] = code[0] == '0' ? '1' : '0';
    // The sixth digit submits, so the error or the opened session is there right after typing.
    form.type(FormInput::AccountMailCode, code);
    EXPECT_EQ(form.error(), c.error) << c.after.count();
    EXPECT_EQ(form.opened.size(), c.error ? 0u : 1u);
  }
}

TEST(LocalAccountForm, AfterTheCodeTheSecondFactorOrPasswordComesFirst) {
  const auto hash = model::hash_local_password("password1");
  ASSERT_TRUE(hash);
  Directory directory = Directory::with_example_account();
  // The accounts are added before the directory moves into the form. They get the indices 1 and 2,
  // after the example account.
  ASSERT_TRUE(directory.add_account(account_with("both@mail.example", "both_user", *hash, true)));
  ASSERT_TRUE(directory.add_account(account_with("pass@mail.example", "pass_user", *hash, false)));

  LocalForm both(std::move(directory));
  both.sign_in_with_code("both_user");
  // This account has both a password and TOTP, and the second factor is what it is asked for.
  EXPECT_EQ(both.state().step, Step::SecondFactor);
  EXPECT_TRUE(both.opened.empty());
  both.type(FormInput::AccountSecondFactor, "000000");
  both.submit();
  EXPECT_EQ(both.error(), "Неверный код");
  // The counter is the number of whole 30-second periods since the epoch: 59 seconds give 1, 60
  // give 2. It is read from the form's own clock, or the two would disagree about the current
  // code.
  const std::uint64_t counter = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(both.clock->system_now().time_since_epoch()).count() / 30);
  const std::string app_code(model::totp_code(*both.accounts().account(1).totp, counter).view());
  both.type(FormInput::AccountSecondFactor, app_code);
  both.submit();
  // The right app code opens the session at once; the account's password is not asked for after
  // it.
  ASSERT_EQ(both.opened.size(), 1u);
  EXPECT_EQ(both.opened[0].index, 1u);
  // Sample data belongs to the example account, so an added account opens without it.
  EXPECT_FALSE(both.opened[0].with_sample_data);
}

TEST(LocalAccountForm, PasswordStep) {
  const auto hash = model::hash_local_password("password1");
  ASSERT_TRUE(hash);
  const struct {
    std::string_view password;
    bool signs_in;
  } cases[] = {{"password2", false}, {"password1", true}};
  for (const auto& c : cases) {
    // Built anew in each round, because the form takes the directory over. The hash is made once,
    // outside the loop.
    Directory directory = Directory::with_example_account();
    ASSERT_TRUE(directory.add_account(account_with("pass@mail.example", "pass_user", *hash, false)));
    LocalForm form(std::move(directory));
    form.sign_in_with_code("pass@mail.example");
    ASSERT_EQ(form.state().step, Step::Password);
    form.type(FormInput::AccountPassword, c.password);
    form.submit();
    EXPECT_EQ(form.opened.size(), c.signs_in ? 1u : 0u) << c.password;
    // The second branch names its type because std::nullopt and a string literal have no common
    // type for the conditional.
    EXPECT_EQ(form.error(), c.signs_in ? std::nullopt : std::optional<std::string_view>("Неверный пароль"));
    // The form is free again after either outcome, so a wrong password can be followed by another
    // try.
    EXPECT_FALSE(form.state().busy());
  }
}

/// Registers through steps 1 and 2 and lands on the profile step.
void reach_profile(LocalForm& form, std::string_view email) {
  // Needs a fresh form: the consents below are toggled, so a second call on the same form would
  // take them back.
  form.act([](AccountForm& value, AccountForm::Cx& cx) { value.set_step(Step::Register, cx); });
  form.type(FormInput::RegisterEmail, email);
  form.act([](AccountForm& value, AccountForm::Cx& cx) {
    value.toggle_consent(LegalDocument::UserAgreement, cx);
    value.toggle_consent(LegalDocument::PrivacyPolicy, cx);
  });
  form.submit();
  ASSERT_EQ(form.state().step, Step::RegistrationCode) << (form.error() ? *form.error() : "");
  // Typing the code is enough to reach the profile; there is no submit between the two steps.
  form.type(FormInput::AccountMailCode, form.issued_code());
  ASSERT_EQ(form.state().step, Step::Profile);
  EXPECT_EQ((form.state().focus_request), (FocusRequest{FocusRequest::Target::Input, FormInput::RegisterUser}));
}

TEST(LocalAccountForm, RegistrationFailures) {
  const struct {
    std::string_view email;
    bool terms;
    bool privacy;
    std::string_view error;
  } step1[] = {
      {"not-an-address", true, true, "Введите корректный email"},
      {"new@mail.example", true, false, "Подтвердите оба согласия"},
      {"DEMO@veska.example", true, true, "Этот email уже используется в макете"},
  };
  for (const auto& c : step1) {
    LocalForm form;
    form.act([&](AccountForm& value, AccountForm::Cx& cx) {
      value.set_step(Step::Register, cx);
      value.terms_accepted = c.terms;
      value.privacy_accepted = c.privacy;
    });
    form.type(FormInput::RegisterEmail, c.email);
    form.submit();
    EXPECT_EQ(form.error(), c.error) << c.email;
    EXPECT_EQ(form.state().step, Step::Register);
  }

  const struct {
    std::string_view user;
    std::string_view password;
    std::string_view error;
  } step3[] = {
      {"abcd", "", "Имя пользователя должно содержать не меньше 5 символов"},
      {"юзер", "", "Только латинские буквы, цифры и подчёркивание"},
      {"new_user", "1234567", "Если задаёте пароль, минимум 8 символов"},
      {"VESKA_DEMO", "", "Это имя пользователя уже занято в макете"},
  };
  // One rule fails in each case. "abcd" is one character short of 5, "1234567" one short of 8, and
  // "VESKA_DEMO" is taken regardless of case. "юзер" also has four letters but gets the message
  // about the alphabet.
  for (const auto& c : step3) {
    LocalForm form;
    reach_profile(form, "new@mail.example");
    form.type(FormInput::RegisterUser, c.user);
    form.type(FormInput::RegisterFirst, "Анна");
    form.type(FormInput::AccountPassword, c.password);
    form.submit();
    EXPECT_EQ(form.error(), c.error) << c.user;
    // The example account is still alone in the directory: a refused profile must not leave a
    // half-made account behind.
    EXPECT_EQ(form.accounts().accounts().size(), 1u);
  }
}

TEST(LocalAccountForm, RegistrationOpensTheNewAccount) {
  const struct {
    std::string_view password;
  } cases[] = {{""}, {"long enough"}};
  for (const auto& c : cases) {
    LocalForm form;
    // The address, user name and first name are typed with spaces around them, and the snapshot
    // below has them trimmed.
    reach_profile(form, " new@mail.example ");
    form.type(FormInput::RegisterUser, " new_user ");
    form.type(FormInput::RegisterFirst, " Анна ");
    form.type(FormInput::AccountPassword, c.password);
    form.submit();
    ASSERT_EQ(form.opened.size(), 1u) << c.password;
    EXPECT_EQ(form.opened[0], (model::AccountSnapshot{"new@mail.example", "new_user", "Анна", "", false, 1}));
    const model::LocalAccount& added = form.accounts().account(1);
    // An empty password is allowed and stores no hash, so such an account later signs in with the
    // letter's code alone.
    EXPECT_EQ(added.password_hash.has_value(), !c.password.empty());
    if (added.password_hash) {
      // The stored hash is checked by verifying the typed password against it, not by comparing it
      // with a second hash.
      EXPECT_TRUE(model::verify_local_password(c.password, *added.password_hash));
    }
  }
}

TEST(LocalAccountForm, FormReleasedWhileHashingAddsNothing) {
  LocalForm form;
  reach_profile(form, "new@mail.example");
  form.type(FormInput::RegisterUser, "new_user");
  form.type(FormInput::AccountPassword, "long enough");
  // act() would run the platform to idle and finish the hashing. Updating the app directly stops
  // at the moment the form is busy.
  form.app->update([&](quirn::App& cx) {
    cx.update_entity(*form.form, [](AccountForm& value, AccountForm::Cx& fcx) { value.submit(fcx); });
  });
  EXPECT_TRUE(form.state().busy());
  // A second submit while the hash is made changes nothing.
  form.app->update([&](quirn::App& cx) {
    cx.update_entity(*form.form, [](AccountForm& value, AccountForm::Cx& fcx) {
      // The "x" is a marker: a submit that went on to its checks would replace or clear it, so
      // finding it again shows that the second call returned early.
      value.error = UserText("x");
      value.submit(fcx);
    });
  });
  EXPECT_EQ(form.error(), "x");
  // Releases the form while its hash is still being made. The run to idle then lets the work
  // finish, and it must neither add an account nor call back.
  form.form.reset();
  form.platform->run_until_idle();
  EXPECT_EQ(form.accounts().accounts().size(), 1u);
  EXPECT_TRUE(form.opened.empty());
}

TEST(LocalAccountForm, RecoveryIsOnlyShown) {
  LocalForm form;
  form.act([](AccountForm& value, AccountForm::Cx& cx) { value.set_step(Step::Recover, cx); });
  form.type(FormInput::RecoverEmail, "nobody");
  form.submit();
  EXPECT_EQ(form.error(), "Введите корректный email");
  // This address belongs to no account, yet the form goes on to the next step: recovery checks the
  // address's shape and does not look it up.
  form.type(FormInput::RecoverEmail, "any@mail.example");
  form.submit();
  EXPECT_EQ(form.state().step, Step::RecoveryCode);
  EXPECT_FALSE(form.state().focus_request);
  // Submitting with no code or password typed just leads back to sign-in.
  form.submit();
  EXPECT_EQ(form.state().step, Step::SignIn);
}

TEST(LocalAccountForm, ResendWaitAndNewCode) {
  LocalForm form;
  form.type(FormInput::DemoLogin, "veska_demo");
  form.submit();
  const std::string first = form.issued_code();
  // A lambda and not a value, so each check reads the clock after the latest advance.
  const auto now = [&] { return form.platform->clock().now(); };
  EXPECT_EQ(form.state().resend_seconds_left(now()), 60);
  form.act([](AccountForm& value, AccountForm::Cx& cx) { value.resend_mail_code(cx); });
  // A resend inside the 60 seconds is ignored, and the code already issued stays in force.
  EXPECT_EQ(form.issued_code(), first);
  form.platform->advance_clock(60s);
  EXPECT_EQ(form.state().resend_seconds_left(now()), 0);
  // The countdown's task is still held when the wait ends, but it has finished by itself and no
  // longer ticks.
  ASSERT_TRUE(form.state().resend_countdown.task.has_value());
  EXPECT_TRUE(form.state().resend_countdown.task->is_finished());
  form.act([](AccountForm& value, AccountForm::Cx& cx) { value.resend_mail_code(cx); });
  EXPECT_NE(form.issued_code(), first);
  // The new code starts a full wait of its own.
  EXPECT_EQ(form.state().resend_seconds_left(now()), 60);
}

TEST(LocalAccountForm, BackClearsSecretsAndRestartsTheTicker) {
  const auto hash = model::hash_local_password("password1");
  ASSERT_TRUE(hash);
  Directory directory = Directory::with_example_account();
  ASSERT_TRUE(directory.add_account(account_with("pass@mail.example", "pass_user", *hash, false)));
  LocalForm form(std::move(directory));
  form.sign_in_with_code("pass_user");
  // Typed but not submitted, so there is a secret in the field for the step back to clear.
  form.type(FormInput::AccountPassword, "typed");
  form.back();
  EXPECT_EQ(form.state().step, Step::SignInCode);
  EXPECT_EQ(form.text(FormInput::AccountPassword), "");
  // The code step shows the resend wait, so coming back to it starts the ticker again. Leaving it
  // for SignIn drops the task.
  EXPECT_TRUE(form.state().resend_countdown.task.has_value());
  form.back();
  EXPECT_EQ(form.state().step, Step::SignIn);
  EXPECT_FALSE(form.state().resend_countdown.task.has_value());
  // SignIn is the first step, so going back from it changes nothing.
  form.back();
  EXPECT_EQ(form.state().step, Step::SignIn);
}

TEST(LocalAccountForm, LegalDocumentAndProofSwitch) {
  LocalForm form;
  form.act([](AccountForm& value, AccountForm::Cx& cx) {
    value.set_step(Step::Register, cx);
    value.open_legal_document(LegalDocument::UserAgreement, cx);
  });
  EXPECT_EQ(form.state().focus_request, (FocusRequest{FocusRequest::Target::Reader}));
  form.submit();  // ignored while a document is shown
  // The address is empty, so a submit that was carried out would have set an error. None appears,
  // which shows the call was ignored.
  EXPECT_FALSE(form.error());
  // The first step back closes the document and leaves the registration step alone. The focus
  // returns to the link for that document.
  form.back();
  EXPECT_FALSE(form.state().open_document);
  EXPECT_EQ(form.state().step, Step::Register);
  EXPECT_EQ(form.state().focus_request, (FocusRequest{FocusRequest::Target::TermsLink}));

  form.act([](AccountForm& value, AccountForm::Cx& cx) {
    // The step is entered directly, with no account chosen, since the switch between proofs needs
    // none.
    value.set_step(Step::SecondFactor, cx);
    value.switch_proof(cx);
  });
  EXPECT_TRUE(form.state().use_backup_code);
  EXPECT_EQ(form.app->read(form.state().input(FormInput::AccountSecondFactor)).label(), "Резервный код");
  // Entering the step again resets the choice to the app's code. The input's label must change
  // with it, or it would ask for the wrong proof.
  form.act([](AccountForm& value, AccountForm::Cx& cx) { value.set_step(Step::SecondFactor, cx); });
  EXPECT_FALSE(form.state().use_backup_code);
  EXPECT_EQ(form.app->read(form.state().input(FormInput::AccountSecondFactor)).label(), "Код из приложения");
}

}  // namespace
}  // namespace veska::desktop::chat_preview::account_preview
