// The guided security prompt: opening it for each change of the account's
// protection, its steps and their inputs, turning the input into a proof,
// the task on the network runtime, and applying its outcome while the
// prompt's generation still matches.

#include <utility>

#include "privacy_parts.hpp"
#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_element.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

using client_core::ClientError;
using client_core::account::SecurityOutcome;
using client_core::account::SecurityTarget;
using SecurityResult = std::expected<SecurityOutcome, ClientError>;

// Turns the page's action into the service's target. Setting a password becomes a bare
// confirmation, because the new password is typed after it and goes out in a separate job.
SecurityTarget target_of(SecurityAction action) {
  switch (action) {
    case SecurityAction::SetPassword: return SecurityTarget::Confirm;
    case SecurityAction::RemovePassword: return SecurityTarget::RemovePassword;
    case SecurityAction::EnableTwoFactor: return SecurityTarget::SetupTotp;
    case SecurityAction::DisableTwoFactor: return SecurityTarget::DisableTotp;
  }
  return SecurityTarget::Confirm;
}

// The reverse of target_of, needed when the service answers that a code was sent: the target in
// the answer becomes the action of the next step. The two tables must stay in line, or a code
// asked for one action would confirm another.
SecurityAction action_of(SecurityTarget target) {
  switch (target) {
    case SecurityTarget::Confirm: return SecurityAction::SetPassword;
    case SecurityTarget::RemovePassword: return SecurityAction::RemovePassword;
    case SecurityTarget::SetupTotp: return SecurityAction::EnableTwoFactor;
    case SecurityTarget::DisableTotp: return SecurityAction::DisableTwoFactor;
  }
  return SecurityAction::SetPassword;
}

/// The step's single input, as its table says; none for a step without one.
std::optional<TextInputHandle> step_input(const SecurityStep& step, ViewContext& cx) {
  // Shared by the three code fields. They use one element id, which does not clash because a
  // prompt has at most one input.
  auto code = [&](std::string label, int kind, std::size_t length) {
    return cx.new_entity<ui::TextInput>([&](ui::TextInput::Cx&) {
      return ui::TextInput::new_code("security-input", std::move(label), kind, length).secret();
    });
  };
  if (const auto* confirm = std::get_if<ConfirmStep>(&step)) {
    switch (confirm->method.kind) {
      case ConfirmMethodKind::AppOrBackupCode: return code("Код подтверждения", ui::k_code_kind_any, 24);
      case ConfirmMethodKind::CurrentPassword:
        return new_text_input_with_value(cx, "security-input", "Текущий пароль", "Пароль", 512);
      case ConfirmMethodKind::EmailCode: return code("Код из письма", ui::k_code_kind_digits, 6);
      case ConfirmMethodKind::Unavailable:
      // With no input, configure_input puts the focus on the panel and read_proof works from the
      // step alone.
      case ConfirmMethodKind::EmailNotSent: return std::nullopt;
    }
  }
  if (std::holds_alternative<NewPasswordStep>(step)) {
    return new_text_input_with_value(cx, "security-input", "Новый пароль", "Введите пароль", 256);
  }
  if (std::holds_alternative<AppCodeStep>(step)) return code("Код из приложения", ui::k_code_kind_digits, 6);
  // Reached by the password choice and the backup codes, which offer buttons instead of a field.
  return std::nullopt;
}

/// The prompt's input events: Enter submits, an edit clears the error line.
void on_prompt_input_event(ChatPreview& view, ui::TextInputEvent event, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->security_prompt) return;
  // Enter takes the same path as the submit button. The button may be disabled at that moment, so
  // read_proof and submit_proof repeat the checks themselves.
  if (event == ui::TextInputEvent::Submitted) {
    read_proof(view, cx);
  } else if (event == ui::TextInputEvent::Changed) {
    page->security_prompt->error.reset();
    // Also redraws the submit button, whose enabled state depends on the typed text.
    cx.notify();
  }
}

// Carries the task's result back to the view. The generation tells which prompt asked; the
// password mark travels along because a changed password is reported the same way whether it was
// set or removed.
quirn::Task<void> await_security_outcome(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                         runtime::JoinHandle<SecurityResult> handle, std::uint64_t generation,
                                         std::optional<bool> password_after) {
  auto outcome = co_await handle;
  // A task that broke or was cancelled is a failure like any other.
  SecurityResult result = outcome ? std::move(*outcome) : SecurityResult(std::unexpected(ClientError::incompatible("Действие прервано")));
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    apply_security_outcome(root, generation, password_after, std::move(result), vcx);
  });
}

