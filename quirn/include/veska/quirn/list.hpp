#pragma once

/// A virtual list: a long column of rows (a conversation's history) of which
/// only those in the viewport, plus an overdraw margin, are rendered and laid
/// out each frame. Row heights are learnt as rows are laid out and kept in a
/// sum tree; rows never laid out count with the mean measured height. The
/// scroll position is logical (a row and an offset into it), so rows
/// measured, inserted or removed above the viewport do not move what the
/// user sees. A bottom-aligned list scrolled to its end follows its tail:
/// rows appended later keep it at the end.
///
///   ListState history(count, ListAlignment::Bottom, 300,
///                     [](std::size_t ix, ElementContext&) -> AnyElement { return message_row(ix); });
///   list(history).size_full()

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/style.hpp"

namespace veska::quirn {

class ElementContext;

enum class ListAlignment : std::uint8_t {
  /// Rows start at the top; a short list leaves space below.
  Top,
  /// Rows end at the bottom; a short list leaves space above, and a list at
  /// its end stays there as rows are added.
  Bottom,
};

/// A scroll position: the row at the viewport's top and how far into it.
struct ListOffset {
  std::size_t item_ix = 0;
  float offset_in_item = 0;
  friend bool operator==(const ListOffset&, const ListOffset&) = default;
};

/// Told to the scroll handler when the visible rows change or the user scrolls.
struct ListScrollEvent {
  /// Rows [first_visible, visible_end) intersect the viewport.
  std::size_t first_visible = 0;
  std::size_t visible_end = 0;
  std::size_t count = 0;
  /// True when the user moved the list (wheel or scroll bar) in this frame.
  bool user_scrolled = false;
};

class ListState {
 public:
  using RenderItem = std::function<AnyElement(std::size_t index, ElementContext& cx)>;
  using ScrollHandler = std::function<void(const ListScrollEvent&, ElementContext& cx)>;

  ListState(std::size_t count, ListAlignment alignment, float overdraw, RenderItem render);

  std::size_t item_count() const;
  /// Replaces every row: all unmeasured, scrolled to the start (top
  /// alignment) or following the tail (bottom alignment).
  void reset(std::size_t count);
  /// Rows [begin, end) are replaced by `new_count` unmeasured rows. The row
  /// at the viewport's top stays there when the change is above or below it.
  void splice(std::size_t begin, std::size_t end, std::size_t new_count);
  /// Forgets every row's height: rows count with the mean height of those
  /// laid out since, until they are laid out themselves (rows are measured
  /// whenever they are shown). A change of the list's width does this too.
  void remeasure();

  /// Puts the top of row `ix` at the viewport's top (as far as the content allows).
  void scroll_to_item(std::size_t ix);
  void scroll_to_end();
  /// Moves the view `pixels` towards the end (negative: towards the start).
  void scroll_by(float pixels);
  /// The logical position; for a list following its tail, the row and offset
  /// it showed at the top in the last frame.
  ListOffset logical_scroll_top() const;
  /// True for a bottom-aligned list at its end.
  bool is_following_tail() const;
  /// Puts row `top.item_ix` at the viewport's top with `top.offset_in_item`
  /// pixels of it above the top, and stops following the tail. A row index
  /// at or past the count names the list's end: the view goes there (a
  /// bottom-aligned list follows its tail again).
  void set_logical_scroll_top(ListOffset top);
  /// Brings row `ix` into view. A row laid out in the last frame is revealed
  /// by the least scroll (its top wins over its bottom when it is taller than
  /// the viewport; a row already in full view moves nothing). Any other row
  /// is put at the top, its index clamped to the count; a list following its
  /// tail keeps doing so when that row is the last.
  void scroll_to_reveal_item(std::size_t ix);
  /// True when the view shows the list's end: it follows its tail, or it is
  /// scrolled at least as far as its content allows.
  bool shows_end() const;

  void set_scroll_handler(ScrollHandler handler);

  /// Bounds of row `ix` in the last frame, when it was laid out.
  std::optional<Bounds> bounds_for_item(std::size_t ix) const;
  /// The list's bounds in the last frame.
  Bounds viewport_bounds() const;
  /// The last row's index and bounds in the last frame, when it was laid out.
  std::optional<std::pair<std::size_t, Bounds>> last_item_bounds() const;

  // The scroll bar's operations (the overlay scroll bar of a viewport).
  /// Content height less viewport height, at least 0; held at its value from
  /// the start of a scroll-bar drag until the drag ends, so rows measured
  /// while dragging do not make the thumb jump.
  float max_offset_for_scrollbar() const;
  /// How far the view is from the start, in pixels.
  float scroll_px_offset_for_scrollbar() const;
  /// Scrolls to the position a scroll bar gives: `offset.y` is the negated
  /// distance from the start.
  void set_offset_from_scrollbar(Point offset);
  void scrollbar_drag_started();
  void scrollbar_drag_ended();

  struct State;

 private:
  friend class List;
  std::shared_ptr<State> m_state;
};

/// The element that shows a `ListState`: it takes the size its style gives
/// it; wheel turns over it scroll the list, a line being its line height.
class List final : public Element, public StyleMethods<List> {
 public:
  explicit List(ListState state);
  Style& style() { return m_style; }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(Bounds bounds, ElementContext& cx) override;
  void paint(Bounds bounds, ElementContext& cx) override;

 private:
  struct Row {
    std::size_t index;
    AnyElement element;
  };
  ListState m_state;
  Style m_style;
  LayoutId m_layout = 0;
  std::vector<Row> m_rows;
  std::optional<Hitbox> m_hitbox;
  using State = ListState::State;
};

List list(ListState state);

}  // namespace veska::quirn
