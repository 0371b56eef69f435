/*
 * Runs the account form for two backends, a local example that works on an in-memory directory and
 * a cloud service. Enter in a field or the sixth digit of a mail code leads to submit, which
 * passes the current step to submit_local or submit_cloud and shows the text they return, if there
 * is one. Slow work runs in a task kept in the pending slot; its coroutine comes back through a
 * weak handle and frees the slot before it applies the result. Step changes go through set_step,
 * which clears the error, so texts for the new step are set after it. Opening a session or closing
 * the form is deferred, because it releases the form while an update on it is still running.
 */
#include "veska/desktop/chat_preview/account_preview/form.hpp"

#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/account_preview/cloud.hpp"
#include "veska/desktop/chat_preview/account_preview/local_accounts.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/preference_sections.hpp"

namespace veska::desktop::chat_preview::account_preview {

namespace {

using namespace std::chrono_literals;
using Cx = AccountForm::Cx;

// Indexed by the numeric value of FormInput, so the order must match both the enum and the order
// in which create adds the inputs. A name left out would not fail to compile: the array would end
// in an empty id.
constexpr std::array<std::string_view, k_form_input_count> k_input_ids = {
    "demo-login",     "register-email",        "register-first", "register-last",   "register-user",
    "account-password", "recover-email",       "account-second-factor", "recover-code", "account-mail-code",
};

std::string_view trimmed(std::string_view text) { return base::trim_white_space(text); }

// RecoveryCode is not included. The steps named here use the AccountMailCode field, submit on the
// sixth digit and keep the local resend countdown running.
bool is_code_step(Step step) { return step == Step::RegistrationCode || step == Step::SignInCode; }

runtime::Clock::SteadyTime now_of(const quirn::ContextBase& cx) { return cx.app().foreground_executor().now(); }

// CRYPTO_memcmp takes the same time wherever the first difference lies, so the timing does not
// show how many leading digits were right. The sizes must be compared first, because it reads
// a.size() bytes from both sides.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

/// Waits for a new password's hash, then hands it and the registration to the form.
quirn::Task<void> await_local_hash(quirn::WeakEntity<AccountForm> form, quirn::AsyncApp app,
                                   runtime::JoinHandle<std::expected<std::string, UserText>> job,
                                   model::LocalAccount record) {
  auto outcome = co_await job;
  // A job that ended without a value could not make the hash.
  std::expected<std::string, UserText> result =
      outcome ? std::move(*outcome) : std::expected<std::string, UserText>(std::unexpected(model::k_local_example_failed));
  auto updated = app.update_entity(form, [&](AccountForm& value, Cx& cx) {
    value.on_local_password_hashed(std::move(result), std::move(record), cx);
  });
  (void)updated;  // a released form drops the result
  co_return;
}

/// Waits for a typed password's check, then hands the answer to the form.
quirn::Task<void> await_local_check(quirn::WeakEntity<AccountForm> form, quirn::AsyncApp app,
                                    runtime::JoinHandle<bool> job, std::size_t index) {
  auto outcome = co_await job;
  // A job that ended without a value counts as a wrong password, so a check that failed to run
  // cannot open a session.
  const bool matches = outcome && *outcome;
  auto updated = app.update_entity(
      form, [&](AccountForm& value, Cx& cx) { value.on_local_password_checked(matches, index, cx); });
  (void)updated;
  co_return;
}

}  // namespace

// A value outside the table ends the program: at throws, and noexcept turns the exception into
// std::terminate.
std::string_view form_input_id(FormInput which) noexcept { return k_input_ids.at(static_cast<std::size_t>(which)); }

ui::TextInput form_text_input(std::string id, std::string label, std::string placeholder, std::size_t limit,
                              bool masked) {
  ui::TextInput input = ui::TextInput::with_value(std::move(id), std::move(label), std::move(placeholder), false, limit, "");
  input.set_masked(masked);
  // The account screens draw the label above the field themselves.
  input.set_show_label(false);
  return input;
}

AccountForm AccountForm::create(bool own_title_bar, FormBackend backend, Cx& cx) {
  AccountForm form;
  form.backend = std::move(backend);
  form.own_title_bar = own_title_bar;
  form.random = model::system_random;
  quirn::App& app = cx.app();
  // Appends at the end, so the calls below decide each input's index. They must follow the order
  // of FormInput, because input() looks a field up by the enum's value; two swapped calls would
  // silently swap two fields.
  const auto add = [&](ui::TextInput input) { form.inputs.push_back(app.insert_entity(std::move(input))); };
  const auto text = [&](FormInput which, std::string label, std::string placeholder, std::size_t limit, bool masked) {
    add(form_text_input(std::string(form_input_id(which)), std::move(label), std::move(placeholder), limit, masked));
  };
  // Code fields start as six digits. The second-factor field can later change its kind in
  // switch_proof, and set_step puts it back.
  const auto code = [&](FormInput which, std::string label) {
    ui::TextInput input = ui::TextInput::new_code(std::string(form_input_id(which)), std::move(label), ui::k_code_kind_digits, 6);
    input.set_show_label(false);
    add(std::move(input));
  };
  text(FormInput::DemoLogin, "Email или имя пользователя", "name@example.com или username", 320, false);
  text(FormInput::RegisterEmail, "Почта", "name@example.com", 320, false);
  text(FormInput::RegisterFirst, "Имя", "Ваше имя", 50, false);
  text(FormInput::RegisterLast, "Фамилия", "Ваша фамилия", 50, false);
  text(FormInput::RegisterUser, "Имя пользователя", "Уникальное имя пользователя", 32, false);
  text(FormInput::AccountPassword, "Пароль", "Введите пароль", 256, true);
  text(FormInput::RecoverEmail, "Email для восстановления", "name@example.com", 320, false);
  code(FormInput::AccountSecondFactor, "Код из приложения");
  code(FormInput::RecoverCode, "Код из письма");
  code(FormInput::AccountMailCode, "Код из письма");

  for (std::size_t i = 0; i < form.inputs.size(); ++i) {
    // The mail code has its own handler because it submits without Enter. The other fields share
    // on_input_event.
    if (static_cast<FormInput>(i) == FormInput::AccountMailCode) {
      form.subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
          form.inputs[i], [](AccountForm& value, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event,
                             Cx& context) { value.on_mail_code_event(event, context); }));
    } else {
      form.subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
          form.inputs[i], [](AccountForm& value, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event,
                             Cx& context) { value.on_input_event(event, context); }));
    }
  }
  form.reader_focus.emplace(app.focus_handle());
  form.terms_link_focus.emplace(app.focus_handle());
  form.privacy_link_focus.emplace(app.focus_handle());
  // A section only notices the focus entering it (to bring itself into
  // view); it shows nothing and takes no keys, so Tab passes it by.
  for (std::size_t i = 0; i < settings::k_section_count; ++i) {
    quirn::FocusHandle section = app.focus_handle();
    section.tab_stop(false);
    form.section_focus.push_back(std::move(section));
  }
  // create does not go through set_step, so the first focus is requested here.
  form.focus_request = FocusRequest{FocusRequest::Target::Input, FormInput::DemoLogin};
  return form;
}