/// Printable ASCII only, and not too long for a key the URI carries unencoded.
bool usable_totp_key(std::string_view key) {
  // An empty key is refused along with an overlong one, since the next step has to show and copy
  // it.
  if (key.empty() || key.size() > k_max_totp_key_bytes) return false;
  for (const char c : key) {
    // Holds for signed and unsigned char alike: byte 0xC3 is -61 or 195, and either value falls
    // outside the range.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Printable ASCII only: a code is shown, copied and written one to a line
// of the file, so no line break (U+0085, U+2028 among them) or direction
// mark (U+202E) may come with it.
bool usable_backup_codes(const std::vector<SecretText>& codes) {
  // Both the number of codes and the size of each are bounded before anything is drawn or written.
  if (codes.size() > k_max_backup_codes) return false;
  for (const SecretText& code : codes) {
    if (code.size() > k_max_backup_code_bytes) return false;
    for (const char c : code.view()) {
      const auto byte = static_cast<unsigned char>(c);
      // One bad byte refuses the whole list, so the user is not left with part of the codes. The
      // cast above keeps bytes over 0x7F from comparing as negative numbers.
      if (byte < 0x20 || byte > 0x7E) return false;
    }
  }
  return true;
}

// Passed with the service's picture bytes when the QR image is made, so the picture is decoded
// within fixed bounds.
constexpr quirn::ImageLimits k_qr_limits{4096, std::uint64_t{64} * 1024 * 1024, 1};

// Picks the text by status and, for 401, by what the user had typed. A 401 on the new password
// step does not get here: apply_security_outcome handles it first by asking for confirmation
// again.
std::string_view failure_text(const ClientError& error, const SecurityStep& step) {
  if (error.kind() == ClientError::Kind::Status) {
    const std::uint16_t status = error.status_code();
    if (status == 429) return "Повторите попытку чуть позже.";
    if (status == 403) return "Действие сейчас недоступно. Проверьте состояние защиты аккаунта.";
    // The same status means a wrong password, a sign-in that is too old or a wrong code, depending
    // on the way of confirming.
    if (status == 401) {
      if (const auto* confirm = std::get_if<ConfirmStep>(&step)) {
        if (confirm->method.kind == ConfirmMethodKind::CurrentPassword) return "Текущий пароль не подошёл.";
        if (confirm->method.kind == ConfirmMethodKind::Unavailable) return "Войдите в аккаунт заново и откройте этот раздел.";
        return "Код неверный или просрочен.";
      }
      if (std::holds_alternative<AppCodeStep>(step)) return "Код не подошёл. Если настройка истекла, откройте её заново.";
      return "Код неверный или просрочен.";
    }
  }
  // Every other status and every failure without a status ends in the general text.
  return k_generic_security_failure;
}

void show_error(PrivacySettings& page, std::string_view text) {
  if (page.security_prompt) page.security_prompt->error = text;
}

/// The own profile's marks follow the page's, so a page made later starts right.
void mirror_account_flags(ChatPreview& view, const PrivacySettings& page) {
  // The own profile may not be there yet, in which case there is nothing to mirror.
  if (!view.profiles->preview_profile) return;
  view.profiles->preview_profile->has_password = page.has_password;
  view.profiles->preview_profile->totp_enabled = page.totp_enabled;
}

// Moves the prompt to the step that follows from the outcome. It runs after the account's marks
// are updated and just for the prompt that asked, so it may replace the step freely.
void apply_success(ChatPreview& view, PrivacySettings& page, SecurityOutcome outcome, ViewContext& cx) {
  std::visit(
      [&](auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, SecurityOutcome::CodeSent>) {
          configure_input(view, ConfirmStep{{ConfirmMethodKind::EmailCode, std::move(value.challenge)}, action_of(value.target)}, cx);
          // Must follow configure_input, which builds a new prompt with an empty countdown.
          // Restarted earlier, the wait would be lost and the resend button enabled at once.
          if (page.security_prompt) page.security_prompt->countdown.restart(value.resend_after, cx);
        } else if constexpr (std::is_same_v<T, SecurityOutcome::Confirmed>) {
          // The confirmation is kept in the new step and goes to the service together with the
          // password.
          configure_input(view, NewPasswordStep{std::move(value.auth)}, cx);
        } else if constexpr (std::is_same_v<T, SecurityOutcome::TotpSetupReady>) {
          // Checked before the step changes, so a refused key leaves the user on the present step
          // with the error line.
          if (!usable_totp_key(value.secret.view())) {
            show_error(page, k_generic_security_failure);
            cx.notify();
            return;
          }
          quirn::ImageSource image = quirn::ImageSource::from_bytes(std::move(value.qr_png), quirn::ImageFormat::Png, k_qr_limits);
          configure_input(view, AppCodeStep{std::move(value.secret), std::move(image)}, cx);
        } else if constexpr (std::is_same_v<T, SecurityOutcome::TotpEnabled>) {
          // By now two-factor sign-in is already marked as on, since the service has enabled it.
          // This decides just whether the codes are shown.
          if (!usable_backup_codes(value.backup_codes)) {
            show_error(page, k_generic_security_failure);
            cx.notify();
            return;
          }
          configure_input(view, BackupCodesStep{std::move(value.backup_codes), std::nullopt}, cx);
        } else {
          (void)close_security_prompt(view, cx);
        }
      },
      outcome.kind);
}

}  // namespace

