// The DirectWrite text system under Wine, on the fonts the program embeds:
// font selection, metrics, lines shaped through our text renderer (Latin,
// Cyrillic, the emoji fallback, separators, clusters), line breaks, glyphs
// rasterised into the Direct3D sprite atlas, and the text system shared by
// several threads.

#include "veska/windows_backend/directwrite_text_system.hpp"

#include <windows.h>

#include <dwrite_3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "directwrite/directwrite_gpu_state.hpp"
#include "directwrite/directwrite_state.hpp"
#include "directwrite/emoji_atlas.hpp"
#include "directx/directx_atlas.hpp"
#include "directx/directx_devices.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/gate.hpp"

namespace veska::windows_backend {
namespace {


class DirectWriteTextSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    imaging::install_quirn_image_decoder();
    auto made = DirectWriteTextSystem::create();
    ASSERT_TRUE(made.has_value()) << made.error().message();
    m_text = *made;
    auto added = m_text->add_fonts(builtin_fonts());
    ASSERT_TRUE(added.has_value()) << added.error().message();
    auto golos = m_text->font_id(quirn::FontDescription{});
    ASSERT_TRUE(golos.has_value()) << golos.error().message();
    m_golos = *golos;
    quirn::FontDescription emoji;
    emoji.family = "Veska Emoji";
    auto emoji_id = m_text->font_id(emoji);
    ASSERT_TRUE(emoji_id.has_value()) << emoji_id.error().message();
    m_emoji = *emoji_id;
  }

  quirn::LineLayout line(std::string_view text, std::vector<quirn::FontRun> runs = {}, float size = 16) {
    if (runs.empty()) runs.push_back({text.size(), m_golos});
    return m_text->layout_line(text, size, runs);
  }

  /// The sum of the glyphs' design advances at the size, in pixels.
  float advances(const quirn::LineLayout& layout) {
    float sum = 0;
    for (const quirn::ShapedRun& run : layout.runs) {
      const float scale = layout.font_size / static_cast<float>(m_text->font_metrics(run.font_id).units_per_em);
      for (const quirn::ShapedGlyph& glyph : run.glyphs) sum += m_text->advance(run.font_id, glyph.id)->width * scale;
    }
    return sum;
  }

  std::shared_ptr<DirectWriteTextSystem> m_text;
  quirn::FontId m_golos = 0;
  quirn::FontId m_emoji = 0;
};

TEST(DirectWriteTextRenderer, TheRendererIsFreedWithItsLastReference) {
  auto renderer = make_text_renderer();
  ASSERT_TRUE(renderer.has_value());
  IDWriteTextRenderer* raw = renderer->Detach();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->AddRef(), 2U) << "the text system's pointer is the only holder";
  EXPECT_EQ(raw->Release(), 1U);
  EXPECT_EQ(raw->Release(), 0U) << "a reference is left over: the renderer is never freed";
}

