// The sign-in form: what a submit starts, the steps the server asks for, the
// answers to them, the code resend and the hand-over to the account form.
// Everything runs on the interface thread; `sign_in_in_flight` is the one
// guard that keeps a second request of the form from starting.

#include "veska/desktop/chat_preview/sign_in.hpp"

#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/records/session.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {

namespace {

using client_core::ClientError;
using client_core::SecretText;
using ui::TextInput;
using InputHandle = quirn::Entity<TextInput>;

constexpr std::string_view k_check_identifier_text = "Проверьте написание имени пользователя или адреса почты.";
constexpr std::string_view k_check_name_and_password_text = "Проверьте имя пользователя и пароль.";
constexpr std::string_view k_sign_in_unavailable_text = "Вход временно недоступен. Попробуйте позже.";
constexpr std::string_view k_wrong_mail_code_text = "Код неверный или уже истёк.";
constexpr std::string_view k_wrong_password_text = "Пароль не подошёл. Попробуйте ещё раз.";
constexpr std::string_view k_wrong_totp_text = "Код не подошёл. Проверьте приложение или резервный код.";
// Sizes the code input only. is_valid_answer checks the mail code through is_six_digit_code, so
// the two must change together.
constexpr std::size_t k_mail_code_length = 6;

// Gives a reference into the input, or to a static empty string while the handle is unset. Callers
// copy the text before they empty the input, because the reference follows the input.
const std::string& input_text(ViewContext& cx, const InputHandle& input) {
  static const std::string empty;
  if (!input) return empty;
  return cx.read(input).text();
}

/// Empties an input through its model; it tells its subscribers it changed.
void empty_input(ViewContext& cx, const InputHandle& input) {
  // An unset handle is skipped, so the resets below also work before create_sign_in_inputs has
  // run.
  if (input) clear_text_input(cx.app(), input);
}

/// The message of a failed entry: its own sentences for what the server
/// says about the identifier, the common error text otherwise.
std::string entry_failure_text(const ClientError& error) {
  // Only errors that carry a server status are matched; other kinds, and statuses without a case,
  // go on to the common text at the end.
  if (error.kind() == ClientError::Kind::Status) {
    switch (error.status_code()) {
      case 400:
        return std::string(k_check_identifier_text);
      case 401:
        return std::string(k_check_name_and_password_text);
      case 503:
        return std::string(k_sign_in_unavailable_text);
      default:
        break;
    }
  }
  return client_error_text(error);
}

/// The message of a refused step answer; a 401 names what was wrong.
std::string step_failure_text(const ClientError& error, SignInMethod method) {
  if (error.kind() == ClientError::Kind::Status) {
    switch (error.status_code()) {
      case 400:
        return std::string(k_check_identifier_text);
      case 401:
        // The method comes from the caller, because the same 401 means a wrong mail code, password
        // or authenticator code depending on the step that was answered.
        switch (method) {
          case SignInMethod::EmailCode:
            return std::string(k_wrong_mail_code_text);
          case SignInMethod::Password:
            return std::string(k_wrong_password_text);
          case SignInMethod::Totp:
            return std::string(k_wrong_totp_text);
        }
        break;
      case 503:
        return std::string(k_sign_in_unavailable_text);
      default:
        break;
    }
  }
  return client_error_text(error);
}

/// No step in progress and none awaited.
void forget_sign_in_step(OnlineState& state) {
  // The cache, the mail countdown, the message and the in-flight flag are left alone; callers that
  // need those cleared do it themselves.
  state.active_method.reset();
  state.pending_step.reset();
  state.entry_identifier.reset();
}

// A local check that spares a request. The mail code has a fixed form, while a Totp answer may
// also be a backup code, so there anything but blank text passes.
bool is_valid_answer(SignInMethod method, std::string_view value) {
  switch (method) {
    case SignInMethod::EmailCode:
      return is_six_digit_code(value);
    case SignInMethod::Password:
      // A password is sent as typed: spaces are a password too.
      return !value.empty();
    case SignInMethod::Totp:
      return !client_core::session::trim_unicode_space(value).empty();
  }
  return false;
}

}  // namespace

