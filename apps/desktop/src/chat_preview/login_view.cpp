/*
 * Decides what the sign-in screen shows and draws it. `login_state` copies the needed parts of the
 * view's online state and its text inputs into a plain snapshot, and `login_is_waiting` and
 * `login_form` decide from that snapshot without touching interface objects. `render_login_view`
 * takes a new snapshot on each call and draws either the waiting screen or the form. Clicks do not
 * change the snapshot; they call functions of `online` and `lan` with the live view. `view.online`
 * must be set before `login_state` or `render_login_view` is called.
 */
#include "veska/desktop/chat_preview/login_view.hpp"

#include <array>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/network_status/elements.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/screen_root.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/view_rules.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/text_input_element.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_actions.hpp"
#include "veska/desktop/chat_preview/lan/lobby.hpp"
#include "veska/ui/titlebar.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {

using client_core::session::SignInMethod;
using quirn::AnyElement;

namespace {

// The search starts at the second character, so something must stand before the '@': "a@b" passes
// and "@nick" does not. Nothing is asked of the part after it, so this is no full check of an
// address.
bool has_at_after_first(std::string_view text) {
  const auto at = text.find('@', 1);
  return !text.empty() && at != std::string_view::npos;
}

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

// Names the address in the hint only when one is known. The identifier of the running sign-in
// decides first, even if the field now holds other text; when it has no '@', the general wording
// is used and the field is not consulted.
std::optional<std::string> code_hint(const LoginState& state, const std::string& identifier) {
  std::optional<std::string> address;
  if (state.running_identifier) {
    if (state.running_identifier->find('@') != std::string::npos) address = *state.running_identifier;
  } else if (has_at_after_first(identifier)) {
    address = identifier;
  }
  if (!address) return "Введите шестизначный код с почты, привязанной к аккаунту.";
  return "Введите шестизначный код из письма на " + *address + ".";
}

}  // namespace

// An installed session or a reconnection hides the form in any case. A busy request does so only
// while no server is bound; after that the form stays and its submit button shows the request as
// loading.
bool login_is_waiting(const LoginState& state) {
  return state.session_installed || state.reconnecting || (!state.bound && state.busy);
}

// Gives the trimmed address for `open_password_recovery`; text that does not pass as an address,
// such as a plain login name, becomes an empty string.
std::string recovery_email(std::string_view identifier) {
  const std::string text = trimmed(identifier);
  return has_at_after_first(text) ? text : std::string();
}

std::optional<std::string> status_notice_text(const std::optional<std::string>& sign_in_message,
                                              bool connection_lost) {
  // A sign-in message hides the lost-connection text, so one notice at most comes out of here.
  if (sign_in_message) return sign_in_message;
  if (connection_lost) return "Связь прервана. Переподключение…";
  return std::nullopt;
}

std::optional<float> skeleton_sidebar_width(float viewport_width, std::optional<float> saved_width) {
  // The negated comparison also turns away a NaN width, which `viewport_width < 560` would let
  // through. A width of exactly 560 still gets the sidebar.
  if (!(viewport_width >= 560)) return std::nullopt;
  return list_width_for(saved_width, viewport_width);
}