// --- Proofs ---

client_core::account::SecurityJob security_job(SecurityProof proof, client_core::ApiClient api,
                                               client_core::session::Session session) {
  using Job = client_core::account::SecurityJob;
  // The sending kind is a placeholder. The visit below replaces it for each kind of proof.
  Job job{std::move(api), std::move(session), Job::SendCode{}};
  std::visit(
      [&](auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, SecurityProof::RequestEmailCode>) {
          job.kind = Job::SendCode{target_of(value.action)};
        } else if constexpr (std::is_same_v<T, SecurityProof::Verify>) {
          client_core::account::SecurityProof typed;
          // The challenge tells the two codes apart: with one, the code came by email and is sent
          // with it; without one, it is an authenticator or backup code.
          if (value.challenge) {
            typed.kind = client_core::account::SecurityProof::EmailCode{std::move(*value.challenge), std::move(value.code)};
          } else {
            typed.kind = client_core::account::SecurityProof::Authenticator{std::move(value.code)};
          }
          job.kind = Job::Verify{target_of(value.action), std::move(typed)};
        } else if constexpr (std::is_same_v<T, SecurityProof::Direct>) {
          // The secret may be absent, when the confirmation rests on a recent sign-in alone. It is
          // passed on as absent, not as an empty text.
          job.kind = Job::Perform{target_of(value.action), PasswordAuth{PasswordAuth::Credential{std::move(value.secret)}}};
        } else if constexpr (std::is_same_v<T, SecurityProof::NewPassword>) {
          job.kind = Job::ChangePassword{std::move(value.auth), std::move(value.new_password)};
        } else {
          // What remains is the proof for enabling two-factor sign-in. A new kind of proof needs
          // its own branch above, or it would be taken for this one.
          job.kind = Job::EnableTotp{std::move(value.code)};
        }
      },
      proof.kind);
  return job;
}

bool is_six_digit_code(std::string_view text) {
  // Counts bytes, so six digits of another script fail here or in the loop. "123456" passes;
  // "12345" and "12345 " do not.
  if (text.size() != 6) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The shorter minimum needs an online page whose cloud password mark is set. Without an online
// state the longer one holds.
std::size_t new_password_minimum(const PrivacySettings& page) {
  return page.online && page.online->cloud_password ? 8 : 15;
}

// The first match wins: authenticator, then email, then password. An account with a password, no
// authenticator and email confirmation on is asked for an email code, not for its password.
ConfirmMethod default_confirm_method(const PrivacySettings& page) {
  if (page.totp_enabled) return {ConfirmMethodKind::AppOrBackupCode, {}};
  if (page.online && page.online->security_confirmation) return {ConfirmMethodKind::EmailNotSent, {}};
  if (page.has_password) return {ConfirmMethodKind::CurrentPassword, {}};
  return {ConfirmMethodKind::Unavailable, {}};
}

// --- Opening ---

void open_password(ChatPreview& view, bool cloud_password, bool has_password, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online) return;
  // Both are needed for a choice between changing and removing. Otherwise the prompt starts with
  // the confirmation for a new password.
  if (cloud_password && has_password) {
    configure_input(view, PasswordChoiceStep{}, cx);
    return;
  }
  configure_input(view, ConfirmStep{default_confirm_method(*page), SecurityAction::SetPassword}, cx);
}

