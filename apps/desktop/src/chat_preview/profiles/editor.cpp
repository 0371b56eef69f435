// The profile editor's page life cycle: opening a page, finishing it with or
// without saving, and the save through the profile PATCH with its answer.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

std::chrono::year_month_day local_today(const ChatPreview& view) { return profile_today(view); }

/// The window the settings show the editor in; none when they are closed.
quirn::Window* editor_window(ChatPreview& view, ViewContext& cx) {
  // The fallback passed here is an empty id, which becomes a null window. Callers have to test for
  // null before focusing anything.
  const auto shown = ask_operation(view.settings_operations->settings_window, std::optional<quirn::WindowId>(), view);
  return shown ? cx.app().window(*shown) : nullptr;
}

/// Brings input `field` in line with the editor's text and error for it.
void sync_input(ProfileEditor& editor, std::size_t field, ViewContext& cx) {
  // An input is empty until make_inputs has created it.
  if (!editor.inputs[field]) return;
  const std::string& text = editor.typed[field];
  const std::optional<std::string>& error = editor.field_errors[field];
  cx.update_entity(*editor.inputs[field], [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
    // When the edit came from the input itself the texts already match, and the input is left
    // alone. The text is replaced only when the change came from elsewhere, such as the birthday
    // wheels or a restore.
    if (input.text() != text) input.replace_text_quietly(text, icx);
    if (input.error_text() != error) {
      input.set_error_text(error);
      icx.notify();
    }
  });
}

/// An edit the input refused for exceeding its length: the field's error
/// reads "Максимум N символов" until its next change recomputes the rule.
void refuse_profile_edit(ChatPreview& view, ProfileField field, ViewContext& cx) {
  if (!view.profiles->editor) return;
  ProfileEditor& editor = *view.profiles->editor;
  const std::size_t index = static_cast<std::size_t>(field);
  // Only the error changes. The typed text stays as it was, and sync_input puts it back if the
  // input differs.
  editor.field_errors[index] = length_refused_text(field);
  sync_input(editor, index, cx);
  cx.notify();
}

/// The five inputs, filled from the shown profile, and the editor's
/// subscriptions to their edits.
void make_inputs(ProfileEditor& editor, ViewContext& cx) {
  // The local example has no network part and leaves the birthday editable. With a session, it
  // depends on what the server supports, and confirm_page applies the same condition.
  const bool birthday_read_only = editor.network && !editor.network->extended_profile;
  for (std::size_t field = 0; field < k_profile_field_count; ++field) {
    const ProfileFieldSpec& spec = k_profile_fields[field];
    const std::string& text = editor.typed[field];
    const std::optional<std::string>& error = editor.field_errors[field];
    const bool read_only = field == static_cast<std::size_t>(ProfileField::Birthday) && birthday_read_only;
    quirn::Entity<ui::TextInput> input = cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
      ui::TextInput made = ui::TextInput::with_value(std::string(spec.element_id), std::string(spec.label),
                                                     std::string(spec.placeholder), spec.multi_line, spec.max_length,
                                                     text)
                               .read_only(read_only);
      made.set_error_text(error);
      return made;
    });
    // The callback captures only the field's index and finds the editor through the view, so it
    // holds no reference to an editor that may have been replaced.
    editor.input_subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
        input, [field](ChatPreview& self, const quirn::Entity<ui::TextInput>& changed, const ui::TextInputEvent& event,
                       ViewContext& vcx) {
          if (event == ui::TextInputEvent::Rejected) {
            refuse_profile_edit(self, static_cast<ProfileField>(field), vcx);
            return;
          }
          if (event != ui::TextInputEvent::Changed) return;
          std::string now = vcx.app().read(changed).text();
          // Stops the loop between input and editor. edit_profile_field stores the text before it
          // updates the input, so a change event caused by that update finds equal texts and ends
          // here.
          if (!self.profiles->editor || self.profiles->editor->typed[field] == now) return;
          edit_profile_field(self, static_cast<ProfileField>(field), std::move(now), vcx);
        }));
    editor.inputs[field] = std::move(input);
  }
}

/// Gives the keyboard focus to input `field` in the settings' window.
void focus_field(ChatPreview& view, ProfileEditor& editor, ProfileField field, ViewContext& cx) {
  const auto& input = editor.inputs[static_cast<std::size_t>(field)];
  quirn::Window* window = editor_window(view, cx);
  // Nothing is focused when the input has not been made or the settings window is closed.
  if (!input || window == nullptr) return;
  const quirn::FocusHandle handle =
      cx.update_entity(*input, [](ui::TextInput& field_input, ui::TextInput::Cx& icx) {
        return field_input.focus_handle(icx.app());
      });
  window->element_context().focus(handle);
}

