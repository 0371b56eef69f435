// The built-in emoji tables: the rows, the tone maps, the text set, and
// their one-time builds under racing first uses.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run_captured.hpp"
#include "veska/desktop/chat_preview/emoji/search.hpp"
#include "veska/desktop/chat_preview/emoji/tables.hpp"
#include "veska/desktop/chat_preview/emoji/tones.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview::emoji {
namespace {

TEST(EmojiTableRows, SplitsAtThreeTabsAndSkipsShortLines) {
  // The first line has exactly three tabs, so its keywords are empty but present. The second has
  // one tab and is skipped. In the third, the tab after "k1 k2" belongs to the keywords, since
  // splitting stops at the third, and the carriage return is cut off.
  EmojiTableRows rows("a\tb\tc\t\nskipped\tline\r\nx\ty\tz\tk1 k2\tmore\r\n");
  const auto first = rows.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->keywords, "");
  const auto second = rows.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->category, "x");
  EXPECT_EQ(second->name, "z");
  EXPECT_EQ(second->keywords, "k1 k2\tmore");
  EXPECT_FALSE(rows.next());
}

TEST(EmojiCatalogue, CategoriesInOrderWithTheirCountsAndTellingRows) {
  const std::vector<EmojiRow>& rows = emoji_catalogue();
  // A fatal check, because the fixed index 529 below needs the rows to be there.
  ASSERT_EQ(rows.size(), 1870u);
  std::vector<std::pair<std::string_view, std::size_t>> runs;
  for (const EmojiRow& row : rows) {
    // A new run starts whenever the category changes. A category split into two places would give
    // two entries, so the comparison proves grouping and order as well as the counts.
    if (runs.empty() || runs.back().first != row.category) runs.emplace_back(row.category, 0);
    ++runs.back().second;
  }
  // The counts add up to the 1870 rows checked above.
  const std::vector<std::pair<std::string_view, std::size_t>> expected = {
      {"people", 529}, {"nature", 152}, {"foods", 133},   {"activity", 85},
      {"places", 218}, {"objects", 261}, {"symbols", 223}, {"flags", 269}};
  EXPECT_EQ(runs, expected);
  EXPECT_EQ(rows.front().emoji, "😀");
  EXPECT_EQ(rows.front().keywords, "grinning smile happy joy :D grin");
  EXPECT_EQ(rows.back().emoji, "🏳️");
  EXPECT_EQ(rows.back().name, "white flag");
  // People fill rows 0 to 528, so 529 is the first row of nature.
  EXPECT_EQ(rows[529].emoji, "🐵");
  EXPECT_EQ(rows[529].keywords, "monkey_face animal nature circus");
  // Joiners are in place: the "face in clouds" and the rainbow flag.
  EXPECT_NE(find_catalogue_row("😶\u200D🌫️"), nullptr);
  EXPECT_NE(find_catalogue_row("🏳️\u200D🌈"), nullptr);
}

TEST(EmojiToneTable, VariantsInTheirFixedOrder) {
  const EmojiToneTable& table = emoji_tone_table();
  EXPECT_EQ(table.variants_by_base.size(), 250u);
  EXPECT_EQ(table.base_by_variant.size(), 1660u);
  const std::vector<std::string_view> waving = {"👋🏻", "👋🏼", "👋🏽", "👋🏾", "👋🏿"};
  // The tones run from light to dark, so for a simple emoji tone n stands at index n - 1.
  EXPECT_EQ(table.variants_by_base.at("👋"), waving);
  // The variant drops the base's U+FE0F; its base keeps it.
  EXPECT_EQ(table.base_by_variant.at("🖐🏽"), "🖐️");
  const auto& handshake = table.variants_by_base.at("🤝");
  // Two hands with five tones each give 5 × 5 = 25 pairs. The single-tone form comes first, and at
  // index 5 the mixed pairs begin, spelt as two joined hands.
  ASSERT_EQ(handshake.size(), 25u);
  EXPECT_EQ(handshake[0], "🤝🏻");
  EXPECT_EQ(handshake[5], "🫱🏻\u200D🫲🏼");
  EXPECT_EQ(table.variants_by_base.at("💏").size(), 100u);
  EXPECT_EQ(table.variants_by_base.at("🧑\u200D🤝\u200D🧑").front(), "🧑🏻\u200D🤝\u200D🧑🏻");
  // Her own toned form follows the bearded woman's.
  EXPECT_EQ(table.variants_by_base.at("👩")[5], "👩🏻");
  EXPECT_FALSE(table.variants_by_base.contains("🍇"));
  EXPECT_FALSE(table.base_by_variant.contains("🍇"));
}