void open_change_password(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online) return;
  // Nothing is sent yet. The confirmation step opens with the default way of confirming, and the
  // new password is asked for after it.
  configure_input(view, ConfirmStep{default_confirm_method(*page), SecurityAction::SetPassword}, cx);
}

void open_remove_password(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online) return;
  // Differs from changing the password by the action alone. That action later selects the
  // service's target and marks the password as gone on success.
  configure_input(view, ConfirmStep{default_confirm_method(*page), SecurityAction::RemovePassword}, cx);
}

// Used when the service refuses the confirmation sent with a new password. Opening the step anew
// also drops the refused confirmation with the old step.
void restart_confirmation(ChatPreview& view, ViewContext& cx) { open_change_password(view, cx); }

void open_two_factor(ChatPreview& view, bool totp_enabled, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->online) return;
  if (totp_enabled) {
    // Turning it off always asks for an authenticator or backup code.
    configure_input(view, ConfirmStep{{ConfirmMethodKind::AppOrBackupCode, {}}, SecurityAction::DisableTwoFactor}, cx);
    return;
  }
  ConfirmMethod method{ConfirmMethodKind::Unavailable, {}};
  // The order differs from default_confirm_method: here an existing password comes before the
  // email code. The two must not be merged without keeping that.
  if (page->has_password) {
    method.kind = ConfirmMethodKind::CurrentPassword;
  } else if (page->totp_enabled) {
    method.kind = ConfirmMethodKind::AppOrBackupCode;
  } else if (page->online->security_confirmation) {
    method.kind = ConfirmMethodKind::EmailNotSent;
  }
  configure_input(view, ConfirmStep{std::move(method), SecurityAction::EnableTwoFactor}, cx);
}

// Each step is opened here, the first as well as the later ones. It builds a whole new prompt, so
// the error, the countdown and the typed text of the previous step do not carry over.
void configure_input(ChatPreview& view, SecurityStep step, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  quirn::Window* window = privacy::settings_window_of(view, cx);
  std::optional<quirn::GlobalElementId> return_focus;
  // The place to return to is taken from the page once, when the prompt opens. Later steps inherit
  // it; reading the focus again would name the previous step's input, which is about to go.
  if (page->security_prompt) {
    return_focus = page->security_prompt->return_focus;
  } else if (window != nullptr) {
    return_focus = window->element_context().focused();
  }
  // Made while the step is still whole, since the step is moved into the prompt below.
  std::optional<TextInputHandle> input = step_input(step, cx);
  quirn::FocusHandle panel_focus = cx.app().focus_handle();
  std::optional<quirn::Subscription> subscription;
  if (input) {
    // The subscription is stored in the prompt beside its input, so it ends when the prompt is
    // replaced or closed.
    subscription = cx.subscribe<ui::TextInputEvent>(
        *input, [](ChatPreview& root, const TextInputHandle&, const ui::TextInputEvent& event, ViewContext& vcx) {
          on_prompt_input_event(root, event, vcx);
        });
  }
  if (window != nullptr) {
    if (input) {
      window->element_context().focus(ui::text_input_focus_handle(cx.app(), *input));
    } else {
      window->element_context().focus(panel_focus);
    }
  }
  // Marks the earlier step as past: a result still on its way for it no longer changes the prompt.
  ++page->prompt_generation;
  // Destroys the old step. References into the old prompt are invalid from here on, so callers
  // must not use theirs after this function.
  page->security_prompt.reset();
  page->security_prompt.emplace(SecurityPrompt{
      .input_subscription = std::move(subscription),
      .step = std::move(step),
      .countdown = {},
      .panel_focus = std::move(panel_focus),
      .return_focus = return_focus,
      .input = std::move(input),
      .error = std::nullopt,
  });
  cx.notify();
}

// --- Reading and submitting ---