TEST_F(DirectWriteTextSystemTest, FontsResolveTheirMetricsAndGlyphs) {
  quirn::FontDescription bold;
  bold.weight = 700;
  EXPECT_EQ(m_text->font_id(quirn::FontDescription{}).value(), m_golos) << "cached";
  EXPECT_NE(m_text->font_id(bold).value(), m_golos);
  quirn::FontDescription featured;
  featured.features = {{"liga", 0}};
  EXPECT_NE(m_text->font_id(featured).value(), m_golos) << "another description, another id";

  quirn::FontDescription missing;
  missing.family = "No Such Family";
  auto refused = m_text->font_id(missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Failed to select font: " + missing.debug_string());

  const quirn::FontMetrics m = m_text->font_metrics(m_golos);
  EXPECT_GT(m.units_per_em, 0U);
  EXPECT_GT(m.ascent, 0);
  EXPECT_LT(m.descent, 0);
  EXPECT_GT(m.x_height, 0);
  EXPECT_GT(m.bounding_box.size.width, 0);

  const auto a = m_text->glyph_for_char(m_golos, U'a');
  ASSERT_TRUE(a.has_value());
  EXPECT_NE(*a, 0U);
  EXPECT_GT(m_text->advance(m_golos, *a)->width, 0);
  EXPECT_GT(m_text->typographic_bounds(m_golos, *a)->size.width, 0);
  EXPECT_EQ(m_text->glyph_for_char(m_golos, U'\u4E2D'), 0U) << "a missing character is glyph 0, not nothing";

  const std::vector<std::string> names = m_text->all_font_names();
  EXPECT_THAT(names, ::testing::Contains("Golos Text"));
  EXPECT_THAT(names, ::testing::Contains("Veska Emoji"));
}

TEST_F(DirectWriteTextSystemTest, MalformedFontDataIsRefusedAndTheFontsStay) {
  std::vector<std::uint8_t> junk(4096, 0x5A);
  std::vector<quirn::FontData> fonts;
  fonts.push_back(quirn::FontData::owned(junk));
  EXPECT_FALSE(m_text->add_fonts(std::move(fonts)).has_value());
  EXPECT_TRUE(m_text->add_fonts({}).has_value()) << "an empty list rebuilds from the fonts added before";
  quirn::FontDescription emoji;
  emoji.family = "Veska Emoji";
  EXPECT_EQ(m_text->font_id(emoji).value(), m_emoji);
  EXPECT_FALSE(line("a😀").runs.empty());
}

TEST_F(DirectWriteTextSystemTest, LinesShapeLatinAndCyrillicByTheirAdvances) {
  struct Case {
    const char* text;
    std::vector<std::size_t> indexes;
  };
  const Case cases[] = {
      {"Hello", {0, 1, 2, 3, 4}},
      {"Привет", {0, 2, 4, 6, 8, 10}},
      {"Съешь еще", {0, 2, 4, 6, 8, 10, 11, 13, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const quirn::LineLayout layout = line(c.text);
    ASSERT_FALSE(layout.runs.empty());
    EXPECT_EQ(layout.runs[0].font_id == m_golos, c.text[0] == 'H') << "Cyrillic comes from the Cyrillic subset";
    EXPECT_EQ(layout.len, std::string_view(c.text).size());
    std::vector<std::size_t> indexes;
    float last_x = -1;
    for (const quirn::ShapedRun& run : layout.runs) {
      EXPECT_NE(run.font_id, m_emoji);
      for (const quirn::ShapedGlyph& glyph : run.glyphs) {
        indexes.push_back(glyph.index);
        EXPECT_GT(glyph.position.x, last_x);
        EXPECT_NE(glyph.id, 0U) << "every character has its glyph";
        last_x = glyph.position.x;
      }
    }
    EXPECT_EQ(indexes, c.indexes);
    EXPECT_NEAR(layout.width, advances(layout), 0.01 * layout.width);
    EXPECT_GT(layout.ascent, 8);
    EXPECT_GT(layout.descent, 1);
  }
}

TEST_F(DirectWriteTextSystemTest, RunsSeparatorsAndSupplementaryCharacters) {
  // Two runs of one font stay two runs, of the one font's height.
  const quirn::LineLayout two = line("ab", {{1, m_golos}, {1, m_golos}});
  const quirn::LineLayout one = line("ab", {{2, m_golos}});
  EXPECT_EQ(two.runs.size(), 2U);
  EXPECT_EQ(one.runs.size(), 1U);
  EXPECT_NEAR(two.ascent, one.ascent, 1e-3);
  EXPECT_NEAR(two.descent, one.descent, 1e-3);
  EXPECT_NEAR(two.width, one.width, 1e-3);

  // "a", U+2028, "b": two segments, b after the first one's width, merged
  // into one run.
  const quirn::LineLayout first = line("a\u2028");
  const quirn::LineLayout split = line("a\u2028b");
  ASSERT_EQ(split.runs.size(), 1U);
  const auto& glyphs = split.runs[0].glyphs;
  ASSERT_FALSE(glyphs.empty());
  EXPECT_EQ(glyphs.back().index, 4U);
  EXPECT_FLOAT_EQ(glyphs.back().position.x, first.width);
  EXPECT_EQ(split.len, 5U);
  // A closing paragraph separator makes no empty segment.
  EXPECT_EQ(line("a\u2029").len, 4U);

  // No runs: the empty layout; an empty text with a run: the font's line.
  EXPECT_TRUE(m_text->layout_line("abc", 16, {}).runs.empty());
  EXPECT_EQ(m_text->layout_line("abc", 16, {}).len, 0U);
  const quirn::LineLayout empty = line("", {{0, m_golos}});
  EXPECT_TRUE(empty.runs.empty() || empty.runs[0].glyphs.empty());
  EXPECT_EQ(empty.width, 0);
  EXPECT_GT(empty.ascent, 0);

  // A character of four UTF-8 bytes and two UTF-16 units, then "x".
  const quirn::LineLayout supplementary = line("😀x");
  std::size_t x_index = 0;
  for (const auto& run : supplementary.runs) {
    for (const auto& glyph : run.glyphs) x_index = glyph.index;
  }
  EXPECT_EQ(x_index, 4U);
}

TEST_F(DirectWriteTextSystemTest, RunsPastTheTextOrInsideACharacterLayOutTheTextTheyCover) {
  // Styled spans over a text that was cut short: the line is the text's own.
  struct Case {
    std::string_view text;
    std::vector<quirn::FontRun> runs;
  };
  const Case cases[] = {
      {"Привет", {{40, m_golos}}},
      {"ab\u2028cd", {{3, m_golos}, {30, m_golos}}},
      {"Да", {{1, m_golos}, {1, m_golos}}},  // the first run ends inside "Д"
      {"a", {{1, m_golos}, {5, m_golos}, {0, m_golos}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const quirn::LineLayout fitted = line(c.text, c.runs);
    const quirn::LineLayout plain = line(c.text);
    EXPECT_EQ(fitted.len, c.text.size());
    EXPECT_FLOAT_EQ(fitted.width, plain.width);
    std::size_t glyphs = 0;
    for (const auto& run : fitted.runs) glyphs += run.glyphs.size();
    std::size_t plain_glyphs = 0;
    for (const auto& run : plain.runs) plain_glyphs += run.glyphs.size();
    EXPECT_EQ(glyphs, plain_glyphs);
  }
}

TEST_F(DirectWriteTextSystemTest, TrailingSpacesKeepTheirRoomThoughTheyDrawNoGlyphs) {
  // A message keeps its time's room in no-break spaces after its text.
  const float nbsp = line("\u00A0").width;
  ASSERT_GT(nbsp, 0);
  const float text = line("день?").width;
  const float room = line("день?\u00A0\u00A0\u00A0\u00A0").width;
  EXPECT_NEAR(room, text + 4 * nbsp, 0.5f);
  EXPECT_NEAR(line("день?\u00A0\u00A0\u00A0\u00A0x").width - line("x").width, room, 0.5f);
}

TEST_F(DirectWriteTextSystemTest, EmojiTheFontLacksComeFromTheEmojiFaceFlagged) {
  // "Да" from the Cyrillic subset, the space and "!" from the Latin one.
  const quirn::LineLayout layout = line("Да 😀!");
  struct Seen {
    quirn::FontId font;
    std::size_t index;
    bool emoji;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& run : layout.runs) {
    for (const auto& glyph : run.glyphs) seen.push_back({run.font_id, glyph.index, glyph.is_emoji});
  }
  ASSERT_EQ(seen.size(), 5U);
  EXPECT_EQ(seen[2], (Seen{m_golos, 4, false}));
  EXPECT_EQ(seen[3], (Seen{m_emoji, 5, true}));
  EXPECT_EQ(seen[4], (Seen{m_golos, 9, false}));
  EXPECT_FALSE(seen[0].emoji);
  EXPECT_NE(seen[0].font, m_emoji);

  // Keycaps go to the emoji face even where the digit has a glyph of its own.
  for (const char* keycap : {"1\uFE0F\u20E3", "1\u20E3"}) {
    SCOPED_TRACE(keycap);
    const quirn::LineLayout key = line(keycap);
    ASSERT_FALSE(key.runs.empty());
    EXPECT_EQ(key.runs[0].font_id, m_emoji);
  }
  EXPECT_EQ(line("a\u20E3").runs[0].font_id, m_golos);
}

// Wine's shaping leaves U+FE0F to the text face, which has no glyph for it,
// and drops the joiner of a sequence: the selector draws nothing and the
// joined emoji are the emoji face's one picture for the sequence.
TEST_F(DirectWriteTextSystemTest, EmojiSequencesAreOnePictureAndSelectorsDrawNothing) {
  struct Case {
    const char* what;
    std::string_view text;
    bool one_emoji;
  };
  const Case cases[] = {
      {"presentation selector", "a\u263A\uFE0Fb", true},
      {"joined sequence", "a\U0001F636\u200D\U0001F32B\uFE0Fb", true},
      {"three joined", "a\U0001F468\u200D\U0001F469\u200D\U0001F467b", true},
      {"skin tone", "a\U0001F44D\U0001F3FDb", true},
      {"flag", "a\U0001F1F7\U0001F1FAb", true},
      {"a selector after a letter", "a\uFE0Fb", false},
      {"a joiner between letters", "a\u200Db", false},
  };
  const float em_advance = 16.0F * 2550 / 2048;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const quirn::LineLayout layout = line(c.text);
    std::vector<quirn::ShapedGlyph> glyphs;
    std::vector<quirn::FontId> fonts;
    for (const auto& run : layout.runs) {
      for (const auto& glyph : run.glyphs) {
        glyphs.push_back(glyph);
        fonts.push_back(run.font_id);
      }
    }
    for (const auto& glyph : glyphs) EXPECT_NE(glyph.id, 0U) << "a missing-glyph box at byte " << glyph.index;
    ASSERT_EQ(glyphs.size(), c.one_emoji ? 3U : 2U);
    EXPECT_EQ(glyphs.back().index, c.text.size() - 1);
    if (!c.one_emoji) continue;
    EXPECT_EQ(fonts[1], m_emoji);
    EXPECT_TRUE(glyphs[1].is_emoji);
    EXPECT_TRUE(emoji_cell(builtin_emoji_cells(), static_cast<std::uint16_t>(glyphs[1].id)).has_value());
    EXPECT_NEAR(glyphs[2].position.x - glyphs[1].position.x, em_advance, 0.5F) << "b follows one picture";
  }
}

// An emoji sequence closing a line read from the right (after "abc", so
// that Wine's fallback, which has no Hebrew face, still finds the emoji
// face for it) is a right-to-left run: its pieces join into one picture,
// left of "abc", and a later text stays clear of it.
TEST_F(DirectWriteTextSystemTest, EmojiSequencesJoinInRightToLeftRuns) {
  const std::string_view text = "\u05E9 abc \U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::size_t family = text.find("\xF0");
  const quirn::LineLayout layout = line(text);
  std::vector<quirn::ShapedGlyph> emoji;
  float abc = -1;
  float last_x = -1;
  for (const auto& run : layout.runs) {
    for (const auto& glyph : run.glyphs) {
      EXPECT_GE(glyph.position.x, last_x) << "left to right";
      last_x = glyph.position.x;
      if (run.font_id == m_emoji) emoji.push_back(glyph);
      if (glyph.index == text.find('a')) abc = glyph.position.x;
    }
  }
  ASSERT_EQ(emoji.size(), 1U) << "one picture for the family";
  EXPECT_EQ(emoji[0].index, family);
  EXPECT_TRUE(emoji_cell(builtin_emoji_cells(), static_cast<std::uint16_t>(emoji[0].id)).has_value());
  EXPECT_NEAR(abc - emoji[0].position.x, 16.0F * 2550 / 2048 + line(" ").width, 0.5F) << "abc after the picture and a space";
}

/// A golden of linux_backend's tests, found from the working folder upwards.
std::filesystem::path linux_golden(std::string_view name) {
  const std::filesystem::path relative = std::filesystem::path("linux_backend/tests/golden") / name;
  std::error_code ec;
  for (std::filesystem::path dir = std::filesystem::current_path(ec); !ec && !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / relative, ec)) return dir / relative;
    if (dir == dir.parent_path()) break;
  }
  return relative;
}

std::vector<std::string> tab_fields(const std::string& row) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1) {
    out.push_back(row.substr(start, tab - start));
  }
  out.push_back(row.substr(start));
  return out;
}

