#pragma once

/// The quick panel's order of slots while an item drag is armed over it.

#include <cstddef>
#include <optional>
#include <vector>

#include "veska/desktop/chat_preview/pin_records.hpp"

namespace veska::desktop::chat_preview::communities {

/// The slots the quick panel shows for its resolved `items`, in order.
/// With `dragged` (the item of an armed drag) aimed at panel slot `target`:
/// an item already on the panel moves to min(target, length − 1) when the
/// panel holds two or more; a new one is inserted at min(target, length).
/// Without a target (the drag aims elsewhere) nothing moves.
[[nodiscard]] std::vector<ListedItem> quick_panel_preview(std::vector<ListedItem> items,
                                                          std::optional<ListedItem> dragged,
                                                          std::optional<std::size_t> target);

}  // namespace veska::desktop::chat_preview::communities
