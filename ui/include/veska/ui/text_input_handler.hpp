#pragma once

/// The text input's side of the platform's input-method seam: the queries
/// and replacements of input method editors, in UTF-16 code units, each run
/// inside an update of the input. The element registers one while the input
/// is focused and editable.

#include <optional>
#include <string>
#include <string_view>

#include "veska/quirn/app.hpp"
#include "veska/quirn/input_handler.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::ui {

/// The text of a UTF-16 range as the platform may read it: a masked input
/// answers one "•" per UTF-16 unit, never its text. `adjusted` receives the
/// range actually read (clamped, on character boundaries, ordered).
[[nodiscard]] std::string text_for_range(const TextInput& input, quirn::Utf16Range range,
                                         quirn::Utf16Range* adjusted);

class TextInputHandler final : public quirn::InputHandler {
 public:
  /// `window` describes the window the input is shown in, as the element
  /// saw it when it registered the handler; `bounds` are the element's
  /// (none: no geometry for the input method).
  TextInputHandler(quirn::App& app, quirn::Entity<TextInput> input, InputWindow window,
                   std::optional<quirn::Bounds> bounds = std::nullopt);

  [[nodiscard]] quirn::EntityId input_id() const { return m_input.id(); }

  [[nodiscard]] std::optional<quirn::Utf16Selection> selected_text_range() override;
  [[nodiscard]] std::optional<quirn::Utf16Selection> selected_text_range_when(quirn::ReadOnlyQuery query) override;
  [[nodiscard]] std::optional<quirn::Utf16Range> marked_text_range() override;
  [[nodiscard]] std::optional<std::string> text_for_range(quirn::Utf16Range range,
                                                          quirn::Utf16Range* adjusted) override;
  void replace_text_in_range(std::optional<quirn::Utf16Range> range, std::string_view text) override;
  void replace_and_mark_text_in_range(std::optional<quirn::Utf16Range> range, std::string_view text,
                                      std::optional<quirn::Utf16Range> selection) override;
  void unmark_text() override;
  void set_selection(quirn::Utf16Selection selection) override;
  /// The caret-sized box at the range's start; none without element bounds.
  [[nodiscard]] std::optional<quirn::Bounds> bounds_for_range(quirn::Utf16Range range) override;
  [[nodiscard]] std::optional<std::size_t> character_index_for_point(quirn::Point point) override;
  void replace_with_clipboard(std::optional<quirn::Utf16Range> range, std::string_view clipboard_text) override;
  [[nodiscard]] std::size_t text_length() override;
  [[nodiscard]] bool accepts_text_input() override;

 private:
  template <class F>
  decltype(auto) with_input(F&& fn) {
    return m_app.update_entity(m_input, [&](TextInput& input, TextInput::Cx& cx) { return fn(input, cx); });
  }

  quirn::App& m_app;
  quirn::Entity<TextInput> m_input;
  InputWindow m_window;
  std::optional<quirn::Bounds> m_bounds;
};

}  // namespace veska::ui