// Linux's text system lays the same lines out on the same faces
// (linux_backend's golden "line_layout_reference"): widths agree within
// 1 px per 100 px and the clusters start at the same bytes.
TEST_F(DirectWriteTextSystemTest, LinesMatchTheLinuxTextSystemsReference) {
  const std::filesystem::path file = linux_golden("line_layout_reference.txt");
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "no reference at " << file.string();
  std::string row;
  int rows = 0;
  while (std::getline(in, row)) {
    const std::size_t first_tab = row.find('\t');
    const std::size_t second_tab = row.find('\t', first_tab + 1);
    ASSERT_NE(second_tab, std::string::npos) << row;
    const std::string text = row.substr(0, first_tab);
    const float width = std::stof(row.substr(first_tab + 1, second_tab - first_tab - 1));
    const std::string clusters = row.substr(second_tab + 1);
    const quirn::LineLayout layout = line(text);
    std::string starts;
    std::size_t last = std::string::npos;
    for (const auto& run : layout.runs) {
      for (const auto& glyph : run.glyphs) {
        if (glyph.index == last) continue;
        if (last != std::string::npos) starts += ",";
        starts += std::to_string(glyph.index);
        last = glyph.index;
      }
    }
    EXPECT_NEAR(layout.width, width, std::max(1.0F, width / 100)) << text;
    // Wine's shaping ties the "ё" after "щ" to its cluster (byte 20 of the
    // pangram); every other boundary is the same.
    std::string expected = clusters;
    if (text.starts_with("Съешь же ещё")) {
      const std::size_t merged = expected.find(",20,");
      ASSERT_NE(merged, std::string::npos) << expected;
      expected.erase(merged, 3);
    }
    EXPECT_EQ(starts, expected) << text;
    ++rows;
  }
  EXPECT_GE(rows, 10);
}

