/*
 * Builds the labels, durations and menu anchors of the room list from plain values, without
 * touching any view state.
 */
#include "veska/desktop/chat_preview/communities/room_texts.hpp"

#include <algorithm>
#include <cstdio>

namespace veska::desktop::chat_preview::communities {

std::string room_entry_label(bool voice, std::string_view name, bool has_draft) {
  std::string out = voice ? "Голосовой канал " : "Текстовый канал ";
  out += name;
  if (has_draft) out += " · Черновик";
  return out;
}

std::string room_entry_tooltip(std::string_view label, bool is_private) {
  if (!is_private) return std::string(label);
  return std::string(label) + " · Закрытый канал";
}

std::optional<std::string> room_entry_description(bool voice, bool may_write, bool is_private) {
  // A voice room is never called read-only, even when the viewer may not write.
  const bool read_only = !voice && !may_write;
  if (is_private && read_only) return "Закрытый канал · Только чтение";
  if (is_private) return "Закрытый канал";
  if (read_only) return "Только чтение";
  return std::nullopt;
}

std::string call_duration_text(std::uint64_t seconds) {
  char text[32];
  const auto n = static_cast<unsigned long long>(seconds);
  // Hours appear from 3600 seconds on: 59 gives 0:59, 3599 gives 59:59 and 3725 gives 1:02:05.
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu", n / 60, n % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", n / 3600, (n / 60) % 60, n % 60);
  }
  return text;
}

// Pads to two digits without cutting longer numbers: 7 gives 07 and 120 gives 120.
std::string voice_limit_digits(std::uint64_t count) {
  char text[24];
  std::snprintf(text, sizeof text, "%02llu", static_cast<unsigned long long>(count));
  return text;
}

std::string_view empty_room_list_text(bool server_community, bool details_loaded, bool details_loading) {
  if (server_community && !details_loaded && details_loading) return "Загрузка каналов…";
  return "На сервере пока нет каналов";
}

quirn::Point room_list_menu_anchor(quirn::Point pointer, quirn::Size window) {
  // The inner maximum keeps the upper bound at 8 or more in a narrow window. In a window 1000
  // wide, x runs from 8 to 792.
  return {std::min(std::max(pointer.x + 8, 8.0F), std::max(window.width - 208, 8.0F)),
          std::min(pointer.y, std::max(window.height - 180, 8.0F))};
}

quirn::Point category_menu_anchor(quirn::Point pointer, quirn::Size window) {
  return {std::min(std::max(pointer.x, 8.0F), std::max(window.width - 208, 8.0F)),
          std::min(pointer.y, std::max(window.height - 158, 8.0F))};
}

}  // namespace veska::desktop::chat_preview::communities
