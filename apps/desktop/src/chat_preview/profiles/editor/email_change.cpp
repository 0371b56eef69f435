// The profile editor's e-mail change: the new address with the proof of who
// the user is, the code the service mails to it, and the service's wait
// before another code for the same address. Neither the proof nor the code
// is kept beyond its request: both are sent as secret texts and the proof's
// input is emptied when the change closes.

#include <utility>

#include "veska/base/text.hpp"
#include "veska/client_core/account/profile.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/row_builders.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

using client_core::ClientError;
using community_management::hint_text_element;
using community_management::hint_text_element_owned;

// These views point at string literals, which last for the whole run, so change.error may keep
// showing one long after the function that set it has returned.
constexpr std::string_view k_invalid_address_text = "Введите корректный адрес электронной почты.";
constexpr std::string_view k_same_address_text = "Эта почта уже привязана к аккаунту.";
constexpr std::string_view k_totp_needed_text = "Введите текущий код 2FA или резервный код.";
constexpr std::string_view k_password_needed_text = "Введите текущий пароль для подтверждения.";
constexpr std::string_view k_code_needed_text = "Введите 6-значный код из письма.";
constexpr std::string_view k_unreachable_text = "Не удалось связаться с сервером.";

// A change of address needs a network record with a cloud account. Both requests test this before
// they use the session, and the render functions use it to hide the proof field and disable the
// submit button.
bool email_change_online(const ProfileEditor& editor) { return editor.network && editor.network->cloud_account; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool six_ascii_digits(std::string_view text) {
  // The length is in bytes, and every byte has to be a digit from 0 to 9. "12345" and "12 456"
  // fail, and so do digits of other scripts.
  return text.size() == 6 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

/// The typed address as it is compared and sent: trimmed, ASCII lower case.
std::string typed_address(const EmailChange& change, const quirn::App& app) {
  return ascii_lower(base::trim_white_space(app.read(change.address_input).text()));
}

// Either a password or 2FA makes the proof necessary. With neither, the field is not shown and the
// request goes out without a proof.
bool proof_required(const PreviewProfile& profile) { return profile.has_password || profile.totp_enabled; }

/// A click that reaches the root view.
template <class Act>
quirn::Handler<quirn::ClickEvent> email_click(const RootViewHandle& handle, Act act) {
  return [handle, act = std::move(act)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { act(view, vcx); });
  };
}

// Creates an input and makes the root view render again on each of its events, since the button
// states and the cooldown are worked out from the typed text during rendering. The subscription
// goes into the caller's vector, which later moves into the EmailChange, so it lives as long as
// the change does.
quirn::Entity<ui::TextInput> make_input(ViewContext& cx, std::vector<quirn::Subscription>& subscriptions,
                                        ui::TextInput field) {
  quirn::Entity<ui::TextInput> input =
      cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) { return std::move(field); });
  subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
      input, [](ChatPreview&, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent&, ViewContext& vcx) {
        vcx.notify();
      }));
  return input;
}

// Needs the settings window to be known and still open; otherwise it quietly does nothing, and the
// change goes on without the focus. The window is looked up at the moment of use, because an
// answer from the service can arrive after it was closed.
void focus_input(ChatPreview& view, const quirn::Entity<ui::TextInput>& input, ViewContext& cx) {
  const auto shown = ask_operation(view.settings_operations->settings_window, std::optional<quirn::WindowId>(), view);
  if (!shown) return;
  quirn::Window* window = cx.app().window(*shown);
  if (window == nullptr) return;
  const quirn::FocusHandle handle = cx.update_entity(
      input, [](ui::TextInput& field, ui::TextInput::Cx& icx) { return field.focus_handle(icx.app()); });
  window->element_context().focus(handle);
}

// Turns a failed request for a code into a text. Errors without an HTTP status count as the server
// being out of reach. The caller handles MailCooldown beforehand, so that kind does not get here.
std::string_view address_failure_text(const ClientError& error, bool proof_was_required) {
  if (error.kind() != ClientError::Kind::Status) return k_unreachable_text;
  switch (error.status_code()) {
    case 400: return "Проверьте корректность нового адреса почты.";
    case 401:
      // The same status has two readings: with a proof demanded the proof was wrong, without one
      // the session is too old and only a new sign-in helps. The flag is the one held when the
      // request was sent.
      return proof_was_required ? "Неверный текущий пароль или код 2FA."
                                : "Для смены почты войдите в аккаунт заново (сессия старше 5 минут).";
    case 409: return "Эта почта уже используется другим аккаунтом.";
    default: return "Не удалось отправить код. Попробуйте позже.";
  }
}

