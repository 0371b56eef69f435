#include "veska/linux_backend/text_system.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "veska/linux_backend/builtin_fonts.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/text.hpp"

namespace veska::linux_backend {
namespace {

using quirn::FontDescription;
using quirn::FontId;
using quirn::FontRun;
using quirn::LineLayout;

// One system for the whole program: loading the emoji font takes a moment.
LinuxTextSystem& text_system() {
  static std::shared_ptr<LinuxTextSystem> system = [] {
    auto s = deterministic_text_system({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
    if (!s) ADD_FAILURE() << s.error().message();
    return *s;
  }();
  return *system;
}

FontId golos(float weight = 400) {
  FontDescription d;
  d.weight = weight;
  return *text_system().font_id(d);
}

LineLayout layout(std::string_view text, FontId font = golos()) {
  FontRun run{text.size(), font};
  return text_system().layout_line(text, 16, std::span(&run, 1));
}

struct Glyph {
  std::size_t index;
  bool emoji;
  friend bool operator==(const Glyph&, const Glyph&) = default;
};

std::vector<Glyph> glyphs_of(const LineLayout& l) {
  std::vector<Glyph> out;
  for (const auto& r : l.runs) {
    for (const auto& g : r.glyphs) out.push_back({g.index, g.is_emoji});
  }
  return out;
}

// Which of the family's faces holds a character, by its test character.
bool has_char(FontId font, char32_t c) { return text_system().glyph_for_char(font, c).value_or(0) != 0; }

TEST(LinuxTextSystemTest, ShapesRunsClustersAndByteIndices) {
  const FontId emoji = *text_system().font_id(FontDescription{"Veska Emoji", {}, std::nullopt, 400, {}});
  struct Case {
    std::string name;
    std::string text;
    std::vector<Glyph> glyphs;
    // For each run: a character its font must hold (0: the emoji font).
    std::vector<char32_t> runs;
  } cases[] = {
      {"Russian", "Мир дом", {{0, false}, {2, false}, {4, false}, {6, false}, {7, false}, {9, false}, {11, false}},
       {U'М'}},
      {"English", "Hi all", {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}}, {U'H'}},
      // Latin punctuation comes from the latin subset; the Cyrillic run keeps its face across the space.
      {"mixed with punctuation", "Да, ok", {{0, false}, {2, false}, {4, false}, {5, false}, {6, false}, {7, false}},
       {U'Д', U','}},
      {"ZWJ family", "👨‍👩‍👧", {{0, true}}, {0}},
      {"flag", "🇷🇺", {{0, true}}, {0}},
      {"skin tone", "👍🏽", {{0, true}}, {0}},
      {"keycap", "1️⃣", {{0, true}}, {0}},
      {"byte index after a 4-byte character", "😀a", {{0, true}, {4, false}}, {0, U'a'}},
  };
  for (const Case& c : cases) {
    LineLayout l = layout(c.text);
    EXPECT_EQ(glyphs_of(l), c.glyphs) << c.name;
    ASSERT_EQ(l.runs.size(), c.runs.size()) << c.name;
    for (std::size_t r = 0; r < c.runs.size(); ++r) {
      if (c.runs[r] == 0) {
        EXPECT_EQ(l.runs[r].font_id, emoji) << c.name;
      } else {
        EXPECT_TRUE(has_char(l.runs[r].font_id, c.runs[r])) << c.name << " run " << r;
      }
    }
    EXPECT_EQ(l.len, c.text.size());
    EXPECT_GT(l.width, 0) << c.name;
  }
}

TEST(LinuxTextSystemTest, CombiningMarksRightToLeftAndSeparators) {
  // е + U+0301: every glyph belongs to the cluster at byte 0.
  LineLayout accent = layout("е\u0301");
  for (const Glyph& g : glyphs_of(accent)) EXPECT_EQ(g.index, 0u);

  // The Hebrew word comes from DejaVu Sans, in visual order (its last letter first).
  LineLayout rtl = layout("ab שלום");
  std::vector<std::size_t> indices;
  for (const Glyph& g : glyphs_of(rtl)) indices.push_back(g.index);
  EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 2, 9, 7, 5, 3}));

  // A line separator ends a segment; the next one continues at its x.
  LineLayout a = layout("a\u2028");
  LineLayout ab = layout("a\u2028b");
  auto g = glyphs_of(ab);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[2].index, 4u);
  EXPECT_FLOAT_EQ(ab.runs.back().glyphs.back().position.x, a.width);
}

