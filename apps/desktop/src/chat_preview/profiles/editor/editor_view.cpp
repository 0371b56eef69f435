// The profile editor's view: what the editor's state shows, built anew on
// every render; it keeps nothing of its own. The form with the photo and the
// field rows, the field pages, the birthday wheels, the featured servers
// chooser, and the frame of scroll area, error line and footers.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/row_builders.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/avatar.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

using community_management::hint_text_element;
using community_management::hint_text_element_owned;

// A plain 0xRRGGBB number that card() passes through quirn::rgb, so it carries no alpha. The photo
// block, the name heading and the hints sit outside cards and keep the page's own background.
constexpr std::uint32_t k_card_background = 0x161821;
constexpr std::uint32_t k_error_colour = 0xFF4444;

/// The captions of the five pages, in `ProfilePage` order.
constexpr std::array<std::string_view, 5> k_page_captions{"Имя и фамилия", "Имя пользователя", "О себе",
                                                          "Дата рождения", "Серверы в профиле"};

/// A click that reaches the root view.
template <class Act>
quirn::Handler<quirn::ClickEvent> editor_click(const RootViewHandle& handle, Act act) {
  // The handler outlives the render that builds it, so it holds its own copy of the handle and of
  // the moved-in action, and no reference to the view. The view and its context are handed in
  // fresh at click time by forward_to_view.
  return [handle, act = std::move(act)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { act(view, vcx); });
  };
}

// Makes a finished row act as a button: spoken role and label, pointer cursor, and a white overlay
// of 6% on hover and 10% when pressed. It sets no click handler, so the caller adds on_click
// itself. Rows that must not react are simply not passed through here.
template <class Row>
Row interactive(Row row, std::string label) {
  // The row is taken by value and moved through the chain, so callers pass a temporary and go on
  // chaining id or position on the result.
  return std::move(row)
      .accessibility(quirn::AccessibilityRole::Button, std::move(label))
      .cursor_pointer()
      .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); });
}

quirn::Div card() { return quirn::div().flex().flex_col().bg(quirn::rgb(k_card_background)).rounded(12).p(4); }

// True only when there is a network record and the given flag in it is off. Without a network
// record the answer is false, so a profile that is not online is not held back by what a server
// lacks. The flag comes as a member pointer, so one test serves any bool of EditorNetwork.
bool online_without(const ProfileEditor& editor, bool EditorNetwork::*flag) {
  return editor.network && !((*editor.network).*flag);
}

