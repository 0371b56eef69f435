// Scheduling a community's deletion and restoring it: which proofs the
// account offers, the mailed code with its resend wait, the choice between
// the authenticator and the mail, the confirmation with its proof, and the
// dialog's page. The proof's texts go only into the request body, which the
// request wipes once built; nothing of them reaches a log or an error line.

#include <chrono>
#include <string>
#include <utility>

#include "cards.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/communities/membership_operations.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/mail_countdown.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
namespace cc = client_core::communities;
using client_core::ClientError;
using quirn::AnyElement;
using quirn::div;
using quirn::text;

/// The days between scheduling a deletion and the deletion itself.
constexpr int k_grace_days = 7;
/// How long the next mailed code waits when the answer names no time.
constexpr std::chrono::seconds k_default_resend_wait{60};
const quirn::Hsla k_life_muted = quirn::hsla(0.625F, 0.0597F, 0.7373F, 1);

AnyElement life_hint(std::string line) {
  return AnyElement(div().child(text(std::move(line)).text_size(12).line_height_px(16).text_color(k_life_muted)));
}

AnyElement life_section(std::string line) {
  return AnyElement(div().child(text(std::move(line)).font_weight(quirn::FontWeight::Medium)));
}

cc::GuildLifecycleAction wire_action(LifecycleAction action) {
  // Everything other than Delete maps to Restore, so a new LifecycleAction value would be sent as
  // a restore unless it is handled here.
  return action == LifecycleAction::Delete ? cc::GuildLifecycleAction::Delete : cc::GuildLifecycleAction::Restore;
}

/// The front dialog when it is a server community's lifecycle dialog that
/// may send now; null otherwise.
CommunityForm* lifecycle_front(ChatPreview& view) {
  // The session test comes first because the senders dereference view.online and its community
  // session without checking again.
  if (!view.online || view.online->community_session == nullptr) return nullptr;
  CommunityForm* form = view.profile_stack.top_form();
  if (form == nullptr) return nullptr;
  const auto* lifecycle = std::get_if<cv::Lifecycle>(&form->view);
  if (lifecycle == nullptr || lifecycle->community >= view.communities.size()) return nullptr;
  if (view.communities[lifecycle->community].is_local()) return nullptr;
  VESKA_VERIFY_MSG(form->lifecycle.has_value(), "lifecycle dialog has its confirmation");
  return form;
}

/// The front dialog when it still is the one with `operation`.
CommunityForm* front_with(ChatPreview& view, const protocol::Uuid& operation) {
  CommunityForm* form = view.profile_stack.top_form();
  // Each request remembers the operation id of the form that started it. If the user has since
  // closed that dialog or opened another, the ids differ and the answer leaves the new dialog
  // alone.
  if (form == nullptr || form->operation_id != operation || !form->lifecycle) return nullptr;
  return form;
}

bool result_still_applies(ChatPreview& view, std::uint64_t epoch) {
  // The epoch is captured when a request starts. A different value now means the communities'
  // state was replaced in the meantime, and the answer belongs to the old one.
  return view.online && view.online->community_sync->communities_epoch == epoch;
}

/// The countdown reads the dispatcher's clock, as the sign-in resend does.
quirn::Instant dispatcher_now(const ChatPreview& view) { return online::sign_in_now(view); }

std::uint64_t resend_seconds_left(const ChatPreview& view, const LifecycleConfirmation& state) {
  // No countdown, or one without a deadline, counts as zero seconds, which means a code may be
  // requested now.
  if (!state.resend || !state.resend->deadline) return 0;
  return seconds_until(state.resend->deadline, dispatcher_now(view));
}

void set_form_error(ChatPreview& view, std::optional<std::string> text) {
  // Passing nullopt clears the error line. With no card in front the call does nothing.
  if (ProfileCard* card = view.profile_stack.top()) card->error = std::move(text);
}