// ---- reading -------------------------------------------------------------------

const quirn::Entity<ui::TextInput>& AccountForm::input(FormInput which) const {
  return inputs.at(static_cast<std::size_t>(which));
}

// The reference points into the input's own state and is good only until that text changes.
// Callers that need the value longer, for a task or a record, copy it first.
const std::string& AccountForm::text(FormInput which, const quirn::ContextBase& cx) const {
  return cx.read(input(which)).text();
}

// Null both for a local form and for a cloud slot that holds no backend, so a caller cannot take
// null to mean "local"; is_local() answers that.
CloudBackend* AccountForm::cloud() const {
  const auto* slot = std::get_if<CloudSlot>(&backend);
  return slot == nullptr ? nullptr : slot->backend.get();
}

std::int64_t AccountForm::resend_seconds_left(runtime::Clock::SteadyTime now) const {
  if (is_local()) {
    // release_issued_code drops the code but leaves code_issued_at, so the time counts only while
    // a code exists. Without this test a released code would still hold back a resend.
    return model::local_resend_seconds(issued_code ? code_issued_at : std::nullopt, now);
  }
  const CloudBackend* backend_state = cloud();
  return backend_state == nullptr ? 0 : model::seconds_until(backend_state->countdown.deadline, now);
}

// Differs from resend_seconds_left in that the wait is judged for one address: both the requested
// and the pending address go into the decision, so the typed address matters. The local example
// has no wait per address and gives 0.
std::int64_t AccountForm::code_resend_seconds(std::string_view email, runtime::Clock::SteadyTime now) const {
  const CloudBackend* backend_state = cloud();
  if (is_local() || backend_state == nullptr) return 0;
  const model::CloudMailState state{backend_state->requested_email, backend_state->pending_email,
                                    backend_state->challenge != nullptr, backend_state->countdown.deadline};
  return model::code_resend_seconds(model::BackendKind::Cloud, &state, email, now);
}