/// UTF-16 code units of UTF-8 text: one per character, two beyond the Basic
/// Multilingual Plane (a four-byte sequence).
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char byte : text) {
    const auto b = static_cast<unsigned char>(byte);
    // Continuation bytes have the form 10xxxxxx and belong to a character already counted at its
    // lead byte.
    if ((b & 0xC0) == 0x80) continue;
    // A lead byte from 0xF0 up starts a four-byte sequence, which takes a surrogate pair in
    // UTF-16. The Cyrillic "Ж" is two bytes and counts 1, an emoji such as U+1F600 is four bytes
    // and counts 2, so the two together give 3. The bytes are not checked for being valid UTF-8.
    units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Only the shared look is set here. The caller still has to set on_click and, where needed,
// disabled and loading before it renders the button.
ui::Button footer_button(std::string id, std::string label, ui::ButtonVariant variant) {
  ui::Button button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.variant = variant;
  button.size = ui::ButtonSize::Regular;
  button.font_weight = 400;
  return button;
}

// flex_none keeps the footer at its own height when the window is low; the scroll area above gives
// way instead.
quirn::Div footer_row() {
  return quirn::div()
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
}

// The footer of an open field page: cancel drops the page's edits, save confirms them, and both
// are tied to the saving flag. It dereferences the editor and, on the birthday page, the preview
// profile without a test, so it may be called only after render_profile_editor has checked both.
quirn::AnyElement page_footer(ChatPreview& view, const RootViewHandle& handle, quirn::ElementContext& ecx) {
  const ProfileEditor& editor = *view.profiles->editor;
  quirn::Div row = footer_row();
  // The test reads the birthday in the profile, not the one on the wheels: with nothing stored
  // there is nothing to delete, whatever the wheels show.
  if (editor.current_page == ProfilePage::Birthday && !view.profiles->preview_profile->birthday.empty()) {
    ui::Button clear = footer_button("clear-birthday", "Удалить дату", ui::ButtonVariant::Ghost);
    clear.disabled = editor.saving;
    clear.on_click = editor_click(handle, [](ChatPreview& v, ViewContext& vcx) { clear_birthday(v, vcx); });
    row.child(std::move(clear).render(ecx));
  }
  // An empty element that takes all spare width. It leaves the delete button at the left edge and
  // pushes cancel and save to the right; without a delete button the row looks the same on the
  // right.
  row.child(quirn::div().flex_1().flex_basis(quirn::px(0.0F)));
  ui::Button cancel = footer_button("profile-cancel", "Отмена", ui::ButtonVariant::Ghost);
  cancel.disabled = editor.saving;
  cancel.on_click = editor_click(handle, [](ChatPreview& v, ViewContext& vcx) { discard_page(v, vcx); });
  row.child(std::move(cancel).render(ecx));
  ui::Button save = footer_button("profile-save", "Сохранить", ui::ButtonVariant::Primary);
  // Asked again on every render, so the button follows each edit that causes one. While a save
  // runs, the loading state marks the button and cancel is disabled.
  save.disabled = !page_has_change(view);
  save.loading = editor.saving;
  save.on_click = editor_click(handle, [](ChatPreview& v, ViewContext& vcx) { confirm_page(v, vcx); });
  row.child(std::move(save).render(ecx));
  return quirn::AnyElement(std::move(row));
}

// Serves the name, username and about pages. The last branch takes any page that is not Name or
// Username, so the caller must keep the birthday and featured servers pages away from it, as the
// switch in render_profile_editor does.
quirn::AnyElement text_page(const ProfileEditor& editor, ProfilePage page, const quirn::App& app) {
  quirn::Div column = quirn::div().flex().flex_col().gap(10);
  const auto input = [&](ProfileField field) {
    // A field's input entity may be absent; it is then left out of the column and the rest of the
    // page is still built.
    if (const auto& entity = editor.inputs[static_cast<std::size_t>(field)]) column.child(quirn::view(*entity));
  };
  if (page == ProfilePage::Name) {
    input(ProfileField::FirstName);
    input(ProfileField::LastName);
  } else if (page == ProfilePage::Username) {
    input(ProfileField::Username);
    column.child(hint_text_element("username-help", "От 5 до 32 символов. Латинские буквы, цифры и подчёркивание."));
  } else {
    input(ProfileField::About);
    const auto& about = editor.inputs[static_cast<std::size_t>(ProfileField::About)];
    // The counter follows the live input while there is one and falls back to the draft text
    // otherwise. It counts UTF-16 units and not bytes: "Привет" shows 6/140, although it takes 12
    // bytes. The counter only informs; whether the text may be saved is decided in
    // page_has_change.
    const std::string& text = about ? app.read(*about).text() : editor.typed[static_cast<std::size_t>(ProfileField::About)];
    column.child(hint_text_element_owned("bio-counter", std::to_string(utf16_units(text)) + "/140"));
  }
  return quirn::AnyElement(std::move(column));
}

// Builds three wheels side by side, each with its own focus handle, scroll handler and key
// handler. The column index 0 to 2 is the link between them: it picks the caption, the focus
// handle and the value, and goes along with each event to the functions that move the wheel.
quirn::AnyElement birthday_page(const ProfileEditor& editor, const RootViewHandle& handle) {
  // Without a picker there is no picked date to draw, so the page is empty rather than an error.
  if (!editor.birthday_picker) return quirn::AnyElement(quirn::div());
  const BirthdayPicker& picker = *editor.birthday_picker;
  quirn::Div row = quirn::div().w_full().flex().flex_row().gap(8);
  for (std::uint8_t column = 0; column < 3; ++column) {
    const std::string_view name = birthday_column_name(column);
    quirn::AccessibilityNode spoken;
    spoken.role = quirn::AccessibilityRole::Group;
    spoken.name = std::string(name);
    // The spoken description carries the picked value, because the rows alone do not tell a screen
    // reader user which one is chosen or that the arrows work.
    spoken.description =
        "Выбрано: " + birthday_column_text(column, picker.picked) + ". Прокрутите или используйте стрелки.";
    quirn::Div wheel = quirn::div()
                           .id(quirn::ElementId("birthday-wheel", static_cast<std::size_t>(column)))
                           .track_focus(picker.column_focus[column])
                           .accessibility(std::move(spoken))
                           .w_full()
                           .flex_1()
                           .flex_basis(quirn::px(0.0F))
                           .min_w(0)
                           .flex()
                           .flex_col()
                           .overflow_hidden()
                           .rounded(8)
                           .bg(quirn::rgb(0x0B0D12))
                           .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); });
    // The handler captures the column by value, since the loop variable is gone when the event
    // comes.
    wheel.on_scroll_wheel([handle, column](const quirn::ScrollWheelEvent& event, quirn::ElementContext& ecx) {
      // Set inside the forwarded call and read right after it. If the call does not reach the
      // view, it stays false and the event travels on as if the wheel were not there.
      bool taken = false;
      forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
        taken = scroll_birthday_column(view, column, event, vcx);
      });
      // The wheels lie inside the page's own scroll area. Stopping the event keeps one turn from
      // moving both; an event the wheel did not take still goes on to the page.
      if (taken) ecx.stop_propagation();
    });
    wheel.on_key_down([handle, column](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
      quirn::ElementContext* ecx = control.element_context();
      // Without an element context there is no app to reach the view through, so the key is left
      // for others to handle.
      if (ecx == nullptr) return;
      bool taken = false;
      forward_to_view(handle, ecx->app(), [&](ChatPreview& view, ViewContext& vcx) {
        taken = birthday_column_key(view, column, event, vcx);
      });
      if (taken) control.stop_propagation();
    });
    wheel.child(quirn::div()
                    .text_size(12)
                    .text_align(quirn::TextAlign::Center)
                    .py(6)
                    .text_color(quirn::rgb(0xB8BAC0))
                    .child(quirn::text(std::string(name))));
    // A generator of rows: each call gives the next one and an empty result ends the wheel. It is
    // a local built anew for each column on each render, so no position in it carries over between
    // frames.
    BirthdayWheelRows rows{column, picker.picked, picker.last_allowed, handle};
    while (auto value = rows.next_birthday_wheel_row()) wheel.child(std::move(*value));
    row.child(std::move(wheel));
  }
  return quirn::AnyElement(std::move(row));
}