/// The birthday wheels, opened at the input's date (today when it has none
/// or one after today), the day wheel focused.
void open_birthday_picker(ChatPreview& view, ProfileEditor& editor, ViewContext& cx) {
  const std::chrono::year_month_day today = local_today(view);
  const auto typed = parse_profile_date(editor.typed[static_cast<std::size_t>(ProfileField::Birthday)]);
  BirthdayPicker picker;
  // Text that does not parse also gives today. The comparison goes through sys_days, so it is made
  // on whole calendar days.
  picker.picked = typed && std::chrono::sys_days(*typed) <= std::chrono::sys_days(today) ? *typed : today;
  // Fixed when the page opens, so the wheels keep one limit even if midnight passes while it is
  // shown.
  picker.last_allowed = today;
  for (int column = 0; column < 3; ++column) picker.column_focus.push_back(cx.app().focus_handle());
  editor.birthday_picker = std::move(picker);
  // The focus is taken from the editor's copy, because the local picker has been moved from by
  // now.
  if (quirn::Window* window = editor_window(view, cx)) {
    window->element_context().focus(editor.birthday_picker->column_focus[0]);
  }
}

/// The editor's input texts become the shown profile's saved values.
void restore_saved_values(ChatPreview& view, ViewContext& cx) {
  // The caller must have checked that a profile is present. Each value goes through
  // edit_profile_field, so the errors and the inputs are brought up to date along with the text.
  const ProfileDraft saved = view.profiles->preview_profile->display_values();
  for (std::size_t field = 0; field < k_profile_field_count; ++field) {
    edit_profile_field(view, static_cast<ProfileField>(field), saved[field], cx);
  }
}

// Sends the changed fields in the background and leaves the page open until the answer arrives. It
// relies on finish_page having checked the network part, the online state and the shown profile.
void start_save(ChatPreview& view, ProfileEditor& editor, const ProfileDraft& draft, ViewContext& cx) {
  ProfileDraft normalized = normalize_profile_draft(draft);
  // Built before `normalized` is moved into the callback below, since it compares those values
  // with the saved ones.
  client_core::account::ProfileUpdate update =
      profile_update_for(normalized, *view.profiles->preview_profile, editor.featured_choice);
  // Until apply_save_result clears this, finish_page and dismiss leave the page as it is, so a
  // second save cannot start from here.
  editor.saving = true;
  // Copied because the editor may be gone or replaced when the answer comes. apply_save_result
  // compares this number instead of keeping a pointer.
  const std::uint64_t identity = editor.identity;
  auto request = client_core::account::update_profile(view.online->http_client, *editor.network->session,
                                                      std::move(update));
  spawn_background(
      view, cx, std::move(request),
      [identity, normalized = std::move(normalized)](
          ChatPreview& root_view,
          std::expected<client_core::account::AccountProfile, client_core::ClientError> result, ViewContext& vcx) {
        // The service has the new profile whether or not the editor is still there.
        if (result) reload_own_profile(root_view, vcx);
        // The result is moved away here, so the success test has to come before this call.
        apply_save_result(root_view, std::move(result), identity, normalized, vcx);
      });
  cx.notify();
}

}  // namespace

// Uses the view's local clock when it can give a date. Otherwise the day comes from the system
// clock, counted in UTC, which near midnight can differ from the local date.
std::chrono::year_month_day profile_today(const ChatPreview& view) {
  if (view.local_clock) {
    if (const auto date = view.local_clock->local_date(view.local_clock->now())) return *date;
  }
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
}

// Replaces any open editor with a fresh one filled from the shown profile, and does nothing when
// no profile is shown. The texts, errors and network part are set before make_inputs, which reads
// all three.
void build_profile_editor(ChatPreview& view, bool status_only, ViewContext& cx) {
  if (!view.profiles->preview_profile) return;
  drop_profile_editor(view, cx);
  ProfileEditor& editor = view.profiles->editor.emplace();
  // Each editor built gets the next number, which lets a late save answer be matched to the editor
  // that sent it.
  editor.identity = view.profiles->next_editor_identity++;
  editor.status_only = status_only;
  // Without a session the network part stays empty, and finish_page then applies the draft
  // locally.
  if (view.online && view.online->session) {
    // What the server takes: the e-mail change on the cloud service only,
    // birthday and photo removal with its profile details, featured
    // servers with its profile servers.
    editor.network = EditorNetwork{
        .session = view.online->session,
        .cloud_account = view.online->session->account_key().hosting.mode == client_core::HostingMode::Cloud,
        .extended_profile = view.online->features.profile_details,
        .featured_allowed = view.online->features.profile_servers,
    };
  }
  const ProfileDraft initial = view.profiles->preview_profile->display_values();
  const std::chrono::year_month_day today = local_today(view);
  for (std::size_t field = 0; field < k_profile_field_count; ++field) {
    editor.typed[field] = initial[field];
    // The saved values are checked too, so a value that breaks a rule shows its error as soon as
    // the editor opens.
    const auto error = profile_field_error(static_cast<ProfileField>(field), initial[field], today);
    if (error) editor.field_errors[field] = std::string(*error);
  }
  editor.focus_handle = cx.app().focus_handle();
  editor.remove_photo_focus = cx.app().focus_handle();
  make_inputs(editor, cx);
  cx.notify();
}