// Works from the state alone. `rule` tells whether the typed input suffices and `wait` holds the
// entry cooldown in seconds; submitting is enabled when `rule` holds and `wait` is 0. With a
// pending step `wait` stays 0, so a cooldown on the first screen does not block the confirmation
// of a code or password.
LoginForm login_form(const LoginState& state) {
  LoginForm form;
  const std::string identifier = trimmed(state.identifier);
  std::string label = "Войти";
  bool rule = false;
  std::uint64_t wait = 0;
  if (state.step) {
    switch (*state.step) {
      case SignInMethod::EmailCode:
        form.heading = "Проверьте почту";
        label = "Подтвердить";
        rule = is_six_digit_code(state.code);
        form.inputs = {LoginInput::Code};
        break;
      case SignInMethod::Password:
        form.heading = "Введите пароль";
        // The password is taken as typed: spaces are a password too.
        rule = !state.password.empty();
        form.inputs = {LoginInput::Password};
        break;
      case SignInMethod::Totp:
        form.heading = "Подтвердите вход";
        // Only blankness is tested here, so a code that is not six digits long can be submitted
        // too, unlike in the mail step.
        rule = !trimmed(state.code).empty();
        form.inputs = {LoginInput::Code};
        break;
    }
    // An empty identifier field leaves the form without a hint in every step, the mail step
    // included. The password and TOTP steps show the identifier itself.
    if (!identifier.empty()) {
      form.hint = *state.step == SignInMethod::EmailCode ? code_hint(state, identifier) : std::optional(identifier);
    }
  } else {
    wait = state.submit_wait_seconds;
    // Without a bound server there is nothing to type, so the form has no inputs and its button
    // retries the connection.
    if (!state.bound) {
      form.heading = "Подключение";
      label = "Повторить подключение";
      rule = true;
    } else if (state.hosting == client_core::HostingMode::Private) {
      form.heading = "Вход";
      // A private server takes identifier and password together, so both must be filled. The other
      // branch asks for the identifier alone and leaves the rest to a later step.
      rule = !identifier.empty() && !state.password.empty();
      form.inputs = {LoginInput::Identifier, LoginInput::Password};
    } else {
      form.heading = state.self_service ? "Вход · Регистрация" : "Вход";
      label = "Продолжить";
      rule = !identifier.empty();
      form.inputs = {LoginInput::Identifier};
    }
  }
  // Label and enabled state come from the same `wait`, so they agree on whether a cooldown is
  // running.
  form.submit_label = cooldown_label(label, wait);
  form.submit_enabled = rule && wait == 0;
  // These buttons need a bound server. Without a step they also need self-service, while a pending
  // step brings the way back whether self-service is on or not.
  if (state.bound && (state.step || state.self_service)) {
    if (state.step) {
      form.secondary.push_back({"login-back", "Назад", state.busy});
      if (*state.step == SignInMethod::EmailCode) {
        // The resend wait is separate from the entry cooldown: it holds back this button and
        // leaves the code's submit button alone.
        form.secondary.push_back({"resend", cooldown_label("Отправить код ещё раз", state.resend_wait_seconds),
                                  state.busy || state.resend_wait_seconds > 0});
      } else if (state.self_service) {
        form.secondary.push_back({"public-recovery", "Забыли пароль?", state.busy});
      }
    } else {
      if (!state.guided_entry) form.secondary.push_back({"public-registration", "Создать аккаунт", state.busy});
      form.secondary.push_back({"public-recovery", "Забыли пароль?", state.busy});
    }
  }
  // `bound` plays no part, because a local room needs no server. `render_login_view` repeats this
  // condition for its footer, so the two must change together.
  form.lan_room = !state.session_installed && !state.step;
  return form;
}

// --- Drawing ---

namespace {

constexpr quirn::Hsla k_placeholder{0.625f, 0.1875f, 0.1255f, 1};
// One placeholder row is drawn per entry. The value is the width of the lower bar and the upper
// one takes 0.6 of it, so 132 gives bars of 79.2 and 132.
constexpr std::array<float, 6> k_bar_widths = {132, 100, 147, 113, 128, 94};

AnyElement skeleton_sidebar(float width) {
  auto column = quirn::div().id("login-skeleton").flex().flex_col().h_full().w(width).flex_none();
  for (float bar : k_bar_widths) {
    column.child(quirn::div()
                     .flex()
                     .flex_row()
                     .items_center()
                     .h(56)
                     .px_(8)
                     .gap(12)
                     .child(quirn::div().size(40).rounded(9999).bg(k_placeholder))
                     .child(quirn::div()
                                .flex()
                                .flex_col()
                                .gap(6)
                                .child(quirn::div().w(0.6f * bar).h(10).rounded(4).bg(k_placeholder))
                                .child(quirn::div().w(bar).h(8).rounded(4).bg(k_placeholder))));
  }
  return AnyElement(std::move(column));
}

/// The sign-in message as the quiet status line, which a screen reader
/// reads as a label.
AnyElement sign_in_message_line(const std::string& message) {
  return AnyElement(quirn::div().id("login-message").accessibility(quirn::AccessibilityRole::Label, message).child(
      connection_status_label(message)));
}

// Builds the buttons of this screen; a primary one gets the regular size and any other the compact
// size. `on_click` is any callable taking the view and its context. The listener hands it the live
// view at click time, so a callback has no need to capture the view.
template <typename F>
AnyElement button(std::string id, std::string label, ui::ButtonVariant variant, bool disabled, bool loading,
                  ViewContext& cx, F on_click) {
  ui::Button made;
  made.id = std::move(id);
  made.label = std::move(label);
  made.variant = variant;
  made.size = variant == ui::ButtonVariant::Primary ? ui::ButtonSize::Regular : ui::ButtonSize::Compact;
  made.disabled = disabled;
  made.loading = loading;
  made.on_click = cx.listener(
      [on_click = std::move(on_click)](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) {
        on_click(view, vcx);
      });
  return AnyElement(std::move(made));
}

}  // namespace