// The two payloads age differently: a step lives until its resend time, a verified entry for a
// fixed time after it was stored. With resend_after at second 60, a step is kept at 59 and erased
// at 60.
void prune_sign_in_steps(SignInCache& cache, quirn::Instant now) {
  std::erase_if(cache, [now](const auto& entry) {
    const CachedSignIn& cached = entry.second;
    if (const auto* step = std::get_if<SignInStep>(&cached.payload)) return step->resend_after <= now;
    // A store time ahead of now has not passed at all.
    return now >= cached.stored_at && now - cached.stored_at >= k_verified_entry_lifetime;
  });
}

// The session is a shared pointer, so a task holding these handles keeps it alive even after
// return_to_sign_in has reset the view's own.
std::optional<online::SessionHandles> online::session_handles(const ChatPreview& view) {
  if (!view.online || !view.online->session) return std::nullopt;
  return SessionHandles{view.online->http_client, view.online->session};
}

// Reads the runtime's clock, which make_online_state also gives the HTTP client when its options
// name none. Resend deadlines and cache ages are measured against it, so new time checks of the
// form should use it too.
quirn::Instant online::sign_in_now(const ChatPreview& view) {
  VESKA_VERIFY(view.online.has_value());
  return view.online->runtime->clock()->now();
}

// Meant to run once per online state: a second call would replace the three inputs and append
// three more subscriptions to those already held.
void online::create_sign_in_inputs(ChatPreview& root_view, ViewContext& cx) {
  VESKA_VERIFY(root_view.online.has_value());
  OnlineState& state = *root_view.online;
  auto make = [&](TextInput input) {
    return cx.new_entity<TextInput>([&](TextInput::Cx&) { return std::move(input); });
  };
  state.login_identifier_input = make(TextInput::create("login-identifier", std::string(k_identifier_label), ""));
  TextInput password = TextInput::create("login-password", std::string(k_password_label), "");
  password.set_masked(true);
  state.login_password_input = make(std::move(password));
  state.login_code_input = make(
      TextInput::new_code("login-code", std::string(k_mail_code_label), ui::k_code_kind_digits, k_mail_code_length));
  // All three inputs share one listener, so submitting from any of them submits the whole form;
  // submit_sign_in decides from the state, not from the input that fired.
  for (const InputHandle* input : {&state.login_identifier_input, &state.login_password_input, &state.login_code_input}) {
    state.login_subscriptions.push_back(
        cx.subscribe(*input, [](ChatPreview& view, const InputHandle&, const ui::TextInputEvent& event,
                                ViewContext& context) { on_login_input_event(view, event, context); }));
  }
}

void online::on_login_input_event(ChatPreview& view, ui::TextInputEvent event, ViewContext& cx) {
  switch (event) {
    case ui::TextInputEvent::Submitted:
      submit_sign_in(view, cx);
      return;
    // A redraw is needed because the wait before a submit depends on the identifier typed.
    case ui::TextInputEvent::Changed:
      cx.notify();
      return;
    case ui::TextInputEvent::Rejected:
      return;
  }
}

