/*
 * Turns the built-in text tables into lookup structures that live as long as the program.
 * TableLines cuts a text into lines and EmojiTableRows cuts catalogue lines into fields. On top of
 * them the catalogue, the tone table and the set of emoji texts are each built on first use,
 * behind a once flag of their own, and counted. The results hold views into the table text instead
 * of copies, which works because that text is read-only program data.
 */
#include "veska/desktop/chat_preview/emoji/tables.hpp"

#include <atomic>
#include <mutex>

#include "chat_preview/emoji/table_text.hpp"

namespace veska::desktop::chat_preview::emoji {

std::optional<std::string_view> TableLines::next() {
  // A final line end yields no extra line, but a blank line in the middle does: "a\n\nb\n" gives
  // "a", "" and "b".
  if (m_rest.empty()) return std::nullopt;
  const std::size_t end = m_rest.find('\n');
  std::string_view line = m_rest.substr(0, end);
  m_rest = end == std::string_view::npos ? std::string_view{} : m_rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Lines with fewer than three tabs are skipped, not reported. The fourth field takes the rest of
// the line, including further tabs.
std::optional<EmojiRow> EmojiTableRows::next() {
  while (const std::optional<std::string_view> line = m_lines.next()) {
    const std::size_t first = line->find('\t');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line->find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    const std::size_t third = line->find('\t', second + 1);
    if (third == std::string_view::npos) continue;
    return EmojiRow{line->substr(0, first), line->substr(first + 1, second - first - 1),
                    line->substr(second + 1, third - second - 1), line->substr(third + 1)};
  }
  return std::nullopt;
}

namespace {

// Atomic because structures behind different once flags can be built on different threads at the
// same time.
std::atomic<std::size_t> g_structure_builds{0};

}  // namespace

std::size_t emoji_structure_builds() { return g_structure_builds.load(); }
void count_emoji_structure_build() { g_structure_builds.fetch_add(1); }

const std::vector<EmojiRow>& emoji_catalogue() {
  static std::once_flag once;
  static std::vector<EmojiRow> rows;
  std::call_once(once, [] {
    count_emoji_structure_build();
    EmojiTableRows reader(catalogue_table_text());
    rows.reserve(1870);
    while (const std::optional<EmojiRow> row = reader.next()) rows.push_back(*row);
  });
  return rows;
}

// A line of A, B and C separated by tabs maps A to the list B, C, and both B and C back to A. A
// base without a tab gets an empty list. `text` has to outlive the table, because the variants are
// kept as views into it.
EmojiToneTable build_tone_table(std::string_view text) {
  EmojiToneTable table;
  TableLines lines(text);
  while (const std::optional<std::string_view> line = lines.next()) {
    const std::size_t tab = line->find('\t');
    const std::string_view base = line->substr(0, tab);
    std::vector<std::string_view> variants;
    if (tab != std::string_view::npos) {
      std::string_view rest = line->substr(tab + 1);
      while (true) {
        const std::size_t next = rest.find('\t');
        variants.push_back(rest.substr(0, next));
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
      }
    }
    // Has to run before the next line, which moves the list away. If a variant appears under two
    // bases, the later line wins.
    for (const std::string_view variant : variants) table.base_by_variant.insert_or_assign(variant, base);
    table.variants_by_base.insert_or_assign(base, std::move(variants));
  }
  return table;
}

const EmojiToneTable& emoji_tone_table() {
  static std::once_flag once;
  static EmojiToneTable table;
  std::call_once(once, [] {
    count_emoji_structure_build();
    table = build_tone_table(tone_table_text());
  });
  return table;
}

// Combines the second field of the catalogue lines with the variants of the tone table. The
// catalogue is read line by line here, so one tab is enough, whereas EmojiTableRows asks for
// three.
const std::unordered_set<std::string_view>& emoji_text_set() {
  static std::once_flag once;
  static std::unordered_set<std::string_view> set;
  std::call_once(once, [] {
    count_emoji_structure_build();
    set.reserve(4096);
    TableLines catalogue(catalogue_table_text());
    while (const std::optional<std::string_view> line = catalogue.next()) {
      const std::size_t first = line->find('\t');
      if (first == std::string_view::npos) continue;
      const std::size_t second = line->find('\t', first + 1);
      set.insert(line->substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                          : second - first - 1));
    }
    TableLines tones(tone_table_text());
    while (const std::optional<std::string_view> line = tones.next()) {
      // Starting at the first tab leaves out the base, so the tone table contributes only its
      // variants.
      std::size_t tab = line->find('\t');
      while (tab != std::string_view::npos) {
        const std::size_t next = line->find('\t', tab + 1);
        set.insert(line->substr(tab + 1, next == std::string_view::npos ? std::string_view::npos : next - tab - 1));
        tab = next;
      }
    }
  });
  return set;
}

bool is_emoji_text(std::string_view text) { return emoji_text_set().contains(text); }

std::string_view category_label(std::string_view key) {
  for (const EmojiCategory& category : k_emoji_categories) {
    if (category.key == key) return category.label;
  }
  // A key that matches no category gets the label of the recent section.
  return k_recent_label;
}

}  // namespace veska::desktop::chat_preview::emoji
