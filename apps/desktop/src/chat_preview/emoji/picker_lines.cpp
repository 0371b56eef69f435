/*
 * Flattens the recent emoji and the search results into one list of rows, where a row is either a
 * section label without cells or a line of cells up to the column count. build_picker_lines makes
 * these rows, and the list in PickerForm asks for them one index at a time through the shared
 * PickerLines. Two small functions turn the available width and height into a column count and a
 * picker height.
 */
#include "veska/desktop/chat_preview/emoji/picker.hpp"

#include <algorithm>

#include "veska/desktop/chat_preview/emoji/tones.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview::emoji {

namespace {

constexpr float k_line_height = 32;

// Needs a non-zero `columns`, or the loop would not advance. With 8 columns, 17 cells become lines
// of 8, 8 and 1, and no cells add no line.
void push_cells(std::vector<EmojiPickerRow>& rows, std::vector<PickerCell> cells, std::size_t columns) {
  for (std::size_t start = 0; start < cells.size(); start += columns) {
    EmojiPickerRow line;
    const std::size_t end = std::min(cells.size(), start + columns);
    line.cells.assign(std::make_move_iterator(cells.begin() + static_cast<std::ptrdiff_t>(start)),
                      std::make_move_iterator(cells.begin() + static_cast<std::ptrdiff_t>(end)));
    rows.push_back(std::move(line));
  }
}

}  // namespace

// The callback is built from `lines`, so that member has to be initialised before `list`. It holds
// a weak pointer and so does not keep the rows alive by itself.
PickerForm::PickerForm()
    : lines(std::make_shared<PickerLines>()),
      list(0, quirn::ListAlignment::Top, 2 * k_line_height,
           [held = std::weak_ptr<PickerLines>(lines)](std::size_t index, quirn::ElementContext& cx) -> quirn::AnyElement {
             const auto shown = held.lock();
             if (!shown || !shown->render_row || index >= shown->rows.size()) return quirn::AnyElement(quirn::div());
             return shown->render_row(index, cx);
           }) {}

std::vector<EmojiPickerRow> build_picker_lines(const EmojiQuery* query, std::span<const std::string> recent,
                                               const EmojiTones& tones, std::size_t columns) {
  columns = std::max<std::size_t>(columns, 1);
  std::vector<EmojiPickerRow> rows;
  if (query == nullptr && !recent.empty()) {
    std::vector<PickerCell> cells;
    RecentEmojiWalk walk(recent);
    while (const std::optional<RecentEmoji> found = next_recent_emoji(walk)) {
      cells.push_back(PickerCell{found->row, std::string(found->display)});
    }
    // The walk can yield nothing even when `recent` has entries, so the label waits for a first
    // cell.
    if (!cells.empty()) {
      rows.push_back(EmojiPickerRow{k_recent_label, {}});
      push_cells(rows, std::move(cells), columns);
    }
  }
  for (CategoryMatches& category : search_emoji(query, tones)) {
    rows.push_back(EmojiPickerRow{category.category->label, {}});
    std::vector<PickerCell> cells;
    cells.reserve(category.matches.size());
    for (const EmojiMatch& match : category.matches) cells.push_back(PickerCell{match.row, std::string(match.display)});
    push_cells(rows, std::move(cells), columns);
  }
  return rows;
}

std::size_t docked_picker_columns(float width) { return width >= 340 ? 8 : 7; }

// 200 gives 128, 400 gives the cap of 300, and 72 or less gives 1, so the height stays positive.
float reaction_picker_height(float available) { return std::clamp(available - 72, 1.0F, 300.0F); }

}  // namespace veska::desktop::chat_preview::emoji