// The checks run in a fixed order: a request under way, a mail wait, a missing server binding, an
// existing session, a step to answer, and last a new entry. Each one returns, so a later branch
// can rely on the earlier ones not applying.
void online::submit_sign_in(ChatPreview& root_view, ViewContext& cx) {
  VESKA_VERIFY(root_view.online.has_value());
  OnlineState& state = *root_view.online;
  if (state.sign_in_in_flight) return;
  // The wait holds back new entries only. While a step is shown active_method is set, and its code
  // can be answered although the countdown for the next e-mail still runs.
  if (!state.active_method &&
      sign_in_wait_seconds(state.entry_cooldown, state.mail_countdown.deadline,
                           input_text(cx, state.login_identifier_input), sign_in_now(root_view)) > 0) {
    return;
  }
  // Returns before the in-flight flag is set here; the flag below covers only the requests this
  // method starts itself.
  if (state.binding_retry || !state.server_endpoint) {
    start_installation_binding(root_view, cx, state.binding_retry);
    return;
  }
  // From here on every path has to clear the flag itself or leave that to the handler of its
  // result; a new branch that does neither would lock the form.
  state.sign_in_in_flight = true;
  state.sign_in_message.reset();
  cx.notify();
  if (state.session) {
    run_operation(root_view.session_operations->refresh_direct_conversations, root_view, cx);
    return;
  }

  if (state.pending_step) {
    // The step travels with the request and comes back in the result's `pending`. active_method
    // stays set meanwhile, so the form still counts as being on this step.
    SignInStep step = std::move(*state.pending_step);
    state.pending_step.reset();
    const SignInMethod method = step.factor;
    const InputHandle& input =
        method == SignInMethod::Password ? state.login_password_input : state.login_code_input;
    const std::string& value = input_text(cx, input);
    if (!is_valid_answer(method, value)) {
      // The input keeps its text so it can be corrected.
      state.pending_step = std::move(step);
      set_sign_in_message(root_view, cx,
                          std::string(method == SignInMethod::EmailCode ? k_six_digits_text : k_fill_field_text));
      return;
    }
    // Copied before the input is emptied: `value` refers to the input's own text, and the other
    // order would send an empty answer.
    SecretText typed = SecretText::copy_of(value);
    empty_input(cx, input);
    // The method is captured separately because the step is moved into the task, and the failure
    // text needs to know what was answered.
    spawn_background(root_view, cx,
                     client_core::session::verify_sign_in(state.http_client, std::move(step), std::move(typed), method),
                     [method](ChatPreview& view, client_core::session::VerifyResult result, ViewContext& context) {
                       on_sign_in_step_answered(view, context, std::move(result), method);
                     });
    return;
  }

  std::string identifier = normalise_identifier(input_text(cx, state.login_identifier_input));
  if (identifier.empty()) {
    set_sign_in_message(root_view, cx, std::string(k_empty_identifier_text));
    return;
  }

  // A private server takes the identifier and password in one request; the other hosting mode goes
  // on to the e-mail entry and its steps.
  if (state.server_endpoint->info.hosting.mode == client_core::HostingMode::Private) {
    const std::string& typed = input_text(cx, state.login_password_input);
    // Submitting the identifier alone is the normal first move here, so the empty password only
    // gets the focus and no error message.
    if (typed.empty()) {
      state.sign_in_in_flight = false;
      root_view.request_focus(state.login_password_input);
      cx.notify();
      return;
    }
    SecretText password = SecretText::copy_of(typed);
    empty_input(cx, state.login_password_input);
    spawn_background(root_view, cx,
                     client_core::session::password_sign_in_task(state.http_client, *state.server_endpoint,
                                                                 std::move(identifier), std::move(password)),
                     [](ChatPreview& view, std::expected<client_core::session::Session, ClientError> result,
                        ViewContext& context) { on_password_signed_in(view, context, std::move(result)); });
    return;
  }

  // The e-mail entry, unless a remembered sign-in of the identifier serves.
  state.entry_identifier = identifier;
  // What remains of an earlier wait is dropped; the answer to this entry sets its own countdown.
  state.entry_cooldown.reset();
  state.mail_countdown.reset();
  // Has to come before the lookup, so that an expired step or verified entry is never offered
  // again.
  prune_sign_in_steps(state.sign_in_cache, sign_in_now(root_view));
  // The entry is taken out, not copied, since a step moves on into pending_step and
  // cancel_sign_in_step puts it back. The key is folded, so "Anna" and "anna" find the same entry.
  auto remembered = state.sign_in_cache.extract(fold_ascii_lower(identifier));
  if (remembered.empty()) {
    const auto form = state.features.guided_entry ? client_core::session::EntryForm::Guided : client_core::session::EntryForm::Plain;
    // The closure keeps its own copy of the identifier, because its handler needs it for a
    // cooldown or a registration and the input may have changed by then.
    spawn_background(
        root_view, cx,
        client_core::session::sign_in_start_task(state.http_client, *state.server_endpoint, identifier, form),
        [identifier](ChatPreview& view, std::expected<client_core::session::SignInStart, ClientError> result,
                     ViewContext& context) { on_sign_in_entry_result(view, context, std::move(result), identifier); });
    return;
  }
  if (const auto* verified = std::get_if<VerifiedEntry>(&remembered.mapped().payload)) {
    // Offered again (with its first store time) until it expires.
    state.account_form_request = AccountFormRequest{AccountFormRequest::CompleteProfile{identifier, *verified}};
    state.sign_in_cache.insert(std::move(remembered));
    state.sign_in_in_flight = false;
    cx.notify();
    return;
  }
  // A left mail-code step: shown again, and no second e-mail goes out.
  SignInStep step = std::move(std::get<SignInStep>(remembered.mapped().payload));
  // Pruning has just removed steps whose resend time has come, so this deadline still lies ahead.
  state.mail_countdown.restart(step.resend_after, cx);
  show_sign_in_step(root_view, cx, std::move(step));
}