// Linux's text system reads the same faces (linux_backend's golden
// "face_metrics_reference"): a character of each subset and the emoji face,
// at two weights, lands on the same glyph with the same advance, in a face
// of the same design metrics.
TEST_F(DirectWriteTextSystemTest, FaceMetricsAndAdvancesMatchTheLinuxTextSystemsReference) {
  const std::filesystem::path file = linux_golden("face_metrics_reference.txt");
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "no reference at " << file.string();
  int rows = 0;
  for (std::string row; std::getline(in, row);) {
    const std::vector<std::string> f = tab_fields(row);
    ASSERT_EQ(f.size(), 10u) << row;
    SCOPED_TRACE(row);
    quirn::FontDescription description;
    description.weight = std::stof(f[0]);
    const auto font = m_text->font_id(description);
    ASSERT_TRUE(font.has_value());
    const quirn::LineLayout layout = line(f[1], {{f[1].size(), *font}});
    ASSERT_FALSE(layout.runs.empty());
    ASSERT_FALSE(layout.runs[0].glyphs.empty());
    const quirn::ShapedRun& run = layout.runs[0];
    const std::uint32_t glyph = run.glyphs[0].id;
    EXPECT_EQ(glyph, std::stoul(f[2])) << "the same glyph of the same face";
    const auto advance = m_text->advance(run.font_id, glyph);
    ASSERT_TRUE(advance.has_value());
    const float linux_advance = std::stof(f[3]);
    // Golos Text is a variable face: FreeType sets its weight axis, Wine's
    // DirectWrite has no font variations and keeps the default instance, so
    // at 700 the advances are the 400 ones and only glyph and metrics compare.
    if (f[0] == "400") {
      EXPECT_NEAR(advance->width, linux_advance, std::max(1.0F, linux_advance / 100));
    }
    const quirn::FontMetrics m = m_text->font_metrics(run.font_id);
    EXPECT_EQ(m.units_per_em, std::stoul(f[4]));
    const auto within = [](float windows, const std::string& linux_text) {
      const float linux_value = std::stof(linux_text);
      return std::abs(windows - linux_value) <= std::max(1.0F, std::abs(linux_value) / 100);
    };
    EXPECT_TRUE(within(m.ascent, f[5])) << "ascent " << m.ascent;
    EXPECT_TRUE(within(m.descent, f[6])) << "descent " << m.descent;
    EXPECT_TRUE(within(m.line_gap, f[7])) << "line gap " << m.line_gap;
    EXPECT_TRUE(within(m.cap_height, f[8])) << "cap height " << m.cap_height;
    // The emoji face names no x-height: FreeType answers 0, DirectWrite half an em.
    if (std::stof(f[9]) != 0) {
      EXPECT_TRUE(within(m.x_height, f[9])) << "x height " << m.x_height;
    }
    ++rows;
  }
  EXPECT_GE(rows, 20);
}

// Golos Text is a variable face: at 700 Linux's FreeType sets its weight
// axis and the advances grow ("W" 960 → 1000). DirectWrite gets the axis's
// instances in the font set; Wine 8 refuses them (E_NOTIMPL for a reference
// with properties, and it does not vary outlines), so there every weight
// keeps the default instance, as it is named here.
TEST_F(DirectWriteTextSystemTest, BoldRunsTakeTheWeightInstanceOfTheVariableFace) {
  const std::filesystem::path file = linux_golden("face_metrics_reference.txt");
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "no reference at " << file.string();
  const std::optional<HRESULT> refused = m_text->state().weight_instances_refused;
  quirn::FontDescription bold_description;
  bold_description.weight = 700;
  const quirn::FontId bold = m_text->font_id(bold_description).value();
  int rows = 0;
  int grown = 0;
  for (std::string row; std::getline(in, row);) {
    const std::vector<std::string> f = tab_fields(row);
    ASSERT_EQ(f.size(), 10u) << row;
    if (f[0] != "700" || f[4] != "1000") continue;  // the emoji face has no weight axis
    SCOPED_TRACE(row);
    const quirn::LineLayout bold_line = line(f[1], {{f[1].size(), bold}});
    const quirn::LineLayout regular_line = line(f[1]);
    ASSERT_FALSE(bold_line.runs.empty() || bold_line.runs[0].glyphs.empty());
    const quirn::ShapedRun& run = bold_line.runs[0];
    const float advance = m_text->advance(run.font_id, run.glyphs[0].id).value().width;
    const float linux_advance = std::stof(f[3]);
    if (refused) {
      EXPECT_EQ(*refused, E_NOTIMPL) << "what the system answered";
      EXPECT_FLOAT_EQ(bold_line.width, regular_line.width) << "the default instance";
    } else {
      ASSERT_GT(m_text->state().weight_instances_added, 0U) << "neither refused nor added";
      EXPECT_NEAR(advance, linux_advance, std::max(1.0F, linux_advance / 100));
      EXPECT_NEAR(bold_line.width, linux_advance * 16 / 1000, std::max(0.16F, bold_line.width / 100));
    }
    if (bold_line.width > regular_line.width) ++grown;
    ++rows;
  }
  EXPECT_GE(rows, 10);
  if (!refused) {
    EXPECT_GE(grown, 6) << "bold letters are wider";
  }
}

