// The account form's page: its blocks per step, the consent rows, the legal
// page, the title bar and the keyboard handling. The page holds no state:
// every control calls an operation of the form or flips one of its flags.

#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/about/legal.hpp"
#include "veska/desktop/chat_preview/account_preview/cloud.hpp"
#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/chat_preview/screen_root.hpp"
#include "veska/desktop/chat_preview/preference_sections.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input_element.hpp"
#include "veska/ui/titlebar.hpp"

namespace veska::desktop::chat_preview::account_preview {

namespace {

using quirn::AnyElement;
using Cx = AccountForm::Cx;

// Shared by the hints and the consent box's words, so secondary text on the page has one colour.
const quirn::Hsla k_muted = quirn::rgb(theme::k_secondary_text);

// The result is a view into the argument, so it must not outlive the text passed in. The page uses
// it for readiness checks and for showing a typed value, and the input itself keeps its spaces.
std::string_view bare(std::string_view text) { return base::trim_white_space(text); }

/// A muted line under the inputs.
AnyElement hint(std::string id, std::string text) {
  return quirn::div().id(std::move(id)).text_size(12).line_height_px(16).text_color(k_muted).child(
      quirn::text(std::move(text)));
}

/// A label above an input.
AnyElement form_field(std::string label, AnyElement input) {
  return quirn::div()
      .flex()
      .flex_col()
      .gap(4)
      .child(quirn::div().font_weight(quirn::FontWeight::Medium).child(quirn::text(std::move(label))))
      .child(std::move(input));
}

// With one argument the second child is an empty element. Because the row spreads its children
// apart, a lone back button stays at the left edge and a resend button goes to the right one.
AnyElement row(AnyElement first, AnyElement second = {}) {
  return quirn::div().flex().flex_row().items_center().justify_between().child(std::move(first)).child(
      std::move(second));
}

// The helpers below fill this aggregate by position, so the order of the members is part of its
// contract. Trailing members left out keep the defaults given here: a spec with four values is
// neither disabled nor loading.
struct ButtonSpec {
  std::string id;
  std::string label;
  ui::ButtonVariant variant = ui::ButtonVariant::Ghost;
  ui::ButtonSize size = ui::ButtonSize::Compact;
  bool disabled = false;
  // Set by the submit button while the form is busy. The back and resend buttons pass the same
  // busy flag as `disabled` instead.
  bool loading = false;
};

// Adapts a callback of two arguments to the listener's three by dropping the click event. The
// callback is moved or copied into the listener, so whatever it captures must stay valid after
// this frame's building code has returned, which is why the callers capture values and not
// references.
template <typename F>
AnyElement button(ButtonSpec spec, Cx& cx, F&& on_click) {
  ui::Button made;
  made.id = std::move(spec.id);
  made.label = std::move(spec.label);
  made.variant = spec.variant;
  made.size = spec.size;
  made.disabled = spec.disabled;
  made.loading = spec.loading;
  made.on_click = cx.listener(
      [on_click = std::forward<F>(on_click)](AccountForm& form, const quirn::ClickEvent&, Cx& context) mutable {
        on_click(form, context);
      });
  return AnyElement(std::move(made));
}

// One operation serves every step: the button calls `submit` and the form works out what that
// means for the current step. `ready` covers what the page can tell from the inputs. The id is
// fixed, so a page may hold a single submit button.
AnyElement submit_button(std::string caption, bool ready, const AccountForm& form, Cx& cx) {
  return button({"account-submit", std::move(caption), ui::ButtonVariant::Primary, ui::ButtonSize::Regular, !ready,
                 form.busy()},
                cx, [](AccountForm& value, Cx& context) { value.submit(context); });
}

// Used by the steps and by the header of the legal page with the same id. That works because
// `render` builds either the steps or the legal page, not both in one frame. Escape ends in the
// same `go_back`.
AnyElement back_button(std::string caption, const AccountForm& form, Cx& cx) {
  return button({"account-back", std::move(caption), ui::ButtonVariant::Ghost, ui::ButtonSize::Compact, form.busy()},
                cx, [](AccountForm& value, Cx& context) { value.go_back(context); });
}

// `seconds` must not be negative, since it is cast to an unsigned number for the caption. At 25
// the button is disabled and the caption is built from 25; at 0 it can be pressed unless the form
// is busy.
AnyElement resend_button(const AccountForm& form, std::int64_t seconds, Cx& cx) {
  return button({"resend-account-code", cooldown_label("Отправить повторно", static_cast<std::uint64_t>(seconds)),
                 ui::ButtonVariant::Ghost, ui::ButtonSize::Compact, form.busy() || seconds > 0},
                cx, [](AccountForm& value, Cx& context) { value.resend_mail_code(context); });
}

// Goes straight to `target` through `set_step`, without submitting anything. The target is
// captured by value because the click comes long after this call.
AnyElement step_link(std::string id, std::string caption, Step target, Cx& cx) {
  return button({std::move(id), std::move(caption), ui::ButtonVariant::Ghost, ui::ButtonSize::Regular}, cx,
                [target](AccountForm& value, Cx& context) { value.set_step(target, context); });
}

/// The input's own view (its label is drawn by the caller).
AnyElement input_view(const AccountForm& form, FormInput which, Cx&) { return quirn::view(form.input(which)); }

AnyElement labelled(const AccountForm& form, std::string label, FormInput which, Cx& cx) {
  return form_field(std::move(label), input_view(form, which, cx));
}

/// A node a screen reader can press (the consent box, the document link).
quirn::AccessibilityNode pressable(quirn::AccessibilityRole role, std::string name) {
  quirn::AccessibilityNode node;
  node.role = role;
  node.name = std::move(name);
  node.actions = {quirn::AccessibilityAction::Click};
  return node;
}

/// One consent: the checkbox with its leading words, then the document link.
AnyElement consent_row(const AccountForm& form, LegalDocument which, Cx& cx) {
  // Each choice below has two branches, and any document other than the user agreement takes the
  // privacy one. A third kind of document would need its own flag, words and focus handle here.
  const bool terms = which == LegalDocument::UserAgreement;
  const bool given = terms ? form.terms_accepted : form.privacy_accepted;
  auto box = quirn::div().size(18).flex_none().rounded(4).flex().items_center().justify_center().bg(
      given ? quirn::rgb(0x6CA42F) : quirn::rgb_alpha(0xFFFFFF, 0.1f));
  // The tick is added to the box just when the consent is given; otherwise the box keeps its faint
  // fill and has no child.
  if (given) box.text_color(quirn::rgb(0xFFFFFF)).child(quirn::svg().path("icons/check.svg").size(13));
  quirn::AccessibilityNode check_node = pressable(
      quirn::AccessibilityRole::CheckBox,
      terms ? "Принимаю пользовательское соглашение" : "Согласен на обработку персональных данных");
  // Colour and tick mean nothing to a screen reader, so the state is told here as well, from the
  // same flag that draws the box.
  check_node.states.checked = given;
  // The enum's value is used as an index into the legal documents, here and in `render`, so the
  // two orders must agree. The title also serves as the link's element id and spoken name.
  const std::string title(about::legal_document_title(static_cast<std::size_t>(which)));
  quirn::AccessibilityNode link_node = pressable(quirn::AccessibilityRole::Link, title);
  // `pressable` grants the click alone. The link also takes focus on request, through the handle
  // it tracks below.
  link_node.actions.push_back(quirn::AccessibilityAction::Focus);
  auto check = quirn::div()
                   .id(terms ? "accept-terms" : "accept-privacy")
                   .accessibility(std::move(check_node))
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(8)
                   .py(6)
                   .rounded(8)
                   .text_color(k_muted)
                   .cursor_pointer()
                   // A keyboard user ticks the box with Tab and Space like any control.
                   .focusable()
                   .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.1f)); })
                   .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06f)); })
                   .active([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.1f)); })
                   .on_click(cx.listener([which](AccountForm& value, const quirn::ClickEvent&, Cx& context) {
                     value.toggle_consent(which, context);
                   }))
                   .child(std::move(box))
                   .child(quirn::text(terms ? "Принимаю" : "Согласен на"));
  // These handles belong to the form and outlive a frame, so a `FocusRequest` can put the focus on
  // a link that has just been built again. Both are dereferenced without a check and must be set
  // before the first render.
  const quirn::FocusHandle& link_focus = terms ? *form.terms_link_focus : *form.privacy_link_focus;
  // The link is a sibling of the checkbox and not its child, so opening the document does not also
  // flip the consent.
  auto link = quirn::div()
                  .id(title)
                  .accessibility(std::move(link_node))
                  .track_focus(link_focus)
                  .py(6)
                  .rounded(8)
                  .text_color(quirn::rgb(theme::k_accent))
                  .cursor_pointer()
                  .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.1f)); })
                  .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06f)); })
                  .active([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.1f)); })
                  .on_click(cx.listener([which](AccountForm& value, const quirn::ClickEvent&, Cx& context) {
                    value.open_legal_document(which, context);
                  }))
                  .child(quirn::text(terms ? "пользовательское соглашение" : "обработку персональных данных"));
  return quirn::div().flex().flex_row().items_start().gap(4).child(std::move(check)).child(std::move(link));
}

