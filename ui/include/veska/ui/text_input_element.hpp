#pragma once

/// `TextInputElement`: the element inside a text input's box that measures,
/// scrolls and paints the text: block decorations of quotes and code, run
/// backgrounds, the selection, the text, the caret and the scrollbar thumb.
/// While the input is focused and editable it registers the input as the
/// window's input-method handler and the window-wide listeners that finish
/// a drag begun in the input. The input's view (`TextInput::render`) puts
/// it in place; screens embed the view with `quirn::view(input)`.

#include <optional>
#include <vector>

#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/style.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::ui {

/// The text's colour, and the colours of what the element paints.
inline constexpr std::uint32_t k_input_text_rgb = 0xFFFFFF;
inline constexpr std::uint32_t k_selection_rgb = 0x1F4A77;
inline constexpr std::uint32_t k_code_block_rgb = 0x0B0D12;
inline constexpr std::uint32_t k_quote_rgb = 0x4A9FD8;
inline constexpr float k_caret_width = 1.5F;
inline constexpr float k_thumb_width = 3.0F;
inline constexpr float k_thumb_gap = 4.0F;

/// What prepaint works out for paint, for one frame.
struct TextInputPrepaint {
  std::vector<quirn::PaintQuad> selection;
  std::shared_ptr<const EditorLayout> layout;
  quirn::Point text_origin;
  std::optional<quirn::PaintQuad> caret;
  std::optional<quirn::PaintQuad> thumb;
};

/// The frame's geometry of `input` at `bounds` after its scroll was settled
/// (`TextInput::prepaint_scroll`): selection rectangles within the visible
/// band, the caret (focused, editable, empty selection; painted under the
/// input's caret visibility, which the blink flips) and
/// the thumb (content taller than the bounds, and hovered, focused or dragged).
[[nodiscard]] TextInputPrepaint text_input_quads(const TextInput& input, quirn::Bounds bounds, bool focused,
                                                 quirn::Point text_origin, std::shared_ptr<const EditorLayout> layout);

/// What the input's operations need of `cx`'s window now: whether the input
/// is focused there and holds its input-method handler, and its text system.
[[nodiscard]] InputWindow input_window(quirn::ElementContext& cx, const TextInput& input, quirn::EntityId id);

/// The focus handle of `input` (made on first use): screens focus the field
/// with it (`ElementContext::focus`) and compare it with the window's focus.
/// Not while the input itself is being updated.
[[nodiscard]] quirn::FocusHandle text_input_focus_handle(quirn::App& app, const quirn::Entity<TextInput>& input);

class TextInputElement final : public quirn::Element {
 public:
  explicit TextInputElement(quirn::Entity<TextInput> input) : m_input(std::move(input)) {}

  quirn::LayoutId request_layout(quirn::ElementContext& cx) override;
  void prepaint(quirn::Bounds bounds, quirn::ElementContext& cx) override;
  void paint(quirn::Bounds bounds, quirn::ElementContext& cx) override;

 private:
  quirn::Entity<TextInput> m_input;
  quirn::Style m_style;
  std::optional<TextInputPrepaint> m_prepaint;
};

}  // namespace veska::ui
