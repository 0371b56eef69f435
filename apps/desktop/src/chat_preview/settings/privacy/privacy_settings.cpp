// Page 9's state: how it is built the first time the page is selected, what
// each selection and each leaving does, the back step, the heading of its
// sub-pages, and the choice of what the page shows.

#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"

#include <algorithm>
#include <utility>

#include "privacy_parts.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_element.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"

namespace veska::desktop::chat_preview::settings {

// --- Shared parts ---

PrivacySettings* privacy::page_of(ChatPreview& view) { return view.settings->privacy.get(); }
// For the readers that only have a const view, such as privacy_heading and privacy_subview_open.
// It gives the same null as the other overload while the page has not been built.
const PrivacySettings* privacy::page_of(const ChatPreview& view) { return view.settings->privacy.get(); }

// The window is looked up by its id on every call instead of being kept as a pointer, so callers
// test the result each time and do not store it.
quirn::Window* privacy::settings_window_of(ChatPreview& view, ViewContext& cx) {
  if (!view.settings->window) return nullptr;
  return cx.app().window(view.settings->window->window_id);
}

std::string_view privacy::input_text(ViewContext& cx, const TextInputHandle& input) {
  return std::string_view(cx.app().read(input).text());
}

void privacy::wipe_input(ViewContext& cx, const TextInputHandle& input) {
  cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) { field.wipe(icx); });
}

void privacy::release_security_task(PrivacySettings& page) { release_task(page.security_task); }

// An empty slot is left alone. Otherwise the task leaves the slot before it is detached, so a
// coroutine can call this on the slot that holds it and go on running to its end.
void privacy::release_task(std::optional<quirn::Task<void>>& task) {
  if (!task) return;
  quirn::Task<void> finished = std::move(*task);
  // Moving out of an optional leaves it engaged with a moved-from value. Without this reset
  // has_value() would stay true and the page would look busy for good.
  task.reset();
  std::move(finished).detach();
}

std::optional<quirn::Instant> privacy::answer_due(Retried retried, ViewContext& cx) {
  if (retried == Retried::No) return std::nullopt;
  // The moment is counted from this call on the foreground executor's clock, the same clock
  // wait_until subtracts from, so the two have to be changed together.
  return cx.app().foreground_executor().now() + k_retry_shown_for;
}

quirn::Timer privacy::wait_until(const quirn::AsyncApp& app, quirn::Instant due) {
  // A moment already past must not give a negative wait: 300 ms ahead waits 300 ms, while 200 ms
  // ago gives max(-200, 0) = 0.
  return app.foreground().timer(std::max(due - app.foreground().now(), quirn::Duration::zero()));
}

// Without an open window the call does nothing, so handlers may use it without a test of their
// own.
void privacy::focus_input(ChatPreview& view, const TextInputHandle& input, ViewContext& cx) {
  quirn::Window* window = settings_window_of(view, cx);
  if (window == nullptr) return;
  window->element_context().focus(ui::text_input_focus_handle(cx.app(), input));
}

quirn::AnyElement privacy::hint_line(std::string id, std::string text) {
  // The text is used twice. The chain runs from left to right, so the accessibility label reads it
  // before the last call moves it away; a move in the earlier call would leave the visible line
  // empty.
  return quirn::AnyElement(quirn::div()
                               .id(std::move(id))
                               .accessibility(quirn::AccessibilityRole::Label, text)
                               .text_size(12)
                               .text_color(quirn::rgb(theme::k_muted_text))
                               .child(quirn::text(std::move(text))));
}

quirn::AnyElement privacy::error_line(std::string id, std::string text) {
  return quirn::AnyElement(quirn::div()
                               .id(std::move(id))
                               .accessibility(quirn::AccessibilityRole::Label, text)
                               .text_size(12)
                               .text_color(quirn::hsla(0, 1, 0.633F, 1))
                               .child(quirn::text(std::move(text))));
}

// The disabled flag is only what the page knew when it was drawn, so handlers such as
// save_demo_password test their conditions again when they run.
quirn::AnyElement privacy::page_button(std::string id, std::string label, bool primary, bool disabled,
                                       std::function<void(ChatPreview&, ViewContext&)> step, ViewContext& cx) {
  ui::Button made;
  made.id = std::move(id);
  made.label = std::move(label);
  made.variant = primary ? ui::ButtonVariant::Primary : ui::ButtonVariant::Secondary;
  made.size = ui::ButtonSize::Compact;
  made.disabled = disabled;
  // The step is moved into the listener because the click comes long after this call has returned.
  made.on_click = cx.listener([step = std::move(step)](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) {
    step(view, vcx);
  });
  return quirn::AnyElement(std::move(made));
}

