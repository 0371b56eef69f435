// The text system's portable pixel and font-file work: ClearType's channels
// spread into four-byte pixels, pictures fitted to a glyph's bounds, straight
// alpha from premultiplied pixels, a font renamed for its subset, and font
// tables from outside that are too short or malformed, and the emoji
// sheets' cells.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "directwrite/colour_bitmaps.hpp"
#include "directwrite/emoji_atlas.hpp"
#include "directwrite/font_names.hpp"
#include "directwrite/glyph_pixels.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::windows_backend {
namespace {

TEST(GlyphPixels, ClearTypeChannelsSpreadIntoFourBytePixels) {
  // Three pixels, R G B each, at the front of room for four bytes a pixel.
  std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
  spread_rgb_to_rgbx(bytes, 3);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}));
  EXPECT_EQ(silhouette({0, 200}), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 200}));
}

TEST(GlyphPixels, PicturesFitTheBounds) {
  BgraImage picture{72, 72, std::vector<std::uint8_t>(72 * 72 * 4)};
  for (std::size_t i = 0; i < picture.bgra.size(); i += 4) {
    picture.bgra[i] = 10;
    picture.bgra[i + 1] = 200;
    picture.bgra[i + 2] = 250;
    picture.bgra[i + 3] = 255;
  }
  EXPECT_EQ(fit_picture(picture, 72, 72), picture.bgra) << "the native size is copied";
  for (const auto& [width, height] : {std::pair{35, 35}, std::pair{100, 80}}) {
    const std::vector<std::uint8_t> fitted = fit_picture(picture, width, height);
    ASSERT_EQ(fitted.size(), static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < fitted.size(); i += 4) {
      // A flat colour stays flat: the weights sum to one at every pixel.
      ASSERT_NEAR(fitted[i], 10, 1);
      ASSERT_NEAR(fitted[i + 1], 200, 1);
      ASSERT_NEAR(fitted[i + 2], 250, 1);
      ASSERT_NEAR(fitted[i + 3], 255, 1);
    }
  }
  const BgraImage empty{0, 0, {}};
  EXPECT_EQ(fit_picture(empty, 2, 1), std::vector<std::uint8_t>(8, 0));
  const BgraImage short_pixels{4, 4, std::vector<std::uint8_t>(10, 255)};
  EXPECT_EQ(fit_picture(short_pixels, 1, 1), std::vector<std::uint8_t>(4, 0)) << "short pixels are never read past";
}

TEST(GlyphPixels, PremultipliedPixelsBecomeStraight) {
  std::vector<std::uint8_t> pixels = {64, 32, 0, 128, 9, 9, 9, 0, 255, 255, 255, 255};
  unpremultiply(pixels);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{127, 63, 0, 128, 9, 9, 9, 0, 255, 255, 255, 255}));
}