// False without a cloud backend or without a ticket, so callers can pass a null pointer. On the
// profile step the answer decides between the progress bars and the consent rows.
bool entry_ticket(const CloudBackend* cloud) { return cloud != nullptr && cloud->ticket && cloud->ticket->from_entry; }

/// The registration progress: three bars, the first `reached` lit.
AnyElement progress(int reached) {
  // The framework has no status role: a progress indicator of three steps
  // tells the same, with its label.
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::ProgressIndicator;
  // The bars carry no text, so the label says the same in words: with `reached` at 2 it reads "Шаг
  // 2 из 3".
  node.name = "Шаг " + std::to_string(reached) + " из 3";
  node.range = quirn::NumericRange{1, 3, static_cast<double>(reached), 1};
  auto bars = quirn::div()
                  .id("registration-progress")
                  .accessibility(std::move(node))
                  .flex()
                  .flex_row()
                  .gap(5)
                  .items_center();
  // With `reached` at 2, bars 1 and 2 get the bright colour and bar 3 the faint one.
  for (int i = 1; i <= 3; ++i) {
    bars.child(quirn::div().w(24).h(3).rounded(9999).bg(i <= reached ? quirn::rgb(0x9FD84A)
                                                                       : quirn::rgb_alpha(0xFFFFFF, 0.1f)));
  }
  return AnyElement(std::move(bars));
}

