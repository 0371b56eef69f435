/*
 * Finds and ranks emoji for a typed query. An index built once from the catalogue is widened by
 * the names, alias and synonym tables, and maps an emoji to its known phrases and words.
 * make_emoji_query passes the typed text through the same normalisation as the indexed text, which
 * is what lets the two be compared. search_emoji then walks the catalogue per category through
 * next_emoji_match and sorts by rank. Lower ranks are better: 0 is the emoji itself, 1 to 3 come
 * from phrase weights, 4 and 5 from single words, and 6 marks rows shown without a match of their
 * own.
 */
#include "veska/desktop/chat_preview/emoji/search.hpp"

#include <algorithm>
#include <mutex>

#include "chat_preview/emoji/table_text.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/emoji/tones.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::desktop::chat_preview::emoji {

namespace {

bool is_search_character(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return protocol::is_alphanumeric(c);
}

/// Calls `each` with every space-separated word of a normalised text.
template <typename Each>
void for_each_word(std::string_view text, Each&& each) {
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    each(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
}

/// Splits at `separator`, giving every part (empty ones too).
template <typename Each>
void for_each_part(std::string_view text, char separator, Each&& each) {
  while (true) {
    const std::size_t at = text.find(separator);
    each(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
}

// The name gets weight 1 and a keyword weight 3. These weights later serve directly as ranks, so a
// hit on a name sorts above a hit on a keyword.
void add_catalogue_rows(EmojiSearchIndex& index) {
  for (const EmojiRow& row : emoji_catalogue()) {
    EmojiSearchEntry entry;
    add_search_phrase(entry, row.name, 1);
    std::string_view keywords = row.keywords;
    while (!keywords.empty()) {
      const std::size_t start = keywords.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      keywords.remove_prefix(start);
      const std::size_t end = keywords.find_first_of(" \t");
      add_search_phrase(entry, keywords.substr(0, end), 3);
      if (end == std::string_view::npos) break;
      keywords.remove_prefix(end);
    }
    index.insert_or_assign(row.emoji, std::move(entry));
  }
}

// Field 0 is the emoji, fields 1 and 2 are names of weight 1, and later fields hold keywords of
// weight 3 separated by pipes. An emoji absent from the index leaves `entry` null, so the rest of
// its line is ignored.
void add_names_table(EmojiSearchIndex& index) {
  TableLines lines(names_table_text());
  while (const std::optional<std::string_view> line = lines.next()) {
    std::size_t field = 0;
    EmojiSearchEntry* entry = nullptr;
    for_each_part(*line, '\t', [&](std::string_view part) {
      if (field == 0) {
        const auto found = index.find(part);
        if (found != index.end()) entry = &found->second;
      } else if (entry != nullptr && field <= 2) {
        add_search_phrase(*entry, part, 1);
      } else if (entry != nullptr) {
        for_each_part(part, '|', [&](std::string_view keyword) { add_search_phrase(*entry, keyword, 3); });
      }
      ++field;
    });
  }
}

// Aliases get weight 2, between names and keywords. Lines without a tab or with an emoji the index
// lacks are skipped.
void add_alias_table(EmojiSearchIndex& index) {
  TableLines lines(alias_table_text());
  while (const std::optional<std::string_view> line = lines.next()) {
    const std::size_t tab = line->find('\t');
    if (tab == std::string_view::npos) continue;
    const auto found = index.find(line->substr(0, tab));
    if (found == index.end()) continue;
    for_each_part(line->substr(tab + 1), '|', [&](std::string_view alias) { add_search_phrase(found->second, alias, 2); });
  }
}

void add_synonym_groups(EmojiSearchIndex& index) {
  TableLines lines(synonym_table_text());
  std::vector<std::vector<std::string>> groups;
  while (std::optional<std::vector<std::string>> group = split_pipe_list(lines)) groups.push_back(std::move(*group));
  for (auto& [emoji, entry] : index) {
    if (entry.words.empty()) continue;
    for (const std::vector<std::string>& group : groups) {
      // One shared word is enough to take in the whole group. Groups are tried in order, so a word
      // gained from one group can make a later group match too.
      const bool meets = std::ranges::any_of(group, [&](const std::string& word) { return entry.words.contains(word); });
      // Synonyms join the words but not the phrases, so by themselves they give rank 4 or 5 and
      // stay below a direct phrase hit.
      if (meets) entry.words.insert(group.begin(), group.end());
    }
  }
}

// True as soon as one character is neither alphanumeric nor white space, as in ":)" or an emoji.
bool has_symbol_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const protocol::DecodedChar decoded = protocol::decode_char_at(text, at);
    at += decoded.length;
    if (!protocol::is_alphanumeric(decoded.value) && !protocol::is_white_space(decoded.value)) return true;
  }
  return false;
}

bool equals_ascii_case_blind(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(a) == fold(b);
  });
}