// Goes through the states in order: no choice begun, list loading, loading failed with a retry
// button, list empty, and at last the list itself. Each early return relies on the ones before it,
// so the code below the empty test may read both the choice and the servers.
quirn::AnyElement featured_page(const ProfileEditor& editor, const RootViewHandle& handle, quirn::ElementContext& ecx) {
  if (!editor.featured_choice) return quirn::AnyElement(quirn::div());
  const FeaturedOptions& options = editor.featured_options;
  if (options.state == FeaturedOptions::State::Loading) {
    return hint_text_element("profile-servers-loading", "Загружаем ваши серверы…");
  }
  if (options.state == FeaturedOptions::State::Failed) {
    quirn::Div failed = quirn::div().flex().flex_col().items_start().gap(8);
    failed.child(hint_text_element("profile-servers-error", "Не удалось загрузить серверы."));
    ui::Button retry = footer_button("reload-featured", "Повторить", ui::ButtonVariant::Secondary);
    retry.on_click = editor_click(handle, [](ChatPreview& v, ViewContext& vcx) { reload_featured_servers(v, vcx); });
    failed.child(std::move(retry).render(ecx));
    return quirn::AnyElement(std::move(failed));
  }
  if (options.servers.empty()) {
    return hint_text_element("no-profile-servers", "Здесь появятся серверы, которыми вы владеете.");
  }
  // The choice is the unsaved one being edited, kept as ids; names and pictures come from the
  // loaded options. The count above the list is taken from the choice, so it moves with each
  // toggle before anything is saved.
  const std::vector<protocol::Uuid>& chosen = *editor.featured_choice;
  quirn::Div column = quirn::div().flex().flex_col().gap(8);
  column.child(hint_text_element_owned("profile-servers-limit", "Выбрано " + std::to_string(chosen.size()) + " из " +
                                                                    std::to_string(k_featured_limit)));
  quirn::Div list = card();
  for (const client_core::account::FeaturedServer& server : options.servers) {
    // A linear search for each row is enough here, since toggling stops adding servers at
    // k_featured_limit.
    const bool picked = std::ranges::find(chosen, server.id) != chosen.end();
    quirn::Div row = featured_server_row(server, nullptr)
                         .id(quirn::ElementId("feature-" + server.id.to_string()))
                         .accessibility(quirn::AccessibilityRole::Button, server.name);
    row.child(quirn::svg()
                  .path(picked ? "icons/check.svg" : "icons/plus.svg")
                  .size(16)
                  .flex_none()
                  .text_color(quirn::rgb(picked ? 0x9FD84A : 0x8D948B)));
    // A picked row stays clickable at the limit, or a full choice could never be changed; an
    // unpicked one gets no handler then. With a full choice, the user first removes one server,
    // and the next render makes the other rows clickable again. During a save no row reacts, so
    // the choice stays as it was sent.
    if (!editor.saving && (picked || chosen.size() < k_featured_limit)) {
      row.cursor_pointer()
          .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
          .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); })
          .on_click(editor_click(handle, [id = server.id](ChatPreview& v, ViewContext& vcx) {
            toggle_featured_server(v, id, vcx);
          }));
    }
    list.child(std::move(row));
  }
  column.child(std::move(list));
  return quirn::AnyElement(std::move(column));
}

}  // namespace