// The common way onto a step after an entry, an answer, a resend or a cache hit. It sets
// active_method and pending_step together and releases the in-flight flag, but leaves
// sign_in_message alone, so callers may set the message before or after it.
void online::show_sign_in_step(ChatPreview& view, ViewContext& cx, SignInStep step) {
  VESKA_VERIFY(view.online.has_value());
  OnlineState& state = *view.online;
  const SignInMethod method = step.factor;
  state.active_method = method;
  state.pending_step = std::move(step);
  // Only a changed format empties the input.
  if (state.login_code_input) set_sign_in_code_kind(cx.app(), state.login_code_input, method == SignInMethod::Totp);
  state.sign_in_in_flight = false;
  view.request_focus(method == SignInMethod::Password ? state.login_password_input : state.login_code_input);
  cx.notify();
}

// Does nothing while a request runs, because the step is then away with the request and could not
// be kept.
void online::cancel_sign_in_step(ChatPreview& view, ViewContext& cx) {
  VESKA_VERIFY(view.online.has_value());
  OnlineState& state = *view.online;
  if (state.sign_in_in_flight || !state.active_method) return;
  std::optional<std::string> identifier = std::exchange(state.entry_identifier, std::nullopt);
  // Only a mail-code step is worth keeping. If its resend time is second 60 and the user goes back
  // at 20, submitting the same identifier at 30 shows the step again with 30 seconds left; other
  // steps are dropped.
  if (identifier && *state.active_method == SignInMethod::EmailCode && state.pending_step) {
    state.sign_in_cache.insert_or_assign(fold_ascii_lower(*identifier),
                                         CachedSignIn{sign_in_now(view), std::move(*state.pending_step)});
  }
  state.active_method.reset();
  state.pending_step.reset();
  state.sign_in_message.reset();
  // The remembered step carries its own resend time, from which submit_sign_in restarts the
  // countdown.
  state.mail_countdown.reset();
  empty_input(cx, state.login_password_input);
  empty_input(cx, state.login_code_input);
  view.request_focus(state.login_identifier_input);
  cx.notify();
}

void online::resend_sign_in_code(ChatPreview& root_view, ViewContext& cx) {
  VESKA_VERIFY(root_view.online.has_value());
  OnlineState& state = *root_view.online;
  if (state.sign_in_in_flight) return;
  // A resend is allowed from the exact moment of the deadline, and also when no countdown is set.
  if (state.mail_countdown.deadline && *state.mail_countdown.deadline > sign_in_now(root_view)) return;
  if (!state.pending_step) return;
  // Moved into the request and returned by it whatever the outcome, so on_code_resent can show it
  // again.
  SignInStep step = std::move(*state.pending_step);
  state.pending_step.reset();
  state.sign_in_in_flight = true;
  cx.notify();
  spawn_background(root_view, cx, client_core::session::resend_code_task(state.http_client, std::move(step)),
                   [](ChatPreview& view, client_core::session::ResendResult result, ViewContext& context) {
                     on_code_resent(view, context, std::move(result));
                   });
}