AnyElement life_button(std::string id, std::string label, bool disabled,
                       std::function<void(ChatPreview&, ViewContext&)> step, const RootViewHandle& handle,
                       quirn::ElementContext& ecx) {
  ui::Button button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.variant = ui::ButtonVariant::Secondary;
  button.disabled = disabled;
  // The step is stored in the handler and run against the live view at the click, so it has to
  // look up the front form itself rather than rely on state from the draw.
  button.on_click = [handle, step = std::move(step)](const quirn::ClickEvent&, quirn::ElementContext& becx) {
    forward_to_view(handle, becx.app(), step);
  };
  return std::move(button).render(ecx);
}

}  // namespace

std::string_view lifecycle_error_text(const ClientError& error) {
  // Only a Status error carries a code to choose by. Any other kind is reported as a connection
  // problem, so the status code is not read for it.
  if (error.kind() != ClientError::Kind::Status) return "Нет связи с Veska. Проверьте подключение и попробуйте ещё раз.";
  switch (error.status_code()) {
    case 400:
    case 401: return "Код или пароль не подошёл. Проверьте данные и попробуйте ещё раз.";
    case 403: return "Этот способ подтверждения недоступен для аккаунта.";
    case 404: return "Сервер недоступен или права владельца изменились.";
    case 409: return "Состояние сервера изменилось. Откройте его профиль снова.";
    case 429: return "Слишком много попыток. Повторите через минуту.";
    default: return "Действие временно недоступно. Попробуйте ещё раз.";
  }
}

// Asks for the account's profile to learn which proofs it can give. It runs in the background, and
// apply_lifecycle_methods receives the answer with the epoch and operation id captured here.
void load_lifecycle_methods(ChatPreview& view, ViewContext& cx) {
  if (!view.online || view.online->community_session == nullptr) return;
  CommunityForm* form = view.profile_stack.top_form();
  // The busy flag admits one request at a time. It is shared with sending the code and confirming,
  // so none of these can overlap within one dialog.
  if (form == nullptr || !form->lifecycle || form->lifecycle->busy) return;
  form->lifecycle->busy = true;
  set_form_error(view, std::nullopt);
  spawn_background(view, cx,
                   client_core::account::fetch_profile(view.online->http_client, *view.online->community_session),
                   [epoch = view.online->community_sync->communities_epoch, operation = form->operation_id](
                       ChatPreview& v, std::expected<client_core::account::AccountProfile, ClientError> result,
                       ViewContext& vcx) { apply_lifecycle_methods(v, std::move(result), epoch, operation, vcx); });
  cx.notify();
}

void apply_lifecycle_methods(ChatPreview& view, std::expected<client_core::account::AccountProfile, ClientError> result,
                             std::uint64_t epoch, protocol::Uuid operation, ViewContext& cx) {
  if (!result_still_applies(view, epoch)) return;
  // If the error ended the session, nothing more is done here; the dialog is not touched
  // afterwards.
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  if (CommunityForm* form = front_with(view, operation)) {
    LifecycleConfirmation& state = *form->lifecycle;
    state.busy = false;
    if (result) {
      // An address that is present but empty counts as no address.
      const bool email = result->email.has_value() && !result->email->empty();
      state.has_email = email ? EmailPresence::Yes : EmailPresence::No;
      state.has_password = result->has_password;
      state.totp_enabled = result->totp_enabled;
      // The authenticator is the first choice when it is on. With an address and no authenticator
      // the page starts with mail; with both it starts with the authenticator. On failure none of
      // these fields change, so a first load that fails leaves NotLoaded and the page offers to
      // try again.
      state.use_email = email && !result->totp_enabled;
    } else {
      set_form_error(view, std::string(lifecycle_error_text(result.error())));
    }
  }
  cx.notify();
}