std::string_view confirm_failure_text(const ClientError& error) {
  if (error.kind() != ClientError::Kind::Status) return k_unreachable_text;
  switch (error.status_code()) {
    case 409: return "Эта почта уже занята другим аккаунтом.";
    case 401: return "Неверный или истёкший код из письма.";
    default: return "Сервер отклонил смену почты.";
  }
}

}  // namespace

bool is_valid_email_address(std::string_view text) {
  const std::string address = ascii_lower(base::trim_white_space(text));
  const std::size_t at = address.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == address.size()) return false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    // Trimming has removed white space from the ends, so what is found here lies inside the
    // address.
    if (base::white_space_at(address, i) != 0) return false;
  }
  const std::string_view domain = std::string_view(address).substr(at + 1);
  return domain.find('.') != std::string_view::npos && !domain.starts_with('.') && !address.ends_with('.') &&
         domain.find('@') == std::string_view::npos;
}

std::uint64_t email_cooldown_seconds(const ChatPreview& view, const EmailChange& change, const quirn::App& app) {
  if (!change.countdown.deadline || !view.online) return 0;
  if (typed_address(change, app) != ascii_lower(change.cooldown_address)) return 0;
  return seconds_until(change.countdown.deadline, online::sign_in_now(view));
}

// Opens the e-mail change, or closes it when it is already open. Either way the notes of an
// earlier success go first, so they do not stand beside a new attempt.
void toggle_email_change(ChatPreview& view, ViewContext& cx) {
  if (!view.profiles->editor || !view.profiles->preview_profile) return;
  ProfileEditor& editor = *view.profiles->editor;
  editor.saved = false;
  editor.notice.reset();
  if (editor.email_change) {
    close_email_change(editor, cx);
    cx.notify();
    return;
  }
  const PreviewProfile& profile = *view.profiles->preview_profile;
  std::vector<quirn::Subscription> subscriptions;
  quirn::Entity<ui::TextInput> address = make_input(
      cx, subscriptions,
      ui::TextInput::with_value("profile-new-email", "Новая почта", "name@example.com", false, 254, ""));
  // 2FA wins over the password: an account with both is asked for the code, as in
  // submit_email_change. With neither, the field is created all the same, so proof_input always
  // has an entity to read and wipe, but render_email_change leaves it out.
  ui::TextInput proof_field = profile.totp_enabled
                                  ? ui::TextInput::new_code("profile-email-proof", "Код 2FA или резервный код",
                                                            ui::k_code_kind_any, 256)
                              : profile.has_password
                                  ? ui::TextInput::with_value("profile-email-proof", "Текущий пароль", "Текущий пароль",
                                                              false, 256, "")
                                  : ui::TextInput::with_value("profile-email-proof", "Подтверждение", "Подтверждение",
                                                              false, 256, "");
  // A secret: never shown, read out, copied or kept in an undo step.
  proof_field = std::move(proof_field).secret();
  quirn::Entity<ui::TextInput> proof = make_input(cx, subscriptions, std::move(proof_field));
  quirn::Entity<ui::TextInput> code = make_input(
      cx, subscriptions, ui::TextInput::new_code("profile-email-code", "Код из письма", ui::k_code_kind_digits, 6));
  // Built only after all three inputs exist, because the subscriptions vector is moved in here and
  // has to be complete. The address entity is copied, not moved, since the focus call below still
  // needs it.
  editor.email_change.emplace(EmailChange{
      .cooldown_address = {},
      .code_sent_to = std::nullopt,
      .countdown = {},
      .address_input = address,
      .proof_input = std::move(proof),
      .code_input = std::move(code),
      .error = std::nullopt,
      .busy = false,
      .opening = editor.next_email_opening++,
      .subscriptions = std::move(subscriptions),
  });
  // The form may have been scrolled down to the e-mail row, and the new page has to start at its
  // top.
  editor.scroll.set_offset(quirn::Point{0, 0});
  focus_input(view, address, cx);
  cx.notify();
}