// ---- steps -----------------------------------------------------------------------

void AccountForm::set_step(Step next, Cx& cx) {
  // Besides moving to the step, this clears what belonged to the one being left. The inputs keep
  // their text, which lets Profile read the address typed in Register. A caller that wants an
  // error shown on the new step must set it after this call.
  step = next;
  open_document.reset();
  error.reset();
  use_backup_code = false;
  demo_mail_open = false;
  // use_backup_code has just been set to false, so the field has to return to the app code kind as
  // well. Otherwise the field and the proof that submit_local sends would disagree.
  if (next == Step::SecondFactor) use_app_code_input(cx.app(), input(FormInput::AccountSecondFactor));
  form_scroll.set_offset({});
  // This stops only the local countdown. The cloud one lives in the backend and keeps running, so
  // its wait outlasts a change of step.
  if (!is_code_step(next)) resend_countdown.reset();
  const auto focus_on = [](FormInput which) { return FocusRequest{FocusRequest::Target::Input, which}; };
  switch (next) {
    case Step::SignIn:
      focus_request = focus_on(FormInput::DemoLogin);
      break;
    case Step::Register:
      focus_request = focus_on(FormInput::RegisterEmail);
      break;
    case Step::RegistrationCode:
    case Step::SignInCode:
      focus_request = focus_on(FormInput::AccountMailCode);
      break;
    case Step::Profile:
      // An empty or blank user name gets the focus first. If one is already typed, as when the
      // user returns to this step, the focus goes to the first name.
      focus_request = focus_on(trimmed(text(FormInput::RegisterUser, cx)).empty() ? FormInput::RegisterUser
                                                                                  : FormInput::RegisterFirst);
      break;
    case Step::Password:
      focus_request = focus_on(FormInput::AccountPassword);
      break;
    case Step::SecondFactor:
      focus_request = focus_on(FormInput::AccountSecondFactor);
      break;
    case Step::Recover:
      focus_request = focus_on(FormInput::RecoverEmail);
      break;
    case Step::RecoveryCode:
      // The local recovery step takes no code, and its submit just returns to SignIn, so there is
      // no field to focus.
      if (is_local()) {
        focus_request.reset();
      } else {
        focus_request = focus_on(FormInput::RecoverCode);
      }
      break;
  }
  cx.notify();
}