// Closes a pending e-mail change while the editor still exists, then destroys it. References to
// the editor held by a caller are invalid afterwards.
void drop_profile_editor(ChatPreview& view, ViewContext& cx) {
  if (!view.profiles->editor) return;
  close_email_change(*view.profiles->editor, cx);
  view.profiles->editor.reset();
}

// The common path for a new field text, whether typed, picked on the wheels or restored. It
// recomputes the error, stores the text and then updates the input from both.
void edit_profile_field(ChatPreview& view, ProfileField field, std::string text, ViewContext& cx) {
  if (!view.profiles->editor || !view.profiles->preview_profile) return;
  ProfileEditor& editor = *view.profiles->editor;
  const std::size_t index = static_cast<std::size_t>(field);
  const auto error = profile_field_error(field, text, local_today(view));
  editor.field_errors[index] = error ? std::optional<std::string>(std::string(*error)) : std::nullopt;
  // Cleared only when the text differs from the profile, so restoring the saved values does not
  // clear the mark. The comparison must come before the text is moved on the next line.
  if (text != view.profiles->preview_profile->display_values()[index]) editor.saved = false;
  editor.typed[index] = std::move(text);
  sync_input(editor, index, cx);
  cx.notify();
}

// Opens a page with the previous result, error and notice cleared, and puts the focus where that
// page needs it.
void open_page(ChatPreview& view, ProfilePage page, ViewContext& cx) {
  if (!view.profiles->editor) return;
  ProfileEditor& editor = *view.profiles->editor;
  editor.saved = false;
  editor.error.reset();
  editor.notice.reset();
  editor.current_page = page;
  if (page == ProfilePage::FeaturedServers && view.profiles->preview_profile) {
    // The chooser starts from the communities the profile shows.
    std::vector<protocol::Uuid> chosen;
    for (const auto& server : view.profiles->preview_profile->featured_servers) chosen.push_back(server.id);
    // Setting the choice is what later puts the featured servers into the update. On other pages
    // it stays empty and the update leaves them alone.
    editor.featured_choice = std::move(chosen);
    reload_featured_servers(view, cx);
    if (quirn::Window* window = editor_window(view, cx); window && view.profiles->editor->focus_handle) {
      window->element_context().focus(*view.profiles->editor->focus_handle);
    }
  }
  if (page == ProfilePage::Birthday) open_birthday_picker(view, editor, cx);
  if (page == ProfilePage::Name) focus_field(view, editor, ProfileField::FirstName, cx);
  if (page == ProfilePage::Username) focus_field(view, editor, ProfileField::Username, cx);
  if (page == ProfilePage::About) focus_field(view, editor, ProfileField::About, cx);
  editor.scroll.set_offset(quirn::Point{0, 0});
  cx.notify();
}

// Ends the current page. A discard and a local save finish at once, while an online save only
// starts here and is completed by apply_save_result.
void finish_page(ChatPreview& view, PageFinish finish, ViewContext& cx) {
  if (!view.profiles->editor || !view.profiles->preview_profile) return;
  ProfileEditor& editor = *view.profiles->editor;
  // A running save owns the page, so neither a second save nor a discard takes effect before its
  // answer.
  if (editor.saving) return;
  editor.error.reset();
  if (finish == PageFinish::Save) {
    const ProfileDraft draft = editor.typed;
    const bool composing = std::ranges::any_of(editor.composing, [](bool held) { return held; });
    // An invalid draft stays in the page: each input shows its own error.
    if (composing || !draft_may_save(draft, local_today(view))) return;
    if (editor.network && view.online) {
      start_save(view, editor, draft, cx);
      return;
    }
    // The local example saves at once; the chooser's selection is not kept.
    view.profiles->preview_profile->apply_draft(draft);
  }
  // After a local save the profile already holds the draft, so this loads the new values. After a
  // discard it brings back the old ones and drops what was typed.
  restore_saved_values(view, cx);
  cancel_editing(view, cx);
  // Set last, because an edit during the restore can only clear the mark. A discard leaves it
  // false.
  view.profiles->editor->saved = finish == PageFinish::Save;
  cx.notify();
}