// Shows the progress hint and the last photo error, either, both or neither. It is shared by the
// form and by the status_only mode, where it is the whole view.
quirn::AnyElement avatar_status_element(const ProfileEditor& editor) {
  quirn::Div block = quirn::div().flex().flex_col().gap(6);
  if (editor.avatar_busy) block.child(hint_text_element("avatar-progress", "Обновляем фото…"));
  if (editor.avatar_error) {
    block.child(quirn::div().text_color(quirn::rgb(k_error_colour)).child(quirn::text(std::string(*editor.avatar_error))));
  }
  return quirn::AnyElement(std::move(block));
}

// Gives the heading of an open page or of the e-mail change, and nothing for the plain form or the
// status_only mode. The page is tested before the e-mail change, in the same order as
// render_profile_editor picks its content, so heading and content agree.
std::optional<std::string_view> profile_editor_heading(const ChatPreview& view) {
  if (!view.profiles->editor || view.profiles->editor->status_only) return std::nullopt;
  const ProfileEditor& editor = *view.profiles->editor;
  // The page's enum value is the index into the captions, so a new page needs its caption at the
  // same place in k_page_captions.
  if (editor.current_page) return k_page_captions[static_cast<std::size_t>(*editor.current_page)];
  if (editor.email_change) return "Изменить почту";
  return std::nullopt;
}

// Decides whether the save button of the open page is enabled. The birthday and the featured
// servers have their own tests; the text pages share the comparison of the drafts below the
// switch.
bool page_has_change(const ChatPreview& view) {
  if (!view.profiles->editor || !view.profiles->preview_profile || !view.profiles->editor->current_page) return false;
  const ProfileEditor& editor = *view.profiles->editor;
  switch (*editor.current_page) {
    // An open picker already holds a date that can be confirmed, so it counts as a change without
    // a comparison with the stored birthday.
    case ProfilePage::Birthday: return editor.birthday_picker.has_value();
    case ProfilePage::FeaturedServers: {
      // Until the list is loaded the choice cannot be judged, so nothing may be saved while it
      // loads or after it failed.
      if (!editor.featured_choice || editor.featured_options.state != FeaturedOptions::State::Loaded) return false;
      const auto& saved = view.profiles->preview_profile->featured_servers;
      // The choice holds ids and the profile holds whole servers, so the last projection takes the
      // id of the saved side. Order counts: a choice of A, B against a saved B, A is a change, and
      // so is any difference in length.
      return !std::ranges::equal(*editor.featured_choice, saved, {}, {},
                                 [](const client_core::account::FeaturedServer& s) { return s.id; });
    }
    default: break;
  }
  const ProfileDraft saved = view.profiles->preview_profile->display_values();
  bool changed = false;
  for (std::size_t field = 0; field < k_profile_field_count; ++field) {
    // All fields are compared, not just those of the open page. Both sides are trimmed, so "Анна "
    // against a saved "Анна" is no change, and a field holding only spaces equals an empty one.
    changed = changed || protocol::trim_white_space(editor.typed[field]) != protocol::trim_white_space(saved[field]);
  }
  if (!changed) return false;
  // An edit that breaks a field's rule has nothing to save.
  const bool composing = std::ranges::any_of(editor.composing, [](bool held) { return held; });
  // A field still being composed holds unfinished text, so one set flag is enough to keep the
  // button disabled. After that the whole draft has to pass its rules, with today's date given for
  // the check.
  return !composing && draft_may_save(editor.typed, profile_today(view));
}

// Removes the stored birthday in one step, without going through the wheels. It does nothing
// during a save, which also covers a click that arrives after the button was drawn enabled.
void clear_birthday(ChatPreview& view, ViewContext& cx) {
  if (!view.profiles->editor || view.profiles->editor->saving) return;
  // An empty text in the draft stands for no birthday. It has to be written before finish_page,
  // which is told to save the page.
  edit_profile_field(view, ProfileField::Birthday, std::string(), cx);
  finish_page(view, PageFinish::Save, cx);
}