void send_lifecycle_email_code(ChatPreview& view, ViewContext& cx) {
  CommunityForm* form = lifecycle_front(view);
  if (form == nullptr) return;
  LifecycleConfirmation& state = *form->lifecycle;
  // The wait is checked here as well as in the button's disabled state, because the drawn button
  // may be out of date when the click arrives.
  if (!state.use_email || state.busy || resend_seconds_left(view, state) > 0) return;
  const auto& page = std::get<cv::Lifecycle>(form->view);
  state.busy = true;
  set_form_error(view, std::nullopt);
  spawn_background(view, cx,
                   cc::request_lifecycle_code(view.online->http_client, *view.online->community_session,
                                              view.communities[page.community].community_id, wire_action(page.action)),
                   [epoch = view.online->community_sync->communities_epoch, operation = form->operation_id](
                       ChatPreview& v, std::expected<client_core::session::Challenge, ClientError> result,
                       ViewContext& vcx) { apply_lifecycle_email_code(v, std::move(result), epoch, operation, vcx); });
  cx.notify();
}

void apply_lifecycle_email_code(ChatPreview& view, std::expected<client_core::session::Challenge, ClientError> result,
                                std::uint64_t epoch, protocol::Uuid operation, ViewContext& cx) {
  if (!result_still_applies(view, epoch)) return;
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  if (CommunityForm* form = front_with(view, operation)) {
    LifecycleConfirmation& state = *form->lifecycle;
    state.busy = false;
    // The countdown is created with the first answer and then reused, so later codes restart the
    // same one.
    if (!state.resend) state.resend = std::make_shared<MailCountdown>();
    const quirn::Instant now = dispatcher_now(view);
    if (result) {
      // The new challenge replaces the former one, and lifecycle_proof pairs the typed code with
      // it. The next request is held back for the default 60 seconds, counted from the arrival of
      // this answer.
      state.challenge = std::move(result->challenge);
      state.resend->restart(now + std::chrono::duration_cast<quirn::Duration>(k_default_resend_wait), cx);
    } else if (result.error().kind() == ClientError::Kind::MailCooldown) {
      // A cooldown is not shown as an error: the button simply counts down to the time named in
      // the answer. A challenge from an earlier mail is kept, so its code can still be entered.
      state.resend->restart(result.error().resend_after(), cx);
    } else {
      set_form_error(view, std::string(lifecycle_error_text(result.error())));
    }
  }
  cx.notify();
}

void switch_lifecycle_method(ChatPreview& view, ViewContext& cx) {
  CommunityForm* form = view.profile_stack.top_form();
  if (form == nullptr) return;
  VESKA_VERIFY_MSG(form->lifecycle.has_value(), "lifecycle dialog has its confirmation");
  // Only the choice flips. The challenge and the countdown survive, so returning to mail neither
  // asks for a new code nor shortens the wait.
  form->lifecycle->use_email = !form->lifecycle->use_email;
  set_form_error(view, std::nullopt);
  // Both methods share one code field, so a code typed for one must not be left to be sent as the
  // other's.
  if (const CommunityTextField* code = form->field(CommunityFormField::Code)) {
    cx.app().update_entity(code->input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.replace_text_quietly("", icx);
    });
  }
  cx.notify();
}