/// Scrolls the form column just enough to show the section that holds the
/// window's focus (nothing while the focus is outside the sections).
void reveal_focused_section(quirn::App& app, const quirn::WeakEntity<AccountForm>& weak, quirn::WindowId id) {
  // This runs a frame after the key press. By then the form or the window may be gone, which is
  // why both are looked up again from a weak handle and an id.
  auto form = weak.upgrade();
  quirn::Window* window = app.window(id);
  if (!form || window == nullptr) return;
  const AccountForm& value = app.read(*form);
  for (std::size_t i = 0; i < value.section_focus.size(); ++i) {
    // The index of a focus handle is also the index of the column's child to scroll to. That holds
    // while `render` adds one child per section, in order, and puts nothing else into the scrolled
    // column.
    if (!window->element_context().contains_focused(value.section_focus[i])) continue;
    // The form is read-only here, so a copy of its scroll handle does the scrolling.
    quirn::ScrollHandle scroll = value.form_scroll;
    scroll.scroll_to_item(i);
    // The new offset shows once the window draws again.
    window->refresh();
    return;
  }
}

}  // namespace

// Returns a flat list from the title down to the last button, in the order shown. `render` then
// groups it into focusable sections. It reads the form and changes nothing, so it can run on every
// frame.
std::vector<AnyElement> AccountForm::render_step_blocks(quirn::ElementContext&, Cx& cx) {
  std::vector<AnyElement> blocks;
  // The time is taken once, so that a button's countdown caption and its readiness in the same
  // frame come from the same moment.
  const runtime::Clock::SteadyTime now = cx.app().foreground_executor().now();
  const CloudBackend* cloud_state = cloud();
  const bool local_mode = is_local();

  blocks.push_back(quirn::div()
                       .id("account-title")
                       .accessibility(quirn::AccessibilityRole::Label, std::string(model::step_title(step)))
                       .text_size(28)
                       .line_height_px(34)
                       .font_weight(quirn::FontWeight::Semibold)
                       .child(quirn::text(std::string(model::step_title(step)))));
  // The step's numeric value is passed on as the number of lit bars, so renumbering `Step` would
  // change both the bars and their spoken label.
  const int step_number = static_cast<int>(step);
  // The profile step shows the bars in local mode and for a cloud ticket that did not come from
  // entry. With a ticket from entry the bars are left out and the consent rows appear further
  // down.
  if (step == Step::Register || step == Step::RegistrationCode ||
      (step == Step::Profile && (local_mode || !entry_ticket(cloud_state)))) {
    blocks.push_back(progress(step_number));
  }
  // The outer element has the alert role and repeats the message as its name; the inner one draws
  // it. Without an error no block is added, so the blocks below move up.
  if (error) {
    blocks.push_back(quirn::div().id("account-error-status").accessibility(quirn::AccessibilityRole::Alert,
                                                                          std::string(error->view())).child(
        quirn::div().id("account-error").text_size(12).line_height_px(16).text_color(quirn::rgb(theme::k_alert)).child(
            quirn::text(std::string(error->view())))));
  }

  switch (step) {
    case Step::SignIn:
      blocks.push_back(labelled(*this, "Email или имя пользователя", FormInput::DemoLogin, cx));
      blocks.push_back(hint("login-help", "Демонстрационный аккаунт — " + std::string(model::k_example_user_name) +
                                              ". Данные хранятся до закрытия окна."));
      // A login of nothing but spaces counts as empty and leaves the button disabled.
      blocks.push_back(submit_button("Продолжить", !bare(text(FormInput::DemoLogin, cx)).empty(), *this, cx));
      blocks.push_back(step_link("register-open", "Создать аккаунт", Step::Register, cx));
      blocks.push_back(step_link("recover-open", "Забыли пароль?", Step::Recover, cx));
      break;
    case Step::Register: {
      // A cloud form that already has a user name shows it here as a plain line; it can be edited
      // later, in the profile step's input.
      if (!local_mode && cloud_state != nullptr && cloud_state->user_name_carried) {
        blocks.push_back(hint("signup-username",
                              "Имя пользователя · @" + std::string(bare(text(FormInput::RegisterUser, cx)))));
      }
      const std::string& email = text(FormInput::RegisterEmail, cx);
      blocks.push_back(labelled(*this, "Почта", FormInput::RegisterEmail, cx));
      // A phone number gets its own message and blocks the button, so the user learns why the
      // address is not accepted and does not just see a dead button.
      const bool phone = model::looks_like_phone(email);
      if (phone) {
        blocks.push_back(
            hint("register-phone-error", "Регистрация по номеру телефона пока недоступна. Укажите email."));
      }
      blocks.push_back(consent_row(*this, LegalDocument::UserAgreement, cx));
      blocks.push_back(consent_row(*this, LegalDocument::PrivacyPolicy, cx));
      // The wait depends on the address typed, so editing the email can change it. With 30 seconds
      // left the button stays disabled even with a valid address and both consents; at 0 those
      // conditions decide.
      const std::int64_t wait = code_resend_seconds(email, now);
      const bool ready =
          wait == 0 && terms_accepted && privacy_accepted && !phone && model::is_valid_email(email);
      blocks.push_back(submit_button(cooldown_label("Продолжить", static_cast<std::uint64_t>(wait)), ready, *this, cx));
      blocks.push_back(row(back_button("Назад", *this, cx)));
      break;
    }
    case Step::RegistrationCode:
    case Step::SignInCode: {
      // The address comes from the cloud's pending email if there is a cloud backend, else from
      // the registration input, else from the selected local account. If none of these applies it
      // stays empty and the hint names no address.
      std::string recipient;
      if (cloud_state != nullptr) {
        recipient = cloud_state->pending_email;
      } else if (step == Step::RegistrationCode) {
        recipient = text(FormInput::RegisterEmail, cx);
      } else if (selected_account && local() != nullptr) {
        recipient = cx.read(local()->directory).account(*selected_account).email;
      }
      blocks.push_back(hint("challenge-recipient", "Введите шесть цифр из письма на " + recipient + "."));
      blocks.push_back(input_view(*this, FormInput::AccountMailCode, cx));
      // `issued_code` is what tells the demonstration apart: when it is set, the code can be read
      // on the page itself. Without it the user is pointed to the real letter.
      if (issued_code) {
        auto letter = quirn::div().flex().flex_col().gap(4).child(button(
            {"open-demo-mail", demo_mail_open ? "Закрыть тестовое письмо" : "Открыть тестовое письмо",
             ui::ButtonVariant::Secondary, ui::ButtonSize::Regular},
            cx, [](AccountForm& value, Cx& context) { value.toggle_demo_mail(context); }));
        // The code is put on the page just while the demo letter is open; closing the letter takes
        // the block away again.
        if (demo_mail_open) letter.child(hint("demo-letter", "Код макета — " + std::string(issued_code->view())));
        letter.child(hint("code-expiration", "Код действует 10 минут. Письмо доступно только в этом макете."));
        blocks.push_back(std::move(letter));
      } else {
        blocks.push_back(hint("code-expiration", "Код из письма действует 10 минут."));
      }
      // The check runs on the trimmed text, so " 123456 " is accepted and "12345" is not.
      blocks.push_back(submit_button("Подтвердить", model::is_six_digits(bare(text(FormInput::AccountMailCode, cx))),
                                     *this, cx));
      // The resend button and the submit button do not depend on each other: a code can be
      // confirmed while the countdown for a new one still runs.
      blocks.push_back(row(back_button("Назад", *this, cx), resend_button(*this, resend_seconds_left(now), cx)));
      break;
    }
    case Step::Profile: {
      if (!local_mode && cloud_state != nullptr) {
        blocks.push_back(hint("signup-email", "Почта подтверждена · " + cloud_state->pending_email));
      }
      blocks.push_back(labelled(*this, "Имя пользователя", FormInput::RegisterUser, cx));
      // Both halves grow equally, so the first and last name share the width evenly.
      blocks.push_back(quirn::div()
                           .flex()
                           .flex_row()
                           .gap(8)
                           .child(quirn::div().flex_1().child(labelled(*this, "Имя", FormInput::RegisterFirst, cx)))
                           .child(quirn::div().flex_1().child(labelled(*this, "Фамилия", FormInput::RegisterLast, cx))));
      blocks.push_back(labelled(*this, "Пароль (необязательно)", FormInput::AccountPassword, cx));
      // These rows use the same two flags as the registration step, so a consent given there would
      // show as given here too.
      const bool consents_needed = !local_mode && entry_ticket(cloud_state);
      if (consents_needed) {
        blocks.push_back(consent_row(*this, LegalDocument::UserAgreement, cx));
        blocks.push_back(consent_row(*this, LegalDocument::PrivacyPolicy, cx));
      }
      // The user name is needed in both modes, the first name in local mode alone. With a user
      // name and no first name the button is disabled locally but enabled for a cloud account,
      // provided that the consents, where asked for, are given. The last name and the password do
      // not count.
      bool ready = !bare(text(FormInput::RegisterUser, cx)).empty();
      if (local_mode) ready = ready && !bare(text(FormInput::RegisterFirst, cx)).empty();
      if (consents_needed) ready = ready && terms_accepted && privacy_accepted;
      blocks.push_back(submit_button("Создать аккаунт", ready, *this, cx));
      blocks.push_back(row(back_button("Назад", *this, cx)));
      break;
    }
    case Step::Password:
      blocks.push_back(labelled(*this, "Облачный пароль", FormInput::AccountPassword, cx));
      // The password is tested untrimmed, unlike the login: spaces can be part of a password, so
      // one made of spaces counts as typed.
      blocks.push_back(submit_button("Войти", !text(FormInput::AccountPassword, cx).empty(), *this, cx));
      blocks.push_back(step_link("recover-account", "Забыли пароль?", Step::Recover, cx));
      blocks.push_back(back_button("Назад", *this, cx));
      break;
    case Step::SecondFactor:
      blocks.push_back(input_view(*this, FormInput::AccountSecondFactor, cx));
      // Any text that is not blank enables the button. The same input takes an app code or a
      // backup code, so the six-digit rule of the mail code is not applied here.
      blocks.push_back(
          submit_button("Подтвердить", !bare(text(FormInput::AccountSecondFactor, cx)).empty(), *this, cx));
      blocks.push_back(button({"change-proof",
                               use_backup_code ? "Использовать код из приложения" : "Использовать резервный код",
                               ui::ButtonVariant::Ghost, ui::ButtonSize::Regular},
                              cx, [](AccountForm& value, Cx& context) { value.switch_proof(context); }));
      blocks.push_back(back_button("Назад", *this, cx));
      break;
    case Step::Recover: {
      const std::string& email = text(FormInput::RecoverEmail, cx);
      blocks.push_back(labelled(*this, "Почта аккаунта", FormInput::RecoverEmail, cx));
      // As on the registration step, the wait belongs to the address in the input, and one value
      // feeds both the caption and the readiness.
      const std::int64_t wait = code_resend_seconds(email, now);
      blocks.push_back(submit_button(cooldown_label("Отправить код", static_cast<std::uint64_t>(wait)),
                                     wait == 0 && model::is_valid_email(email), *this, cx));
      blocks.push_back(row(back_button("Назад", *this, cx)));
      break;
    }
    case Step::RecoveryCode:
      // Local mode ends here: it shows the address and a notice, with no code input and no submit
      // button. The way out is back to sign-in.
      if (local_mode) {
        blocks.push_back(hint("recovery-destination", std::string(bare(text(FormInput::RecoverEmail, cx)))));
        blocks.push_back(hint("recovery-result",
                              "Это пример подтверждения запроса. Макет не отправляет письма и не меняет пароль."));
        blocks.push_back(back_button("Назад к входу", *this, cx));
      } else {
        const std::string pending = cloud_state != nullptr ? cloud_state->pending_email : std::string();
        // The sentence is conditional on purpose of meaning: it does not tell whether the address
        // has an account.
        blocks.push_back(hint("recovery-destination", "Если аккаунт существует, код отправлен на " + pending + "."));
        blocks.push_back(input_view(*this, FormInput::RecoverCode, cx));
        blocks.push_back(labelled(*this, "Новый пароль", FormInput::AccountPassword, cx));
        // The password is counted in Unicode scalar values and not in bytes. "пароль" takes 12
        // bytes in UTF-8 but has 6 scalar values, so it is too short; "пароль12" has 8 and passes.
        const bool ready = bare(text(FormInput::RecoverCode, cx)).size() == 6 &&
                           model::scalar_values(text(FormInput::AccountPassword, cx)) >= 8;
        blocks.push_back(submit_button("Сохранить пароль", ready, *this, cx));
        blocks.push_back(row(back_button("Назад", *this, cx), resend_button(*this, resend_seconds_left(now), cx)));
      }
      break;
  }
  return blocks;
}

