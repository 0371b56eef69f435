/*
 * Changes the app's text inputs from outside the widget and compares folder paths. The input
 * functions go through `update_input`, which runs an edit inside the entity's update. They differ
 * in what makes them hold back: some replace the text unconditionally, others leave it alone
 * during an input-method composition or when it is no longer the text that was submitted. Clearing
 * shares `clear_field`, which keeps the error line, so a caller that wants the error gone removes
 * it separately.
 */
#include "veska/desktop/chat_preview/input_helpers.hpp"

#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"

#include "veska/desktop/path_compare_key.hpp"
#include "veska/desktop/russian_count.hpp"

namespace veska::desktop::chat_preview {

namespace {

// Runs `fn` with the field and its context. The callbacks capture views and references to the
// caller's arguments, so they rely on running before this returns.
template <typename F>
void update_input(quirn::App& app, const TextInputEntity& input, F fn) {
  app.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& cx) { fn(field, cx); });
}

/// An input-method composition runs: the edit lock of the update callbacks.
bool composing(const ui::TextInput& field) { return field.draft().marked().has_value(); }

/// The common clear step: the empty text, scroll at the start, layout
/// anew, subscribers told, redrawn; the error line is kept.
void clear_field(ui::TextInput& field, ui::TextInput::Cx& cx) {
  // Taken before the text is replaced and put back afterwards, so the error line survives whatever
  // the replacement does to it.
  std::optional<std::string> error = field.error_text();
  field.set_text("", ui::InputWindow{}, cx);
  // Callers count on the field being empty, for passwords too, so a refused replacement must not
  // pass unnoticed.
  VESKA_VERIFY_MSG(field.text().empty(), "an empty draft fits every limit");
  field.set_error_text(std::move(error));
  cx.notify();
}

/// Masks a revealed password again.
void hide_password(ui::TextInput& field, ui::TextInput::Cx& cx) {
  // Nothing to do for a plain field or one already masked, and then no redraw is asked for either.
  if (!field.masked() || !field.reveal()) return;
  field.set_reveal(false);
  cx.notify();
}

// Sets format and label in one step, so the label always names the kind of code the field accepts.
void switch_code_kind(ui::TextInput& field, int kind, std::size_t length, std::string label, ui::TextInput::Cx& cx) {
  field.set_code_format(kind, length, cx);
  field.set_label(std::move(label), cx);
  cx.notify();
}

}  // namespace

// Compares the keys, not the paths as written, so the rules for equal paths live in
// `path_compare_key` alone.
bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_compare_key(a) == path_compare_key(b);
}

// Compares the paths as given first, then with links resolved. If the chosen folder is a link to
// the forbidden one, the first test fails and the second, on the canonical forms, matches. The
// caller resolves `chosen_canonical` beforehand.
bool matches_forbidden_folder(const std::filesystem::path& chosen, const std::filesystem::path& chosen_canonical,
                              const std::filesystem::path& forbidden) {
  if (same_folder_path(chosen, forbidden)) return true;
  std::error_code error;
  const auto canonical = std::filesystem::canonical(forbidden, error);
  // A forbidden folder that cannot be resolved, for example because it does not exist, counts as
  // no match. The error code form of `canonical` keeps such a case from throwing.
  if (error) return false;
  return same_folder_path(chosen_canonical, canonical);
}

void use_app_code_input(quirn::App& app, const TextInputEntity& input) {
  update_input(app, input, [](ui::TextInput& field, ui::TextInput::Cx& cx) {
    field.set_code_format(ui::k_code_kind_digits, 6, cx);
    field.set_label("Код из приложения", cx);
    cx.notify();
  });
}

void set_input_text(quirn::App& app, const TextInputEntity& input, std::string_view text) {
  update_input(app, input,
               [text](ui::TextInput& field, ui::TextInput::Cx& cx) { field.set_text(text, ui::InputWindow{}, cx); });
}

void insert_into_input(quirn::App& app, const TextInputEntity& input, std::string_view text) {
  update_input(app, input, [text](ui::TextInput& field, ui::TextInput::Cx& cx) {
    field.replace_selection(text, ui::InputWindow{}, cx);
  });
}