// Builds the proof that fits the account, or nullopt while something is missing. The branches
// match those of render_lifecycle_page, so each one reads only fields the page shows; change the
// two together.
std::optional<cc::LifecycleProof> lifecycle_proof(const CommunityForm& form, const quirn::App& app) {
  VESKA_VERIFY_MSG(form.lifecycle.has_value(), "lifecycle dialog has its confirmation");
  const LifecycleConfirmation& state = *form.lifecycle;
  if (state.has_email == EmailPresence::NotLoaded) return std::nullopt;
  // With neither mail nor authenticator, the password alone is the proof, and it only has to be
  // non-empty.
  if (state.has_email == EmailPresence::No && !state.totp_enabled) {
    const std::string& password = form.field_text(app, CommunityFormField::Password);
    if (password.empty()) return std::nullopt;
    return cc::LifecycleProof::password_only(client_core::SecretText::copy_of(password));
  }
  const std::string& code = form.field_text(app, CommunityFormField::Code);
  if (!is_six_digit_code(code)) return std::nullopt;
  if (!state.use_email) return cc::LifecycleProof::authenticator(client_core::SecretText::copy_of(code));
  // A mailed code means nothing without the challenge it answers, so six digits typed before any
  // mail was sent are not enough.
  if (!state.challenge) return std::nullopt;
  std::optional<client_core::SecretText> password;
  // On an account with an authenticator, choosing mail instead also brings in the password.
  // Without an authenticator the password stays unset and the mailed code stands alone.
  if (state.totp_enabled) password = client_core::SecretText::copy_of(form.field_text(app, CommunityFormField::Password));
  return cc::LifecycleProof::email(*state.challenge, client_core::SecretText::copy_of(code), std::move(password));
}

void confirm_community_lifecycle(ChatPreview& view, ViewContext& cx) {
  CommunityForm* form = lifecycle_front(view);
  if (form == nullptr) return;
  LifecycleConfirmation& state = *form->lifecycle;
  if (state.has_email == EmailPresence::NotLoaded || state.busy) return;
  std::optional<cc::LifecycleProof> proof = lifecycle_proof(*form, cx.app());
  // An incomplete proof ends here quietly, before busy is set, so the user can go on typing.
  if (!proof) return;
  const auto& page = std::get<cv::Lifecycle>(form->view);
  const CommunityEntry& entry = view.communities[page.community];
  state.busy = true;
  set_form_error(view, std::nullopt);
  // The answer's handler gets the community's id along with its index, because the list can change
  // while the request runs and the index alone could then point to another community.
  spawn_background(view, cx,
                   cc::change_lifecycle(view.online->http_client, *view.online->community_session, entry.community_id,
                                        wire_action(page.action), std::move(*proof)),
                   [epoch = view.online->community_sync->communities_epoch, operation = form->operation_id,
                    community = page.community, id = entry.community_id](
                       ChatPreview& v, std::expected<cc::GuildLifecycleState, ClientError> result, ViewContext& vcx) {
                     apply_lifecycle_result(v, std::move(result), epoch, operation, community, id, vcx);
                   });
  cx.notify();
}

void apply_lifecycle_result(ChatPreview& view, std::expected<cc::GuildLifecycleState, ClientError> result,
                            std::uint64_t epoch, protocol::Uuid operation, std::size_t community, protocol::Uuid id,
                            ViewContext& cx) {
  if (!result_still_applies(view, epoch)) return;
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  CommunityForm* form = front_with(view, operation);
  // The dialog may be gone by now. Its busy flag is released on success and failure alike, but the
  // community below is updated whether or not the dialog remains.
  if (form != nullptr) form->lifecycle->busy = false;
  if (!result) {
    if (form != nullptr) set_form_error(view, std::string(lifecycle_error_text(result.error())));
    cx.notify();
    return;
  }
  // A late answer still updates the community, unless the list moved on or
  // a newer state is already there.
  const auto revision = static_cast<std::uint64_t>(result->revision.value());
  if (community < view.communities.size()) {
    CommunityEntry& entry = view.communities[community];
    // The id confirms that the index still refers to the same community. With a stored revision of
    // 12, an answer of 11 is dropped as outdated, while 12 or 13 is applied.
    if (!entry.is_local() && !entry.hidden && entry.community_id == id && entry.revision <= revision) {
      entry.deletion_at = result->delete_at_ms;
      entry.revision = revision;
      communities::apply_community_state(view, community, cx);
    }
  }
  cx.notify();
}

bool lifecycle_ready(const CommunityForm& form, const quirn::App& app) {
  // Uses the same lifecycle_proof as confirm_community_lifecycle, so the two agree on when the
  // input is complete. The proof built here serves only as the test and is thrown away.
  return form.lifecycle && !form.lifecycle->busy && lifecycle_proof(form, app).has_value();
}

