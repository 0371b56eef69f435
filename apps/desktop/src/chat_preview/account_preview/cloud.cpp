// The account form's cloud steps: the registration, profile and recovery
// requests run on the root view's network runtime, one at a time in the
// form's pending slot, and their answers come back to the form on the
// interface thread.

#include "veska/desktop/chat_preview/account_preview/cloud.hpp"

#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

namespace veska::desktop::chat_preview::account_preview {

namespace {

using client_core::ClientError;
using Cx = AccountForm::Cx;

// Also the answer for failures that have no text of their own: a job that ended without a value, a
// root view or online part that is gone, and the default branch of show_cloud_error.
constexpr UserText k_no_connection = "Не удалось связаться с сервером. Попробуйте ещё раз.";

std::string lowered_trimmed(std::string_view text) { return fold_ascii_lower(base::trim_white_space(text)); }

/// The root view's network runtime and HTTP client, while the root view and
/// its online part live.
struct Network {
  // Null means there is nothing to run a request on. network_of fills both members together, so a
  // caller that has checked this pointer may dereference api.
  runtime::Runtime* runtime = nullptr;
  std::optional<client_core::ApiClient> api;
};
// The root view is held weakly, so either it or its online part may be gone by the time a request
// is made. Both cases give the empty Network instead of an error, and spawn_cloud_request turns
// that into the connection text.
Network network_of(const CloudBackend& cloud, quirn::App& app) {
  auto root = cloud.root_view.upgrade();
  if (!root) return {};
  const ChatPreview& view = app.read(*root);
  if (!view.online) return {};
  return {view.online->runtime.get(), view.online->http_client};
}

// Takes R out of Async<R>. For a request of type Async<std::expected<MailCheck, ClientError>>, R
// is the expected and its value_type, MailCheck, becomes the T of await_cloud_answer. The primary
// template stays undefined, so a make_request that returns something other than an Async fails to
// compile.
template <typename A>
struct AsyncResult;
template <typename R>
struct AsyncResult<runtime::Async<R>> {
  using type = R;
};

/// Waits for one request, then applies its answer to the form; a form
/// released meanwhile drops the answer.
template <typename T, typename OnSuccess>
quirn::Task<void> await_cloud_answer(quirn::WeakEntity<AccountForm> form, quirn::AsyncApp app,
                                     runtime::JoinHandle<std::expected<T, ClientError>> request,
                                     OnSuccess on_success) {
  // There are two layers here: the outer one is empty when the job ended without a value, the
  // inner one holds either the answer or a ClientError. The coroutine takes its parameters by
  // value, so its frame still owns them after the lambda that started it is gone.
  auto outcome = co_await request;
  auto updated = app.update_entity(form, [&](AccountForm& value, Cx& cx) {
    // Frees the pending slot before any branch runs, so a failed request leaves the form as ready
    // for the next one as a successful one does.
    value.release_pending();
    if (!outcome) {
      value.error = k_no_connection;
    } else if (!*outcome) {
      value.show_cloud_error(outcome->error(), cx);
    } else if constexpr (std::is_void_v<T>) {
      // A request without a value, such as the password reset, has nothing to pass on. Its handler
      // takes only the form and the context.
      on_success(value, cx);
    } else {
      // Two dereferences: the first opens the join result, the second the expected inside it. The
      // answer is moved out, since the coroutine does not use it again.
      on_success(value, std::move(**outcome), cx);
    }
    cx.notify();
  });
  (void)updated;
  co_return;
}

/// Runs `request` on the network runtime with its answer bound to the form;
/// the request held in the pending slot before is dropped (its answer is lost).
template <typename MakeRequest, typename OnSuccess>
void spawn_cloud_request(AccountForm& form, Cx& cx, MakeRequest make_request, OnSuccess on_success) {
  // make_request is called before this function returns, so the callers' lambdas may capture their
  // locals by reference. on_success is moved into the task and runs much later, so its lambdas
  // must capture nothing by reference; the ones in use capture nothing at all.
  CloudBackend* cloud = form.cloud();
  VESKA_VERIFY_MSG(cloud != nullptr, "cloud form");
  Network network = network_of(*cloud, cx.app());
  if (network.runtime == nullptr) {
    // Written straight to the form, because this function returns nothing. submit overwrites error
    // only when submit_cloud returns a text, and submit_cloud returns nullopt after this call, so
    // the message stays.
    form.error = k_no_connection;
    return;
  }
  auto request = make_request(std::move(*network.api));
  using T = typename AsyncResult<decltype(request)>::type::value_type;
  auto handle = network.runtime->spawn(std::move(request));
  // Empties the slot first, so the earlier task is gone before the new one is created and two
  // requests never share the slot.
  form.pending = {};
  form.pending = cx.spawn([handle = std::move(handle), on_success = std::move(on_success)](
                              quirn::WeakEntity<AccountForm> weak, quirn::AsyncApp app) mutable {
    return await_cloud_answer<T>(std::move(weak), std::move(app), std::move(handle), std::move(on_success));
  });
  cx.notify();
}

}  // namespace

// Returns a text when the typed values or the state do not allow the step. nullopt means that a
// request was started, the step changed, or nothing had to be sent; a failed request reports later
// through show_cloud_error. The caller must have checked that cloud() is not null, as submit does.
std::optional<UserText> AccountForm::submit_cloud(Cx& cx) {
  CloudBackend& cloud_state = *cloud();
  const auto now = cx.app().foreground_executor().now();
  switch (step) {
    case Step::Register: {
      const std::string email = lowered_trimmed(text(FormInput::RegisterEmail, cx));
      if (!model::is_valid_email(email)) return UserText("Введите корректный email");
      if (!terms_accepted || !privacy_accepted) return UserText("Подтвердите оба согласия");
      // The service has already answered for this address. Example: the user goes back from the
      // code step and submits the same address with 20 seconds of the wait left; the code step
      // opens again and no second mail is requested. With 0 seconds left the code falls through
      // and asks for a new mail.
      if (email == cloud_state.pending_email) {
        // With a ticket there is no code left to enter, so this is tested before the challenge and
        // goes past the code step.
        if (cloud_state.ticket) {
          set_step(Step::Profile, cx);
          return std::nullopt;
        }
        if (cloud_state.challenge && resend_seconds_left(now) > 0) {
          set_step(Step::RegistrationCode, cx);
          return std::nullopt;
        }
      }
      // The resend wait for this address still runs: nothing is sent.
      if (code_resend_seconds(email, now) > 0) return std::nullopt;
      // Recorded before the answer, while pending_email changes only once the service has accepted
      // the request. If the service answers with a cooldown, pending_email still holds the earlier
      // address, and this field tells code_resend_seconds which address was asked for.
      cloud_state.requested_email = email;
      spawn_cloud_request(*this, cx,
                          [&](client_core::ApiClient api) { return client_core::account::start_registration(std::move(api), cloud_state.connection, email); },
                          [](AccountForm& form, client_core::account::MailCheck answer, Cx& context) {
                            form.on_registration_started(std::move(answer), context);
                          });
      return std::nullopt;
    }
    case Step::RegistrationCode: {
      const std::string& code = text(FormInput::AccountMailCode, cx);
      if (code.size() != 6) return UserText("Введите шесть цифр из письма");
      // The challenge is the service's answer to the last mail request, and the code is checked
      // against it. It is missing before the first mail and after show_status_error has dropped an
      // expired registration.
      if (!cloud_state.challenge) return UserText("Запросите письмо заново");
      spawn_cloud_request(*this, cx,
                          [&](client_core::ApiClient api) { return client_core::account::verify_registration(std::move(api), cloud_state.challenge,
                                                                    client_core::SecretText::copy_of(code)); },
                          [](AccountForm& form, client_core::session::PendingRegistration answer, Cx& context) {
                            form.on_registration_verified(std::move(answer), context);
                          });
      return std::nullopt;
    }
    case Step::Profile: {
      // on_registration_verified marks its ticket as not from_entry, and that path has passed the
      // consent check in Register. A from_entry ticket did not come through that step, so the
      // consents are asked for here.
      const bool entry_ticket = cloud_state.ticket && cloud_state.ticket->from_entry;
      if (entry_ticket && (!terms_accepted || !privacy_accepted)) return UserText("Подтвердите оба согласия");
      const std::string first_name(base::trim_white_space(text(FormInput::RegisterFirst, cx)));
      const std::string user_name(base::trim_white_space(text(FormInput::RegisterUser, cx)));
      const std::string& password = text(FormInput::AccountPassword, cx);
      if (auto failure = model::user_name_error(user_name)) return failure;
      if (!password.empty()) {
        if (auto failure = model::profile_password_error(password, model::BackendKind::Cloud)) return failure;
      }
      const std::string last_name(base::trim_white_space(text(FormInput::RegisterLast, cx)));
      if (!cloud_state.ticket) return UserText("Подтвердите email");
      // The password is optional. An empty field sends nullopt rather than an empty secret, and
      // the password rules are applied only to a field that has text.
      std::optional<client_core::SecretText> sent_password;
      if (!password.empty()) sent_password = client_core::SecretText::copy_of(password);
      spawn_cloud_request(*this, cx,
                          [&](client_core::ApiClient api) { return client_core::account::complete_registration(std::move(api), cloud_state.ticket, user_name,
                                                                      first_name, last_name, std::move(sent_password)); },
                          [](AccountForm& form, client_core::session::Session session, Cx& context) {
                            form.on_profile_completed(std::move(session), context);
                          });
      return std::nullopt;
    }
    case Step::Recover: {
      const std::string email = lowered_trimmed(text(FormInput::RecoverEmail, cx));
      if (!model::is_valid_email(email)) return UserText("Введите корректный email");
      // Unlike Register there is no ticket shortcut: recovery goes back to its code step as long
      // as the challenge exists and the wait runs.
      if (email == cloud_state.pending_email && cloud_state.challenge && resend_seconds_left(now) > 0) {
        set_step(Step::RecoveryCode, cx);
        return std::nullopt;
      }
      if (code_resend_seconds(email, now) > 0) return std::nullopt;
      cloud_state.requested_email = email;
      spawn_cloud_request(*this, cx,
                          [&](client_core::ApiClient api) { return client_core::account::start_recovery(std::move(api), cloud_state.connection, email); },
                          [](AccountForm& form, client_core::account::MailCheck answer, Cx& context) {
                            form.on_recovery_started(std::move(answer), context);
                          });
      return std::nullopt;
    }
    case Step::RecoveryCode: {
      // This view and the password reference below point into the inputs' own text. That holds
      // because make_request runs inside spawn_cloud_request and copies both into SecretText
      // before anything can change the fields.
      const std::string_view code = base::trim_white_space(text(FormInput::RecoverCode, cx));
      if (!model::is_six_digits(code)) return UserText("Введите шесть цифр из письма");
      const std::string& password = text(FormInput::AccountPassword, cx);
      if (auto failure = model::recovery_password_error(password)) return failure;
      if (!cloud_state.challenge) return UserText("Запросите письмо заново");
      spawn_cloud_request(*this, cx,
                          [&](client_core::ApiClient api) {
                            return client_core::account::reset_password(std::move(api), cloud_state.challenge,
                                                                        client_core::SecretText::copy_of(code),
                                                                        client_core::SecretText::copy_of(password));
                          },
                          [](AccountForm& form, Cx& context) { form.on_password_reset(context); });
      return std::nullopt;
    }
    // These steps have no cloud request here. Naming them instead of using a default lets a
    // compiler that warns about unhandled enumerators point at a newly added step.
    case Step::SignIn:
    case Step::SignInCode:
    case Step::Password:
    case Step::SecondFactor:
      return k_reopen_form;
  }
  return k_reopen_form;
}

// Asks for another mail under the existing challenge, for registration and recovery alike. It does
// not check the wait itself; resend_mail_code does so before calling.
void AccountForm::resend_cloud_mail(Cx& cx) {
  CloudBackend* cloud_state = cloud();
  if (cloud_state == nullptr || !cloud_state->challenge) {
    error = UserText("Запросите новое письмо");
    cx.notify();
    return;
  }
  cloud_state->requested_email = cloud_state->pending_email;
  // Cleared before the spawn, because spawn_cloud_request may set the connection error at once and
  // a later reset would erase it.
  error.reset();
  spawn_cloud_request(*this, cx, [&](client_core::ApiClient api) { return client_core::account::resend_account_mail(std::move(api), cloud_state->challenge); },
                      [](AccountForm& form, runtime::Clock::SteadyTime resend_after, Cx& context) {
                        form.on_mail_resent(resend_after, context);
                      });
  cx.notify();
}

// ---- answers --------------------------------------------------------------------------

void AccountForm::on_registration_started(client_core::account::MailCheck answer, Cx& cx) {
  enter_code_step(std::move(answer), Step::RegistrationCode, cx);
}

void AccountForm::on_recovery_started(client_core::account::MailCheck answer, Cx& cx) {
  enter_code_step(std::move(answer), Step::RecoveryCode, cx);
}

void AccountForm::on_registration_verified(client_core::session::PendingRegistration answer, Cx& cx) {
  // Changed while the answer is still mutable, since the shared copy is const. The flag later
  // decides three things: whether Profile asks for the consents, where Back leads, and whether a
  // 401 closes the form or returns to Register.
  answer.from_entry = false;
  cloud()->ticket = std::make_shared<const client_core::session::PendingRegistration>(std::move(answer));
  set_step(Step::Profile, cx);
}

void AccountForm::on_profile_completed(client_core::session::Session session, Cx& cx) {
  // Success carries a session and no message; the root view takes over from there.
  finish_cloud_flow(std::move(session), std::nullopt, cx);
}

// A reset gives no session, so the outcome carries only the text that asks the user to sign in
// again.
void AccountForm::on_password_reset(Cx& cx) { finish_cloud_flow(std::nullopt, UserText("Пароль изменён. Войдите снова."), cx); }

void AccountForm::on_mail_resent(runtime::Clock::SteadyTime resend_after, Cx& cx) {
  // Only the wait and the typed digits change. The challenge stays, so the next code is verified
  // against the same one. Both code fields are cleared because registration and recovery share
  // this handler.
  cloud()->countdown.restart(resend_after, cx);
  clear_input(FormInput::AccountMailCode, cx);
  clear_input(FormInput::RecoverCode, cx);
}

// Runs inside the update made by await_cloud_answer, which has already freed the slot and notifies
// afterwards, so nothing here needs to notify.
void AccountForm::show_cloud_error(const client_core::ClientError& failure, Cx& cx) {
  switch (failure.kind()) {
    case ClientError::Kind::Status:
      show_status_error(failure.status_code(), cx);
      return;
    // error stays empty in this case, because submit and resend_cloud_mail clear it before they
    // send.
    case ClientError::Kind::MailCooldown:
      // No text: the resend wait shows the service's deadline.
      cloud()->countdown.restart(failure.resend_after(), cx);
      return;
    case ClientError::Kind::DifferentInstallation:
      error = UserText("Адрес больше не соответствует выбранной установке.");
      return;
    default:
      error = k_no_connection;
      return;
  }
}

void AccountForm::show_status_error(std::uint16_t status, Cx& cx) {
  CloudBackend* cloud_state = cloud();
  VESKA_VERIFY_MSG(cloud_state != nullptr, "cloud callback on a local form");
  switch (status) {
    case 400:
      error = UserText("Проверьте заполненные поля.");
      return;
    // The meaning depends on the step. In a code step the code was refused and the user can retry.
    // In Profile the ticket is no longer accepted: an entry ticket closes the form with a message,
    // while one earned in this form returns to Register.
    case 401:
      if (step == Step::Profile && cloud_state->ticket && cloud_state->ticket->from_entry) {
        finish_cloud_flow(std::nullopt, UserText("Подтверждение истекло. Запросите код ещё раз."), cx);
      } else if (step == Step::Profile) {
        // The registration expired: it starts over at the address.
        cloud_state->challenge.reset();
        // All three must go, since pending_email keeps the address. A leftover ticket would send
        // the same address straight back to Profile, and a leftover wait would make submit_cloud
        // stop without sending a mail.
        cloud_state->ticket.reset();
        cloud_state->countdown.reset();
        // Must come before the text below, because set_step clears error.
        set_step(Step::Register, cx);
        error = UserText("Срок подтверждения истёк. Запросите новое письмо.");
      } else {
        error = UserText("Код неверен или истёк. При необходимости запросите новый.");
      }
      return;
    case 404:
      error = UserText("Этот сервер не поддерживает регистрацию или восстановление.");
      return;
    case 409:
      error = UserText("Имя или адрес уже используются. Измените имя либо вернитесь ко входу.");
      return;
    case 429:
      error = UserText("Слишком много запросов. Попробуйте позднее.");
      return;
    default:
      error = UserText("Сервис аккаунтов временно недоступен.");
      return;
  }
}

void AccountForm::enter_code_step(client_core::account::MailCheck answer, Step next, Cx& cx) {
  CloudBackend& cloud_state = *cloud();
  // The address is taken from the answer, not from the field. Everything read from the answer has
  // to be read before it is moved into the challenge below.
  cloud_state.pending_email = answer.email;
  cloud_state.requested_email = answer.email;
  cloud_state.countdown.restart(answer.resend_after, cx);
  cloud_state.challenge = std::make_shared<const client_core::account::MailCheck>(std::move(answer));
  // A ticket belongs to an earlier verification. If it stayed, Register would skip the code step
  // for the new mail, and Profile would send a ticket that does not match it.
  cloud_state.ticket.reset();
  clear_input(FormInput::AccountMailCode, cx);
  clear_input(FormInput::RecoverCode, cx);
  set_step(next, cx);
}

// Reports the end of the cloud flow to the root view, in one of three forms: a session, a message,
// or neither when the user simply leaves. It does nothing on a local form or when the root view is
// gone.
void AccountForm::finish_cloud_flow(std::optional<client_core::session::Session> session, std::optional<UserText> message,
                                    Cx& cx) {
  CloudBackend* cloud_state = cloud();
  if (is_local() || cloud_state == nullptr) return;
  std::optional<std::string> address;
  // The address is handed back only along with a message and an entry ticket, as after an expired
  // confirmation, so that the code can be requested again for it. Success and a plain Back carry
  // no message and therefore no address.
  if (message && cloud_state->ticket && cloud_state->ticket->from_entry) address = cloud_state->pending_email;
  auto root = cloud_state->root_view.upgrade();
  if (!root) return;
  // Held through a pointer because the deferred lambda is not mutable: its captures are const, but
  // the outcome they point to can still be moved out.
  auto outcome = std::make_shared<AccountFormOutcome>();
  outcome->session = std::move(session);
  if (message) outcome->message = std::string(message->view());
  outcome->identifier = std::move(address);
  // The root view closes this form: that happens after this update.
  cx.defer([root = std::move(*root), outcome](quirn::App& app) {
    app.update_entity(root, [&](ChatPreview& view, ViewContext& view_cx) {
      online::on_cloud_account_form_done(view, view_cx, std::move(*outcome));
    });
  });
}

}  // namespace veska::desktop::chat_preview::account_preview