void AccountForm::go_back(Cx& cx) {
  // An open document lies over the step, so Back closes it first, even while a request runs, and
  // gives the focus back to the link of that document.
  if (open_document) {
    const bool privacy = *open_document == LegalDocument::PrivacyPolicy;
    open_document.reset();
    focus_request = FocusRequest{privacy ? FocusRequest::Target::PrivacyLink : FocusRequest::Target::TermsLink};
    cx.notify();
    return;
  }
  // Leaving a step is refused while a task is pending, since its answer is applied to the step
  // that started it.
  if (busy()) return;
  const CloudBackend* backend_state = cloud();
  const bool entry_ticket = backend_state != nullptr && backend_state->ticket && backend_state->ticket->from_entry;
  const model::BackTarget target =
      model::back_target(step, is_local() ? model::BackendKind::LocalExample : model::BackendKind::Cloud, entry_ticket);
  switch (target.kind) {
    case model::BackTarget::Kind::Nothing:
      return;
    case model::BackTarget::Kind::SignInScreen:
      // Neither session nor message: the root view learns only that the form is done. On a local
      // form finish_cloud_flow returns without doing anything.
      finish_cloud_flow(std::nullopt, std::nullopt, cx);
      return;
    case model::BackTarget::Kind::Step:
      // Secrets do not stay in their fields when the user steps back; the other fields keep their
      // text.
      clear_input(FormInput::AccountPassword, cx);
      clear_input(FormInput::AccountSecondFactor, cx);
      set_step(target.step, cx);
      // Moving on from a code step stopped the local countdown, so it has to be started again on
      // the way back.
      if (is_code_step(target.step)) start_resend_ticker(cx);
      return;
  }
}

void AccountForm::start_resend_ticker(Cx& cx) {
  // Both waits tick through the same countdown: the cloud's deadline came
  // with its answer, the local one is a minute after the code was drawn.
  if (CloudBackend* backend_state = cloud()) {
    // Restarted with the deadline it already has, so going back and forth neither lengthens nor
    // shortens the wait. The local wait behaves the same: a code drawn 40 seconds ago still has 20
    // seconds to go.
    if (backend_state->countdown.deadline) backend_state->countdown.restart(*backend_state->countdown.deadline, cx);
    return;
  }
  if (issued_code && code_issued_at) resend_countdown.restart(*code_issued_at + model::k_local_resend_wait, cx);
}

// ---- the page's controls ------------------------------------------------------------

void AccountForm::toggle_consent(LegalDocument which, Cx& cx) {
  bool& consent = which == LegalDocument::UserAgreement ? terms_accepted : privacy_accepted;
  consent = !consent;
  error.reset();
  cx.notify();
}

void AccountForm::open_legal_document(LegalDocument which, Cx& cx) {
  // The step stays as it is underneath; submit does nothing while a document is open.
  open_document = which;
  focus_request = FocusRequest{FocusRequest::Target::Reader};
  // Both documents use the same scroll state, so without this the second would open where the
  // first was left.
  reader_scroll.set_offset({});
  cx.notify();
}

void AccountForm::toggle_demo_mail(Cx& cx) {
  demo_mail_open = !demo_mail_open;
  cx.notify();
}

void AccountForm::switch_proof(Cx& cx) {
  // Flipped first, because the new value selects the field's kind below, and submit_local reads it
  // to choose between a backup code and an app code.
  use_backup_code = !use_backup_code;
  error.reset();
  set_two_factor_code_kind(cx.app(), input(FormInput::AccountSecondFactor), use_backup_code);
  focus_request = FocusRequest{FocusRequest::Target::Input, FormInput::AccountSecondFactor};
  cx.notify();
}

void AccountForm::resend_mail_code(Cx& cx) {
  // Checked here as well as by the page, so a call during the wait or during a running request
  // does nothing.
  if (resend_seconds_left(now_of(cx)) > 0 || busy()) return;
  if (is_local()) {
    // Passing the current step keeps the user where they are, while set_step inside still clears
    // the old error and the focus returns to the code field. On failure the step and the earlier
    // code remain.
    if (auto failure = issue_local_code(step, cx)) error = *failure;
    cx.notify();
    return;
  }
  resend_cloud_mail(cx);
}

// ---- submit ----------------------------------------------------------------------

void AccountForm::submit(Cx& cx) {
  // Ignores a second Enter while a task is pending, which would otherwise start the same work
  // twice.
  if (open_document || busy()) return;
  // Must come before the backend runs: the cloud path can set error itself and still return
  // nullopt.
  error.reset();
  std::optional<UserText> failure;
  if (is_local()) {
    failure = submit_local(cx);
  } else if (cloud() != nullptr) {
    failure = submit_cloud(cx);
  } else {
    failure = k_reopen_form;
  }
  if (failure) error = *failure;
  cx.notify();
}

