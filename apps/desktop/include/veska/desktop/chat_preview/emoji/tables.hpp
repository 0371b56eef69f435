#pragma once

/// The built-in emoji data: the catalogue in picker order, the skin-tone
/// variants, and the set of every emoji text. Each structure is built on
/// first use under a one-time guard and then only read; its texts are views
/// into the program's read-only tables, never copies.

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace veska::desktop::chat_preview::emoji {

/// The lines of a table text: split at LF, a trailing CR removed, the empty
/// piece after the last LF not a line.
class TableLines {
 public:
  explicit TableLines(std::string_view text) : m_rest(text) {}
  [[nodiscard]] std::optional<std::string_view> next();

 private:
  std::string_view m_rest;
};

/// One catalogue line.
struct EmojiRow {
  std::string_view category;
  std::string_view emoji;
  std::string_view name;
  /// The whole fourth field: space-separated keywords.
  std::string_view keywords;
};

/// The rows of a catalogue text in text order: a line is split at its first
/// three TABs, the rest (further TABs included) being the keywords; a line
/// with fewer than three TABs yields nothing and is passed over.
class EmojiTableRows {
 public:
  explicit EmojiTableRows(std::string_view text) : m_lines(text) {}
  [[nodiscard]] std::optional<EmojiRow> next();

 private:
  TableLines m_lines;
};

/// The 1,870 rows in table order.
[[nodiscard]] const std::vector<EmojiRow>& emoji_catalogue();

struct EmojiToneTable {
  /// Base emoji → its toned variants in their fixed order.
  std::unordered_map<std::string_view, std::vector<std::string_view>> variants_by_base;
  /// Toned variant → its base.
  std::unordered_map<std::string_view, std::string_view> base_by_variant;
};
[[nodiscard]] const EmojiToneTable& emoji_tone_table();
/// The tone table built from a table text (what `emoji_tone_table` runs once).
[[nodiscard]] EmojiToneTable build_tone_table(std::string_view text);

/// Every catalogue emoji and every tone variant (3,530 texts).
[[nodiscard]] const std::unordered_set<std::string_view>& emoji_text_set();
/// The set's lookup, as the widget library's emoji test takes it.
[[nodiscard]] bool is_emoji_text(std::string_view text);

/// How many of the built-once structures (catalogue, tone table, text set,
/// search index) were built in this process: each counts once at most.
/// For the test that each is built once however many threads ask.
[[nodiscard]] std::size_t emoji_structure_builds();
/// Counts one build (called inside each structure's one-time guard).
void count_emoji_structure_build();

/// The catalogue's category keys in picker order, with their headings.
struct EmojiCategory {
  std::string_view key;
  std::string_view label;
};
inline constexpr EmojiCategory k_emoji_categories[] = {
    {"people", "Люди"},         {"nature", "Природа"}, {"foods", "Еда"},       {"activity", "Активность"},
    {"places", "Путешествия"}, {"objects", "Объекты"}, {"symbols", "Символы"}, {"flags", "Флаги"},
};
/// The heading of the recently used emoji.
inline constexpr std::string_view k_recent_label = "Недавние";
/// The heading of a category key ("Недавние" for any other key).
[[nodiscard]] std::string_view category_label(std::string_view key);

}  // namespace veska::desktop::chat_preview::emoji