void online::open_password_recovery(ChatPreview& view, ViewContext& cx, std::string text) {
  account_preview::open_account_form(view, cx, AccountFormRequest{AccountFormRequest::Recover{std::move(text)}});
}

void online::open_registration(ChatPreview& view, ViewContext& cx) {
  account_preview::open_account_form(view, cx, AccountFormRequest{AccountFormRequest::Register{}});
}

// A session from the account form takes the same saving path as one from this form. Without one,
// the user returns to the identifier input with the form's message, if any.
void online::on_cloud_account_form_done(ChatPreview& view, ViewContext& cx, AccountFormOutcome outcome) {
  view.account_form = {};
  if (outcome.session) {
    accept_issued_session(view, cx, std::move(*outcome.session));
    cx.notify();
    return;
  }
  VESKA_VERIFY(view.online.has_value());
  OnlineState& state = *view.online;
  // The next submit of that identifier starts a new e-mail entry.
  if (outcome.identifier) state.sign_in_cache.erase(fold_ascii_lower(*outcome.identifier));
  state.sign_in_message = std::move(outcome.message);
  view.request_focus(state.login_identifier_input);
  cx.notify();
}

void online::on_sign_in_entry_result(ChatPreview& view, ViewContext& cx,
                                     std::expected<client_core::session::SignInStart, ClientError> result,
                                     std::string identifier) {
  // Used without a check because `deliver` calls a result handler only while the view is online
  // and in the epoch that started the request.
  OnlineState& state = *view.online;
  if (!result) {
    const ClientError& error = result.error();
    if (error.kind() == ClientError::Kind::MailCooldown) {
      // No message: the submit button shows the wait for this identifier.
      state.mail_countdown.restart(error.resend_after(), cx);
      // Stored beside the deadline so the wait check in submit_sign_in can relate the wait to this
      // identifier.
      state.entry_cooldown = std::move(identifier);
      state.sign_in_in_flight = false;
      cx.notify();
      return;
    }
    set_sign_in_message(view, cx, entry_failure_text(error));
    return;
  }
  // No step follows here: the account form takes over with the identifier, and the flag is
  // released because no request is left running.
  if (std::holds_alternative<client_core::session::RegistrationFollows>(*result)) {
    state.sign_in_in_flight = false;
    state.account_form_request = AccountFormRequest{AccountFormRequest::RegisterWithUserName{std::move(identifier)}};
    cx.notify();
    return;
  }
  SignInStep step = std::move(std::get<SignInStep>(*result));
  // Reads the resend time before the next line moves the step away.
  state.mail_countdown.restart(step.resend_after, cx);
  show_sign_in_step(view, cx, std::move(step));
}

void online::on_sign_in_step_answered(ChatPreview& view, ViewContext& cx, client_core::session::VerifyResult result,
                                      SignInMethod method) {
  OnlineState& state = *view.online;
  if (!result.result) {
    // The same step again, so the corrected value answers it.
    show_sign_in_step(view, cx, std::move(result.pending));
    set_sign_in_message(view, cx, step_failure_text(result.result.error(), method));
    return;
  }
  auto& outcome = result.result->outcome;
  // The in-flight flag stays set on purpose of order: accept_issued_session still saves in the
  // background, and no second request of the form may start before the session is installed.
  if (auto* issued = std::get_if<client_core::session::VerifyOutcome::Authenticated>(&outcome)) {
    accept_issued_session(view, cx, std::move(issued->session));
    return;
  }
  // The returned step now names the next factor. After a mail code it may be Totp, and
  // show_sign_in_step then switches the active method and the code input's format.
  if (std::holds_alternative<client_core::session::VerifyOutcome::NextFactor>(outcome)) {
    show_sign_in_step(view, cx, std::move(result.pending));
    return;
  }
  auto& registration = std::get<client_core::session::VerifyOutcome::Registration>(outcome);
  state.sign_in_in_flight = false;
  // Set by the e-mail entry that led to this step. cancel_sign_in_step, which also clears it, does
  // nothing while the answer is under way.
  VESKA_VERIFY(state.entry_identifier.has_value());
  std::string identifier = std::move(*state.entry_identifier);
  state.entry_identifier.reset();
  // One shared record serves both the cache and the form request, so submitting this identifier
  // again can reopen the profile form until the cached entry expires.
  auto record = std::make_shared<const client_core::session::PendingRegistration>(std::move(registration.pending));
  // The key is computed and the record copied here first, as the next statement moves both the
  // identifier and the record away.
  state.sign_in_cache.insert_or_assign(fold_ascii_lower(identifier), CachedSignIn{sign_in_now(view), record});
  state.account_form_request =
      AccountFormRequest{AccountFormRequest::CompleteProfile{std::move(identifier), std::move(record)}};
  cx.notify();
}