// --- Building ---

TextInputHandle new_text_input_with_value(ViewContext& cx, std::string id, std::string label, std::string placeholder,
                                          std::size_t limit) {
  // The builder takes the parameters by reference and moves them into the field, which holds only
  // while it runs inside this call. The field starts empty and is marked secret.
  return cx.new_entity<ui::TextInput>([&](ui::TextInput::Cx&) {
    return ui::TextInput::with_value(std::move(id), std::move(label), std::move(placeholder), false, limit, "").secret();
  });
}

// Drops the running work and what belongs to one showing of the list. The search field, its
// subscription and the scroll state are not touched; they are built once with the page.
void ProgramSearchPanel::close() {
  scan_task.reset();
  picker_task.reset();
  error.reset();
  list_position = 0;
  focus_to_restore.reset();
}

namespace {

/// A change of a demo input's text clears the two-factor line and redraws
/// (the password rules and the enable button follow the typing).
quirn::Subscription watch_demo_input(const TextInputHandle& input, ViewContext& cx) {
  // The subscription lasts as long as the returned object, so the caller has to keep it;
  // new_privacy_settings stores it in the page.
  return cx.subscribe<ui::TextInputEvent>(input, [](ChatPreview& view, const TextInputHandle&,
                                                    const ui::TextInputEvent& event, ViewContext& vcx) {
    PrivacySettings* page = privacy::page_of(view);
    // Other events of the input pass by, so a refusal such as "Неверный код из приложения" stays
    // readable until the text really changes.
    if (page == nullptr || event != ui::TextInputEvent::Changed) return;
    page->two_factor_message.reset();
    vcx.notify();
  });
}

/// The copy of the signed-in session, with the features the binding read.
std::optional<PrivacyOnline> online_part(const ChatPreview& view) {
  // No online state or no session gives none, and the page then shows the local example.
  if (!view.online || !view.online->session) return std::nullopt;
  const OnlineState& state = *view.online;
  // The runtime goes in as a bare pointer that owns nothing, so this part must not be used after
  // the online state that holds the runtime is gone. A missing server endpoint counts as a cloud
  // installation.
  return PrivacyOnline{
      .runtime = state.runtime.get(),
      .http = state.http_client,
      .session = state.session,
      // A cloud installation's password is the cloud password, with two-factor sign-in.
      .cloud_password =
          !state.server_endpoint || state.server_endpoint->info.hosting.mode == client_core::HostingMode::Cloud,
      .profile_details = state.features.profile_details,
      .profile_servers = state.features.profile_servers,
      .direct_call_privacy = state.features.direct_call_privacy,
      .voice_message_privacy = state.features.voice_message_privacy,
      .security_confirmation = state.features.security_confirmation,
      .inactivity_deletion = state.features.inactivity_deletion,
  };
}

}  // namespace