TEST(LinuxTextSystemTest, WeightVariesAdvancesAndWrappingUsesLineBreaks) {
  LineLayout regular = layout("Привет", golos(400));
  LineLayout bold = layout("Привет", golos(700));
  EXPECT_GT(bold.width, regular.width);
  EXPECT_NE(golos(400), golos(700));

  std::string url = "см. https://veska.example/path?q=1 далее";
  auto breaks = text_system().line_break_opportunities(url);
  EXPECT_NE(std::find(breaks.begin(), breaks.end(), std::string("см. ").size()), breaks.end());
  EXPECT_EQ(std::find(breaks.begin(), breaks.end(), std::string("см").size()), breaks.end());
}

TEST(LinuxTextSystemTest, FamiliesResolveAndUnknownOnesFail) {
  auto mono = text_system().font_id(FontDescription{"Consolas", {}, std::nullopt, 400, {}});
  ASSERT_TRUE(mono);
  auto i = *text_system().glyph_for_char(*mono, 'i');
  auto w = *text_system().glyph_for_char(*mono, 'W');
  EXPECT_EQ(text_system().advance(*mono, i)->width, text_system().advance(*mono, w)->width) << "monospaced";

  auto names = text_system().all_font_names();
  for (const char* family : {"Golos Text", "Veska Emoji", "DejaVu Sans Mono"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), family), names.end()) << family;
  }

  auto missing = text_system().font_id(FontDescription{"Nope Sans", {}, std::nullopt, 400, {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Failed to select font: Font { family: \"Nope Sans\", features: FontFeatures([]), fallbacks: None, weight: "
            "FontWeight(400.0), style: Normal }");

  quirn::FontMetrics m = text_system().font_metrics(golos());
  EXPECT_EQ(m.units_per_em, 1000u);
  EXPECT_GT(m.ascent, 0);
  EXPECT_LT(m.descent, 0);
}

TEST(LinuxTextSystemTest, RasterisesGrayscaleAndStraightAlphaEmoji) {
  LinuxTextSystem& ts = text_system();
  FontId font = golos();
  quirn::GlyphKey a{font, *ts.glyph_for_char(font, 'A'), 16, 0, 0, 2, false, false};
  auto bounds = ts.glyph_raster_bounds(a);
  ASSERT_TRUE(bounds);
  EXPECT_GT(bounds->width, 10);
  EXPECT_LT(bounds->y, -15) << "the glyph's top lies above the baseline";
  auto image = ts.rasterize_glyph(a, *bounds);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes.size(), static_cast<std::size_t>(bounds->width * bounds->height));
  EXPECT_EQ(*std::max_element(image->bytes.begin(), image->bytes.end()), 255);

  // A quarter-pixel variant moves coverage, not the bitmap's size much.
  quirn::GlyphKey shifted = a;
  shifted.subpixel_x = 2;
  auto shifted_image = ts.rasterize_glyph(shifted, *ts.glyph_raster_bounds(shifted));
  ASSERT_TRUE(shifted_image);
  EXPECT_NE(shifted_image->bytes, image->bytes);

  LineLayout smile = layout("😀");
  const auto& g = smile.runs[0].glyphs[0];
  ASSERT_TRUE(g.is_emoji);
  quirn::GlyphKey e{smile.runs[0].font_id, g.id, 16, 0, 0, 1, true, false};
  auto eb = ts.glyph_raster_bounds(e);
  ASSERT_TRUE(eb);
  EXPECT_NEAR(eb->width, 20, 2) << "resampled to the em size";
  auto emoji = ts.rasterize_glyph(e, *eb);
  ASSERT_TRUE(emoji);
  ASSERT_EQ(emoji->bytes.size(), static_cast<std::size_t>(eb->width * eb->height * 4));
  // Straight alpha: an edge pixel keeps colour values above its alpha.
  bool straight = false;
  for (std::size_t p = 0; p < emoji->bytes.size(); p += 4) {
    std::uint8_t alpha = emoji->bytes[p + 3];
    if (alpha > 0 && alpha < 128 && std::max({emoji->bytes[p], emoji->bytes[p + 1], emoji->bytes[p + 2]}) > alpha) {
      straight = true;
    }
  }
  EXPECT_TRUE(straight);

  quirn::GlyphKey space{font, *ts.glyph_for_char(font, ' '), 16, 0, 0, 1, false, false};
  auto space_bounds = ts.glyph_raster_bounds(space);
  ASSERT_TRUE(space_bounds);
  EXPECT_EQ(space_bounds->width, 0);
  auto empty = ts.rasterize_glyph(space, *space_bounds);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "glyph bounds are empty");
}