// Compares whole keywords as they stand in the table, without normalising, so symbols in them
// still count.
bool has_keyword(std::string_view keywords, std::string_view wanted) {
  while (!keywords.empty()) {
    const std::size_t start = keywords.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    keywords.remove_prefix(start);
    const std::size_t end = keywords.find_first_of(" \t");
    if (equals_ascii_case_blind(keywords.substr(0, end), wanted)) return true;
    if (end == std::string_view::npos) return false;
    keywords.remove_prefix(end);
  }
  return false;
}

/// The index step of a query with a normalised form: its rank, or none.
std::optional<std::uint8_t> index_rank(const EmojiSearchEntry& entry, std::string_view normalized) {
  // Take an entry whose only phrase is "red heart" with weight 1. "red heart" gives 1, "heart red"
  // gives 4 because both words are known whole, "he red" gives 5 because "he" begins a known word,
  // and "red car" gives none.
  if (const auto phrase = entry.phrases.find(normalized); phrase != entry.phrases.end()) return phrase->second;
  bool every_whole = true;
  bool every_known = true;
  for_each_word(normalized, [&](std::string_view word) {
    if (entry.words.contains(word)) return;
    every_whole = false;
    // One unknown word already settles the result, so the prefix scan over the entry's words is
    // skipped for the rest.
    if (!every_known) return;
    every_known = std::ranges::any_of(entry.words, [&](const std::string& known) { return known.starts_with(word); });
  });
  if (every_whole) return 4;
  if (every_known) return 5;
  return std::nullopt;
}

std::optional<std::uint8_t> query_rank(const EmojiRow& row, const EmojiQuery& query) {
  if (query.lowered == row.emoji) return 0;
  // Normalising drops symbols, so a query like ":)" would end up empty and find nothing in the
  // index. The raw emoji and keywords are therefore tried first.
  if (query.has_symbols) {
    if (row.emoji.find(query.lowered) != std::string_view::npos) return 0;
    if (has_keyword(row.keywords, query.lowered)) return 2;
  }
  if (query.normalized.empty()) return std::nullopt;
  const EmojiSearchIndex& index = emoji_search_index();
  const auto entry = index.find(row.emoji);
  // The index is built from the same catalogue the rows come from, so a missing entry is a
  // programming error and not a failed search.
  VESKA_VERIFY(entry != index.end());
  return index_rank(entry->second, query.normalized);
}

}  // namespace

// Gives lower-case runs of letters and digits joined by single spaces: "Thumbs-Up!" becomes
// "thumbs up". Text without a letter or digit gives an empty string, which callers have to handle.
std::string normalize_search_text(std::string_view text) {
  // Most names and keywords are ASCII: lower-cased here without the full
  // mappings' copy (the same result for ASCII).
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out;
    out.reserve(text.size());
    bool in_run = false;
    for (char c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!is_search_character(static_cast<char32_t>(c))) {
        in_run = false;
        continue;
      }
      // The space is written when the next run begins, not when a run ends, so the result has no
      // leading, trailing or doubled spaces.
      if (!in_run && !out.empty()) out += ' ';
      in_run = true;
      out += c;
    }
    return out;
  }
  // Lower-casing can change the byte length, so the loop walks and cuts pieces from the lowered
  // copy, not from `text`.
  const std::string lowered = protocol::to_lower_full(text);
  std::string out;
  out.reserve(lowered.size());
  bool in_run = false;
  for (std::size_t at = 0; at < lowered.size();) {
    const protocol::DecodedChar decoded = protocol::decode_char_at(lowered, at);
    const std::string_view piece(lowered.data() + at, decoded.length);
    at += decoded.length;
    if (!is_search_character(decoded.value)) {
      in_run = false;
      continue;
    }
    if (!in_run && !out.empty()) out += ' ';
    in_run = true;
    // Both spellings of the Cyrillic letter end up the same, in the index as well as in the query.
    out += decoded.value == U'ё' ? std::string_view("е") : piece;
  }
  return out;
}

void add_search_phrase(EmojiSearchEntry& entry, std::string_view text, std::uint8_t weight) {
  std::string phrase = normalize_search_text(text);
  if (phrase.empty()) return;
  // The words are views into `phrase`, so they have to be stored before it is moved into the map
  // below.
  for_each_word(phrase, [&](std::string_view word) {
    if (!entry.words.contains(word)) entry.words.emplace(word);
  });
  const auto [found, inserted] = entry.phrases.try_emplace(std::move(phrase), weight);
  // A phrase seen several times keeps its best weight: first 3 as a keyword, then 1 as a name,
  // leaves 1.
  if (!inserted) found->second = std::min(found->second, weight);
}

// No value means the table has ended. A blank line still returns a list, so it does not stop the
// caller's loop early.
std::optional<std::vector<std::string>> split_pipe_list(TableLines& lines) {
  const std::optional<std::string_view> line = lines.next();
  if (!line) return std::nullopt;
  std::vector<std::string> parts;
  for_each_part(*line, '|', [&](std::string_view part) { parts.push_back(normalize_search_text(part)); });
  return parts;
}

