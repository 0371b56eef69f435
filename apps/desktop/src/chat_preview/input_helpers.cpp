#include "veska/desktop/chat_preview/input_helpers.hpp"

#include <string>

#include "veska/desktop/path_compare_key.hpp"

namespace veska::desktop::chat_preview {

namespace {

template <typename F>
void update_input(quirn::App& app, const TextInputEntity& input, F fn) {
  app.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& cx) { fn(field, cx); });
}

}  // namespace

bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_compare_key(a) == path_compare_key(b);
}

bool matches_forbidden_folder(const std::filesystem::path& chosen, const std::filesystem::path& chosen_canonical,
                              const std::filesystem::path& forbidden) {
  if (same_folder_path(chosen, forbidden)) return true;
  std::error_code error;
  const auto canonical = std::filesystem::canonical(forbidden, error);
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
  if (index >= texts.size()) return;
  set_input_text(app, input, texts[index]);
}

void clear_input_quietly(quirn::App& app, const TextInputEntity& input) { replace_input_quietly(app, input, ""); }

void replace_input_quietly(quirn::App& app, const TextInputEntity& input, std::string_view text) {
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

bool input_focus_flag(quirn::App& app, const quirn::Window& window, const TextInputEntity& input) {
  const ui::TextInput& field = app.read(input);
  const auto& handle = field.focus_handle();
  if (!handle || !window.element_context().is_focused(*handle)) return false;
  return field.draft().marked().has_value();
}

}  // namespace veska::desktop::chat_preview