void set_input_text_from_list(quirn::App& app, const TextInputEntity& input, std::span<const std::string> texts,
                              std::size_t index) {
  // An index past the end, as from a list that has become shorter, leaves the input unchanged.
  if (index >= texts.size()) return;
  set_input_text(app, input, texts[index]);
}

void clear_input_quietly(quirn::App& app, const TextInputEntity& input) {
  // Drafts synchronisation: a composition in progress, or an input already
  // empty, is left alone.
  const ui::TextInput& field = app.read(input);
  if (composing(field) || field.text().empty()) return;
  replace_input_quietly(app, input, "");
}

void replace_input_quietly(quirn::App& app, const TextInputEntity& input, std::string_view text) {
  // Has no check for a composition of its own; `clear_input_quietly` makes one before it calls
  // this.
  update_input(app, input,
               [text](ui::TextInput& field, ui::TextInput::Cx& cx) { field.replace_text_quietly(text, cx); });
}

void reset_input_text(quirn::App& app, const TextInputEntity& input, std::string_view text) {
  // The widget's whole-text replacement already puts the scroll back and
  // rebuilds the layout, so this is the same step as a plain set.
  set_input_text(app, input, text);
}

void show_save_failed_notice(quirn::App& app, const TextInputEntity& input) {
  update_input(app, input, [](ui::TextInput& field, ui::TextInput::Cx& cx) {
    field.set_error_text(std::string(k_save_failed_text));
    cx.notify();
  });
}

// True only when the input has the focus and a composition is running in it. Focus alone gives
// false.
bool input_focus_flag(quirn::App& app, const quirn::Window& window, const TextInputEntity& input) {
  const ui::TextInput& field = app.read(input);
  const auto& handle = field.focus_handle();
  if (!handle || !window.element_context().is_focused(*handle)) return false;
  return field.draft().marked().has_value();
}

// --- Text input update callbacks ---

void clear_text_input(quirn::App& app, const TextInputEntity& input) { update_input(app, input, clear_field); }

void clear_password_if_unchanged(quirn::App& app, const TextInputEntity& input, std::string_view submitted) {
  update_input(app, input, [submitted](ui::TextInput& field, ui::TextInput::Cx& cx) {
    // The request took time, and the user may have typed a new password since; then neither the
    // text nor its visibility changes.
    if (field.text() != submitted) return;
    clear_field(field, cx);
    hide_password(field, cx);
  });
}

void clear_input_if_unchanged(quirn::App& app, const TextInputEntity& input, std::string_view text) {
  update_input(app, input, [text](ui::TextInput& field, ui::TextInput::Cx& cx) {
    // Text edited after it was submitted stays, and so does a composition in progress, which a
    // clear would break off.
    if (!composing(field) && field.text() == text) clear_field(field, cx);
  });
}

void clear_input_if_unchanged_trimmed(quirn::App& app, const TextInputEntity& input, std::string_view text) {
  update_input(app, input, [text](ui::TextInput& field, ui::TextInput::Cx& cx) {
    // Only the field's side is trimmed, so `text` has to come trimmed: a field with "  hi " is
    // cleared for "hi", but not for "hi ".
    if (!composing(field) && base::trim_white_space(field.text()) == text) clear_field(field, cx);
  });
}

void clear_sent_input(quirn::App& app, const TextInputEntity& input, std::string_view text) {
  update_input(app, input, [text](ui::TextInput& field, ui::TextInput::Cx& cx) {
    if (!composing(field) && field.text() == text) clear_field(field, cx);
    // Runs whether or not the text was cleared: the send succeeded, so an old error goes even if
    // the user is already typing the next message.
    field.set_error_text(std::nullopt);
    cx.notify();
  });
}

void clear_password_input(quirn::App& app, const TextInputEntity& input) {
  update_input(app, input, [](ui::TextInput& field, ui::TextInput::Cx& cx) {
    // Masked before it is emptied, and without comparing the text, unlike
    // `clear_password_if_unchanged`.
    hide_password(field, cx);
    clear_field(field, cx);
  });
}

void set_password_revealed(quirn::App& app, const TextInputEntity& input, bool revealed) {
  update_input(app, input, [revealed](ui::TextInput& field, ui::TextInput::Cx& cx) {
    // An unmasked input is never revealed.
    if (!field.masked() || field.reveal() == revealed) return;
    field.set_reveal(revealed);
    cx.notify();
  });
}