LoginState login_state(const ChatPreview& view, ViewContext& cx) {
  // Guards the dereference on the next line; `render_status_notice`, in contrast, accepts a view
  // without online state.
  VESKA_VERIFY(view.online.has_value());
  const OnlineState& state = *view.online;
  LoginState out;
  out.bound = state.server_endpoint.has_value();
  // Without an endpoint the field keeps its default, which does no harm because `login_form` looks
  // at the hosting mode only once a server is bound.
  if (state.server_endpoint) out.hosting = state.server_endpoint->info.hosting.mode;
  out.session_installed = state.session != nullptr;
  out.busy = state.sign_in_in_flight;
  out.reconnecting = state.binding_retry;
  if (state.pending_step) out.step = state.pending_step->factor;
  // Comparing an empty optional with a value gives false, so this also covers the case of no
  // pending step. The other steps leave the field empty, as only the mail hint uses it.
  if (out.step == SignInMethod::EmailCode) out.running_identifier = state.entry_identifier;
  out.self_service = state.features.self_service;
  out.guided_entry = state.features.guided_entry;
  // An input entity may be null; it then reads as empty text, and the form rules treat it like an
  // empty field.
  auto text_of = [&](const quirn::Entity<ui::TextInput>& input) {
    return input ? std::string(cx.read(input).text()) : std::string();
  };
  out.identifier = text_of(state.login_identifier_input);
  out.password = text_of(state.login_password_input);
  out.code = text_of(state.login_code_input);
  // Both waits are computed from this one reading of the clock, so they cannot disagree within a
  // snapshot.
  const quirn::Instant now = online::sign_in_now(view);
  // The entry wait depends on the typed identifier, so `out.identifier` must be filled before this
  // point. `login_form` ignores the wait during a step, so it is not computed then.
  if (!out.step) {
    out.submit_wait_seconds =
        sign_in_wait_seconds(state.entry_cooldown, state.mail_countdown.deadline, out.identifier, now);
  }
  out.resend_wait_seconds = seconds_until(state.mail_countdown.deadline, now);
  return out;
}

std::optional<AnyElement> render_status_notice(const ChatPreview& view) {
  if (!view.online) return std::nullopt;
  // The community error line goes first.
  auto text = view.online->community_error
                  ? view.online->community_error
                  : status_notice_text(view.online->sign_in_message, view.online->connection_lost);
  if (!text) return std::nullopt;
  return AnyElement(quirn::div().id("status-notice").px_(8).child(connection_status_label(*text)));
}

