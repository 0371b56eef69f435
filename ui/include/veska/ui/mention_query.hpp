#pragma once

/// The @mention being typed before a composer's cursor, for the mention picker.

#include <cstddef>
#include <optional>
#include <string_view>

namespace veska::ui {

struct MentionQuery {
  /// Bytes [start, end): from the "@" over the name characters after the cursor.
  std::size_t start = 0;
  std::size_t end = 0;
  /// What lies between the "@" and the cursor (possibly empty).
  std::string_view query;
  friend bool operator==(const MentionQuery&, const MentionQuery&) = default;
};

/// The mention being typed at byte offset `cursor`: the last "@" before it,
/// not glued to a word, an e-mail or another "@", not inside a web link, with
/// at most 32 name characters (letters, digits, "-", "_") up to the cursor.
/// None otherwise, and for a cursor off a character boundary.
[[nodiscard]] std::optional<MentionQuery> mention_query_at(std::string_view text, std::size_t cursor);

}  // namespace veska::ui