// Does nothing when no change is open. Dropping the record also drops its number and
// subscriptions, so the answer to a code request still on its way no longer finds its change and
// is ignored.
void close_email_change(ProfileEditor& editor, ViewContext& cx) {
  if (!editor.email_change) return;
  // The proof and the code are wiped before their inputs go: a handle kept
  // elsewhere (a focus, a pending frame) finds them empty.
  for (const quirn::Entity<ui::TextInput>* input : {&editor.email_change->proof_input, &editor.email_change->code_input}) {
    cx.update_entity(*input, [](ui::TextInput& field, ui::TextInput::Cx& icx) { field.wipe(icx); });
  }
  editor.email_change.reset();
}

// Asks the service to mail a code. It serves both the first sending and the resend button, so it
// must work with code_sent_to set or unset. A state in which the buttons should not have worked
// returns silently; a mistake the user can correct sets change.error and renders again.
void submit_email_change(ChatPreview& view, ViewContext& cx) {
  if (!view.profiles->editor || !view.profiles->preview_profile || !view.online) return;
  ProfileEditor& editor = *view.profiles->editor;
  if (!email_change_online(editor) || !editor.email_change || editor.email_change->busy) return;
  EmailChange& change = *editor.email_change;
  // Checked here as well as in the footer, since the button may have been drawn before the wait
  // began.
  if (email_cooldown_seconds(view, change, cx.app()) > 0) return;
  const PreviewProfile& profile = *view.profiles->preview_profile;
  std::string address = typed_address(change, cx.app());
  if (!is_valid_email_address(address)) {
    change.error = k_invalid_address_text;
    cx.notify();
    return;
  }
  // Both sides are in ASCII lower case, so typing the current address with other capitals is still
  // the same address.
  if (address == ascii_lower(profile.email)) {
    change.error = k_same_address_text;
    cx.notify();
    return;
  }
  const std::string_view proof = base::trim_white_space(cx.app().read(change.proof_input).text());
  // With both 2FA and a password set, an empty proof gets the 2FA text, which fits the field that
  // is shown. The password text is reached only without 2FA.
  if (proof.empty() && profile.totp_enabled) {
    change.error = k_totp_needed_text;
    cx.notify();
    return;
  }
  if (proof.empty() && profile.has_password) {
    change.error = k_password_needed_text;
    cx.notify();
    return;
  }
  // Set before the request starts, so a second click returns at the test above. Of the paths
  // below, apply_email_change_result is the one that clears it.
  change.busy = true;
  change.error.reset();
  client_core::account::EmailChange request{.new_email = address, .current = std::nullopt};
  // The proof is only a view of typed text, so the request gets its own secret copy that lasts
  // through the background work. With nothing typed, current stays empty; the two tests above let
  // that pass only when no proof is required.
  if (!proof.empty()) request.current = client_core::SecretText::copy_of(proof);
  // The number and the flag are copied now because the answer comes later, when the change may be
  // another one and the profile may differ. The address travels along for the same reason: the
  // user can edit the input while waiting.
  const std::uint64_t opening = change.opening;
  const bool required = proof_required(profile);
  spawn_background(view, cx,
                   client_core::account::change_email(view.online->http_client, *editor.network->session,
                                                      std::move(request)),
                   [opening, required, address = std::move(address)](
                       ChatPreview& root_view, std::expected<quirn::Instant, ClientError> result, ViewContext& vcx) {
                     apply_email_change_result(root_view, std::move(result), opening, address, required, vcx);
                   });
  cx.notify();
}

// Takes the service's answer to a code request. On success the result is the moment from which
// another code may be sent, and the page moves on to the code step. Only an answer whose number
// matches the open change is applied.
void apply_email_change_result(ChatPreview& view, std::expected<quirn::Instant, ClientError> result,
                               std::uint64_t opening, const std::string& address, bool proof_was_required,
                               ViewContext& cx) {
  if (!view.profiles->editor || !view.profiles->editor->email_change) return;
  EmailChange& change = *view.profiles->editor->email_change;
  // The change was closed (and maybe opened again) since: not this one's answer.
  if (change.opening != opening) return;
  change.busy = false;
  if (result) {
    // The cooldown is tied to the address that was sent, not to what the input holds by now.
    // Otherwise an edit made while waiting would put the wait on the wrong address.
    change.cooldown_address = address;
    change.countdown.restart(*result, cx);
    change.code_sent_to = address;
    change.error.reset();
    // Digits typed for an earlier code would not fit the new mail, so the field starts empty after
    // each sending.
    cx.update_entity(change.code_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.replace_text_quietly("", icx);
    });
    focus_input(view, change.code_input, cx);
    // An offset far beyond any content height asks for the very end of the page, where the code
    // field has just been added.
    view.profiles->editor->scroll.set_offset(quirn::Point{0, -1.0e9F});
  } else if (result.error().kind() == ClientError::Kind::MailCooldown) {
    // A cooldown is no error to the user: no text is set, and the footer shows the seconds
    // instead. code_sent_to stays as it was, so a first attempt stays on the address step and a
    // resend stays on the code step.
    change.cooldown_address = address;
    change.countdown.restart(result.error().resend_after(), cx);
  } else {
    change.error = address_failure_text(result.error(), proof_was_required);
  }
  cx.notify();
}