/// A font file of one table: "name", holding the family (id 1, Windows and
/// Macintosh) and the style (id 2).
std::vector<std::uint8_t> font_with_names() {
  std::vector<std::uint8_t> f = {0, 1, 0, 0, 0, 1, 0, 16, 0, 0, 0, 0};
  const std::vector<std::uint8_t> name = {
      0, 0, 0, 3, 0, 42,                        // format 0, 3 records, strings at 42
      0, 3, 0, 1, 4, 9, 0, 1, 0, 4, 0, 0,       // Windows, family, 4 bytes at 0
      0, 1, 0, 0, 0, 0, 0, 1, 0, 2, 0, 4,       // Macintosh, family, 2 bytes at 4
      0, 3, 0, 1, 4, 9, 0, 2, 0, 2, 0, 6,       // Windows, style, 2 bytes at 6
      0, 'A', 0, 'b', 'A', 'b', 0, 'R'};
  const std::uint32_t offset = 12 + 16;
  for (std::uint8_t b : {std::uint8_t{'n'}, std::uint8_t{'a'}, std::uint8_t{'m'}, std::uint8_t{'e'}}) f.push_back(b);
  for (int i = 0; i < 4; ++i) f.push_back(0);  // checksum
  for (std::uint32_t v : {offset, static_cast<std::uint32_t>(name.size())}) {
    for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  f.insert(f.end(), name.begin(), name.end());
  return f;
}

TEST(FontNames, ASubsetGetsAFamilyOfItsOwn) {
  const std::vector<std::uint8_t> font = font_with_names();
  ASSERT_EQ(family_name(font), u"Ab");
  const auto renamed = with_family_name(font, u"Golos Text 2");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(family_name(*renamed), u"Golos Text 2");
  EXPECT_EQ(renamed->size() % 4, 0U);
  EXPECT_EQ(family_name(with_family_name(*renamed, u"X").value()), u"X") << "renamed again";

  // Malformed files from outside: nothing read past their end.
  std::vector<std::uint8_t> truncated = font;
  truncated.resize(40);
  std::vector<std::uint8_t> collection = font;
  collection[0] = 't';
  collection[1] = 't';
  collection[2] = 'c';
  collection[3] = 'f';
  std::vector<std::uint8_t> string_outside = font;
  string_outside[28 + 6 + 11] = 200;  // the first string's offset
  for (const auto& bad : {std::vector<std::uint8_t>{}, truncated, collection, string_outside}) {
    EXPECT_FALSE(with_family_name(bad, u"X").has_value());
  }
}

TEST(ColourBitmaps, MalformedTablesGiveNoPicture) {
  // One strike for glyphs 1..1 whose index lies past the table's end.
  std::vector<std::uint8_t> cblc(8 + 48, 0);
  cblc[7] = 1;                 // one size
  cblc[3] = 200;               // index array offset far past the end
  cblc[11] = 1;                // one index subtable
  cblc[8 + 41] = 1;            // first glyph 1
  cblc[8 + 43] = 1;            // last glyph 1
  cblc[8 + 45] = 109;          // ppem
  const std::vector<std::uint8_t> cbdt(64, 0);
  EXPECT_FALSE(find_colour_bitmap({}, {}, 1, 32).has_value());
  EXPECT_FALSE(find_colour_bitmap(std::span(cblc).first(6), cbdt, 1, 32).has_value());
  EXPECT_FALSE(find_colour_bitmap(cblc, cbdt, 1, 32).has_value());
  EXPECT_FALSE(find_colour_bitmap(cblc, cbdt, 2, 32).has_value()) << "a glyph outside every strike";
}

TEST(ColourBitmaps, AdvancesComeFromTheHorizontalMetrics) {
  std::vector<std::uint8_t> hhea(36, 0);
  hhea[35] = 2;  // two long metrics: 600, then 2550
  const std::vector<std::uint8_t> hmtx = {0x02, 0x58, 0, 0, 0x09, 0xF6, 0, 0, 0, 5};
  EXPECT_EQ(table_advance(hhea, hmtx, 0), std::optional<std::uint16_t>(600));
  EXPECT_EQ(table_advance(hhea, hmtx, 1), std::optional<std::uint16_t>(2550));
  EXPECT_EQ(table_advance(hhea, hmtx, 900), std::optional<std::uint16_t>(2550)) << "past the long metrics";
  EXPECT_EQ(table_advance(std::vector<std::uint8_t>(20), hmtx, 0), std::nullopt) << "a short hhea";
  EXPECT_EQ(table_advance(hhea, std::vector<std::uint8_t>(5), 1), std::nullopt) << "a short hmtx";
  hhea[35] = 0;
  EXPECT_EQ(table_advance(hhea, hmtx, 0), std::nullopt) << "no long metrics";
}

TEST(ColourBitmaps, CompositionLigaturesComeFromTheCcmpFeaturesLigatureLookups) {
  // Feature "ccmp" with a single substitution lookup (skipped) and a
  // ligature lookup: 10 18 20 -> 100, 10 18 -> 101.
  const std::vector<std::uint8_t> gsub = {
      0, 1, 0, 0, 0, 0, 0, 10, 0, 26,                          // header: features at 10, lookups at 26
      0, 1, 'c', 'c', 'm', 'p', 0, 8,                          // one feature record
      0, 0, 0, 2, 0, 0, 0, 1,                                  // the feature: lookups 0 and 1
      0, 2, 0, 6, 0, 12,                                       // two lookups
      0, 1, 0, 0, 0, 0,                                        // lookup 0: type 1, no subtables
      0, 4, 0, 0, 0, 1, 0, 8,                                  // lookup 1: type 4, one subtable
      0, 1, 0, 8, 0, 1, 0, 14,                                 // the subtable: coverage, one set
      0, 1, 0, 1, 0, 10,                                       // coverage: glyph 10
      0, 2, 0, 6, 0, 14,                                       // the set: two ligatures
      0, 100, 0, 3, 0, 18, 0, 20,                              // 10 18 20 -> 100
      0, 101, 0, 2, 0, 18,                                     // 10 18 -> 101
  };
  struct Case {
    std::vector<std::uint16_t> glyphs;
    std::optional<std::pair<std::uint16_t, std::size_t>> ligature;
  };
  const Case cases[] = {
      {{10, 18, 20}, std::pair<std::uint16_t, std::size_t>{100, 3}},
      {{10, 18, 20, 7}, std::pair<std::uint16_t, std::size_t>{100, 3}},
      {{10, 18, 21}, std::pair<std::uint16_t, std::size_t>{101, 2}},
      {{11, 18, 20}, std::nullopt},
      {{10}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = composition_ligature(gsub, c.glyphs);
    ASSERT_EQ(found.has_value(), c.ligature.has_value()) << c.glyphs.size();
    if (found) {
      EXPECT_EQ(std::make_pair(found->glyph, found->length), *c.ligature);
    }
  }
  EXPECT_FALSE(composition_ligature(std::span(gsub).first(60), std::vector<std::uint16_t>{10, 18, 20}).has_value())
      << "a ligature set cut short";
  EXPECT_FALSE(composition_ligature({}, std::vector<std::uint16_t>{10, 18}).has_value());
}

TEST(EmojiSheets, CellsLieRowByRowSixteenToARowOnSheetsOf256) {
  // Glyph g's entry: 0 for none, c for cell c - 1.
  const std::vector<std::uint16_t> table = {0, 1, 18, 257, 3926};
  struct Case {
    std::uint32_t glyph;
    std::optional<EmojiCell> cell;
  };
  const Case cases[] = {{0, std::nullopt},
                        {1, EmojiCell{0, 0, 0}},
                        {2, EmojiCell{0, 72, 72}},
                        {3, EmojiCell{1, 0, 0}},
                        {4, EmojiCell{15, 5 * 72, 5 * 72}},
                        {5, std::nullopt}};  // past the table
  for (const Case& c : cases) {
    const auto cell = emoji_cell(table, c.glyph);
    ASSERT_EQ(cell.has_value(), c.cell.has_value()) << c.glyph;
    if (!cell) continue;
    EXPECT_EQ(cell->sheet, c.cell->sheet) << c.glyph;
    EXPECT_EQ(cell->x, c.cell->x) << c.glyph;
    EXPECT_EQ(cell->y, c.cell->y) << c.glyph;
  }
}

TEST(EmojiSheets, CellsAreCopiedAtTheirSizeResampledOtherwiseAndTransparentOffTheSheet) {
  // Two cells side by side, blue then red, on a sheet cut short at 100 rows.
  BgraImage sheet{144, 100, std::vector<std::uint8_t>(144 * 100 * 4)};
  for (std::int32_t y = 0; y < sheet.height; ++y) {
    for (std::int32_t x = 0; x < sheet.width; ++x) {
      std::uint8_t* p = &sheet.bgra[(static_cast<std::size_t>(y) * 144 + x) * 4];
      p[x < 72 ? 0 : 2] = static_cast<std::uint8_t>(200 + y % 3);
      p[3] = 255;
    }
  }
  const auto red = emoji_cell_pixels(sheet, EmojiCell{0, 72, 0}, 72, 72);
  ASSERT_EQ(red.size(), 72U * 72 * 4);
  for (std::int32_t y = 0; y < 72; ++y) {
    for (std::int32_t x = 0; x < 72; ++x) {
      for (int channel = 0; channel < 4; ++channel) {
        ASSERT_EQ(red[(static_cast<std::size_t>(y) * 72 + x) * 4 + channel],
                  sheet.bgra[(static_cast<std::size_t>(y) * 144 + 72 + x) * 4 + channel]);
      }
    }
  }
  const auto small = emoji_cell_pixels(sheet, EmojiCell{0, 0, 0}, 35, 35);
  ASSERT_EQ(small.size(), 35U * 35 * 4);
  for (std::size_t i = 0; i < small.size(); i += 4) {
    ASSERT_NEAR(small[i], 201, 2);
    ASSERT_EQ(small[i + 2], 0);
    ASSERT_EQ(small[i + 3], 255);
  }
  // The second row's cells have 28 rows on this sheet: that part is stretched.
  const auto partial = emoji_cell_pixels(sheet, EmojiCell{0, 72, 72}, 72, 72);
  EXPECT_NEAR(partial[(36 * 72 + 36) * 4 + 2], 201, 2);
  EXPECT_EQ(emoji_cell_pixels(sheet, EmojiCell{0, 0, 144}, 35, 35), std::vector<std::uint8_t>(35 * 35 * 4, 0));
  EXPECT_EQ(emoji_cell_pixels(sheet, EmojiCell{0, 144, 0}, 2, 2), std::vector<std::uint8_t>(2 * 2 * 4, 0));
}

TEST(EmojiSheets, ASheetIsReadOnceThoughThreadsRaceToItAndAFailureStays) {
  const std::vector<std::uint8_t> garbage = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  std::atomic<int> reads{0};
  EmojiSheets sheets([&](std::size_t index) -> std::span<const std::uint8_t> {
    reads.fetch_add(1);
    EXPECT_EQ(index, 3U);
    return garbage;
  });
  testing::BusyCores busy;
  std::atomic<int> failed{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        if (sheets.sheet(3) == nullptr) failed.fetch_add(1);
      });
    }
  }
  EXPECT_EQ(failed.load(), 4);
  EXPECT_EQ(sheets.sheet(3), nullptr);
  EXPECT_EQ(reads.load(), 1);
}

}  // namespace
}  // namespace veska::windows_backend