AnyElement render_login_view(ChatPreview& root_view, float viewport_width, quirn::ElementContext& ecx,
                             ViewContext& cx) {
  VESKA_VERIFY(root_view.online.has_value());
  const LoginState state = login_state(root_view, cx);
  auto root = screen_root("login-view", quirn::rgb(theme::k_base))
                  .on_action<ui::text_input::Cancel>(
                      [weak = cx.weak_entity(), app = &cx.app()](const ui::text_input::Cancel&, quirn::ActionEvent&) {
                        // The handler holds the view weakly: the element does not keep it alive,
                        // and a cancel that arrives after the view is gone does nothing. Otherwise
                        // it leaves the step just as the back button does.
                        auto view = weak.upgrade();
                        if (view) {
                          app->update_entity(*view, [](ChatPreview& preview, ViewContext& vcx) {
                            online::cancel_sign_in_step(preview, vcx);
                          });
                        }
                      });
  if (root_view.custom_titlebar) {
    // The brand form without the local badge: only the update control joins
    // the window buttons.
    ui::Titlebar bar = startup_update::with_update_control(std::nullopt, false, 0, cx.app());
    bar.on_close = [](quirn::ElementContext& close_cx) { startup_update::request_window_close(close_cx); };
    root.child(std::move(bar).render(ecx));
  }

  auto body = quirn::div().flex().flex_row().flex_1().min_h(0.0f);
  auto main = quirn::div().flex().flex_col().flex_1().items_center().justify_center().gap(12);
  // Waiting is tested before the form is built, so a state that counts as waiting shows no inputs,
  // even with a step pending.
  if (login_is_waiting(state)) {
    // The placeholder column takes its width from the saved user list width; in a window narrower
    // than 560 it is left out and the status text has the row to itself.
    if (auto width = skeleton_sidebar_width(viewport_width, root_view.user_list_width))
      body.child(skeleton_sidebar(*width));
    const std::string status = state.session_installed ? "Загружаем беседы…" : "Подключаемся…";
    main.child(quirn::div()
                   .id("session-loading")
                   .text_size(13)
                   .text_color(quirn::rgb(theme::k_muted_text))
                   .accessibility(quirn::AccessibilityRole::Label, status)
                   .child(quirn::text(status)));
    if (root_view.online->sign_in_message) main.child(sign_in_message_line(*root_view.online->sign_in_message));
    // While a request is running a retry would start a second one, so the button appears only when
    // none is. It goes through `submit_sign_in`, the same call as the form's main button.
    if (!state.busy) {
      main.child(button("resume-retry", "Повторить подключение", ui::ButtonVariant::Primary, false, false, cx,
                        [](ChatPreview& view, ViewContext& vcx) { online::submit_sign_in(view, vcx); }));
    }
  } else {
    const LoginForm form = login_form(state);
    auto column = quirn::div().id("login-form").flex().flex_col().w_full().max_w(354).gap(12);
    column.child(quirn::div()
                     .id("login-heading")
                     .text_size(28)
                     .line_height_px(34)
                     .font_weight(quirn::FontWeight::Semibold)
                     .accessibility(quirn::AccessibilityRole::Label, form.heading)
                     .child(quirn::text(form.heading)));
    if (form.hint) {
      column.child(quirn::div()
                       .id("login-hint")
                       .text_size(13)
                       .text_color(quirn::rgb(theme::k_muted_text))
                       .child(quirn::text(*form.hint)));
    }
    for (LoginInput input : form.inputs) {
      const auto& entity = input == LoginInput::Identifier ? root_view.online->login_identifier_input
                           : input == LoginInput::Password ? root_view.online->login_password_input
                                                           : root_view.online->login_code_input;
      // An input that has not been created is skipped, and the rest of the form is still drawn.
      if (entity) column.child(quirn::view(entity));
    }
    if (root_view.online->sign_in_message) column.child(sign_in_message_line(*root_view.online->sign_in_message));
    // Busy is passed as loading, apart from disabled, because `login_form` leaves it out of
    // `submit_enabled`.
    column.child(button("login-submit", form.submit_label, ui::ButtonVariant::Primary, !form.submit_enabled, state.busy,
                        cx, [](ChatPreview& view, ViewContext& vcx) { online::submit_sign_in(view, vcx); }));
    if (!form.secondary.empty()) {
      auto row = quirn::div().id("login-secondary").flex().flex_row().flex_wrap().gap(4);
      // Taken once per draw and copied into the click handlers, so recovery opens with the address
      // as it stood when the form was drawn.
      const std::string email = recovery_email(state.identifier);
      for (const LoginButton& spec : form.secondary) {
        // One handler serves all secondary buttons and picks the action by id. An id added in
        // `login_form` needs a branch here as well, or its click does nothing. The id is copied
        // because `form` is gone by the time of a click.
        auto click = [id = spec.id, email](ChatPreview& view, ViewContext& vcx) {
          if (id == "login-back") online::cancel_sign_in_step(view, vcx);
          if (id == "resend") online::resend_sign_in_code(view, vcx);
          if (id == "public-recovery") online::open_password_recovery(view, vcx, email);
          if (id == "public-registration") online::open_registration(view, vcx);
        };
        row.child(button(spec.id, spec.label, ui::ButtonVariant::Secondary, spec.disabled, false, cx, click));
      }
      column.child(std::move(row));
    }
    main.child(std::move(column));
  }
  // Added after the placeholder column, so in the row it takes the space left beside it.
  body.child(std::move(main));
  root.child(std::move(body));
  if (!state.session_installed && !state.step) {
    // A room on the local network needs no server: the lobby opens from here.
    root.child(quirn::div().id("login-footer").flex().justify_center().p(12).child(
        button("login-lan-room", "Локальная комната", ui::ButtonVariant::Secondary, false, false, cx,
               [](ChatPreview& view, ViewContext& vcx) { lan::open_lan_link_dialog(view, vcx); })));
  }
  return AnyElement(std::move(root));
}

}  // namespace veska::desktop::chat_preview