void confirm_page(ChatPreview& view, ViewContext& cx) {
  if (!view.profiles->editor) return;
  ProfileEditor& editor = *view.profiles->editor;
  if (editor.current_page == ProfilePage::Birthday) {
    // The birthday page is confirmed only with a date picked on its wheels.
    if (!editor.birthday_picker || editor.saving) return;
    const bool read_only = editor.network && !editor.network->extended_profile;
    // The picked date is written as text through the ordinary edit path, so finish_page sees it in
    // the draft and checks it like typed input. A read-only birthday skips this but still goes on
    // to finish the page.
    if (!read_only) edit_profile_field(view, ProfileField::Birthday, display_date(editor.birthday_picker->picked), cx);
  }
  finish_page(view, PageFinish::Save, cx);
}

void discard_page(ChatPreview& view, ViewContext& cx) { finish_page(view, PageFinish::Discard, cx); }

// Tells the caller whether the request was used up here. With a page or an e-mail change open it
// returns true even while one is busy and nothing closes; false means there was nothing to
// dismiss.
bool dismiss(ChatPreview& view, ViewContext& cx) {
  if (!view.profiles->editor) return false;
  const ProfileEditor& editor = *view.profiles->editor;
  if (!editor.current_page && !editor.email_change) return false;
  const bool email_busy = editor.email_change && editor.email_change->busy;
  if (!editor.saving && !email_busy) finish_page(view, PageFinish::Discard, cx);
  return true;
}

// Closes the page and its temporary state but leaves the typed texts alone. finish_page restores
// them beforehand, while apply_save_result keeps them.
void cancel_editing(ChatPreview& view, ViewContext& cx) {
  if (!view.profiles->editor) return;
  ProfileEditor& editor = *view.profiles->editor;
  editor.current_page.reset();
  editor.birthday_picker.reset();
  editor.featured_choice.reset();
  close_email_change(editor, cx);
  editor.scroll.set_offset(quirn::Point{0, 0});
  // Focus goes back to the editor itself, since the page that held it is closing.
  if (quirn::Window* window = editor_window(view, cx); window && editor.focus_handle) {
    window->element_context().focus(*editor.focus_handle);
  }
  cx.notify();
}

// Collects only what differs from the shown profile. An empty optional means unchanged, while a
// text the user cleared is sent as an engaged empty string. With only the first name edited, just
// that field is filled.
client_core::account::ProfileUpdate profile_update_for(const ProfileDraft& normalized, const PreviewProfile& shown,
                                                       const std::optional<std::vector<protocol::Uuid>>& featured_choice) {
  const ProfileDraft saved = shown.display_values();
  const auto changed = [&](std::size_t field) {
    return normalized[field] != saved[field] ? std::optional<std::string>(normalized[field]) : std::nullopt;
  };
  client_core::account::ProfileUpdate update;
  update.username = changed(0);
  update.first_name = changed(1);
  update.last_name = changed(2);
  update.bio = changed(3);
  // Handled apart from the other texts because the displayed date has to be converted to the wire
  // form.
  if (normalized[4] != saved[4]) {
    // An empty text clears the birthday.
    const auto date = parse_profile_date(normalized[4]);
    update.birthday = date ? wire_date(*date) : std::string();
  }
  update.featured_servers = featured_choice;
  return update;
}

void apply_save_result(ChatPreview& view,
                       std::expected<client_core::account::AccountProfile, client_core::ClientError> result,
                       std::uint64_t identity, const ProfileDraft& normalized, ViewContext& cx) {
  // An editor gone, or another one since, drops the answer without a word.
  if (!view.profiles->editor || view.profiles->editor->identity != identity) return;
  ProfileEditor& editor = *view.profiles->editor;
  // Cleared before the outcome is examined, so a failed save leaves the page open and ready for
  // another try.
  editor.saving = false;
  if (result) {
    // The values sent, not the answer's echo; the inputs keep what was typed.
    if (view.profiles->preview_profile) view.profiles->preview_profile->apply_saved(normalized, result->featured_servers);
    cancel_editing(view, cx);
    view.profiles->editor->saved = true;
  } else if (result.error().kind() == client_core::ClientError::Kind::Status && result.error().status_code() == 403) {
    // The page is not closed on this path, so the chosen servers and typed texts remain beside the
    // error.
    editor.error = std::string(k_servers_changed_text);
  } else {
    // When this call reports that it ended the session, the editor is not touched again.
    if (online::end_session_on_auth_error(view, result.error(), cx)) return;
    editor.error = std::string(k_save_failed_text);
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::profiles