void online::on_code_resent(ChatPreview& view, ViewContext& cx, client_core::session::ResendResult result) {
  OnlineState& state = *view.online;
  std::optional<std::string> notice;
  if (result.result) {
    state.mail_countdown.restart(*result.result, cx);
    // The step gets the same time as the countdown, since a cancelled step is pruned from the
    // cache by this value.
    result.step.resend_after = *result.result;
    notice = std::string(k_code_resent_text);
  } else if (result.result.error().kind() == ClientError::Kind::MailCooldown) {
    // A refusal for being too early is shown by the countdown alone: the notice stays empty and so
    // clears an older message.
    const auto wait_until = result.result.error().resend_after();
    state.mail_countdown.restart(wait_until, cx);
    result.step.resend_after = wait_until;
  } else {
    // Any other failure leaves the deadline as it was, already past or unset, so the user can ask
    // again at once.
    notice = client_error_text(result.result.error());
  }
  state.sign_in_message = std::move(notice);
  show_sign_in_step(view, cx, std::move(result.step));
}

void online::on_password_signed_in(ChatPreview& view, ViewContext& cx,
                                   std::expected<client_core::session::Session, ClientError> result) {
  if (!result) {
    // Also releases the in-flight flag. The password input was emptied at submit, so the password
    // has to be typed again.
    set_sign_in_message(view, cx, client_error_text(result.error()));
    return;
  }
  accept_issued_session(view, cx, std::move(*result));
}

// Does nothing until the inputs exist. Cloud hosting gets one identifier label, any other mode the
// other.
void online::label_identifier_input(ChatPreview& view, ViewContext& cx, client_core::HostingMode mode) {
  if (!view.online || !view.online->login_identifier_input) return;
  set_sign_in_identifier_label(cx.app(), view.online->login_identifier_input, mode == client_core::HostingMode::Cloud);
}

// Clears the remembered sign-ins of all identifiers, so none is offered after a later sign-out.
// The identifier input keeps its text.
void online::end_sign_in_for_session(ChatPreview& view, ViewContext& cx) {
  OnlineState& state = *view.online;
  forget_sign_in_step(state);
  state.sign_in_cache.clear();
  empty_input(cx, state.login_password_input);
  empty_input(cx, state.login_code_input);
}

// Run by return_to_sign_in. Unlike end_sign_in_for_session it also empties the identifier and
// drops a waiting account form request, but leaves the cache in place.
void online::reset_sign_in_form(ChatPreview& view, ViewContext& cx) {
  OnlineState& state = *view.online;
  forget_sign_in_step(state);
  state.account_form_request.reset();
  empty_input(cx, state.login_identifier_input);
  empty_input(cx, state.login_password_input);
  empty_input(cx, state.login_code_input);
  // Without a bound server there is nothing to type for yet, so a focus request still waiting is
  // dropped instead.
  if (state.server_endpoint && state.login_identifier_input) {
    view.request_focus(state.login_identifier_input);
  } else {
    view.pending_focus = {};
  }
}

}  // namespace veska::desktop::chat_preview
