#pragma once

/// Small helpers that several screens share: the folder comparison of the
/// downloads-folder check, and one-step updates of a text input run from a
/// view's handlers.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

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

/// Whether `input` holds the window's focus while an input-method
/// composition runs in it: keys then belong to the composition, not to the
/// message tools' shortcuts.
[[nodiscard]] bool input_focus_flag(quirn::App& app, const quirn::Window& window, const TextInputEntity& input);

}  // namespace veska::desktop::chat_preview