void read_proof(ChatPreview& view, ViewContext& cx) {
  // Turns the step and the typed text into a proof and submits it. Text that does not fit leaves
  // the proof empty, and the call ends without a message, as the submit button is disabled for the
  // same text.
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->security_prompt || !page->online) return;
  SecurityPrompt& prompt = *page->security_prompt;
  const std::string_view text = prompt.input ? privacy::input_text(cx, *prompt.input) : std::string_view();
  std::optional<SecurityProof> proof;
  if (std::holds_alternative<AppCodeStep>(prompt.step)) {
    if (is_six_digit_code(text)) proof = SecurityProof{SecurityProof::EnableTwoFactor{SecretText::copy_of(text)}};
  } else if (const auto* fresh = std::get_if<NewPasswordStep>(&prompt.step)) {
    // Counted before anything is copied: an overlong paste never leaves the input.
    const std::size_t length = text.size() > 4 * 128 ? 129 : account_preview::model::scalar_values(text);
    // A UTF-8 character takes at most 4 bytes, so more than 512 bytes cannot be 128 characters or
    // fewer; 129 then stands for "too long". 513 bytes are refused uncounted, while 128 characters
    // of 4 bytes each make 512 bytes, are counted and pass.
    if (length >= new_password_minimum(*page) && length <= 128) {
      // The confirmation is cloned, not moved, so the step still has it if this attempt fails and
      // the user submits again.
      proof = SecurityProof{SecurityProof::NewPassword{fresh->auth.clone(), SecretText::copy_of(text)}};
    }
  } else if (const auto* confirm = std::get_if<ConfirmStep>(&prompt.step)) {
    const SecurityAction action = confirm->action;
    switch (confirm->method.kind) {
      case ConfirmMethodKind::EmailNotSent: proof = SecurityProof{SecurityProof::RequestEmailCode{action}}; break;
      case ConfirmMethodKind::EmailCode:
        if (is_six_digit_code(text)) {
          // The challenge is copied for the same reason: a mistyped code can be corrected without
          // asking for a new email.
          proof = SecurityProof{SecurityProof::Verify{action, confirm->method.challenge, SecretText::copy_of(text)}};
        }
        break;
      case ConfirmMethodKind::AppOrBackupCode: {
        // Spaces around a pasted code are dropped. A password below is taken exactly as typed,
        // since spaces may belong to it.
        const std::string_view trimmed = base::trim_white_space(text);
        if (trimmed.empty()) break;
        // With the service's confirmation on, the code is verified as a proof of its own; turning
        // two-factor sign-in off sends it directly all the same. Removing a password with
        // confirmation on gives Verify, and with it off gives Direct.
        if (page->online->security_confirmation && action != SecurityAction::DisableTwoFactor) {
          proof = SecurityProof{SecurityProof::Verify{action, std::nullopt, SecretText::copy_of(trimmed)}};
        } else {
          proof = SecurityProof{SecurityProof::Direct{action, SecretText::copy_of(trimmed)}};
        }
        break;
      }
      case ConfirmMethodKind::CurrentPassword:
        if (!text.empty()) proof = SecurityProof{SecurityProof::Direct{action, SecretText::copy_of(text)}};
        break;
      // Nothing was typed, so the proof carries no secret and the service decides by the sign-in.
      case ConfirmMethodKind::Unavailable: proof = SecurityProof{SecurityProof::Direct{action, std::nullopt}}; break;
    }
  }
  if (!proof) return;
  // A direct proof for a new password is sent together with it.
  if (auto* direct = std::get_if<SecurityProof::Direct>(&proof->kind); direct && direct->action == SecurityAction::SetPassword) {
    // While a task runs, the step must not change under it: the new generation would make its
    // result miss the prompt.
    if (page->security_task) return;
    // Nothing goes to the service yet. The secret moves from the local proof into the next step,
    // and the references into the old prompt are dead afterwards, hence the immediate return.
    configure_input(view, NewPasswordStep{PasswordAuth{PasswordAuth::Credential{std::move(direct->secret)}}}, cx);
    return;
  }
  submit_proof(view, std::move(*proof), cx);
}

// Asks for another email for the same action. If it succeeds, the step is built again with the new
// challenge, so the code from the earlier email is no longer the one being checked.
void resend_code(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->security_prompt) return;
  const auto* confirm = std::get_if<ConfirmStep>(&page->security_prompt->step);
  if (confirm == nullptr || confirm->method.kind != ConfirmMethodKind::EmailCode) return;
  submit_proof(view, SecurityProof{SecurityProof::RequestEmailCode{confirm->action}}, cx);
}