// Follows the same contract as submit_cloud: a text to show, or nullopt when the step is done or a
// task has started. local() is dereferenced unchecked, so the caller has to test is_local() first.
std::optional<UserText> AccountForm::submit_local(Cx& cx) {
  LocalBackend& backend_state = *local();
  const model::Directory& directory = cx.read(backend_state.directory);
  switch (step) {
    case Step::SignIn: {
      const std::string_view login = trimmed(text(FormInput::DemoLogin, cx));
      if (model::looks_like_phone(login)) return UserText("Вход по телефону пока не поддерживается");
      const std::optional<std::size_t> found = model::find_known_account(directory.accounts(), login);
      if (!found) return UserText("В этом макете нет такого аккаунта");
      // Kept as an index into the directory, because the account is needed again several steps
      // later, when a reference taken now could no longer be relied on.
      selected_account = found;
      return issue_local_code(Step::SignInCode, cx);
    }
    case Step::Register: {
      const std::string_view email = trimmed(text(FormInput::RegisterEmail, cx));
      if (!model::is_valid_email(email)) return UserText("Введите корректный email");
      if (!terms_accepted || !privacy_accepted) return UserText("Подтвердите оба согласия");
      if (model::find_known_account(directory.accounts(), email)) return UserText("Этот email уже используется в макете");
      return issue_local_code(Step::RegistrationCode, cx);
    }
    case Step::RegistrationCode:
    case Step::SignInCode: {
      // There is no code before the first one is drawn or after release_issued_code has dropped
      // it.
      if (!issued_code || !code_issued_at) return UserText("Запросите код повторно");
      const std::string& typed = text(FormInput::AccountMailCode, cx);
      // Tested before the comparison, so even the right code is refused once its time has run out.
      if (model::local_code_expired(*code_issued_at, now_of(cx))) {
        return UserText("Срок действия кода истёк. Запросите новый код.");
      }
      if (!same_secret(typed, issued_code->view())) return UserText("Неверный код подтверждения");
      if (step == Step::RegistrationCode) {
        set_step(Step::Profile, cx);
        return std::nullopt;
      }
      if (!selected_account) return UserText("Начните вход заново");
      const model::LocalAccount& account = directory.account(*selected_account);
      if (account.totp) {
        set_step(Step::SecondFactor, cx);
      } else if (account.password_hash) {
        set_step(Step::Password, cx);
      } else {
        // An account with neither an authenticator nor a password has nothing more to prove after
        // the mail code, so its session opens at once.
        open_local_session(*selected_account, cx);
      }
      return std::nullopt;
    }
    case Step::Profile: {
      const std::string first_name(trimmed(text(FormInput::RegisterFirst, cx)));
      const std::string last_name(trimmed(text(FormInput::RegisterLast, cx)));
      const std::string user_name(trimmed(text(FormInput::RegisterUser, cx)));
      const std::string& password = text(FormInput::AccountPassword, cx);
      if (auto failure = model::user_name_error(user_name)) return failure;
      if (!password.empty()) {
        if (auto failure = model::profile_password_error(password, model::BackendKind::LocalExample)) return failure;
      }
      model::LocalAccount record;
      // Read from the Register field, which keeps its text while the later steps are shown.
      record.email = std::string(trimmed(text(FormInput::RegisterEmail, cx)));
      record.first_name = first_name;
      record.last_name = last_name;
      record.user_name = user_name;
      // Catches a taken name before time is spent on hashing. add_account can still refuse the
      // record afterwards, since the hash is made in the background in between.
      if (model::find_known_account(directory.accounts(), record.user_name)) {
        return UserText("Это имя пользователя уже занято в макете");
      }
      // Without a password there is nothing to hash, so registration finishes within this call.
      // password_hash stays empty, and a later sign-in of this account skips the Password step.
      if (password.empty()) return finish_local_registration(std::move(record), cx);
      // Hashing is slow on purpose, so it runs off the interface thread. The job gets its own copy
      // of the password, because the field may change while it runs.
      auto job = cx.app().background_executor().spawn(
          [secret = client_core::SecretText::copy_of(password)]() mutable { return model::hash_password_job(std::move(secret)); });
      pending = cx.spawn([job = std::move(job), record = std::move(record)](quirn::WeakEntity<AccountForm> form,
                                                                             quirn::AsyncApp app) mutable {
        return await_local_hash(std::move(form), std::move(app), std::move(job), std::move(record));
      });
      return std::nullopt;
    }
    case Step::Password: {
      if (!selected_account) return UserText("Начните вход заново");
      const model::LocalAccount& account = directory.account(*selected_account);
      if (!account.password_hash) return UserText("Облачный пароль не задан");
      // Both the typed password and the stored hash are copied into the job: it runs in the
      // background, where neither the field nor the directory may be read.
      auto job = cx.app().background_executor().spawn(
          [secret = client_core::SecretText::copy_of(text(FormInput::AccountPassword, cx)),
           stored = *account.password_hash]() mutable { return model::verify_password_job(std::move(secret), std::move(stored)); });
      // Copied, so that the answer applies to the account that was checked, whatever
      // selected_account holds by then.
      const std::size_t index = *selected_account;
      pending = cx.spawn([job = std::move(job), index](quirn::WeakEntity<AccountForm> form, quirn::AsyncApp app) mutable {
        return await_local_check(std::move(form), std::move(app), std::move(job), index);
      });
      return std::nullopt;
    }
    case Step::SecondFactor: {
      if (!selected_account) return UserText("Начните вход заново");
      const std::string code(trimmed(text(FormInput::AccountSecondFactor, cx)));
      const model::Proof proof = use_backup_code ? model::Proof::BackupCode : model::Proof::AppCode;
      // Time-based codes are counted from calendar time, so this needs the wall clock; the steady
      // clock used for the waits has no fixed starting point.
      const auto wall_now = backend_state.wall_clock->system_now();
      const std::size_t index = *selected_account;
      const bool accepted = cx.app().update_entity(backend_state.directory, [&](model::Directory& value, auto&) {
        return value.check_second_factor(index, code, proof, wall_now);
      });
      if (!accepted) return UserText("Неверный код");
      open_local_session(index, cx);
      return std::nullopt;
    }
    // Recovery changes nothing in the local example: this step only checks the form of the
    // address, and the next one leads back to SignIn.
    case Step::Recover:
      if (!model::is_valid_email(text(FormInput::RecoverEmail, cx))) return UserText("Введите корректный email");
      set_step(Step::RecoveryCode, cx);
      return std::nullopt;
    case Step::RecoveryCode:
      set_step(Step::SignIn, cx);
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<UserText> AccountForm::issue_local_code(Step next, Cx& cx) {
  // The new code is drawn while the old one still exists: draw_local_code gets a pointer to it,
  // and if drawing fails the old code stays valid and the step does not change.
  std::optional<client_core::SecretText> code = model::draw_local_code(issued_code ? &*issued_code : nullptr, random);
  if (!code) return UserText("Не удалось подготовить проверочный код");
  release_issued_code();
  issued_code = std::move(code);
  code_issued_at = now_of(cx);
  clear_input(FormInput::AccountMailCode, cx);
  // Order matters: set_step comes first, since it stops the countdown when the step is not a code
  // step, and the ticker then starts from the issue time stored above.
  set_step(next, cx);
  start_resend_ticker(cx);
  return std::nullopt;
}

// Shared by both ways through Profile, with and without a password. An error from add_account,
// such as a name taken in the meantime, is returned as text and leaves the form on its step.
std::optional<UserText> AccountForm::finish_local_registration(model::LocalAccount record, Cx& cx) {
  LocalBackend* backend_state = local();
  if (backend_state == nullptr) return k_reopen_form;
  auto added = cx.app().update_entity(backend_state->directory, [&](model::Directory& value, auto&) {
    return value.add_account(std::move(record));
  });
  if (!added) return added.error();
  open_local_session(*added, cx);
  return std::nullopt;
}

void AccountForm::open_local_session(std::size_t index, Cx& cx) {
  LocalBackend* backend_state = local();
  if (backend_state == nullptr || !backend_state->start) return;
  // Taking the start data out makes this a one-time action: a second call finds it empty and
  // returns above, so two sessions cannot be opened from one form.
  LocalStart start = *std::exchange(backend_state->start, std::nullopt);
  // The snapshot is taken now and moved into the deferred call, which must not rely on this form,
  // as it may be gone by then.
  model::AccountSnapshot snapshot = cx.read(backend_state->directory).account_at(index);
  clear_input(FormInput::AccountPassword, cx);
  clear_input(FormInput::AccountSecondFactor, cx);
  release_issued_code();
  if (!backend_state->open_session) return;
  // The new root view replaces the one that holds this form, which releases
  // the form: that happens after this update, never under it.
  cx.defer([open = backend_state->open_session, start, snapshot = std::move(snapshot),
            directory = backend_state->directory](quirn::App& app) mutable {
    open(app, start, std::move(snapshot), std::move(directory));
  });
}

// ---- events and results -----------------------------------------------------------

void AccountForm::on_input_event(ui::TextInputEvent event, Cx& cx) {
  switch (event) {
    case ui::TextInputEvent::Submitted:
      // submit notifies by itself, so this branch returns instead of falling to the notify below.
      submit(cx);
      return;
    case ui::TextInputEvent::Changed:
      error.reset();
      break;
    case ui::TextInputEvent::Rejected:
      error = UserText("Превышена допустимая длина поля");
      break;
  }
  cx.notify();
}

void AccountForm::on_mail_code_event(ui::TextInputEvent event, Cx& cx) {
  switch (event) {
    case ui::TextInputEvent::Submitted:
      submit(cx);
      return;
    case ui::TextInputEvent::Changed:
      error.reset();
      // The sixth digit submits by itself.
      if (is_code_step(step) && model::is_six_digits(trimmed(text(FormInput::AccountMailCode, cx)))) submit(cx);
      cx.notify();
      return;
    case ui::TextInputEvent::Rejected:
      // A rejected character is dropped without a message here, unlike in the other fields.
      return;
  }
}

void AccountForm::on_local_password_hashed(std::expected<std::string, UserText> result, model::LocalAccount record,
                                           Cx& cx) {
  release_pending();
  if (!result) {
    error = result.error();
  } else {
    // The hash joins the record only now; the clear password was never part of it. On a failure
    // the form stays on Profile with its fields filled in, ready for another try.
    record.password_hash = std::move(*result);
    if (auto failure = finish_local_registration(std::move(record), cx)) error = *failure;
  }
  cx.notify();
}

void AccountForm::on_local_password_checked(bool matches, std::size_t index, Cx& cx) {
  release_pending();
  // matches is also false when the check could not run. The step stays the same, so the user can
  // type the password again.
  if (matches) {
    open_local_session(index, cx);
  } else {
    error = UserText("Неверный пароль");
  }
  cx.notify();
}

// ---- helpers ----------------------------------------------------------------------

void AccountForm::clear_input(FormInput which, Cx& cx) {
  cx.app().update_entity(input(which),
                         [](ui::TextInput& field, ui::TextInput::Cx& icx) { field.replace_text_quietly("", icx); });
}

void AccountForm::release_issued_code() {
  // Overwrites the digits before the object is dropped. code_issued_at is left as it is, so code
  // that uses the time must also check issued_code.
  if (issued_code) issued_code->wipe();
  issued_code.reset();
}

// Called from within the very task that the slot holds, so destroying it here would pull the
// running coroutine away from under itself. Detaching lets it run to its end, while the exchange
// leaves the slot empty.
void AccountForm::release_pending() { std::exchange(pending, quirn::Task<void>{}).detach(); }

}  // namespace veska::desktop::chat_preview::account_preview
