#pragma once

/// The chat view's floating parts around the composer: the rules of the
/// composer's editing menu (which rows are enabled, where the menu and its
/// formatting submenu go), its panel and rows, the side panel's frame rules
/// with the panel appear animation that other cards reuse, and the chat
/// popup's frame width.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/protocol/draft.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::desktop::chat_preview {

/// Fills the root view's overlay layers 4 (side panel), 6 (chat popup) and
/// 16 (composer menu) and its message tools' Escape hook (`chat_escape`).
void install_chat_overlays(ChatPreview& view);

// --- The composer's editing menu ---

/// The editing menu's width and heights (with and without the formatting
/// row), the submenu's width and height, and how far below the menu's top
/// the formatting row (and so the submenu) starts.
inline constexpr float k_editor_menu_width = 208;
inline constexpr float k_editor_menu_height = 252;
inline constexpr float k_editor_menu_height_formatting = 284;
inline constexpr float k_format_menu_width = 314;
inline constexpr float k_format_menu_height = 330;
inline constexpr float k_format_row_offset = 206;

/// Where the editing menu (x, y) and its submenu (sub_x, sub_y) go in a
/// viewport for a right click at `anchor`; `submenu_left` when the submenu
/// opens to the menu's left.
struct EditorMenuPlacement {
  float x = 0;
  float y = 0;
  float sub_x = 0;
  float sub_y = 0;
  bool submenu_left = false;
  friend bool operator==(const EditorMenuPlacement&, const EditorMenuPlacement&) = default;
};
[[nodiscard]] EditorMenuPlacement editor_menu_placement(quirn::Size viewport, quirn::Point anchor, bool formatting);

/// Which rows of the editing menu are enabled.
struct EditorMenuRows {
  bool undo = false;
  bool redo = false;
  bool cut = false;
  bool copy = false;
  bool paste = false;
  bool remove = false;
  bool select_all = false;
  /// The "Форматирование" row (only where formatting is offered).
  bool formatting = false;
  /// "Очистить форматирование" of the submenu.
  bool clear_formatting = false;
  friend bool operator==(const EditorMenuRows&, const EditorMenuRows&) = default;
};
/// The rows' states from the input's draft, its read-only flag, whether
/// paste is allowed and whether formatting is offered.
[[nodiscard]] EditorMenuRows editor_menu_rows(const protocol::DraftText& draft, bool read_only, bool paste_allowed,
                                              bool formatting);

/// The whole lines a selection [start, end) of `text` touches: start back to
/// just after the line break before it, end on to the next line break (or
/// the text's end); a selection ending just after a line break stops at that
/// break. Offsets past the text are clamped to it.
[[nodiscard]] std::pair<std::size_t, std::size_t> selection_line_range(std::string_view text, std::size_t start,
                                                                       std::size_t end);

/// Whether the selection already carries formatting: an inline span over the
/// selection, or a quote or code block over its whole lines.
[[nodiscard]] bool selection_has_formatting(std::string_view text, std::span<const protocol::TextFormat> spans,
                                            std::size_t start, std::size_t end);

/// Whether the editing menu offers Paste for what the clipboard holds: any
/// text, else a picture while no message-tools operation is pending for the chat.
[[nodiscard]] bool composer_paste_allowed(const std::optional<quirn::ClipboardContent>& clipboard,
                                          bool operation_pending);

/// The panel of the two text menus: `id`, the accessible menu label, 5 px
/// padding, 12 px corners, hsla(0.636, 0.2, 0.108, 1).
[[nodiscard]] quirn::Div text_menu_panel(std::string_view id, std::string label);

/// One row of a text menu: 32 px high, the label left and the keyboard
/// `hint` (may be empty) right; dimmed and inert unless `enabled`.
[[nodiscard]] quirn::Div text_menu_row(std::string_view id, std::string label, std::string hint, bool enabled);

/// The text-input actions of the editing rows, by number.
enum class TextMenuAction : std::uint8_t { Undo, Redo, Cut, Copy, Paste, Delete, SelectAll };

/// A row that runs `action` on the input that opened the menu: a press
/// closes the menu (its input gets the focus back) and, when a menu was open,
/// dispatches the action to the window. Entering it hides the submenu.
[[nodiscard]] quirn::Div text_menu_action_row(RootViewHandle handle, std::string_view id, std::string label,
                                              std::string hint, TextMenuAction action, bool enabled);

// --- The side panel ---

/// The side panel's frame for a window `viewport_height` high: the margins
/// above and below and at the sides, the panel's maximum height, its
/// padding and the space between its children.
struct SidePanelLayout {
  float margin_y = 0;
  float margin_x = 0;
  float max_height = 0;
  float padding = 0;
  float gap = 0;
  friend bool operator==(const SidePanelLayout&, const SidePanelLayout&) = default;
};
[[nodiscard]] SidePanelLayout side_panel_layout(bool favourites, float viewport_height);

/// The appear of a panel or card: over 150 ms on `ease_out_bezier` it comes
/// up from 8 px lower and from 20 % opacity to its place, under the
/// animation id `id` (a new id plays it again); at once unless `animate`.
[[nodiscard]] quirn::AnyElement with_panel_appear(quirn::Div panel, quirn::ElementId id, bool animate);

// --- The chat popup ---

/// The popup frame's width: 248 px; for the emoji panel 280 px (reaction
/// picker, or the composer popover without the GIF catalog) or 390 px (the
/// composer popover with it), then at most the viewport's width less 16 px
/// (at least 1 px).
[[nodiscard]] float chat_popup_width(std::uint8_t kind, std::uint64_t key_a, bool gif_catalog, float viewport_width);

}  // namespace veska::desktop::chat_preview