// The one way to the network for all proofs. It claims the page's task slot, starts the job on the
// runtime and leaves a waiting task that brings the outcome back.
void submit_proof(ChatPreview& view, SecurityProof proof, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  // A refused proof is dropped here, its secrets wiped with it.
  if (page == nullptr || !page->online || page->security_task || !page->security_prompt) return;
  SecurityPrompt& prompt = *page->security_prompt;
  // Checked here as well as on the button, so no other path can ask for an email before the wait
  // is over. Other proofs are not held back by the countdown.
  if (std::holds_alternative<SecurityProof::RequestEmailCode>(proof.kind) && prompt.countdown.deadline &&
      *prompt.countdown.deadline > page->online->runtime->clock()->now()) {
    return;
  }
  prompt.error.reset();
  // What the page should hold if the service reports a changed password: true after a new
  // password, false after a removal by either kind of proof. It stays empty for the rest, where
  // the password mark is left alone.
  std::optional<bool> password_after;
  if (std::holds_alternative<SecurityProof::NewPassword>(proof.kind)) password_after = true;
  if (const auto* verify = std::get_if<SecurityProof::Verify>(&proof.kind); verify && verify->action == SecurityAction::RemovePassword) {
    password_after = false;
  }
  if (const auto* direct = std::get_if<SecurityProof::Direct>(&proof.kind); direct && direct->action == SecurityAction::RemovePassword) {
    password_after = false;
  }
  // The proof is moved away here, so everything read from it must be read above. The connection
  // and the session are handed over by value, and the job does not refer back to the page.
  client_core::account::SecurityJob job = security_job(std::move(proof), page->online->http, *page->online->session);
  auto handle = page->online->runtime->spawn(client_core::account::security_confirmation_task(std::move(job)));
  // Taken at the start of the task and compared at its end, which shows whether the prompt was
  // replaced or closed in between.
  const std::uint64_t generation = page->prompt_generation;
  page->security_task.emplace(cx.spawn([handle = std::move(handle), generation, password_after](
                                           quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
    return await_security_outcome(std::move(weak), std::move(app), std::move(handle), generation, password_after);
  }));
  cx.notify();
}

// Returns whether there was a prompt to close. A running task is not stopped: it keeps its slot
// until its outcome arrives.
bool close_security_prompt(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->security_prompt) return false;
  // Moved out first, so the input and the return focus outlive the page's prompt and can still be
  // used below.
  SecurityPrompt taken = std::move(*page->security_prompt);
  page->security_prompt.reset();
  // Without this, the outcome of a running task could open the next step after the user has closed
  // the prompt.
  ++page->prompt_generation;
  if (taken.return_focus) {
    if (quirn::Window* window = privacy::settings_window_of(view, cx)) window->element_context().focus(*taken.return_focus);
  }
  // The typed secret is wiped explicitly instead of being left to the end of the input.
  if (taken.input) privacy::wipe_input(cx, *taken.input);
  cx.notify();
  return true;
}

// --- Applying the outcome ---