// The one handler behind the submit button. The step is given by the caller, which drew the
// button, so a click does what its label said. In the address step it hands over to
// submit_email_change.
void confirm_email_change(ChatPreview& view, bool code_step, ViewContext& cx) {
  if (!code_step) {
    submit_email_change(view, cx);
    return;
  }
  if (!view.profiles->editor || !view.online) return;
  ProfileEditor& editor = *view.profiles->editor;
  // code_sent_to must be set, since without a mailed code there is nothing to confirm.
  if (!email_change_online(editor) || !editor.email_change || editor.email_change->busy ||
      !editor.email_change->code_sent_to) {
    return;
  }
  EmailChange& change = *editor.email_change;
  const std::string_view code = base::trim_white_space(cx.app().read(change.code_input).text());
  if (!six_ascii_digits(code)) {
    change.error = k_code_needed_text;
    cx.notify();
    return;
  }
  change.busy = true;
  change.error.reset();
  // The code goes out as a secret copy, because the view of the input's text does not last until
  // the request runs.
  spawn_background(view, cx,
                   client_core::account::confirm_email(view.online->http_client, *editor.network->session,
                                                       client_core::SecretText::copy_of(code)),
                   [](ChatPreview& root_view,
                      std::expected<client_core::account::AccountProfile, ClientError> result, ViewContext& vcx) {
                     // The address moved whatever became of the page: the own profile is read again.
                     if (result) reload_own_profile(root_view, vcx);
                     apply_email_confirm_result(root_view, std::move(result), vcx);
                   });
  cx.notify();
}

// Success is handled even when the e-mail change has been closed, since the address has already
// moved on the server. A failure matters only to a change that is still open.
void apply_email_confirm_result(ChatPreview& view,
                                std::expected<client_core::account::AccountProfile, ClientError> result,
                                ViewContext& cx) {
  if (!view.profiles->editor) return;
  ProfileEditor& editor = *view.profiles->editor;
  if (result) {
    if (view.profiles->preview_profile) view.profiles->preview_profile->set_email(result->email);
    // The new address is written first, so the form that appears after editing ends shows it at
    // once. The notice is set last, so nothing that cancel_editing does to the editor can take it
    // away again.
    cancel_editing(view, cx);
    view.profiles->editor->notice = "Электронная почта изменена.";
    cx.notify();
    return;
  }
  if (!editor.email_change) return;
  // The code step stays open after a failure, with code_sent_to untouched, so the user can type
  // the code again or ask for another.
  editor.email_change->busy = false;
  editor.email_change->error = confirm_failure_text(result.error());
  cx.notify();
}

// Builds the page above the footer. It dereferences the editor, the change and the profile, so it
// is called only where render_profile_editor has found all three.
quirn::AnyElement render_email_change(ChatPreview& view, const RootViewHandle& handle, ViewContext& cx) {
  const ProfileEditor& editor = *view.profiles->editor;
  const EmailChange& change = *editor.email_change;
  const PreviewProfile& profile = *view.profiles->preview_profile;
  quirn::Div page = quirn::div().id("profile-email").flex().flex_col().gap(6);
  page.child(hint_text_element("profile-email-label", "Текущий адрес"));
  page.child(quirn::div()
                 .id("profile-current-email")
                 .whitespace_nowrap()
                 .overflow_hidden()
                 .text_ellipsis()
                 .child(quirn::text(profile.email)));
  page.child(quirn::view(change.address_input));
  if (proof_required(profile) && email_change_online(editor)) page.child(quirn::view(change.proof_input));
  // code_sent_to is what separates the two steps. The address and proof fields stay visible in the
  // code step, because a resend reads them again.
  if (change.code_sent_to) {
    page.child(hint_text_element_owned("email-code-sent", "Код подтверждения отправлен на " + *change.code_sent_to));
    page.child(quirn::view(change.code_input));
  }
  if (!email_change_online(editor)) {
    page.child(hint_text_element("email-demo-notice", "Для подтверждения нужен облачный аккаунт."));
  }
  if (change.error) {
    page.child(quirn::div()
                   .id("profile-email-error")
                   .text_size(12)
                   .text_color(quirn::rgb(0xFF4444))
                   .child(quirn::text(std::string(*change.error))));
  }
  (void)handle;
  (void)cx;
  return quirn::AnyElement(std::move(page));
}