TEST(DirectWriteWeightInstances, EveryHundredInsideTheAxisBesidesItsDefault) {
  struct Case {
    float minimum, maximum, default_weight;
    std::vector<int> weights;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {400, 900, 400, {500, 600, 700, 800, 900}},  // Golos Text
      {100, 900, 400, {100, 200, 300, 500, 600, 700, 800, 900}},
      {350, 650.5F, 500, {400, 600}},
      {400, 400, 400, {}},
      {900, 400, 400, {}},  // a range the wrong way round
      {nan, 900, 400, {}},
      {-1e30F, 1e30F, 400, {100, 200, 300, 500, 600, 700, 800, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.minimum) + ".." + std::to_string(c.maximum));
    EXPECT_EQ(weight_instances(c.minimum, c.maximum, c.default_weight), c.weights);
  }
}

// Mixed right-to-left lines against Linux's (linux_backend's golden
// "bidi_layout_reference"): the fallback faces differ between the systems,
// so the widths do too; the clusters start at the same bytes and stand in
// the same order from the left (the golden's third column), a line whose
// first strong character is right-to-left reading from the right.
TEST_F(DirectWriteTextSystemTest, BidiLinesStartTheirClustersWhereTheLinuxTextSystemsDo) {
  const std::filesystem::path file = linux_golden("bidi_layout_reference.txt");
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "no reference at " << file.string();
  int rows = 0;
  for (std::string row; std::getline(in, row);) {
    const std::vector<std::string> f = tab_fields(row);
    ASSERT_EQ(f.size(), 3u) << row;
    SCOPED_TRACE(f[0]);
    const quirn::LineLayout layout = line(f[0]);
    std::vector<std::pair<std::size_t, float>> clusters;  // first byte, leftmost x
    for (const quirn::ShapedRun& run : layout.runs) {
      for (const quirn::ShapedGlyph& glyph : run.glyphs) {
        auto found = std::ranges::find(clusters, glyph.index, &std::pair<std::size_t, float>::first);
        if (found == clusters.end()) {
          clusters.emplace_back(glyph.index, glyph.position.x);
        } else {
          found->second = std::min(found->second, glyph.position.x);
        }
      }
    }
    std::ranges::sort(clusters);
    std::vector<float> xs;
    for (const auto& cluster : clusters) xs.push_back(cluster.second);
    std::ranges::sort(xs);
    std::string starts;
    std::string places;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      starts += (i ? "," : "") + std::to_string(clusters[i].first);
      places += (i ? "," : "") + std::to_string(std::ranges::find(xs, clusters[i].second) - xs.begin());
    }
    EXPECT_EQ(starts, f[1]);
    EXPECT_EQ(places, f[2]) << "the clusters' places from the left";
    // Every glyph lies inside the line, and the runs' glyphs go left to
    // right as the framework's caret and hit tests walk them.
    float last_x = -1;
    for (const quirn::ShapedRun& run : layout.runs) {
      for (const quirn::ShapedGlyph& glyph : run.glyphs) {
        EXPECT_GE(glyph.position.x, -0.01f);
        EXPECT_LT(glyph.position.x, layout.width);
        EXPECT_GE(glyph.position.x, last_x) << "glyph at byte " << glyph.index;
        last_x = glyph.position.x;
      }
    }
    ++rows;
  }
  EXPECT_GE(rows, 5);
}

// Windows' DirectWrite draws a line's runs in display order: in "שלום ab"
// read from the right, "ab" (level 2) comes first and the Hebrew (level 1)
// after it, though its text lies before. Its clusters still get their own
// bytes, and its glyphs go right to left from its right edge.
TEST_F(DirectWriteTextSystemTest, ARunDrawnAfterTextThatFollowsItGetsItsOwnBytes) {
  const std::string_view text = "שלום ab";
  const std::wstring wide = L"\u05E9\u05DC\u05D5\u05DD ab";
  const UINT16 x = static_cast<UINT16>(m_text->glyph_for_char(m_golos, U'x').value());
  DirectWriteTextSystem::State& state = m_text->state();
  std::unique_lock lock(state.lock);
  RendererContext context;
  context.state = &state;
  context.text = text;
  const auto draw = [&](UINT32 text_position, UINT32 count, UINT32 level, const DWRITE_GLYPH_OFFSET* offsets) {
    const std::vector<UINT16> ids(count, x);
    const std::vector<FLOAT> advances(count, 10);
    std::vector<UINT16> clusters(count);
    for (UINT16 i = 0; i < count; ++i) clusters[i] = i;
    DWRITE_GLYPH_RUN run{};
    run.fontFace = state.font(m_golos).face.Get();
    run.fontEmSize = 16;
    run.glyphCount = count;
    run.glyphIndices = ids.data();
    run.glyphAdvances = advances.data();
    run.glyphOffsets = offsets;
    run.bidiLevel = level;
    DWRITE_GLYPH_RUN_DESCRIPTION description{};
    description.string = wide.data() + text_position;
    description.stringLength = count;
    description.clusterMap = clusters.data();
    description.textPosition = text_position;
    ASSERT_TRUE(draw_glyph_run(context, run, &description).has_value());
  };
  const DWRITE_GLYPH_OFFSET none[5] = {};
  const DWRITE_GLYPH_OFFSET shin_moved[5] = {{1, 0}, {}, {}, {}, {}};
  draw(5, 2, 2, none);
  draw(0, 5, 1, shin_moved);
  ASSERT_EQ(context.drawn.size(), 2U);

  std::vector<std::size_t> bytes;
  std::vector<float> xs;
  for (const DrawnRun& drawn : context.drawn) {
    for (const quirn::ShapedGlyph& glyph : drawn.run.glyphs) {
      bytes.push_back(glyph.index);
      xs.push_back(glyph.position.x);
    }
  }
  EXPECT_EQ(bytes, (std::vector<std::size_t>{9, 10, 8, 6, 4, 2, 0})) << "each run's glyphs left to right";
  // From each run's own left edge; ש's offset moves it left, along its run.
  EXPECT_EQ(xs, (std::vector<float>{0, 10, 0, 10, 20, 30, 39}));
  EXPECT_EQ(context.drawn[1].text_position, 0U);
  EXPECT_EQ(context.drawn[1].width, 50);
}