// Builds the page once; a later call returns at once and leaves inputs, subscriptions and demo
// protection as they are. What has to be fresh on each visit belongs in open_privacy_settings.
void new_privacy_settings(ChatPreview& view, ViewContext& cx) {
  if (view.settings->privacy) return;
  quirn::App& app = cx.app();
  PrivacySettings& page = view.settings->privacy.emplace();
  page.demo_password_input =
      new_text_input_with_value(cx, "privacy-password", "Новый облачный пароль", "Новый пароль", 256);
  // Takes digits only, six of them, the same shape the enable button asks for. The field serves
  // both the setup and the switching off.
  page.code_input = cx.new_entity<ui::TextInput>([](ui::TextInput::Cx&) {
    return ui::TextInput::new_code("privacy-totp", "Код из приложения", ui::k_code_kind_digits, 6);
  });
  page.proof_input = new_text_input_with_value(cx, "privacy-proof", "Пароль для отключения 2FA", "Пароль", 256);
  // All three demo inputs get the same watcher, as each of them feeds something the page draws
  // from the text: the password rules, the enable button or the disable button.
  for (const TextInputHandle* input : {&page.demo_password_input, &page.code_input, &page.proof_input}) {
    page.input_subscriptions.push_back(watch_demo_input(*input, cx));
  }
  page.program_search.search = cx.new_entity<ui::TextInput>([](ui::TextInput::Cx&) {
    ui::TextInput field = ui::TextInput::create("activity-program-search", "Поиск игр и программ",
                                                "Найти игру или программу");
    field.set_mode(ui::TextInputMode::Search);
    return field;
  });
  page.program_search.search_subscription = cx.subscribe<ui::TextInputEvent>(
      page.program_search.search,
      [](ChatPreview& root, const TextInputHandle&, const ui::TextInputEvent& event, ViewContext& vcx) {
        PrivacySettings* shown = privacy::page_of(root);
        if (shown == nullptr || event != ui::TextInputEvent::Changed) return;
        // The filtered list is a new list: it is read from its first match.
        shown->program_search.list_scroll.set_offset(quirn::Point{0, 0});
        vcx.notify();
      });
  page.call_contact_search = cx.new_entity<ui::TextInput>([](ui::TextInput::Cx&) {
    ui::TextInput field = ui::TextInput::create("call-privacy-contact-search", "Поиск по перепискам",
                                                "Имя или имя пользователя");
    field.set_mode(ui::TextInputMode::Search);
    return field;
  });
  // Each change of the search text loads the contacts again, unlike the program search above,
  // which only redraws and goes back to the top.
  page.call_contact_subscription = cx.subscribe<ui::TextInputEvent>(
      page.call_contact_search,
      [](ChatPreview& root, const TextInputHandle&, const ui::TextInputEvent& event, ViewContext& vcx) {
        if (event == ui::TextInputEvent::Changed) load_call_contacts(root, vcx);
      });
  // The last argument is the option chosen at the start, counted from zero: 4 is "18 месяцев".
  page.inactivity_period = SettingsSelector::create(
      app, "Срок неактивности", {"1 месяц", "3 месяца", "6 месяцев", "1 год", "18 месяцев", "2 года"}, 4);
  page.page_focus.emplace(app.focus_handle());
  page.page_focus->tab_stop(true);
  // The order of the options is relied on elsewhere: the handlers and the page test for 0 as the
  // app code and 1 as the password. A new option in front would swap their meaning.
  page.confirm_method = SettingsSelector::create(app, "Способ подтверждения", {"Код из приложения", "Пароль"}, 0);
  page.sections = SectionFocus::create(app, k_privacy_section_count);
  // The window may not be there yet. open_privacy_settings sets the same watch on every visit, so
  // a page built without a window gets it then.
  if (quirn::Window* window = privacy::settings_window_of(view, cx)) {
    page.sections.watch(*window, [handle = cx.weak_entity()](quirn::App& later) {
      forward_to_view(handle, &later, [](ChatPreview&, ViewContext& vcx) { vcx.notify(); });
    });
  }
  // The example account's protection, copied: the directory gets it back
  // when the root view returns to the account screens.
  const account_preview::LocalSessionState& local = *view.local_session;
  // Both the directory and the chosen account are needed; without them the demo protection starts
  // empty and example_account stays unset.
  if (local.local_directory && local.local_account) {
    const auto& directory = app.read(*local.local_directory);
    // The stored index is tested against the current list before use, since the two are kept
    // apart.
    if (*local.local_account < directory.accounts().size()) {
      const auto& account = directory.account(*local.local_account);
      // Secrets are cloned one by one, so the page and the directory each own their text and
      // wiping one leaves the other whole.
      for (const SecretText& code : account.backup_codes) page.demo_security.backup_codes.push_back(code.clone());
      page.demo_security.password_hash = account.password_hash;
      if (account.totp) page.demo_security.totp = account.totp->clone();
      // Set only when the copy was really made. store_demo_security relies on that and writes
      // nothing back without it, so an empty page can't overwrite an account's protection.
      page.example_account = *local.local_account;
    }
  }
  // Online only with the own profile's flags known; else the example page.
  if (view.profiles->preview_profile) {
    // These flags are read together with the online part, and only from a known profile. Even then
    // online_part may give none, and the page stays the local example.
    page.has_password = view.profiles->preview_profile->has_password;
    page.totp_enabled = view.profiles->preview_profile->totp_enabled;
    page.online = online_part(view);
  }
}

