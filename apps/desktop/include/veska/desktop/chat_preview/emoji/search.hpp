#pragma once

/// Emoji search: the normalised form of texts, the index built once from
/// the built-in tables, the query a search field gives, and the ranked
/// matching of one category's rows (rank 0 best, 6 for a row shown only
/// because its whole category is).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/emoji/tables.hpp"

namespace veska::desktop::chat_preview::emoji {

/// Lower case, "ё" as "е", and the maximal runs of letters and digits
/// joined by single spaces; everything else separates runs and goes.
[[nodiscard]] std::string normalize_search_text(std::string_view text);

/// Hashes owned and viewed texts alike, so lookups need no copy.
struct TextHash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

struct EmojiSearchEntry {
  /// Normalised phrase → its weight: 1 a name, 2 an alias, 3 a keyword.
  std::unordered_map<std::string, std::uint8_t, TextHash, std::equal_to<>> phrases;
  /// Every word of the phrases, and the words of matching synonym groups.
  std::unordered_set<std::string, TextHash, std::equal_to<>> words;
};
using EmojiSearchIndex = std::unordered_map<std::string_view, EmojiSearchEntry>;

/// Adds `text`, normalised, as a phrase of `weight` (the smaller weight
/// wins when it is there already) and its words; an empty form adds nothing.
void add_search_phrase(EmojiSearchEntry& entry, std::string_view text, std::uint8_t weight);
/// The reader's next line split at "|", each part normalised (a part that
/// normalises to nothing stays as an empty text); none at the end.
[[nodiscard]] std::optional<std::vector<std::string>> split_pipe_list(TableLines& lines);
/// The index of every catalogue emoji, built on first call.
[[nodiscard]] const EmojiSearchIndex& emoji_search_index();
/// A new index from the tables (what the first call above builds).
[[nodiscard]] EmojiSearchIndex build_emoji_search_index();

/// What a search field asks for: absent when its trimmed text is empty.
struct EmojiQuery {
  std::string text;
  std::string lowered;
  std::string normalized;
  /// The text has a character that is neither alphanumeric nor white space.
  bool has_symbols = false;
};
[[nodiscard]] std::optional<EmojiQuery> make_emoji_query(std::string_view field_text);

struct EmojiMatch {
  std::uint8_t rank = 6;
  const EmojiRow* row = nullptr;
  /// The emoji as shown and inserted (a view into the tables or the tones).
  std::string_view display;
};

/// The matching of one category: a walk over the catalogue.
struct EmojiMatchState {
  std::size_t position = 0;
  std::string_view category;
  /// The query's text read as a tone variant: (variant, base).
  std::optional<std::pair<std::string_view, std::string_view>> variant;
  const EmojiQuery* query = nullptr;
  bool show_entire_category = false;
  const EmojiTones* tones = nullptr;
};
/// The next match of the state's category, or none when its rows are done.
[[nodiscard]] std::optional<EmojiMatch> next_emoji_match(EmojiMatchState& state);

/// Whether a category is shown whole: with no query, or when the query's
/// normalised form is not empty and starts the category label's.
[[nodiscard]] bool shows_entire_category(const EmojiQuery* query, std::string_view label);
/// The query's text looked up as a tone variant, once per search.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> query_variant(const EmojiQuery* query);

/// One category's matches in the order shown.
struct CategoryMatches {
  const EmojiCategory* category = nullptr;
  std::vector<EmojiMatch> matches;
};
/// Every category with matches, each sorted by rank (stable) and the
/// categories by their best rank (stable): what the picker lays out.
[[nodiscard]] std::vector<CategoryMatches> search_emoji(const EmojiQuery* query, const EmojiTones& tones);

}  // namespace veska::desktop::chat_preview::emoji
