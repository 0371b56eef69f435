#pragma once

/// Skin tones of emoji texts: how a text's tone is read, the form a
/// catalogue emoji takes under the user's choices, and the resolution of the
/// recently used emoji to catalogue rows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/emoji/tables.hpp"

namespace veska::desktop::chat_preview::emoji {

/// The tone of a text: `tone` of its first modifier (0 for none, 1-5 for
/// U+1F3FB-U+1F3FF) and whether every modifier in it is that one.
struct ToneReading {
  bool consistent = true;
  std::uint8_t tone = 0;
  friend bool operator==(const ToneReading&, const ToneReading&) = default;
};
[[nodiscard]] ToneReading tone_of_text(std::string_view text);

/// The text shown and inserted for base emoji `base` under `tones`: the
/// user's own choice for it when that is the base or one of its variants,
/// else its first variant wholly in the default tone, else the base. The
/// result views `base`, the tone table or `tones`.
[[nodiscard]] std::string_view apply_emoji_tone(std::string_view base, const EmojiTones& tones);

/// One recent emoji resolved: its catalogue row and the text shown.
struct RecentEmoji {
  const EmojiRow* row = nullptr;
  std::string_view display;
};

/// Walks recently used texts: a tone variant shows itself on its base's
/// row, any other text its own row; texts outside the catalogue are skipped.
class RecentEmojiWalk {
 public:
  explicit RecentEmojiWalk(std::span<const std::string> recent) : m_recent(recent) {}
  [[nodiscard]] std::optional<RecentEmoji> next();

 private:
  std::span<const std::string> m_recent;
  std::size_t m_position = 0;
};
/// The walk's step.
[[nodiscard]] std::optional<RecentEmoji> next_recent_emoji(RecentEmojiWalk& walk);

/// The first catalogue row of `emoji`, or none.
[[nodiscard]] const EmojiRow* find_catalogue_row(std::string_view emoji);

}  // namespace veska::desktop::chat_preview::emoji