// Runs on each visit, after new_privacy_settings has built the state; without a page it does
// nothing. It starts the view at the top and reads again whatever may have changed since the last
// visit.
void open_privacy_settings(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  *page->sections.marker = std::nullopt;
  page->sections.scroll.set_offset({0, 0});
  if (quirn::Window* window = privacy::settings_window_of(view, cx)) {
    page->sections.watch(*window, [handle = cx.weak_entity()](quirn::App& later) {
      forward_to_view(handle, &later, [](ChatPreview&, ViewContext& vcx) { vcx.notify(); });
    });
  }
  // The activity choices are the root view's as stored now.
  page->show_activity = chat_rules::desktop_activity_enabled(view);
  page->exclusions = chat_rules::desktop_activity_exclusions(view);
  // The service's settings are read afresh on every visit.
  request_call_privacy(view, std::nullopt, cx);
  request_voice_message_policy(view, std::nullopt, cx);
  request_inactivity(view, std::nullopt, cx);
  load_blocked_peers(view, cx);
  cx.notify();
}

// Puts the page back to how a new visit should find it, but keeps the entities and demo_security:
// a password or two-factor setting made in the example outlives leaving the page, while typed text
// and half-done steps do not.
void close_privacy_settings(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  page->program_search.close();
  page->security_prompt.reset();
  // The number grows with each closing, so work that noted the earlier value can tell that its
  // prompt is gone, even if another one has been opened since.
  ++page->prompt_generation;
  // Offline the security task is a demo job: its result has nowhere to go.
  if (!page->online) page->security_task.reset();
  // Masked again and emptied; a secret's model wipes what it held.
  clear_password_input(cx.app(), page->demo_password_input);
  privacy::wipe_input(cx, page->demo_password_input);
  privacy::wipe_input(cx, page->code_input);
  privacy::wipe_input(cx, page->proof_input);
  page->reveal_password = false;
  page->password_notice.reset();
  page->two_factor_message.reset();
  // An unconfirmed setup is dropped with its key, QR image and backup codes. The next start draws
  // a new key, so a code scanned before leaving is of no use then.
  page->demo_setup.reset();
  page->confirm_method.selected = 0;
  page->inactivity_choices_open = false;
  close_call_contacts(*page, cx);
  // The next opening reads the blocked people and the inactivity period
  // again; an unblock on its way finishes.
  page->inactivity_task.reset();
  page->inactivity_error.reset();
  page->blocked_task.reset();
  // Cleared by hand because the task was just dropped and can no longer do it; otherwise the next
  // visit would begin as busy.
  page->blocked_busy = false;
  page->blocked_error.reset();
  cx.notify();
}

// Takes back one layer per call and answers true when it did: first the program list, then the
// security prompt, then the open list of periods. False means nothing was open here and the caller
// may leave the page.
bool privacy_go_back(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return false;
  if (page->program_search.is_open()) {
    close_activity_programs(view, cx);
    return true;
  }
  // The call itself says whether there was a prompt to close, so no separate test is needed.
  if (close_security_prompt(view, cx)) return true;
  if (page->inactivity_choices_open) {
    page->inactivity_choices_open = false;
    // Online what was picked and not saved goes: the period shown is the service's.
    if (page->online && page->inactivity_saved) page->inactivity_period.selected = *page->inactivity_saved;
    cx.notify();
    return true;
  }
  return false;
}

// Names only the states that replace the whole page. An open list of inactivity periods is not one
// of them, though privacy_go_back closes it as a step of its own.
bool privacy_subview_open(const ChatPreview& view) {
  const PrivacySettings* page = privacy::page_of(view);
  return page != nullptr && (page->security_prompt.has_value() || page->program_search.is_open());
}

// None means the page keeps its usual heading. The program list is asked before the prompt, in the
// same order as render_privacy_page, so the heading always fits the body that is drawn.
std::optional<std::string_view> privacy_heading(const ChatPreview& view) {
  const PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return std::nullopt;
  if (page->program_search.is_open()) return "Игры и программы";
  if (!page->security_prompt) return std::nullopt;
  // The offline example counts as cloud, as its password is called the cloud password too.
  const bool cloud = !page->online || page->online->cloud_password;
  const SecurityStep& step = page->security_prompt->step;
  if (std::holds_alternative<PasswordChoiceStep>(step)) return "Облачный пароль";
  if (const auto* confirm = std::get_if<ConfirmStep>(&step)) {
    // Each action returns its own heading, so a confirm step does not run on into the tests for
    // the later steps.
    switch (confirm->action) {
      case SecurityAction::SetPassword: return cloud ? "Облачный пароль" : "Пароль аккаунта";
      case SecurityAction::RemovePassword: return "Удаление облачного пароля";
      case SecurityAction::EnableTwoFactor: return "Подключение 2FA";
      case SecurityAction::DisableTwoFactor: return "Отключение 2FA";
    }
  }
  if (std::holds_alternative<NewPasswordStep>(step)) {
    // An installation with account passwords uses one heading for both cases. On a cloud one the
    // words depend on has_password: "Смена пароля" when there is one, otherwise "Установка
    // пароля".
    if (page->online && !page->online->cloud_password) return "Пароль аккаунта";
    return page->online && page->has_password ? "Смена пароля" : "Установка пароля";
  }
  if (std::holds_alternative<AppCodeStep>(step)) return "Подключение 2FA";
  // Reached when none of the steps above matched, which leaves the showing of the backup codes. A
  // new kind of step would also get this heading unless it is tested for earlier.
  return "Резервные коды";
}