// The main form: photo and name, the rows that open the field pages, the e-mail row, and the row
// of featured servers where allowed. It relies on the caller having checked the editor and the
// preview profile. The values come from the profile, not from the drafts being typed.
quirn::AnyElement render_profile_form(ChatPreview& view, const RootViewHandle& handle) {
  const ProfileEditor& editor = *view.profiles->editor;
  const PreviewProfile& profile = *view.profiles->preview_profile;
  quirn::Div form = quirn::div().flex().flex_col().gap(10);

  quirn::Div avatar_box = quirn::div().relative_pos().flex_none();
  quirn::AnyElement avatar = profile.photo ? avatar_image_element(*profile.photo, 56) : ui::Avatar{56}.render();
  avatar_box.child(avatar_picker_element(view, handle, std::move(avatar), 56));
  // The remove button needs a photo to remove and is hidden while another photo action is under
  // way or the crop editor is open. An online server without extended_profile hides it too;
  // without a network record that last test does not apply.
  if (profile.photo && !editor.avatar_busy && !editor.crop_editor && !online_without(editor, &EditorNetwork::extended_profile)) {
    quirn::Div remove = interactive(quirn::div().id("profile-remove-photo"), "Удалить фото профиля")
                            .absolute()
                            .top(quirn::px(-4))
                            .right(quirn::px(-5))
                            .w(26)
                            .h(26)
                            .flex()
                            .items_center()
                            .justify_center()
                            .rounded(9999)
                            .bg(quirn::rgb(0x0B0D12));
    if (editor.remove_photo_focus) remove.track_focus(*editor.remove_photo_focus);
    // An empty photo passed to save_avatar means removal, so the same function sets and clears it.
    remove.on_click(editor_click(handle, [](ChatPreview& v, ViewContext& vcx) { save_avatar(v, std::nullopt, vcx); }));
    remove.child(quirn::svg().path("icons/x.svg").size(15).text_color(quirn::rgb(k_error_colour)));
    avatar_box.child(std::move(remove));
  }
  const std::string name = protocol::full_name_or(profile.first_name, profile.last_name, profile.username);
  form.child(quirn::div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(12)
                 .py(8)
                 .px_(10)
                 .child(std::move(avatar_box))
                 .child(quirn::div()
                            .flex_1()
                            .flex_basis(quirn::px(0.0F))
                            .min_w(0)
                            .whitespace_nowrap()
                            .overflow_hidden()
                            .text_ellipsis()
                            .font_weight(quirn::FontWeight::Medium)
                            .child(quirn::text(name))));
  form.child(avatar_status_element(editor));

  quirn::Div fields = card();
  // These rows must stand in ProfilePage order, since the loop uses the index both for the caption
  // and for the page to open. The featured servers, the fifth page, are not among them and get
  // their own row further down.
  const std::array<std::pair<std::string_view, std::string>, 4> rows{{
      {"icons/users.svg", name},
      {"icons/at-sign.svg", "@" + profile.username},
      {"icons/file-text.svg", shown_bio(profile.bio)},
      {"icons/cake.svg", profile.birthday.empty() ? std::string(k_no_birthday_text) : profile.birthday},
  }};
  for (std::size_t kind = 0; kind < rows.size(); ++kind) {
    const std::string_view caption = k_page_captions[kind];
    // A server without profile details keeps the birthday as it is.
    if (kind == 3 && online_without(editor, &EditorNetwork::extended_profile)) {
      fields.child(profile_info_row(rows[kind].first, caption, rows[kind].second, std::nullopt));
      continue;
    }
    // The caption serves as the element's id as well as its label, so the captions must differ
    // from each other. Index 2, for example, gives the text file icon, the caption "О себе" and,
    // on a click, the third page.
    quirn::Div row = interactive(profile_info_row(rows[kind].first, caption, rows[kind].second,
                                                  "icons/chevron-right.svg"),
                                 std::string(caption))
                         .id(quirn::ElementId(std::string(caption)));
    row.on_click(editor_click(handle, [kind](ChatPreview& v, ViewContext& vcx) {
      open_page(v, static_cast<ProfilePage>(kind), vcx);
    }));
    fields.child(std::move(row));
  }
  form.child(std::move(fields));

  quirn::Div email = card();
  std::string address = profile.email.empty() ? std::string("Вход по локальному паролю") : profile.email;
  // Only an account with a cloud session can change its address, so only then is the row a button.
  // Otherwise the same row is drawn without the arrow and without a handler. Just one of the two
  // branches runs, so each may move the address out.
  if (editor.network && editor.network->cloud_account) {
    quirn::Div row = interactive(profile_info_row("icons/mail.svg", "Электронная почта", std::move(address),
                                                  "icons/chevron-right.svg"),
                                 "Электронная почта")
                         .id("profile-email-toggle");
    row.on_click(editor_click(handle, [](ChatPreview& v, ViewContext& vcx) { toggle_email_change(v, vcx); }));
    email.child(std::move(row));
  } else {
    email.child(profile_info_row("icons/mail.svg", "Электронная почта", std::move(address), std::nullopt));
  }
  form.child(std::move(email));

  if (editor.network && editor.network->featured_allowed) {
    std::string names;
    for (const client_core::account::FeaturedServer& server : profile.featured_servers) {
      // The separator goes in before every name but the first, so two servers read "A · B" with
      // none left at the ends.
      if (!names.empty()) names += " · ";
      names += server.name;
    }
    if (names.empty()) names = "Выбрать серверы";
    quirn::Div row = interactive(profile_info_row("icons/server.svg", "Серверы в профиле", std::move(names),
                                                  "icons/chevron-right.svg"),
                                 "Серверы в профиле")
                         .id("choose-profile-servers");
    row.on_click(editor_click(handle, [](ChatPreview& v, ViewContext& vcx) {
      open_page(v, ProfilePage::FeaturedServers, vcx);
    }));
    form.child(card().child(std::move(row)));
  }
  if (editor.notice) form.child(hint_text_element("profile-email-notice", *editor.notice));
  if (editor.saved) form.child(hint_text_element("saved-text", "Профиль сохранён"));
  return quirn::AnyElement(std::move(form));
}