// The order matters: the names and alias tables only extend entries the catalogue rows created,
// and the synonyms come last because they match on the words collected so far.
EmojiSearchIndex build_emoji_search_index() {
  EmojiSearchIndex index;
  index.reserve(emoji_catalogue().size());
  add_catalogue_rows(index);
  add_names_table(index);
  add_alias_table(index);
  add_synonym_groups(index);
  return index;
}

const EmojiSearchIndex& emoji_search_index() {
  static std::once_flag once;
  static EmojiSearchIndex index;
  // Simultaneous first callers wait here for a single build; afterwards the index is only read.
  std::call_once(once, [] {
    count_emoji_structure_build();
    index = build_emoji_search_index();
  });
  return index;
}

// Text that is empty or all white space gives no query. `text` keeps its case, while the other
// forms are derived from it for the different comparisons.
std::optional<EmojiQuery> make_emoji_query(std::string_view field_text) {
  std::string_view text = field_text;
  const auto white = [](std::string_view rest, bool front) {
    if (rest.empty()) return false;
    if (front) return protocol::is_white_space(protocol::decode_char_at(rest, 0).value);
    // The last character may span several bytes, so its start has to be found before it can be
    // decoded.
    const std::size_t last = protocol::floor_char_boundary(rest, rest.size() - 1);
    return protocol::is_white_space(protocol::decode_char_at(rest, last).value);
  };
  while (white(text, true)) text.remove_prefix(protocol::decode_char_at(text, 0).length);
  while (white(text, false)) text.remove_suffix(text.size() - protocol::floor_char_boundary(text, text.size() - 1));
  if (text.empty()) return std::nullopt;
  EmojiQuery query;
  query.text = std::string(text);
  query.lowered = protocol::to_lower_full(text);
  query.normalized = normalize_search_text(text);
  query.has_symbols = has_symbol_character(text);
  return query;
}

std::optional<EmojiMatch> next_emoji_match(EmojiMatchState& state) {
  const std::vector<EmojiRow>& rows = emoji_catalogue();
  static const EmojiTones no_tones;
  const EmojiTones& tones = state.tones != nullptr ? *state.tones : no_tones;
  while (state.position < rows.size()) {
    // The position moves on before any test, so the next call resumes after this row whether it
    // was returned or skipped.
    const EmojiRow& row = rows[state.position++];
    if (row.category != state.category) continue;
    // If the query is itself a toned variant, its base row matches with rank 0 and shows the
    // variant as typed, not the user's preferred tone.
    if (state.variant && state.variant->second == row.emoji) return EmojiMatch{0, &row, state.variant->first};
    std::optional<std::uint8_t> rank;
    if (state.query == nullptr) {
      if (!state.show_entire_category) continue;
      rank = 6;
    } else {
      rank = query_rank(row, *state.query);
      if (!rank) {
        // A row that misses the query is still listed, at rank 6, when the query names its
        // category.
        if (!state.show_entire_category) continue;
        rank = 6;
      }
    }
    return EmojiMatch{*rank, &row, apply_emoji_tone(row.emoji, tones)};
  }
  return std::nullopt;
}

bool shows_entire_category(const EmojiQuery* query, std::string_view label) {
  if (query == nullptr) return true;
  // Once normalised, "anim" matches a label that begins with "animals". The emptiness test is
  // needed because each label starts with an empty string, so a query of symbols alone would show
  // all categories.
  return !query->normalized.empty() && normalize_search_text(label).starts_with(query->normalized);
}

std::optional<std::pair<std::string_view, std::string_view>> query_variant(const EmojiQuery* query) {
  if (query == nullptr) return std::nullopt;
  const EmojiToneTable& table = emoji_tone_table();
  const auto found = table.base_by_variant.find(query->text);
  if (found == table.base_by_variant.end()) return std::nullopt;
  // Both views point into the shared tone table, not into the query.
  return std::pair{found->first, found->second};
}

std::vector<CategoryMatches> search_emoji(const EmojiQuery* query, const EmojiTones& tones) {
  const auto variant = query_variant(query);
  std::vector<CategoryMatches> out;
  out.reserve(std::size(k_emoji_categories));
  for (const EmojiCategory& category : k_emoji_categories) {
    EmojiMatchState state{0, category.key, variant, query, shows_entire_category(query, category.label), &tones};
    CategoryMatches found{&category, {}};
    while (std::optional<EmojiMatch> match = next_emoji_match(state)) found.matches.push_back(*match);
    // Dropping empty categories is also what makes front() valid in the final sort.
    if (found.matches.empty()) continue;
    // The sort is stable, so emoji of equal rank keep their catalogue order.
    std::ranges::stable_sort(found.matches, {}, &EmojiMatch::rank);
    out.push_back(std::move(found));
  }
  // Each list is already sorted, so its front holds the category's best rank. Best ranks of 3, 1
  // and 3 put the second category first and keep the other two in order. Without a query all ranks
  // are 6 and nothing moves.
  std::ranges::stable_sort(out, {}, [](const CategoryMatches& each) { return each.matches.front().rank; });
  return out;
}

}  // namespace veska::desktop::chat_preview::emoji