// The build's TrueType conversions of the subsets (for text systems that
// take raw TrueType) hold the same font: the same text comes out as wide.
// The reference the Windows text system is held to: each line's width and
// cluster starts on the built-in faces at 16 px. The DirectWrite test reads
// this golden under Wine and lays the same lines out.
TEST(LinuxTextSystemTest, LinesOfTheSharedLayoutReference) {
  constexpr std::string_view k_lines[] = {
      "Hello, world",
      "Привет, мир!",
      "Съешь же ещё этих мягких французских булок",
      "The quick brown fox jumps over the lazy dog",
      "office affine fjord",
      "1234567890 +-=()",
      "Ёжик — «ёлка», №5",
      "Да 😀!",
      "a\u263A\uFE0Fb",
      "a\U0001F636\u200D\U0001F32B\uFE0Fb",
      "\U0001F44D\U0001F3FD \U0001F1F7\U0001F1FA",
  };
  std::string dump;
  for (std::string_view text : k_lines) {
    const LineLayout l = layout(text);
    char width[32];
    std::snprintf(width, sizeof(width), "%.3f", static_cast<double>(l.width));
    dump += std::string(text) + "\t" + width + "\t";
    std::size_t last = std::string::npos;
    for (const Glyph& g : glyphs_of(l)) {
      if (g.index == last) continue;
      if (last != std::string::npos) dump += ",";
      dump += std::to_string(g.index);
      last = g.index;
    }
    dump += "\n";
  }
  quirn::TestWindow::expect_golden("line_layout_reference", dump);
}

// The second reference the Windows text system is held to: for characters
// of each subset and the emoji face, at two weights, the face a line puts the
// character in (its metrics in design units) and the glyph with its advance.
// The DirectWrite test reads this golden under Wine.
TEST(LinuxTextSystemTest, FaceMetricsAndAdvancesOfTheSharedReference) {
  constexpr std::string_view k_characters[] = {"a", "W", "1", "Ă", "ő", "Ж", "ё", "Ґ", "Ғ", "—", "«", "№", "😀"};
  std::string dump;
  for (const float weight : {400.0F, 700.0F}) {
    for (std::string_view character : k_characters) {
      const LineLayout l = layout(character, golos(weight));
      ASSERT_FALSE(l.runs.empty()) << character;
      ASSERT_FALSE(l.runs[0].glyphs.empty()) << character;
      const quirn::ShapedRun& run = l.runs[0];
      const std::uint32_t glyph = run.glyphs[0].id;
      const quirn::FontMetrics m = text_system().font_metrics(run.font_id);
      const auto advance = text_system().advance(run.font_id, glyph);
      ASSERT_TRUE(advance.has_value()) << character;
      char row[256];
      std::snprintf(row, sizeof row, "%.0f\t%.*s\t%" PRIu32 "\t%.3f\t%" PRIu32 "\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\n",
                    static_cast<double>(weight), static_cast<int>(character.size()), character.data(), glyph,
                    static_cast<double>(advance->width), m.units_per_em, static_cast<double>(m.ascent),
                    static_cast<double>(m.descent), static_cast<double>(m.line_gap), static_cast<double>(m.cap_height),
                    static_cast<double>(m.x_height));
      dump += row;
    }
  }
  quirn::TestWindow::expect_golden("face_metrics_reference", dump);
}

// The third reference for the Windows text system: lines mixing right-to-left
// words (Hebrew, Arabic) with Latin, Cyrillic and digits. Their faces are
// the fallback's, which differ between the systems, so the golden holds what
// does not depend on the face: each cluster's first byte, in byte order, and
// its place from the left once the line is ordered for display.
TEST(LinuxTextSystemTest, BidiLinesOfTheSharedLayoutReference) {
  constexpr std::string_view k_lines[] = {
      "שלום 123 abc",
      "abc שלום 123",
      "مرحبا 2027!",
      "Да, שלום!",
      "1 עד 10",
  };
  std::string dump;
  for (std::string_view text : k_lines) {
    const LineLayout l = layout(text);
    std::vector<std::pair<std::size_t, float>> clusters;  // first byte, leftmost x
    for (const auto& run : l.runs) {
      for (const auto& glyph : run.glyphs) {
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
    dump += std::string(text) + "\t";
    for (std::size_t i = 0; i < clusters.size(); ++i) dump += (i ? "," : "") + std::to_string(clusters[i].first);
    dump += "\t";
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      const auto place = std::ranges::find(xs, clusters[i].second) - xs.begin();
      dump += (i ? "," : "") + std::to_string(place);
    }
    dump += "\n";
  }
  quirn::TestWindow::expect_golden("bidi_layout_reference", dump);
}

TEST(LinuxTextSystemTest, TrueTypeConversionsMatchTheEmbeddedFaces) {
  auto system = LinuxTextSystem::create({std::vector<std::string>{}});
  ASSERT_TRUE(system);
  std::vector<quirn::FontData> fonts;
  for (const char* subset : {"latin", "latin-ext", "cyrillic", "cyrillic-ext"}) {
    std::ifstream in(std::string(VESKA_GOLOS_DIR) + "/golos-text-" + subset + ".ttf", std::ios::binary);
    ASSERT_TRUE(in) << subset;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("\0\1\0\0", 4)) << "TrueType outlines";
    fonts.push_back(quirn::FontData::owned(std::move(bytes)).named("Golos Text"));
  }
  ASSERT_TRUE((*system)->add_fonts(std::move(fonts)));
  FontDescription bold;
  bold.weight = 700;
  auto id = (*system)->font_id(bold);
  ASSERT_TRUE(id);
  const std::string text = "Привет, world";
  FontRun run{text.size(), *id};
  EXPECT_FLOAT_EQ((*system)->layout_line(text, 16, std::span(&run, 1)).width, layout(text, golos(700)).width);
}