TEST_F(DirectWriteTextSystemTest, LinesBreakByTheUnicodeRules) {
  struct Case {
    const char* text;
    std::vector<std::size_t> breaks;
  };
  const Case cases[] = {
      {"Привет мир", {13}},
      {"one two-three", {4, 8}},
      {"", {}},
      {"слово", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(m_text->line_break_opportunities(c.text), c.breaks);
  }
}

TEST_F(DirectWriteTextSystemTest, GlyphsRasteriseIntoTheSpriteAtlas) {
  quirn::GpuAdapterSelection selection;
  auto devices = create_directx_devices(selection, *system_adapter_source());
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  DirectXAtlas atlas = make_directx_atlas(*devices);

  const std::uint32_t h = m_text->glyph_for_char(m_golos, U'Ж').value();
  struct Case {
    const char* what;
    quirn::GlyphKey key;
    int bytes_per_pixel;
  };
  const Case cases[] = {
      {"grayscale", {.font_id = m_golos, .glyph_id = h, .font_size = 16, .scale_factor = 1}, 1},
      {"grayscale, twice the scale, a quarter pixel on",
       {.font_id = m_golos, .glyph_id = h, .font_size = 16, .subpixel_x = 1, .scale_factor = 2}, 1},
      {"ClearType", {.font_id = m_golos, .glyph_id = h, .font_size = 16, .scale_factor = 1, .subpixel_rendering = true},
       4},
      {"a 2,000 pixel glyph", {.font_id = m_golos, .glyph_id = h, .font_size = 2000, .scale_factor = 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bounds = m_text->glyph_raster_bounds(c.key);
    ASSERT_TRUE(bounds.has_value()) << bounds.error().message();
    EXPECT_GT(bounds->width, 0);
    EXPECT_GT(bounds->height, 0);
    EXPECT_LT(bounds->y, 0) << "above the baseline";
    auto image = m_text->rasterize_glyph(c.key, *bounds);
    ASSERT_TRUE(image.has_value()) << image.error().message();
    ASSERT_EQ(image->bytes.size(), static_cast<std::size_t>(bounds->width) * bounds->height * c.bytes_per_pixel);
    std::size_t inked = 0;
    for (std::size_t i = 0; i < image->bytes.size(); ++i) {
      if (c.bytes_per_pixel == 4 && i % 4 == 3) {
        EXPECT_EQ(image->bytes[i], 0) << "ClearType's fourth byte";
      } else if (image->bytes[i] != 0) {
        ++inked;
      }
    }
    EXPECT_GT(inked, image->bytes.size() / 20) << "the glyph leaves ink";
    auto tile = atlas.atlas->get_or_insert_with(quirn::SpriteAtlasKey{c.key}, [&] {
      return std::expected<std::optional<quirn::AtlasImage>, quirn::AtlasError>(*image);
    });
    ASSERT_TRUE(tile.has_value() && tile->has_value());
    EXPECT_EQ((*tile)->width, bounds->width);
    EXPECT_EQ((*tile)->height, bounds->height);
  }
  // Twice the scale gives about twice the size.
  const auto one = m_text->glyph_raster_bounds(cases[0].key).value();
  const auto two = m_text->glyph_raster_bounds(cases[1].key).value();
  EXPECT_NEAR(two.height, 2 * one.height, 2);

  // A space has no ink: empty bounds, which rasterise to an error.
  const quirn::GlyphKey space{.font_id = m_golos, .glyph_id = m_text->glyph_for_char(m_golos, U' ').value(),
                              .font_size = 16, .scale_factor = 1};
  EXPECT_EQ(m_text->glyph_raster_bounds(space).value(), quirn::RasterBounds{});
  EXPECT_EQ(m_text->rasterize_glyph(space, {}).error().message(), quirn::k_glyph_bounds_empty);
  EXPECT_FALSE(m_text->rasterize_glyph(space, {0, 0, 100000, 100000}).has_value()) << "no hostile allocation";

  // A glyph id past the font's glyphs draws nothing; one past 16 bits is its
  // low 16 bits, as DirectWrite takes glyph ids.
  const quirn::GlyphKey missing{.font_id = m_golos, .glyph_id = 0xFFFF, .font_size = 16, .scale_factor = 1};
  const auto missing_bounds = m_text->glyph_raster_bounds(missing);
  if (missing_bounds && missing_bounds->width > 0) {
    EXPECT_TRUE(m_text->rasterize_glyph(missing, *missing_bounds).has_value());
  }
  const quirn::GlyphKey wide{.font_id = m_golos, .glyph_id = 0x10000 + h, .font_size = 16, .scale_factor = 1};
  EXPECT_EQ(m_text->glyph_raster_bounds(wide).value(), m_text->glyph_raster_bounds(cases[0].key).value());
  EXPECT_EQ(m_text->advance(m_golos, 0x10000 + h).value().width, m_text->advance(m_golos, h).value().width);
}

TEST_F(DirectWriteTextSystemTest, EmojiGlyphsComeOutInColourOrAsSilhouettes) {
  const quirn::LineLayout layout = line("😀");
  ASSERT_EQ(layout.runs.size(), 1U);
  ASSERT_EQ(layout.runs[0].glyphs.size(), 1U);
  const quirn::GlyphKey key{.font_id = m_emoji, .glyph_id = layout.runs[0].glyphs[0].id, .font_size = 32,
                            .scale_factor = 1, .is_emoji = true};
  auto bounds = m_text->glyph_raster_bounds(key);
  ASSERT_TRUE(bounds.has_value()) << bounds.error().message();
  ASSERT_GT(bounds->width, 0);
  ASSERT_GT(bounds->height, 0);
  auto image = m_text->rasterize_glyph(key, *bounds);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  ASSERT_EQ(image->bytes.size(), static_cast<std::size_t>(bounds->width) * bounds->height * 4);
  std::size_t opaque = 0;
  std::size_t coloured = 0;
  for (std::size_t i = 0; i < image->bytes.size(); i += 4) {
    if (image->bytes[i + 3] > 128) ++opaque;
    if (image->bytes[i + 2] > 128) ++coloured;  // red, of the yellow face
  }
  EXPECT_GT(opaque, image->bytes.size() / 16);
  EXPECT_GT(coloured, image->bytes.size() / 32);
}

TEST_F(DirectWriteTextSystemTest, EmojiOfTheBuiltInFaceAreCellsOfItsSheets) {
  const quirn::LineLayout layout = line("😀", {{4, m_emoji}});
  ASSERT_EQ(layout.runs.size(), 1U);
  ASSERT_EQ(layout.runs[0].glyphs.size(), 1U);
  const quirn::ShapedGlyph& glyph = layout.runs[0].glyphs[0];
  EXPECT_TRUE(glyph.is_emoji);
  // Its room is the face's own advance (2550 of 2048 units), which Wine's
  // layout leaves at 0 for this bitmap-only face: the next letter follows it.
  const quirn::LineLayout between = line("A😀B", {}, 18);
  std::vector<float> xs;
  for (const auto& run : between.runs) {
    for (const auto& g : run.glyphs) xs.push_back(g.position.x);
  }
  ASSERT_EQ(xs.size(), 3U);
  EXPECT_NEAR(xs[2] - xs[1], 18.0F * 2550 / 2048, 0.5F);
  const auto cell = emoji_cell(builtin_emoji_cells(), glyph.id);
  ASSERT_TRUE(cell.has_value());
  std::optional<BgraImage> sheet;
  load_emoji_atlas_sheet(builtin_emoji_sheet(cell->sheet), sheet);
  ASSERT_TRUE(sheet.has_value());
  EXPECT_EQ(sheet->width, 1152);

  const quirn::FontMetrics metrics = m_text->font_metrics(m_emoji);
  struct Case {
    float size;
    float scale;
    std::int32_t side;
  };
  // 61.875 device pixels is the cells' own em: the cell as it is.
  for (const Case& c : {Case{61.875F, 1, 72}, Case{30, 1, 35}, Case{15, 2, 35}}) {
    const quirn::GlyphKey key{.font_id = static_cast<std::uint32_t>(m_emoji), .glyph_id = glyph.id,
                              .font_size = c.size, .subpixel_x = 2, .scale_factor = c.scale, .is_emoji = true};
    const quirn::RasterBounds bounds = m_text->glyph_raster_bounds(key).value();
    EXPECT_EQ(bounds.width, c.side) << c.size;
    EXPECT_EQ(bounds.height, c.side) << c.size;
    EXPECT_EQ(bounds.x, 1) << c.size;  // a half pixel, rounded away from zero
    EXPECT_EQ(bounds.y, -static_cast<std::int32_t>(std::lround(c.size * c.scale * metrics.ascent /
                                                               static_cast<float>(metrics.units_per_em))))
        << c.size;
    auto image = m_text->rasterize_glyph(key, bounds);
    ASSERT_TRUE(image.has_value()) << image.error().message();
    EXPECT_EQ(image->bytes, emoji_cell_pixels(*sheet, *cell, c.side, c.side)) << c.size;
  }
  const auto exact = emoji_cell_pixels(*sheet, *cell, 72, 72);
  std::size_t yellow = 0;  // the face: red and green high, blue low
  for (std::size_t i = 0; i < exact.size(); i += 4) {
    if (exact[i + 3] > 200 && exact[i + 2] > 200 && exact[i + 1] > 150 && exact[i] < 100) ++yellow;
  }
  EXPECT_GT(yellow, exact.size() / 4 / 4);
  EXPECT_EQ(exact[((72 * 71) + 71) * 4 + 3], 0);  // the corner is clear
}

TEST_F(DirectWriteTextSystemTest, TheTextRendererAnswersItsConstantsAndRefusesDecorations) {
  IDWriteTextRenderer* renderer = m_text->state().components.text_renderer.Get();
  DWRITE_MATRIX transform{9, 9, 9, 9, 9, 9};
  EXPECT_EQ(renderer->GetCurrentTransform(nullptr, &transform), S_OK);
  EXPECT_EQ(transform.m11, 1);
  EXPECT_EQ(transform.m12, 0);
  EXPECT_EQ(transform.m21, 0);
  EXPECT_EQ(transform.m22, 1);
  EXPECT_EQ(transform.dx, 0);
  EXPECT_EQ(transform.dy, 0);
  FLOAT pixels = 0;
  EXPECT_EQ(renderer->GetPixelsPerDip(nullptr, &pixels), S_OK);
  EXPECT_EQ(pixels, 1.0F);
  BOOL disabled = TRUE;
  EXPECT_EQ(renderer->IsPixelSnappingDisabled(nullptr, &disabled), S_OK);
  EXPECT_EQ(disabled, FALSE);

  EXPECT_EQ(renderer->DrawUnderline(nullptr, 0, 0, nullptr, nullptr), E_NOTIMPL);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR words = nullptr;
  ASSERT_EQ(info->GetDescription(&words), S_OK);
  EXPECT_EQ(std::wstring(words, SysStringLen(words)), L"DrawUnderline unimplemented");
  SysFreeString(words);
  info->Release();
  EXPECT_EQ(renderer->DrawStrikethrough(nullptr, 0, 0, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(renderer->DrawInlineObject(nullptr, 0, 0, nullptr, FALSE, FALSE, nullptr), E_NOTIMPL);

  // Both interfaces reach one count.
  IDWritePixelSnapping* snapping = nullptr;
  ASSERT_EQ(renderer->QueryInterface(__uuidof(IDWritePixelSnapping), reinterpret_cast<void**>(&snapping)), S_OK);
  const ULONG count = renderer->AddRef();
  EXPECT_EQ(snapping->Release(), count - 1);
  renderer->Release();
}

TEST_F(DirectWriteTextSystemTest, ColourLayersNeedTheGpuStateWhichFollowsTheDevices) {
  quirn::GpuAdapterSelection selection;
  auto devices = create_directx_devices(selection, *system_adapter_source());
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  auto& state = m_text->state();
  const FontInfo& font = state.fonts.at(m_golos);
  const quirn::GlyphKey key{.font_id = m_golos, .glyph_id = m_text->glyph_for_char(m_golos, U'a').value(),
                            .font_size = 16, .scale_factor = 1, .is_emoji = true};
  auto headless = draw_colour_layers(state, font, key, {0, -12, 10, 14});
  ASSERT_FALSE(headless.has_value());
  EXPECT_EQ(headless.error().message(), "rasterizing color glyphs needs a GPU, which headless mode has none of");

  ASSERT_TRUE(create_gpu_state(*m_text, devices->device.Get(), devices->device_context.Get()).has_value());
  ASSERT_TRUE(state.gpu);
  EXPECT_TRUE(state.gpu->vertex_shader && state.gpu->pixel_shader && state.gpu->blend_state && state.gpu->sampler);
  // A face without colour layers: the layers fail, the glyph comes out as
  // its black silhouette.
  EXPECT_FALSE(draw_colour_layers(state, font, key, {0, -12, 10, 14}).has_value());
  auto bounds = m_text->glyph_raster_bounds(key).value();
  auto silhouette = m_text->rasterize_glyph(key, bounds);
  ASSERT_TRUE(silhouette.has_value()) << silhouette.error().message();
  bool inked = false;
  for (std::size_t i = 0; i < silhouette->bytes.size(); i += 4) {
    EXPECT_EQ(silhouette->bytes[i] + silhouette->bytes[i + 1] + silhouette->bytes[i + 2], 0);
    inked = inked || silhouette->bytes[i + 3] != 0;
  }
  EXPECT_TRUE(inked);
  drop_gpu_state(*m_text);
  EXPECT_FALSE(state.gpu);
}

TEST(DirectWriteTextSystemStress, ThreadsShareTheTextSystem) {
  auto made = DirectWriteTextSystem::create();
  ASSERT_TRUE(made.has_value());
  std::shared_ptr<DirectWriteTextSystem> text = *made;
  auto added = text->add_fonts(builtin_fonts());
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const quirn::FontId golos = text->font_id(quirn::FontDescription{}).value();
  constexpr std::string_view k_text = "Привет, мир 😀";
  const std::vector<quirn::FontRun> runs{{k_text.size(), golos}};
  const quirn::LineLayout expected = text->layout_line(k_text, 16, runs);
  const quirn::LineLayout expected_small = text->layout_line(k_text, 12, runs);
  // Each thread's glyphs, alone first: a glyph's pixels made from another
  // thread's analysis would differ from these.
  constexpr int k_threads = 4;
  const auto key_of = [golos](int t, int round) {
    return quirn::GlyphKey{.font_id = golos, .glyph_id = static_cast<std::uint32_t>(40 + round % 20),
                           .font_size = 12.0F + static_cast<float>(t), .scale_factor = 1};
  };
  std::vector<std::vector<std::uint8_t>> alone(k_threads * 20);
  for (int t = 0; t < k_threads; ++t) {
    for (int g = 0; g < 20; ++g) {
      const quirn::GlyphKey key = key_of(t, g);
      auto bounds = text->glyph_raster_bounds(key);
      ASSERT_TRUE(bounds.has_value());
      if (bounds->width <= 0) continue;
      auto image = text->rasterize_glyph(key, *bounds);
      ASSERT_TRUE(image.has_value());
      alone[t * 20 + g] = image->bytes;
    }
  }

  const testing::BusyCores busy;
  constexpr int k_rounds = 60;
  testing::Gate gate(k_threads);
  std::atomic<int> mismatches = 0;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      gate.arrive_and_wait();
      for (int round = 0; round < k_rounds; ++round) {
        quirn::FontDescription description;
        description.weight = static_cast<float>(400 + 100 * ((round + t) % 6));
        if (!text->font_id(description)) failures.fetch_add(1);
        const bool small = (round + t) % 2 == 1;
        const quirn::LineLayout layout = text->layout_line(k_text, small ? 12 : 16, runs);
        const quirn::LineLayout& wanted = small ? expected_small : expected;
        if (layout.width != wanted.width || layout.runs.size() != wanted.runs.size()) mismatches.fetch_add(1);
        const quirn::GlyphKey key = key_of(t, round);
        auto bounds = text->glyph_raster_bounds(key);
        if (!bounds) {
          failures.fetch_add(1);
        } else if (bounds->width > 0) {
          auto image = text->rasterize_glyph(key, *bounds);
          if (!image) {
            failures.fetch_add(1);
          } else if (image->bytes != alone[t * 20 + round % 20]) {
            mismatches.fetch_add(1);
          }
        }
        if (text->line_break_opportunities("Привет мир").size() != 1) mismatches.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace veska::windows_backend