// Tells whether the fields of the current step are filled in well enough to submit. It does not
// look at the cooldown or the account kind; the footer adds those tests for the button, and the
// submitting functions repeat them.
bool email_step_ready(const ChatPreview& view, const quirn::App& app) {
  if (!view.profiles->editor || !view.profiles->editor->email_change || !view.profiles->preview_profile) return false;
  const ProfileEditor& editor = *view.profiles->editor;
  const EmailChange& change = *editor.email_change;
  if (!editor.network) return false;
  // The code as typed, spaces included: the button waits for six digits alone.
  if (change.code_sent_to) return six_ascii_digits(app.read(change.code_input).text());
  // The address is judged after trimming, by the same check that submit_email_change makes, so the
  // button and the request agree on it.
  if (!is_valid_email_address(app.read(change.address_input).text())) return false;
  return !proof_required(*view.profiles->preview_profile) || !app.read(change.proof_input).text().empty();
}

// Draws the resend button in the code step only, then cancel and submit in both. The wait is
// computed anew on each render, so the seconds in the labels and the disabled states come from the
// same number.
quirn::AnyElement render_email_footer(ChatPreview& view, const RootViewHandle& handle, quirn::ElementContext& ecx,
                                      ViewContext& cx) {
  const ProfileEditor& editor = *view.profiles->editor;
  const EmailChange& change = *editor.email_change;
  const std::uint64_t wait = email_cooldown_seconds(view, change, cx.app());
  const bool code_step = change.code_sent_to.has_value();
  quirn::Div row = quirn::div()
                       .flex()
                       .flex_row()
                       .flex_none()
                       .items_center()
                       .justify_end()
                       .gap(8)
                       .pt(6)
                       .pr(16)
                       .pb(12)
                       .pl(16);
  if (code_step) {
    ui::Button resend;
    resend.id = "profile-email-resend-code";
    resend.label = cooldown_label("Отправить код ещё раз", wait);
    resend.variant = ui::ButtonVariant::Ghost;
    resend.size = ui::ButtonSize::Compact;
    // The resend obeys the wait for the address now in the input. Once that address is changed the
    // wait is 0, and the button sends a code to the new one.
    resend.disabled = change.busy || wait > 0;
    resend.on_click = email_click(handle, [](ChatPreview& v, ViewContext& vcx) { submit_email_change(v, vcx); });
    row.child(std::move(resend).render(ecx));
  }
  row.child(quirn::div().flex_1().flex_basis(quirn::px(0.0F)));
  ui::Button cancel;
  cancel.id = "profile-email-cancel";
  cancel.label = "Отмена";
  cancel.variant = ui::ButtonVariant::Ghost;
  cancel.disabled = change.busy;
  cancel.on_click = email_click(handle, [](ChatPreview& v, ViewContext& vcx) { cancel_editing(v, vcx); });
  row.child(std::move(cancel).render(ecx));
  ui::Button submit;
  submit.id = "profile-email-submit";
  // The wait holds back sending, never confirming. With 42 seconds left, the address step puts
  // them on the submit button and disables it; in the code step they appear on the resend button
  // alone, and a complete code can be confirmed at once.
  const std::uint64_t shown_wait = code_step ? 0 : wait;
  submit.label = code_step ? cooldown_label("Подтвердить смену", 0) : cooldown_label("Отправить код", shown_wait);
  submit.variant = ui::ButtonVariant::Primary;
  // While a request runs, the button is marked as loading rather than disabled here. A click that
  // still gets through is stopped by the busy tests in both submitting functions.
  submit.loading = change.busy;
  submit.disabled = shown_wait > 0 || !email_step_ready(view, cx.app()) || !email_change_online(editor);
  submit.on_click = email_click(handle, [code_step](ChatPreview& v, ViewContext& vcx) {
    confirm_email_change(v, code_step, vcx);
  });
  row.child(std::move(submit).render(ecx));
  return quirn::AnyElement(std::move(row));
}

}  // namespace veska::desktop::chat_preview::profiles
