#pragma once

/// The texts and placements of the room list: a room row's label, tooltip
/// and description, the call duration, the voice limit's digits, the empty
/// list's message and where the list's and a category's menus open.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veska/quirn/geometry.hpp"

namespace veska::desktop::chat_preview::communities {

/// "Текстовый канал общий · Черновик".
[[nodiscard]] std::string room_entry_label(bool voice, std::string_view name, bool has_draft);
/// The label, with " · Закрытый канал" for a private room.
[[nodiscard]] std::string room_entry_tooltip(std::string_view label, bool is_private);
/// "Закрытый канал", "Только чтение" (text rooms only), both, or none.
[[nodiscard]] std::optional<std::string> room_entry_description(bool voice, bool may_write, bool is_private);
/// 0:59, 59:59, then 1:00:00.
[[nodiscard]] std::string call_duration_text(std::uint64_t seconds);
/// At least two digits: 3 reads "03".
[[nodiscard]] std::string voice_limit_digits(std::uint64_t count);
/// Why the room list is empty: the first details load of a server
/// community, or no room at all.
[[nodiscard]] std::string_view empty_room_list_text(bool server_community, bool details_loaded, bool details_loading);
/// Where the room list's pop-up (208 × 180 px) opens for a right press at
/// `pointer` in a window of `window`.
[[nodiscard]] quirn::Point room_list_menu_anchor(quirn::Point pointer, quirn::Size window);
/// The same for a category's pop-up (208 × 158 px), at the pointer itself.
[[nodiscard]] quirn::Point category_menu_anchor(quirn::Point pointer, quirn::Size window);

}  // namespace veska::desktop::chat_preview::communities