// Picks one content for the scroll area, in the order open page, e-mail change, form, and puts the
// error line and the matching footer below it. Everything built further down relies on the two
// tests at its start: an editor and a preview profile exist. The functions it calls dereference
// both freely.
quirn::AnyElement render_profile_editor(ChatPreview& view, quirn::ElementContext& ecx, ViewContext& cx) {
  if (!view.profiles->editor || !view.profiles->preview_profile) return quirn::AnyElement(quirn::div());
  const ProfileEditor& editor = *view.profiles->editor;
  // In this mode the view is nothing but the photo's progress and error, with no scroll area,
  // footer or focus.
  if (editor.status_only) return avatar_status_element(editor);
  // The click handlers get a weak handle, so an element that lives on for a while does not keep
  // the view alive.
  const RootViewHandle handle = cx.weak_entity();
  quirn::AnyElement content;
  if (editor.current_page) {
    switch (*editor.current_page) {
      case ProfilePage::Birthday: content = birthday_page(editor, handle); break;
      case ProfilePage::FeaturedServers: content = featured_page(editor, handle, ecx); break;
      default: content = text_page(editor, *editor.current_page, cx.app()); break;
    }
  } else if (editor.email_change) {
    content = render_email_change(view, handle, cx);
  } else {
    content = render_profile_form(view, handle);
  }
  quirn::Div root = quirn::div()
                        .id("profile-editor")
                        .w_full()
                        .flex_grow()
                        .flex_shrink()
                        .min_h(0)
                        .flex()
                        .flex_col();
  if (editor.focus_handle) root.track_focus(*editor.focus_handle);
  // Only this part scrolls. min_h(0) lets it become smaller than its content, without which a long
  // list would push the error line and the footer out of the window. The scroll position lives in
  // the editor, so it survives the rebuild on every render.
  root.child(quirn::div()
                 .id("profile-form-scroll")
                 .flex()
                 .flex_col()
                 .flex_grow()
                 .flex_shrink()
                 .min_h(0)
                 .overflow_y_scroll()
                 .track_scroll(editor.scroll)
                 .py(10)
                 .px_(14)
                 .child(std::move(content)));
  // Stands outside the scroll area, so the error stays in sight however far the page is scrolled.
  if (editor.error) {
    root.child(quirn::div().px_(16).text_color(quirn::rgb(k_error_colour)).child(quirn::text(*editor.error)));
  }
  if (editor.current_page) root.child(page_footer(view, handle, ecx));
  if (editor.email_change) root.child(render_email_footer(view, handle, ecx, cx));
  return quirn::AnyElement(std::move(root));
}

}  // namespace veska::desktop::chat_preview::profiles
