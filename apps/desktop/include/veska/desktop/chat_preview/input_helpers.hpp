#pragma once

/// Small helpers that several screens share: the folder comparison of the
/// downloads-folder check, and one-step updates of a text input run from a
/// view's handlers.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/protocol/text_format.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {

/// The same folder when both, as text without trailing "/" and "\" and with
/// ASCII letters lowered, are equal byte for byte.
[[nodiscard]] bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b);
/// Whether the chosen folder is the forbidden one: as entered, or (when the
/// forbidden folder exists) both in their canonical forms.
[[nodiscard]] bool matches_forbidden_folder(const std::filesystem::path& chosen, const std::filesystem::path& chosen_canonical,
                                            const std::filesystem::path& forbidden);

using TextInputEntity = quirn::Entity<ui::TextInput>;

/// Six digits from an authenticator application.
void use_app_code_input(quirn::App& app, const TextInputEntity& input);
/// A new text; subscribers hear of it.
void set_input_text(quirn::App& app, const TextInputEntity& input, std::string_view text);
/// The text in place of the selection; subscribers hear of it.
void insert_into_input(quirn::App& app, const TextInputEntity& input, std::string_view text);
/// The text at `index` of `texts` (nothing for an index outside).
void set_input_text_from_list(quirn::App& app, const TextInputEntity& input, std::span<const std::string> texts,
                              std::size_t index);
/// Empties the input without telling its subscribers.
void clear_input_quietly(quirn::App& app, const TextInputEntity& input);
/// Replaces the text without telling its subscribers.
void replace_input_quietly(quirn::App& app, const TextInputEntity& input, std::string_view text);
/// Replaces the whole text with the scroll back at the start (after a send
/// with attachments); subscribers hear of it. A text over the limit leaves
/// the input as it was.
void reset_input_text(quirn::App& app, const TextInputEntity& input, std::string_view text);
/// The input's notice when a save did not reach the server.
void show_save_failed_notice(quirn::App& app, const TextInputEntity& input);
inline constexpr std::string_view k_save_failed_text = "Не удалось сохранить. Проверьте подключение.";

// --- Text input update callbacks: the one family through which other
// screens change a text input (input_helpers.cpp). "Lock-aware" members
// leave an input alone while an input-method composition runs in it. ---

/// Empties the text (the error line stays), scroll to the start;
/// subscribers hear of it.
void clear_text_input(quirn::App& app, const TextInputEntity& input);
/// The password field after a password change: emptied when it still holds
/// `submitted` exactly (a composition does not stop it), then masked again.
void clear_password_if_unchanged(quirn::App& app, const TextInputEntity& input, std::string_view submitted);
/// Emptied when no composition runs and it holds `text` exactly.
void clear_input_if_unchanged(quirn::App& app, const TextInputEntity& input, std::string_view text);
/// As above, comparing the input's text trimmed of white space.
void clear_input_if_unchanged_trimmed(quirn::App& app, const TextInputEntity& input, std::string_view text);
/// A confirmed message's composer: emptied as above, its error line removed in any case.
void clear_sent_input(quirn::App& app, const TextInputEntity& input, std::string_view text);
/// The password form's reset: masked again, then emptied.
void clear_password_input(quirn::App& app, const TextInputEntity& input);
/// Shows or hides a password input's text (nothing for other inputs).
void set_password_revealed(quirn::App& app, const TextInputEntity& input, bool revealed);
/// The error line under the input; none removes it.
void set_input_error(quirn::App& app, const TextInputEntity& input, std::optional<std::string> text);
/// "Максимум N символов", the noun in the form the count takes ("32 символа").
[[nodiscard]] std::string length_limit_text(std::size_t limit);
/// The input's error line says `length_limit_text(limit)`.
void set_input_length_error(quirn::App& app, const TextInputEntity& input, std::size_t limit);
void clear_input_error(quirn::App& app, const TextInputEntity& input);
/// "Имя пользователя или почта" on the cloud installation, else "Имя пользователя".
void set_sign_in_identifier_label(quirn::App& app, const TextInputEntity& input, bool cloud_installation);
/// 64 letters and digits for the two-factor method, else 6 digits of an e-mail code.
void set_sign_in_code_kind(quirn::App& app, const TextInputEntity& input, bool two_factor);
/// Emptied first; then a 64-character backup code or a 6-digit application code.
void set_two_factor_code_kind(quirn::App& app, const TextInputEntity& input, bool backup);
/// The whole text replaced as one undoable edit (nothing on a read-only input).
void replace_input_text(quirn::App& app, const TextInputEntity& input, std::string_view text);
/// A stored draft put in quietly, unless a composition runs or the text is the same.
void restore_input_text_quietly(quirn::App& app, const TextInputEntity& input, std::string_view text);
/// A formatting change as one undoable step; redrawn when accepted.
void apply_input_spans(quirn::App& app, const TextInputEntity& input, std::vector<protocol::TextFormat> spans);
/// Closes a pending undo step; subscribers hear of it only when one was pending.
void close_input_undo_group(quirn::App& app, const TextInputEntity& input);

/// Whether `input` holds the window's focus while an input-method
/// composition runs in it: keys then belong to the composition, not to the
/// message tools' shortcuts.
[[nodiscard]] bool input_focus_flag(quirn::App& app, const quirn::Window& window, const TextInputEntity& input);

}  // namespace veska::desktop::chat_preview