TEST(EmojiTextSet, HoldsCatalogueAndVariants) {
  // 1870 catalogue rows and 1660 variants make 3530, which holds only if no text is in both.
  EXPECT_EQ(emoji_text_set().size(), 3530u);
  EXPECT_TRUE(is_emoji_text("🍇"));
  EXPECT_TRUE(is_emoji_text("👍🏽"));
  EXPECT_FALSE(is_emoji_text("a"));
  // The set compares exact text: the heart without U+FE0F is not in it, though the search accepts
  // that spelling.
  EXPECT_FALSE(is_emoji_text("❤"));
}

// The racing first uses run in a fresh copy of this program, where nothing
// is built yet.
TEST(EmojiTablesFirstUse, RacingThreadsBuildEachStructureOnce) {
  // Without the variable this is the parent, which starts the copy and judges its output. The copy
  // inherits the variable and runs the race below.
  if (std::getenv("VESKA_EMOJI_FIRST_USE") == nullptr) {
    ::veska::launcher::testing::set_environment("VESKA_EMOJI_FIRST_USE", "1");
    // The filter keeps other tests from building a table in the copy before the race.
    const std::vector<::veska::launcher::NativeString> arguments = {"--gtest_filter=EmojiTablesFirstUse.*"};
    // A sharded run's settings would leave the copy's one test to another shard.
    std::vector<std::pair<const char*, std::string>> shards;
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"}) {
      if (const char* value = std::getenv(name)) {
        // The value is copied into a string before the variable is removed, since the pointer from
        // getenv need not survive that.
        shards.emplace_back(name, value);
        ::unsetenv(name);
      }
    }
    const auto run = ::veska::launcher::testing::run_captured("/proc/self/exe", arguments, std::filesystem::temp_directory_path());
    // The settings are put back before the first fatal check, so a failed run can't leave them
    // missing for later tests.
    for (const auto& [name, value] : shards) ::setenv(name, value.c_str(), 1);
    ::veska::launcher::testing::set_environment("VESKA_EMOJI_FIRST_USE", "");
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 0) << run->output;
    // The exit code is also 0 when the test was skipped or filtered out, so the output must show
    // that one test really passed.
    EXPECT_NE(run->output.find("[  PASSED  ] 1 test"), std::string::npos) << run->output;
    return;
  }
  if (std::string(std::getenv("VESKA_EMOJI_FIRST_USE")).empty()) GTEST_SKIP();
  // If something were built already, the threads would have nothing to race for.
  ASSERT_EQ(emoji_structure_builds(), 0u);
  const ::veska::testing::BusyCores busy;
  std::vector<std::thread> threads;
  // Sized before the threads start, so the elements never move. Each thread adds to its own
  // element, which needs no lock.
  std::vector<std::size_t> sizes(16);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    threads.emplace_back([&sizes, i] {
      // Each thread starts from a different structure, so builds overlap.
      for (std::size_t step = 0; step < 4; ++step) {
        // Thread 1, for example, visits cases 1, 2, 3 and 0. Over four steps each thread touches
        // all four structures once.
        switch ((i + step) % 4) {
          case 0: sizes[i] += emoji_catalogue().size(); break;
          case 1: sizes[i] += emoji_tone_table().variants_by_base.size(); break;
          case 2: sizes[i] += emoji_text_set().size(); break;
          default: sizes[i] += emoji_search_index().size(); break;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // One build for each of the four structures, however many of the 16 threads arrived first.
  EXPECT_EQ(emoji_structure_builds(), 4u);
  // The catalogue and the search index count 1870 each, so a thread that saw a half-built
  // structure would miss the sum of 7520.
  for (const std::size_t size : sizes) EXPECT_EQ(size, 1870u + 250u + 3530u + 1870u);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::emoji