// An empty optional removes the error line; `clear_input_error` relies on this.
void set_input_error(quirn::App& app, const TextInputEntity& input, std::optional<std::string> text) {
  update_input(app, input, [&text](ui::TextInput& field, ui::TextInput::Cx& cx) {
    field.set_error_text(std::move(text));
    cx.notify();
  });
}

// The noun follows the Russian rules for numbers: 500 gives "Максимум 500 символов", while 21
// takes "символ" and 64 takes "символа".
std::string length_limit_text(std::size_t limit) {
  return "Максимум " + std::to_string(limit) + " " +
         std::string(russian_count_form(limit, "символ", "символа", "символов"));
}

void set_input_length_error(quirn::App& app, const TextInputEntity& input, std::size_t limit) {
  set_input_error(app, input, length_limit_text(limit));
}

void clear_input_error(quirn::App& app, const TextInputEntity& input) { set_input_error(app, input, std::nullopt); }

void set_sign_in_identifier_label(quirn::App& app, const TextInputEntity& input, bool cloud_installation) {
  update_input(app, input, [cloud_installation](ui::TextInput& field, ui::TextInput::Cx& cx) {
    field.set_label(cloud_installation ? "Имя пользователя или почта" : "Имя пользователя", cx);
    cx.notify();
  });
}

void set_sign_in_code_kind(quirn::App& app, const TextInputEntity& input, bool two_factor) {
  update_input(app, input, [two_factor](ui::TextInput& field, ui::TextInput::Cx& cx) {
    // With two factors the same field takes an authenticator code or a backup code, so it allows
    // any characters up to 64; the mailed code is 6 digits. This function does not empty the field
    // itself, unlike `set_two_factor_code_kind`.
    if (two_factor) {
      switch_code_kind(field, ui::k_code_kind_any, 64, "Код аутентификатора или резервный код", cx);
    } else {
      switch_code_kind(field, ui::k_code_kind_digits, 6, "Код из письма", cx);
    }
  });
}

void set_two_factor_code_kind(quirn::App& app, const TextInputEntity& input, bool backup) {
  update_input(app, input, [backup](ui::TextInput& field, ui::TextInput::Cx& cx) {
    // Emptied first, even when the kind stays.
    clear_field(field, cx);
    if (backup) {
      switch_code_kind(field, ui::k_code_kind_any, 64, "Резервный код", cx);
    } else {
      switch_code_kind(field, ui::k_code_kind_digits, 6, "Код из приложения", cx);
    }
  });
}

void replace_input_text(quirn::App& app, const TextInputEntity& input, std::string_view text) {
  update_input(app, input, [text](ui::TextInput& field, ui::TextInput::Cx& cx) {
    // A read-only input keeps its text here; `set_input_text` makes no such check of its own.
    if (field.is_read_only()) return;
    field.set_value(text, ui::InputWindow{}, cx);
  });
}

void restore_input_text_quietly(quirn::App& app, const TextInputEntity& input, std::string_view text) {
  update_input(app, input, [text](ui::TextInput& field, ui::TextInput::Cx& cx) {
    // Equal text is skipped so that restoring a draft already in place does not touch the field,
    // and a composition is never overwritten.
    if (composing(field) || field.text() == text) return;
    field.replace_text_quietly(text, cx);
  });
}

void apply_input_spans(quirn::App& app, const TextInputEntity& input, std::vector<protocol::TextFormat> spans) {
  update_input(app, input, [&spans](ui::TextInput& field, ui::TextInput::Cx& cx) {
    // Redraws only when the field reports that the spans changed.
    if (field.set_spans(std::move(spans), ui::InputWindow{}, cx)) cx.notify();
  });
}

// Ends the current undo group, so later edits form a new undo step. Whether a group was open does
// not matter to the caller.
void close_input_undo_group(quirn::App& app, const TextInputEntity& input) {
  update_input(app, input, [](ui::TextInput& field, ui::TextInput::Cx& cx) { (void)field.finish_undo_group(cx); });
}

}  // namespace veska::desktop::chat_preview