void apply_security_outcome(ChatPreview& view, std::uint64_t generation, std::optional<bool> password_after,
                            SecurityResult result, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  // Comes before every return below, and before the next step opens. With the slot still taken,
  // the next submit would be refused.
  privacy::release_security_task(*page);
  // What the service changed holds whatever the prompt shows now.
  if (page->online && result) {
    // The outcome alone does not say which way the password changed; the mark set in submit_proof
    // does.
    if (std::holds_alternative<SecurityOutcome::PasswordChanged>(result->kind) && password_after) {
      page->has_password = *password_after;
      page->password_notice = *password_after ? "Пароль сохранён" : "Пароль удалён";
    } else if (std::holds_alternative<SecurityOutcome::TotpEnabled>(result->kind)) {
      page->totp_enabled = true;
    } else if (std::holds_alternative<SecurityOutcome::TotpDisabled>(result->kind)) {
      page->totp_enabled = false;
    }
    // Runs for each successful outcome. After one that changed no mark, such as a code sent, it
    // copies the present values again.
    mirror_account_flags(view, *page);
    // A change of the account's protection refreshes its picture, as the
    // service may show it anew with the account's state.
    if (std::holds_alternative<SecurityOutcome::PasswordChanged>(result->kind) ||
        std::holds_alternative<SecurityOutcome::TotpEnabled>(result->kind) ||
        std::holds_alternative<SecurityOutcome::TotpDisabled>(result->kind)) {
      profiles::load_own_avatar(view, cx);
    }
  }
  // The marks above are kept, the prompt is not touched. If a password is submitted at generation
  // 7 and the prompt moves to 8 before the answer, the page shows the password as saved and the
  // prompt stays as it is.
  if (generation != page->prompt_generation) {
    cx.notify();
    return;
  }
  if (!result) {
    const ClientError& error = result.error();
    // Not shown as an error: the wait the service names starts the countdown, and the button's
    // label tells the user.
    if (error.kind() == ClientError::Kind::MailCooldown) {
      if (page->security_prompt) page->security_prompt->countdown.restart(error.resend_after(), cx);
    } else if (page->security_prompt && error.kind() == ClientError::Kind::Status && error.status_code() == 401 &&
               std::holds_alternative<NewPasswordStep>(page->security_prompt->step)) {
      // The service refused the confirmation that came with the new password, so typing another
      // password would not help. The prompt goes back to the confirmation.
      restart_confirmation(view, cx);
      if (page->security_prompt) {
        // Looked up after the restart, which has replaced the prompt. The error is also set after
        // it, because a new prompt starts with none.
        const auto* confirm = std::get_if<ConfirmStep>(&page->security_prompt->step);
        const bool unavailable = confirm != nullptr && confirm->method.kind == ConfirmMethodKind::Unavailable;
        page->security_prompt->error = unavailable ? "Войдите в аккаунт заново и откройте этот раздел."
                                                   : "Подтвердите смену пароля заново.";
      }
    } else if (page->security_prompt) {
      page->security_prompt->error = failure_text(error, page->security_prompt->step);
    }
    cx.notify();
    return;
  }
  // Last, since it may replace or close the prompt that the checks above still read.
  apply_success(view, *page, std::move(*result), cx);
  cx.notify();
}

// Gives the submit button its label and tells whether the text would pass. The conditions repeat
// those of read_proof and must change with them, or the button would be enabled for text that is
// then ignored.
SubmitState security_submit_state(const PrivacySettings& page, std::string_view text, std::uint64_t seconds_left) {
  if (!page.security_prompt) return {};
  const SecurityStep& step = page.security_prompt->step;
  if (std::holds_alternative<NewPasswordStep>(step)) {
    // The same count as in read_proof. With a minimum of 8, seven characters disable the button, 8
    // to 128 enable it, and 129 disable it again.
    const std::size_t length = text.size() > 4 * 128 ? 129 : account_preview::model::scalar_values(text);
    return {"Сохранить пароль", length >= new_password_minimum(page) && length <= 128};
  }
  if (std::holds_alternative<AppCodeStep>(step)) return {"Включить 2FA", is_six_digit_code(text)};
  const auto* confirm = std::get_if<ConfirmStep>(&step);
  // The password choice and the backup codes have no shared submit button, so an empty state is
  // enough.
  if (confirm == nullptr) return {};
  // Comes before the labels by action: whatever is being confirmed, this step first sends a code.
  // It has no text to check and waits just for the countdown.
  if (confirm->method.kind == ConfirmMethodKind::EmailNotSent) return {"Отправить код", seconds_left == 0};
  std::string_view label;
  switch (confirm->action) {
    case SecurityAction::RemovePassword: label = "Убрать пароль"; break;
    case SecurityAction::DisableTwoFactor: label = "Отключить 2FA"; break;
    default:
      // Setting a password and enabling two-factor sign-in share these labels: a typed code is
      // confirmed, while a password or a recent sign-in leads on.
      label = confirm->method.kind == ConfirmMethodKind::EmailCode || confirm->method.kind == ConfirmMethodKind::AppOrBackupCode
                  ? "Подтвердить"
                  : "Продолжить";
  }
  switch (confirm->method.kind) {
    case ConfirmMethodKind::EmailCode: return {label, is_six_digit_code(text)};
    // Trimmed as in read_proof, so a field with spaces alone does not enable the button.
    case ConfirmMethodKind::AppOrBackupCode: return {label, !base::trim_white_space(text).empty()};
    case ConfirmMethodKind::CurrentPassword: return {label, !text.empty()};
    // Left for the check of a recent sign-in, where nothing is typed that could be wrong.
    default: return {label, true};
  }
}

}  // namespace veska::desktop::chat_preview::settings