// Any thread may use the text system: threads shaping, resolving fonts and
// rasterising at once (more threads than cores) get what one thread alone gets.
TEST(LinuxTextSystemTest, ConcurrentUseMatchesSingleThreadedResults) {
  const std::vector<std::string> texts = {"Привет, мир! 😀", "Hello team 👍🏽", "ab שלום", "1️⃣ 🇷🇺 ok", "Жирный текст"};
  std::vector<std::vector<Glyph>> expected;
  for (const std::string& t : texts) expected.push_back(glyphs_of(layout(t)));
  const unsigned threads = std::max(4u, std::thread::hardware_concurrency() + 1);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 60; ++i) {
        std::size_t k = (w + static_cast<unsigned>(i)) % texts.size();
        if (glyphs_of(layout(texts[k])) != expected[k]) ++mismatches;
        FontId font = golos(400 + 100 * static_cast<float>((w + static_cast<unsigned>(i)) % 6));
        auto glyph = text_system().glyph_for_char(font, U'Ж');
        quirn::GlyphKey key{font, glyph.value_or(0), 12 + static_cast<float>(i % 3), static_cast<std::uint8_t>(i % 4), 0, 1,
                            false, false};
        auto bounds = text_system().glyph_raster_bounds(key);
        if (!bounds || !text_system().rasterize_glyph(key, *bounds)) ++mismatches;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}


// Bytes malloc has handed out and not had back, mapped chunks included.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The path of the file a mapping holding an address maps, or "" for none.
std::string mapped_file_at(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &begin, &end) != 2 || at < begin || at >= end) continue;
    const std::size_t slash = line.find('/');
    return slash == std::string::npos ? "" : line.substr(slash);
  }
  return "";
}

// Font files are mapped, not read into buffers of our own: the 10 MB emoji
// font costs only the pages its faces touch.
TEST(LinuxTextSystemTest, FontFilesAreMappedNotRead) {
  auto fonts = builtin_fonts();
  ASSERT_TRUE(fonts) << fonts.error().message();
  const quirn::FontData& emoji = fonts->back();
  EXPECT_EQ(mapped_file_at(emoji.bytes().data()), emoji_font_path());
  EXPECT_EQ(emoji.bytes().size(), std::filesystem::file_size(emoji_font_path()));
  EXPECT_EQ(builtin_fonts()->back().bytes().data(), emoji.bytes().data()) << "one mapping for every text system";

  const std::filesystem::path empty = std::filesystem::path(::testing::TempDir()) / "veska-empty-font.ttf";
  std::ofstream{empty}.flush();
  for (const std::string& path : {std::string("/nonexistent/font.ttf"), std::string("/usr/share/fonts"), empty.string()}) {
    EXPECT_FALSE(map_font_file(path)) << path;
  }
}

// A text system and its emoji cost no copy of the 10 MB emoji font: every
// system used to read the file into a buffer of its own.
TEST(LinuxTextSystemTest, TextSystemsShareTheEmojiFontWithoutCopies) {
  ASSERT_TRUE(builtin_fonts());
  const std::size_t before = heap_in_use();
  auto system = deterministic_text_system({});
  ASSERT_TRUE(system) << system.error().message();
  LinuxTextSystem& ts = **system;
  FontDescription d;
  FontId font = *ts.font_id(d);
  const std::string_view text = "Привет 😀👍🏽 🇷🇺";
  FontRun run{text.size(), font};
  LineLayout line = ts.layout_line(text, 16, std::span(&run, 1));
  std::size_t emoji_glyphs = 0;
  for (const auto& r : line.runs) {
    for (const auto& g : r.glyphs) {
      if (!g.is_emoji) continue;
      ++emoji_glyphs;
      quirn::GlyphKey key{r.font_id, g.id, 16, 0, 0, 1, true, false};
      auto bounds = ts.glyph_raster_bounds(key);
      ASSERT_TRUE(bounds);
      ASSERT_TRUE(ts.rasterize_glyph(key, *bounds));
    }
  }
  EXPECT_GE(emoji_glyphs, 3u);
  EXPECT_LT(heap_in_use() - std::min(before, heap_in_use()), std::size_t{2} << 20);
}

}  // namespace
}  // namespace veska::linux_backend
