#pragma once

/// What the emoji picker keeps between renders inside the message tools,
/// which hold it (it sits below the emoji, which draw it): one list per form
/// (popup and docked) with the lines it shows, the skin-tone choice, the
/// pending long press, the user's tones, the hover slots of the composer's
/// emoji and GIF popovers, and the notice of a copied selection; and what the
/// message tools and the GIF tab ask of the emoji: their operations, set by
/// the emoji when the view is composed (an operation left empty does nothing).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/list.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/task.hpp"

namespace veska::ui {
struct Composer;
class TextInput;
}  // namespace veska::ui

namespace veska::desktop::chat_preview::emoji {

struct EmojiRow;

/// One cell of the grid: the catalogue row and the text shown and sent.
struct PickerCell {
  const EmojiRow* row = nullptr;
  std::string display;
  friend bool operator==(const PickerCell& a, const PickerCell& b) { return a.row == b.row && a.display == b.display; }
};

/// One grid line: a heading (with its label) or up to `columns` cells.
struct EmojiPickerRow {
  std::string_view heading;
  std::vector<PickerCell> cells;
  [[nodiscard]] bool is_heading() const { return cells.empty(); }
};

/// What one render hands the list's rows: the lines and the facts the
/// cells need.
struct PickerLines {
  std::vector<EmojiPickerRow> rows;
  std::size_t columns = 7;
  std::size_t chat = 0;
  std::optional<std::uint64_t> reaction_target;
  bool docked = false;
  bool previews = false;
  /// Draws line `index` of `rows` (set by the render that built them).
  std::function<quirn::AnyElement(std::size_t index, quirn::ElementContext& cx)> render_row;
};

/// The recent emoji a form shows for one opening, and where it was drawn
/// last (a window and its frame count).
struct HeldRecent {
  std::vector<std::string> emoji;
  std::size_t chat = 0;
  std::optional<std::uint64_t> reaction_target;
  quirn::WindowId window{};
  std::uint64_t frame = 0;
};

/// A form's virtual list (its scroll position survives renders) and the
/// lines its rows read.
struct PickerForm {
  PickerForm();
  std::shared_ptr<PickerLines> lines;
  quirn::ListState list;
  /// Taken when the form opens, so that a pick never moves the grid under
  /// the pointer while it stays open; the new recent emoji show at the
  /// next opening.
  std::optional<HeldRecent> held_recent;
};

/// The skin-tone choice: closed, open for every emoji, or for one base emoji.
struct ToneChoice {
  enum class Kind : std::uint8_t { Closed, All, One };
  Kind kind = Kind::Closed;
  std::string base;
  [[nodiscard]] bool open() const { return kind != Kind::Closed; }
  [[nodiscard]] bool is_for(std::optional<std::string_view> emoji) const {
    return emoji ? kind == Kind::One && base == *emoji : kind == Kind::All;
  }
};

/// The hover slot of one composer popover.
struct PopoverSlot {
  /// 0 open by hover, 1 kept open, 2 closed.
  static constexpr std::uint8_t k_open = 0;
  static constexpr std::uint8_t k_kept = 1;
  static constexpr std::uint8_t k_closed = 2;
  std::uint8_t state = k_closed;
  /// The chat (composer) it belongs to.
  std::size_t anchor = 0;
  bool button_hovered = false;
  bool popover_hovered = false;
  /// The pending delayed close; dropping it cancels it.
  std::optional<quirn::Task<void>> close_timer;
};

/// The composer popover that `close_composer_popovers` closed: its kind
/// (0 emoji, 1 GIF) and the chat of its trigger. Kept until the pointer
/// hovers a popover trigger again; one Escape clears it on its own.
struct PopoverClosedMarker {
  std::uint8_t kind = 0;
  std::size_t anchor = 0;
  friend bool operator==(const PopoverClosedMarker&, const PopoverClosedMarker&) = default;
};

struct EmojiPickerState {
  PickerForm popup;
  PickerForm docked;
  ToneChoice tone_choice;
  /// The pending long press of a cell; dropping it cancels it.
  std::optional<quirn::Task<void>> long_press;
  /// The user's tones as the view applies them.
  EmojiTones tones;
  PopoverSlot emoji_slot;
  PopoverSlot gif_slot;
  std::optional<PopoverClosedMarker> closed_marker;
  /// The GIF popover's loading work; dropping it cancels it.
  std::optional<quirn::Task<void>> gif_load_task;
};

/// The root view's member `emoji_operations`.
struct EmojiOperations {
  /// Gives chat `chat`'s composer (`width` wide) its emoji button and panel.
  std::function<void(ChatPreview&, ui::Composer&, std::size_t, float, quirn::ElementContext&, ViewContext&)>
      add_composer_emoji_panel;
  /// The emoji picker for chat `chat` (picks react to a message when one is
  /// given, else are typed): a fixed list height, the columns, docked or not.
  std::function<quirn::AnyElement(ChatPreview&, std::size_t, std::optional<std::uint64_t>, std::optional<float>,
                                  std::size_t, bool, quirn::ElementContext&, ViewContext&)>
      render_emoji_picker;
  /// The search row of a picker: the input with its magnifier.
  std::function<quirn::AnyElement(ChatPreview&, const quirn::Entity<ui::TextInput>&, ViewContext&)>
      render_picker_search_field;
};

/// Fills the emoji's entries of `view`'s operation record.
void install_emoji_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::emoji