// The way back for the copy made in new_privacy_settings. It writes only for the offline example
// with a known account, so an online session never reaches the directory from here.
void store_demo_security(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  const account_preview::LocalSessionState& local = *view.local_session;
  if (page == nullptr || page->online || !page->example_account || !local.local_directory) return;
  // A fresh copy is handed over, not the page's own protection, so the page stays usable and the
  // call may be repeated.
  DemoSecurity copy;
  for (const SecretText& code : page->demo_security.backup_codes) copy.backup_codes.push_back(code.clone());
  copy.password_hash = page->demo_security.password_hash;
  if (page->demo_security.totp) copy.totp = page->demo_security.totp->clone();
  const std::size_t index = *page->example_account;
  cx.update_entity(*local.local_directory, [&](account_preview::model::Directory& directory,
                                                quirn::Context<account_preview::model::Directory>&) {
    // The list is measured again at the moment of writing. With index 2 and only 2 accounts left,
    // 2 < 2 is false and nothing is stored.
    if (index < directory.accounts().size()) directory.store_security(index, std::move(copy));
  });
}

// Picks one body, the first that applies: the program list, the prompt, the online sections, the
// local example. The page must have been built before, which is verified here because the chosen
// functions use it without a test.
quirn::AnyElement render_privacy_page(ChatPreview& view, quirn::ElementContext& /*ecx*/, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  VESKA_VERIFY(page != nullptr);
  if (page->program_search.is_open()) return privacy::render_activity_manager(view, cx);
  if (page->security_prompt) return privacy::render_security_panel(view, cx);
  if (page->online) return privacy::render_preferences(view, cx);
  return privacy::render_local_example(view, cx);
}

// --- The backup-code chips ---

std::optional<quirn::AnyElement> next_backup_code_chip(std::span<const SecretText> row, std::size_t& position) {
  // The end of the row is told by none, which stops the loop in backup_code_rows. The position
  // belongs to the caller and moves on by one with each chip.
  if (position >= row.size()) return std::nullopt;
  const std::size_t index = position++;
  // The id holds the index within the row, so it is 0 or 1 and repeats from row to row; the row's
  // own id keeps the chips apart. A zero basis with growth gives two chips equal widths, and a
  // lone chip fills the row.
  return quirn::AnyElement(quirn::div()
                               .id(quirn::ElementId("code", index))
                               .flex_grow()
                               .flex_shrink()
                               .flex_basis(quirn::relative(0))
                               .rounded(6)
                               .p(4)
                               .bg(quirn::hsla(0.6190F, 0.2414F, 0.0569F, 1.0F))
                               .child(quirn::text(std::string(row[index].view()))));
}

quirn::AnyElement privacy::backup_code_rows(std::span<const SecretText> codes) {
  quirn::Div rows = quirn::div().flex().flex_col().gap(6);
  // Ten codes give rows 0 to 4, starting at codes 0, 2, 4, 6 and 8. An empty list gives no rows.
  for (std::size_t start = 0, row = 0; start < codes.size(); start += 2, ++row) {
    // The last row may hold a single code: with five codes the third row starts at 4 and takes
    // min(2, 1) = 1, so subspan stays within the list.
    const std::span<const SecretText> pair = codes.subspan(start, std::min<std::size_t>(2, codes.size() - start));
    quirn::Div line = quirn::div().id(quirn::ElementId("codes", row)).flex().flex_row().gap(6);
    // Starts again for each row, since it counts within the pair and not within the whole list.
    std::size_t position = 0;
    while (auto chip = next_backup_code_chip(pair, position)) line.child(std::move(*chip));
    rows.child(std::move(line));
  }
  return quirn::AnyElement(std::move(rows));
}

}  // namespace veska::desktop::chat_preview::settings