// Chooses the page by what is known of the account: a wait or retry while nothing is loaded, the
// password alone when there is neither mail nor authenticator, otherwise a code by the chosen
// method.
AnyElement render_lifecycle_page(ChatPreview& view, const CommunityForm& form, quirn::ElementContext& ecx,
                                 ViewContext& cx) {
  VESKA_VERIFY_MSG(form.lifecycle.has_value(), "lifecycle dialog has its confirmation");
  const LifecycleConfirmation& state = *form.lifecycle;
  const auto& page = std::get<cv::Lifecycle>(form.view);
  const RootViewHandle handle = cx.weak_entity();
  auto column = div().flex().flex_col().gap(12);
  column.child(life_hint(page.action == LifecycleAction::Restore
                             ? std::string("Каналы, сообщения и файлы снова станут доступны участникам, которые остались.")
                             : "Сервер сразу закроется для участников. Через " + std::to_string(k_grace_days) +
                                   " дней каналы, сообщения и файлы удалятся."));
  auto field = [&](CommunityFormField tag) {
    const CommunityTextField* f = form.field(tag);
    VESKA_VERIFY_MSG(f != nullptr, "field belongs to this community form");
    return AnyElement(div().flex().flex_col().gap(4).child(quirn::view(f->input)));
  };
  if (state.has_email == EmailPresence::NotLoaded) {
    // While loading, busy tells a running request from a failed one. Only the failed one gets the
    // retry button, which calls load_lifecycle_methods again.
    if (state.busy) {
      column.child(life_hint("Проверяем способы подтверждения…"));
    } else {
      column.child(life_button("reload-lifecycle", "Повторить", false,
                               [](ChatPreview& v, ViewContext& vcx) { load_lifecycle_methods(v, vcx); }, handle, ecx));
    }
    return AnyElement(std::move(column));
  }
  if (state.has_email == EmailPresence::No && !state.totp_enabled) {
    column.child(life_section("Подтверждение паролем"));
    column.child(field(CommunityFormField::Password));
    return AnyElement(std::move(column));
  }
  column.child(life_section(state.use_email ? "Подтверждение по почте" : "Код из аутентификатора"));
  if (state.use_email) {
    if (state.challenge) column.child(life_hint("Код отправлен на почту аккаунта."));
    // Read once so that the label's countdown and the disabled state below agree.
    const std::uint64_t left = resend_seconds_left(view, state);
    column.child(life_button("guild-lifecycle-send-email",
                             cooldown_label(state.challenge ? "Отправить код ещё раз" : "Получить код", left),
                             state.busy || left > 0,
                             [](ChatPreview& v, ViewContext& vcx) { send_lifecycle_email_code(v, vcx); }, handle, ecx));
    if (state.totp_enabled) column.child(field(CommunityFormField::Password));
  }
  // With mail, the code field appears only after a challenge has arrived; the authenticator's code
  // can be typed at once.
  if (!state.use_email || state.challenge) {
    const CommunityTextField* code = form.field(CommunityFormField::Code);
    VESKA_VERIFY_MSG(code != nullptr, "field belongs to this community form");
    column.child(quirn::view(code->input));
  }
  // Switching needs both methods to be possible. The password counts too, because the mail method
  // asks for it on accounts with an authenticator; without one the user would land on a page they
  // could not complete.
  if (state.totp_enabled && state.has_email == EmailPresence::Yes && state.has_password) {
    column.child(life_button("guild-lifecycle-change-method",
                             state.use_email ? "Использовать аутентификатор" : "Подтвердить паролем и почтой",
                             state.busy,
                             [](ChatPreview& v, ViewContext& vcx) { switch_lifecycle_method(v, vcx); }, handle, ecx));
  }
  return AnyElement(std::move(column));
}

}  // namespace veska::desktop::chat_preview
