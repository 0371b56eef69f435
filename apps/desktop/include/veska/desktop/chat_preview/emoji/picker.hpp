#pragma once

/// The emoji picker's grid lines and the sizes its callers pick.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/emoji/search.hpp"

namespace veska::desktop::chat_preview::emoji {

/// Every grid line of one render: "Недавние" first when there is no query
/// and a recent text resolves, then each category with matches (ranked as
/// the search orders them), each cut into lines of `columns` cells.
[[nodiscard]] std::vector<EmojiPickerRow> build_picker_lines(const EmojiQuery* query,
                                                             std::span<const std::string> recent,
                                                             const EmojiTones& tones, std::size_t columns);

/// The docked picker's columns: 8 from 340 px, else 7.
[[nodiscard]] std::size_t docked_picker_columns(float width);
/// The reaction picker's height in a space `available` high: that less 72, within 1..300.
[[nodiscard]] float reaction_picker_height(float available);

/// The long press that opens a cell's skin tones.
inline constexpr std::chrono::milliseconds k_long_press_time{500};
/// A hover-opened popover closes this long after the pointer left it.
inline constexpr std::chrono::milliseconds k_popover_close_time{160};

}  // namespace veska::desktop::chat_preview::emoji