// Serves a pending focus request first, then builds either the form column or the legal page, and
// last wraps it in the root that handles Escape, the focus actions and the optional title bar.
AnyElement AccountForm::render(quirn::ElementContext& ecx, Cx& cx) {
  if (focus_request) {
    // The request is taken out as it is read, so it is applied once. Left in place, it would pull
    // the focus back on every redraw and the user could not move away.
    const FocusRequest request = *std::exchange(focus_request, std::nullopt);
    switch (request.target) {
      case FocusRequest::Target::Input:
        ecx.focus(ui::text_input_focus_handle(cx.app(), input(request.input)));
        break;
      case FocusRequest::Target::Reader:
        ecx.focus(*reader_focus);
        break;
      case FocusRequest::Target::TermsLink:
        ecx.focus(*terms_link_focus);
        break;
      case FocusRequest::Target::PrivacyLink:
        ecx.focus(*privacy_link_focus);
        break;
    }
  }

  AnyElement content;
  // While a document is open the steps are not built at all. The form keeps its values meanwhile,
  // as they live in the form and not in these elements.
  if (!open_document) {
    std::vector<AnyElement> blocks = render_step_blocks(ecx, cx);
    auto column = quirn::div()
                      .id("account-form")
                      .accessibility(quirn::AccessibilityRole::Group, std::string(model::step_title(step)))
                      .flex()
                      .flex_col()
                      .gap(10)
                      .p(20)
                      .w_full()
                      .max_w(394)
                      // A short window scrolls the column instead of cutting its top off.
                      .max_h(quirn::relative(1))
                      .overflow_y_scroll()
                      .track_scroll(form_scroll);
    // Each call takes the next group of blocks, and the loop ends when none is left. One section
    // becomes one child of the column, which `reveal_focused_section` relies on for its indexes.
    std::size_t next = 0;
    while (auto section = settings::next_preference_section(blocks, next, section_focus)) column.child(std::move(*section));
    // A flex item does not shrink below its content by default. The zero minimum height lets this
    // one do so, and so the column scrolls inside a short window and does not push past its edge.
    content = quirn::div().flex().flex_row().flex_1().min_h(0.0f).child(
        quirn::div().flex().flex_1().h_full().items_center().justify_center().child(std::move(column)));
  } else {
    const auto document = static_cast<std::size_t>(*open_document);
    content = quirn::div()
                  .flex()
                  .flex_col()
                  .flex_1()
                  .min_h(0.0f)
                  .p(16)
                  .gap(10)
                  .child(quirn::div()
                             .flex()
                             .flex_row()
                             .items_center()
                             .gap(10)
                             .child(back_button("Назад", *this, cx))
                             .child(quirn::div().id("legal-title").font_weight(quirn::FontWeight::Medium).child(
                                 quirn::text(std::string(about::legal_document_title(document))))))
                  .child(quirn::div()
                             .id("legal-reader-focus")
                             .track_focus(*reader_focus)
                             .flex()
                             .flex_col()
                             .flex_1()
                             .min_h(0.0f)
                             .child(about::render_legal_document(document, reader_scroll)));
  }

  // The handler holds the form weakly, so the page's own callback does not keep the form alive.
  auto root = screen_root("account-page", quirn::rgb(theme::k_base))
                  .on_key_down([weak = cx.weak_entity(), app = &cx.app()](const quirn::KeyDownEvent& event,
                                                                           quirn::KeyEventControl& control) {
                    if (event.key_press.key != "escape") return;
                    // Escape is stopped here before the form is looked up, so handlers further out
                    // do not react to it as well. Other keys have already returned and travel on.
                    control.stop_propagation();
                    auto form = weak.upgrade();
                    if (form) app->update_entity(*form, [](AccountForm& value, Cx& context) { value.go_back(context); });
                  });
  // Tab and Shift+Tab move the focus (the screen root's own handlers); the
  // section that holds it afterwards is then brought into view.
  auto reveal = [weak = cx.weak_entity()](const auto&, quirn::ActionEvent& event) {
    // This handler just watches. Without passing the action on, the handlers that move the focus
    // would not get it, and Tab would do nothing.
    event.propagate();
    quirn::ElementContext* ecx_now = event.element_context();
    if (ecx_now == nullptr || ecx_now->app() == nullptr || ecx_now->window() == nullptr) return;
    // At this point the focus has not moved yet. Waiting for the next frame lets the section that
    // received it be found.
    ecx_now->app()->on_next_frame([weak, window = ecx_now->window()->id()](quirn::App& app) {
      reveal_focused_section(app, weak, window);
    });
  };
  // The capture phase comes before the bubble phase, so the watcher sees the action even if a
  // later handler consumes it.
  root.on_action<ui::FocusNext>(reveal, quirn::DispatchPhase::Capture)
      .on_action<ui::FocusPrevious>(reveal, quirn::DispatchPhase::Capture);
  if (own_title_bar) {
    // No title content and no local badge: the update control joins the window buttons.
    ui::Titlebar bar = startup_update::with_update_control(std::nullopt, false, 0, cx.app());
    // The close button goes through the update control's close request, so that code has its say
    // before the window closes.
    bar.on_close = [](quirn::ElementContext& close_cx) { startup_update::request_window_close(close_cx); };
    root.child(std::move(bar).render(ecx));
  }
  root.child(std::move(content));
  return AnyElement(std::move(root));
}

}  // namespace veska::desktop::chat_preview::account_preview
