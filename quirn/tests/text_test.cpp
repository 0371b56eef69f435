#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/text.hpp"

namespace veska::quirn {
namespace {

// With the fixed-advance system every character is half the font size
// wide: at size 10, 5 px.
struct TextFixture {
  std::shared_ptr<FixedAdvanceTextSystem> platform = std::make_shared<FixedAdvanceTextSystem>();
  WindowTextSystem text{platform};

  std::vector<TextRun> runs(std::string_view s) { return {run_for_style(TextStyle{}, s.size())}; }
  WrappedLine wrap(std::string_view s, float width) {
    auto r = runs(s);
    return text.shape_text(s, 10, r, width).front();
  }
  // The text of each row.
  std::vector<std::string> rows(std::string_view s, float width) {
    WrappedLine l = wrap(s, width);
    std::vector<std::string> out;
    for (std::size_t r = 0; r < l.row_count(); ++r) {
      std::size_t start = l.row_start_index(r);
      std::size_t end = r + 1 < l.row_count() ? l.row_start_index(r + 1) : l.len();
      out.emplace_back(s.substr(start, end - start));
    }
    return out;
  }
};

TEST(TextWrapTest, BreaksAtOpportunitiesClustersAndHangsSpaces) {
  struct Case {
    std::string text;
    float width;
    std::vector<std::string> rows;
  } cases[] = {
      {"aaa bbb ccc", 100, {"aaa bbb ccc"}},
      {"aaa bbb ccc", 40, {"aaa bbb ", "ccc"}},
      // Spaces at a row's end hang past the width instead of starting a row.
      {"aaa     bbb", 20, {"aaa     ", "bbb"}},
      // A word wider than the width breaks between clusters.
      {"abcdefghij", 20, {"abcd", "efgh", "ij"}},
      {"ab abcdefghij", 20, {"ab ", "abcd", "efgh", "ij"}},
      // A URL's only opportunity (after the hyphen) comes too late for the
      // second row, so that row breaks at a cluster too.
      {"https://veska.example/very-long", 60, {"https://vesk", "a.example/ve", "ry-long"}},
      {"veska.example/a-b", 60, {"veska.exampl", "e/a-b"}},
      // Cyrillic clusters are two bytes; the break never splits one.
      {"абвгд", 10, {"аб", "вг", "д"}},
      // One cluster wider than the row keeps a row of its own.
      {"a", 1, {"a"}},
  };
  for (const Case& c : cases) {
    TextFixture f;
    EXPECT_EQ(f.rows(c.text, c.width), c.rows) << c.text << " at " << c.width;
  }
}

TEST(TextWrapTest, WrappingAgainAtEarlierWidthsGivesWhatAFreshWrapGives) {
  // More widths than a line remembers, revisited after others evicted them.
  const std::string text = "aaa bbb cccccc dd";
  const float widths[] = {100, 40, 20, 60, 30, 40, 100, 20, 5, 60};
  TextFixture f;
  WrappedLine kept = f.wrap(text, 1000);
  for (float width : widths) {
    TextFixture fresh;
    const WrappedLine expected = fresh.wrap(text, width);
    f.text.rewrap(kept, width);
    EXPECT_EQ(kept.wrap_boundaries, expected.wrap_boundaries) << width;
    EXPECT_EQ(kept.widest_row_width(), expected.widest_row_width()) << width;
    EXPECT_EQ(f.rows(text, width), fresh.rows(text, width)) << width;
  }
  f.text.rewrap(kept, std::nullopt);
  EXPECT_TRUE(kept.wrap_boundaries.empty());
  EXPECT_EQ(kept.widest_row_width(), 85);
}

TEST(TextWrapTest, ParagraphsSplitAtLineFeedsAndKeepTheirRuns) {
  TextFixture f;
  TextStyle bold;
  bold.font_weight = FontWeight::Bold;
  std::vector<TextRun> runs = {run_for_style(TextStyle{}, 4), run_for_style(bold, 4)};  // "ab\nc" "d\n\nx"
  auto lines = f.text.shape_text("ab\ncd\n\nx", 10, runs, std::nullopt);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].unwrapped.text, "ab");
  EXPECT_EQ(lines[1].unwrapped.text, "cd");
  ASSERT_EQ(lines[1].layout().runs.size(), 2u) << "c regular, d bold";
  EXPECT_NE(lines[1].layout().runs[0].font_id, lines[1].layout().runs[1].font_id);
  EXPECT_EQ(lines[2].len(), 0u);
  EXPECT_EQ(lines[2].layout().ascent, 8) << "an empty paragraph keeps its font's height";
  EXPECT_EQ(lines[3].unwrapped.text, "x");
}

TEST(TextQueryTest, ClosestIndexForXTiesGoToTheEarlierIndex) {
  TextFixture f;
  auto r = f.runs("abcd");
  LineLayout abcd = *f.text.shape_line("abcd", 10, r).layout;  // glyphs at 0, 5, 10, 15; width 20
  auto r1 = f.runs("a");
  LineLayout a = *f.text.shape_line("a", 10, r1).layout;
  auto r2 = f.runs("жы");
  LineLayout cyr = *f.text.shape_line("жы", 10, r2).layout;
  struct Case {
    const LineLayout* line;
    float x;
    std::size_t closest;
    std::optional<std::size_t> under;
  } cases[] = {
      {&abcd, -3, 0, std::nullopt},
      {&abcd, 0, 0, 0},
      {&abcd, 2.5f, 0, 0},  // exactly half-way: the earlier index
      {&abcd, 2.6f, 1, 0},
      {&abcd, 7, 1, 1},
      {&abcd, 14, 3, 2},
      {&abcd, 16, 4, 3},  // past the last glyph: the line's length
      {&abcd, 25, 4, std::nullopt},
      {&a, 2, 0, 0},  // a one-character line: half its width decides
      {&a, 2.6f, 1, 0},
      {&a, 9, 1, std::nullopt},
      {&cyr, 4, 2, 0},  // byte indices of two-byte characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(closest_index_for_x(*c.line, c.x), c.closest) << "x=" << c.x << " len=" << c.line->len;
    EXPECT_EQ(index_for_x(*c.line, c.x), c.under) << "x=" << c.x << " len=" << c.line->len;
  }
  EXPECT_EQ(x_for_index(abcd, 2), 10);
  EXPECT_EQ(x_for_index(abcd, 9), 20);
}

TEST(TextQueryTest, WrappedPositionsAndIndicesRoundTrip) {
  TextFixture f;
  WrappedLine l = f.wrap("aaa bbb ccc", 40);  // rows "aaa bbb " and "ccc"
  ASSERT_EQ(l.row_count(), 2u);
  EXPECT_EQ(l.position_for_index(8, 20), (Point{0, 20})) << "a wrap offset belongs to the later row";
  EXPECT_EQ(l.position_for_index(9, 20), (Point{5, 20}));
  EXPECT_EQ(l.closest_index_for_position({6, 25}, 20), 9u);
  EXPECT_EQ(l.closest_index_for_position({39, 5}, 20), 8u) << "right of the first row: the wrap offset";
  EXPECT_EQ(l.index_for_position({6, 25}, 20), 9u);
  EXPECT_EQ(l.index_for_position({16, 25}, 20), std::nullopt);
  EXPECT_EQ(l.widest_row_width(), 35) << "the hanging space does not count";
}

TEST(TextElementTest, EllipsisAndLineClampCutTheText) {
  std::shared_ptr<const TextLayout> one_row;
  std::shared_ptr<const TextLayout> clamped;
  TestWindow w({60, 200}, 1, [&](ElementContext&) -> AnyElement {
    Text a = std::move(text("aaa bbb ccc ddd").text_size(10).line_height(2).text_ellipsis());
    Text b = std::move(text("aaa bbb ccc ddd eee").text_size(10).line_height(2).line_clamp(2));
    Text c = std::move(text("aaa bbb").text_size(10).line_height(2).line_clamp(2));
    one_row = a.layout_handle();
    clamped = b.layout_handle();
    return div().flex_col().w(40).child(std::move(a)).child(std::move(b)).child(std::move(c));
  });
  EXPECT_EQ(w.dump(),
            "div 0,0 40x80\n"
            "  text \"aaa bbb ccc ddd\" 0,0 40x20 color=#000000FF cut\n"
            "  text \"aaa bbb ccc ddd eee\" 0,20 40x40 color=#000000FF rows=2 cut\n"
            "  text \"aaa bbb\" 0,60 40x20 color=#000000FF\n");
  ASSERT_EQ(one_row->lines().size(), 1u);
  EXPECT_EQ(one_row->lines()[0].unwrapped.text, "aaa bbb…");
  ASSERT_EQ(clamped->lines().size(), 1u);
  EXPECT_EQ(clamped->lines()[0].unwrapped.text, "aaa bbb ccc ddd…");
  EXPECT_EQ(clamped->lines()[0].row_count(), 2u);
  EXPECT_EQ(clamped->position_for_index(8), (Point{0, 40}));
  EXPECT_EQ(clamped->closest_index_for_position({1, 100}), 8u) << "below the clamp: the last painted row";
}

// The window keeps a text's shapings from frame to frame. After a frame of
// the first look, a frame in which one input the text is shaped from
// differs lays it out and paints it as a fresh window does.
TEST(TextElementTest, ATextAskedAgainWithAnyInputChangedIsShapedAnew) {
  struct Look {
    const char* name = "first";
    std::string words = "aaa bbb ccc";
    std::string family = "Golos Text";
    FontWeight weight = FontWeight::Normal;
    float size = 10;
    float width = 40;
    std::uint32_t color = 0x000000;
    bool nowrap = false;
    std::size_t clamp = 0;
    bool ellipsis = false;
    bool highlight = false;
    float scale = 1;
  };
  Look look;
  std::shared_ptr<const TextLayout> laid_out;
  auto render = [&](ElementContext&) -> AnyElement {
    Text t = std::move(text(look.words).font_family(look.family).font_weight(look.weight).text_size(look.size));
    t.text_color(rgb(look.color));
    if (look.nowrap) t.whitespace_nowrap();
    if (look.clamp != 0) t.line_clamp(look.clamp);
    if (look.ellipsis) t.text_ellipsis();
    if (look.highlight) {
      HighlightStyle red;
      red.color = rgb(0xFF0000);
      t.with_highlights({{{4, 7}, red}});
    }
    laid_out = t.layout_handle();
    return div().flex_col().w(look.width).child(std::move(t));
  };
  // The element dump, the shaped lines' texts, rows, sizes, fonts and
  // colours, and the glyphs painted.
  auto shaped = [&](const TestWindow& t) {
    std::string out = t.dump();
    for (const WrappedLine& l : laid_out->lines()) {
      out += l.unwrapped.text + " rows=" + std::to_string(l.row_count()) + " size=" + std::to_string(l.layout().font_size);
      for (const ShapedRun& r : l.layout().runs) out += " font=" + std::to_string(r.font_id);
      for (const DecorationRun& d : l.unwrapped.decorations) out += " " + std::to_string(d.len) + ":" + d.color.to_hex();
      out += "\n";
    }
    for (const MonochromeSpriteInstance& s : t.scene().monochrome_sprites()) {
      out += std::to_string(s.bounds.x) + "," + std::to_string(s.bounds.y) + " " + std::to_string(s.bounds.width) +
             " h=" + std::to_string(s.color.h) + " l=" + std::to_string(s.color.l) + "\n";
    }
    return out;
  };
  // One text system, so that both windows name a font by the same id.
  auto platform = std::make_shared<FixedAdvanceTextSystem>();
  const Look changes[] = {
      {.name = "text", .words = "aaa bbb ccd"},
      {.name = "font family", .family = "Golos Text Other"},
      {.name = "font weight", .weight = FontWeight::Bold},
      {.name = "font size", .size = 12},
      {.name = "width", .width = 60},
      {.name = "colour", .color = 0x4A9FD8},
      {.name = "white space", .nowrap = true},
      {.name = "row clamp", .clamp = 1},
      {.name = "ellipsis", .nowrap = true, .ellipsis = true},
      {.name = "highlight", .highlight = true},
      {.name = "scale", .scale = 2},
  };
  for (const Look& change : changes) {
    look = Look{};
    TestWindow w({100, 100}, 1, render, platform);
    look = change;
    w.resize({100, 100}, change.scale);
    w.draw();
    const std::string again = shaped(w);
    TestWindow fresh({100, 100}, change.scale, render, platform);
    EXPECT_EQ(again, shaped(fresh)) << change.name;
  }
}

TEST(TextElementTest, LineHeightsInPixelsAreInheritedAsComputedPixels) {
  // The parent sets a line height at font size 10; the text inside sets font
  // size 20. A multiple is inherited as the multiple, pixel forms as pixels.
  struct Case {
    const char* name;
    LineHeight parent;
    float row_height;
  } cases[] = {
      {"a multiple scales with the child's font", LineHeight::multiple(2), 40},
      {"pixels stay pixels", LineHeight::pixels(25), 25},
      {"font size plus pixels is resolved at the parent", LineHeight::font_size_plus(6), 16},
  };
  for (const Case& c : cases) {
    std::shared_ptr<const TextLayout> laid_out;
    TestWindow w({200, 200}, 1, [&](ElementContext&) -> AnyElement {
      Text t = std::move(text("aaa").text_size(20));
      laid_out = t.layout_handle();
      return div().text_size(10).line_height(c.parent).child(std::move(t));
    });
    ASSERT_TRUE(laid_out) << c.name;
    EXPECT_EQ(laid_out->line_height(), c.row_height) << c.name;
  }
  std::shared_ptr<const TextLayout> own;
  TestWindow w({200, 200}, 1, [&](ElementContext&) -> AnyElement {
    Text t = std::move(text("aaa").text_size(20).line_height_px(22));
    own = t.layout_handle();
    return div().flex_col().child(std::move(t));
  });
  EXPECT_EQ(own->line_height(), 22) << "the element's own pixels";
}

TEST(TextElementTest, StyledRunsPaintBackgroundsFirstThenGlyphsThenDecorations) {
  Hsla red = rgb(0xFF0000);
  Hsla blue = rgb(0x0000FF);
  TestWindow w({100, 40}, 1, [&](ElementContext&) -> AnyElement {
    TextStyle s;
    std::vector<TextRun> runs = {run_for_style(s, 2), run_for_style(s, 6), run_for_style(s, 3)};
    runs[1].background = blue;
    runs[2].underline = UnderlineStyle{1, red, true};
    runs[2].strikethrough = StrikethroughStyle{};
    // "ab" "cd😀" "efg": the emoji is a colour glyph.
    return div().child(text("abcd\xF0\x9F\x98\x80" "efg", runs).text_size(10));
  });
  const Scene& scene = w.scene();
  EXPECT_EQ(scene.monochrome_sprites().size(), 7u);
  EXPECT_EQ(scene.polychrome_sprites().size(), 1u);
  EXPECT_LT(scene.quads()[0].order, scene.monochrome_sprites()[0].order);
  ASSERT_EQ(scene.quads().size(), 1u);
  EXPECT_EQ(scene.quads()[0].bounds.x, 10) << "the background covers c, d and the emoji";
  EXPECT_EQ(scene.quads()[0].bounds.width, 15);
  ASSERT_EQ(scene.underlines().size(), 2u);
  EXPECT_EQ(scene.underlines()[0].bounds.x, 25);
  EXPECT_EQ(scene.underlines()[0].bounds.width, 15);
  EXPECT_EQ(scene.underlines()[0].wavy, 1u);
  EXPECT_EQ(scene.underlines()[1].wavy, 0u);
}

TEST(TextElementTest, HighlightsOverrideTheRunsTheyCover) {
  TextStyle s;
  std::vector<TextRun> runs = {run_for_style(s, 9)};
  HighlightStyle h;
  h.font_weight = 700;
  h.background = rgb(0x0B0D12);
  HighlightStyle red;
  red.color = rgb(0xFF0000);
  // "до св": the second highlight ends inside "в", so it covers no piece whole.
  std::vector<std::pair<TextRange, HighlightStyle>> highlights = {{{0, 4}, h}, {{5, 8}, red}};
  auto out = apply_highlights("до св", runs, highlights);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].len, 4u);
  EXPECT_EQ(out[0].font.weight, 700);
  EXPECT_EQ(out[0].background, rgb(0x0B0D12));
  EXPECT_EQ(out[1].len, 1u);
  EXPECT_EQ(out[1].font.weight, 400);
  EXPECT_EQ(out[2].len, 4u);
  EXPECT_EQ(out[2].color, s.color);
}

TEST(TextElementTest, InteractiveTextReportsClickedRangesAndHover) {
  std::vector<std::size_t> clicks;
  std::vector<std::optional<std::size_t>> hovers;
  TestWindow w({200, 40}, 1, [&](ElementContext&) -> AnyElement {
    return div().child(interactive_text("links", std::move(text("see veska.example now").text_size(10).line_height(2)))
                           .on_click({{4, 17}}, [&](std::size_t range, ElementContext&) { clicks.push_back(range); })
                           .on_hover([&](std::optional<std::size_t> i, ElementContext&) { hovers.push_back(i); }));
  });
  w.click({30, 10});  // "veska.example" starts at x 20
  w.click({5, 10});   // "see"
  w.mouse_down({30, 10});
  w.mouse_up({95, 10});  // released over "now": no click
  EXPECT_EQ(clicks, (std::vector<std::size_t>{0}));
  w.mouse_move({52, 10});
  w.mouse_move({54, 10});
  w.mouse_move({150, 10});
  EXPECT_EQ(hovers, (std::vector<std::optional<std::size_t>>{10, std::nullopt}));
  EXPECT_EQ(w.cx().cursor_style(), CursorStyle::Arrow);
}

// A line centred or aligned right in a box wider than it is painted moved
// right; clicks and hovers find its characters where they are painted, not
// where the line would start at the box's left.
TEST(TextElementTest, InteractiveTextMapsPositionsThroughTheAlignmentShift) {
  struct Case {
    TextAlign align;
    // Over "veska.example" only with the shift, and only without it.
    float on_link;
    float off_text;
    std::size_t hovered;
  };
  // The 105 px line in a 200 px box moves right by 47.5 px centred, 95 px
  // aligned right; characters are 5 px wide.
  const Case cases[] = {{TextAlign::Center, 120, 30, 14}, {TextAlign::Right, 150, 50, 11}};
  for (const Case& c : cases) {
    std::vector<std::size_t> clicks;
    std::vector<std::optional<std::size_t>> hovers;
    TestWindow w({200, 40}, 1, [&](ElementContext&) -> AnyElement {
      return div().flex().flex_col().w(200).text_align(c.align).child(
          interactive_text("links", std::move(text("see veska.example now").text_size(10).line_height(2)))
              .on_click({{4, 17}}, [&](std::size_t range, ElementContext&) { clicks.push_back(range); })
              .on_hover([&](std::optional<std::size_t> i, ElementContext&) { hovers.push_back(i); }));
    });
    w.click({c.off_text, 10});
    EXPECT_TRUE(clicks.empty()) << static_cast<int>(c.align);
    w.click({c.on_link, 10});
    EXPECT_EQ(clicks, (std::vector<std::size_t>{0})) << static_cast<int>(c.align);
    w.mouse_move({c.on_link, 10});
    EXPECT_EQ(hovers, (std::vector<std::optional<std::size_t>>{c.hovered})) << static_cast<int>(c.align);
  }
}

TEST(TextSystemTest, UnknownFamilyErrorCarriesTheDescription) {
  FixedAdvanceTextSystem ts;
  ts.refuse_family("Nope");
  FontDescription d;
  d.family = "Nope";
  d.features = {{"liga", 0}};
  auto id = ts.font_id(d);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(),
            "Failed to select font: Font { family: \"Nope\", features: FontFeatures([(\"liga\", 0)]), fallbacks: None, "
            "weight: FontWeight(400.0), style: Normal }");
  auto empty = ts.rasterize_glyph(GlyphKey{}, RasterBounds{0, 0, 0, 4});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "glyph bounds are empty");
}

}  // namespace
}  // namespace veska::quirn

namespace veska::quirn {
namespace {

// Painted glyphs are remembered with their atlas tiles between frames; a
// tile the atlas freed meanwhile is not drawn from memory but fetched (and
// uploaded) again.
TEST(TextPaintTest, AGlyphWhoseTileWasFreedIsUploadedAgain) {
  TestWindow w({100, 40}, 1, [](ElementContext&) -> AnyElement { return text("ab"); });
  auto* atlas = dynamic_cast<TextureAtlas*>(&w.cx().sprite_atlas());
  ASSERT_NE(atlas, nullptr);
  ASSERT_EQ(w.scene().monochrome_sprites().size(), 2u);
  const SpriteTile first = w.scene().monochrome_sprites()[0].tile;
  w.draw();
  EXPECT_EQ(w.scene().monochrome_sprites()[0].tile, first) << "the same tile while the atlas keeps it";

  auto store = std::make_shared<FakeAtlasTextureStore>();
  atlas->reset(store);
  w.draw();
  ASSERT_EQ(w.scene().monochrome_sprites().size(), 2u);
  for (const auto& sprite : w.scene().monochrome_sprites()) {
    EXPECT_NE(store->texture(sprite.tile.texture_id), nullptr) << "drawn from a texture of the new store";
  }
  EXPECT_EQ(atlas->texture_count(SpriteTextureKind::Monochrome), 1u);
}

// A line painted again as it was takes its sprites from the frame before;
// moved by part of a pixel, recoloured or clipped, it is placed again. Each
// frame draws what a fresh window draws.
TEST(TextPaintTest, RepaintedLinesMatchAFreshPaint) {
  struct Look {
    float left;
    std::uint32_t color;
    float width;
  };
  Look look{4, 0xFFFFFF, 100};
  auto render = [&](ElementContext&) -> AnyElement {
    return div().size_full().child(
        div().ml(px(look.left)).w(look.width).overflow_hidden().child(text("abc def").text_color(rgb(look.color))));
  };
  auto sprites = [](const TestWindow& t) {
    std::vector<std::tuple<float, float, float, float, float, float, std::uint32_t>> out;
    for (const MonochromeSpriteInstance& s : t.scene().monochrome_sprites()) {
      out.emplace_back(s.bounds.x, s.bounds.y, s.bounds.width, s.content_mask.width, s.color.h, s.color.l, s.order);
    }
    return out;
  };
  TestWindow w({100, 40}, 1.5f, render);
  const Look looks[] = {{4, 0xFFFFFF, 100}, {4, 0xFFFFFF, 100}, {4.25f, 0xFFFFFF, 100},
                        {4.25f, 0x4A9FD8, 100}, {4.25f, 0x4A9FD8, 30}, {4, 0xFFFFFF, 100}};
  for (const Look& next : looks) {
    look = next;
    w.draw();
    TestWindow fresh({100, 40}, 1.5f, render);
    ASSERT_FALSE(sprites(fresh).empty());
    EXPECT_EQ(sprites(w), sprites(fresh)) << next.left << " " << next.color << " " << next.width;
  }
}

// A line painted again where the scene's sprite list still holds it from
// the frame before keeps those records; painted at another place of the
// list (a line before it came or went), in another draw order (a box came
// under it), into the other of two scenes a renderer drawing in part has
// the window alternate, or after a frame whose sprites were sorted, it is
// copied in again. Each frame holds what a fresh window paints.
TEST(TextPaintTest, LinesKeptInTheSceneMatchAFreshPaint) {
  struct Look {
    const char* what;
    bool first_line;  // a line before the others
    bool box_under;   // a box under the last line
    bool under_first;  // a box under the first of the others: its sprites, above it, come before lower ones
    bool asked;       // the renderer asks about the frame (it draws in part)
  };
  Look look{"first frame", false, false, false, false};
  auto tree = [&]() -> AnyElement {
    Div column = div();
    column.size_full().flex().flex_col().gap(2).text_color(rgb(0xFFFFFF));
    if (look.first_line) column.child(text("zero"));
    column.child(div().child(text("one two")).when(look.under_first, [](Div& d) { d.bg(rgb(0x202020)); }));
    column.child(div().child(text("three")).when(look.box_under, [](Div& d) { d.bg(rgb(0x4A9FD8)); }));
    return column;
  };
  auto atlas = std::make_shared<TextureAtlas>(std::make_shared<FakeAtlasTextureStore>());
  auto text_system = std::make_shared<FixedAdvanceTextSystem>();
  ElementContext kept(atlas, text_system);
  auto records = [](const Scene& scene) {
    const std::span<const MonochromeSpriteInstance> sprites = scene.monochrome_sprites();
    std::string out;
    out.append(reinterpret_cast<const char*>(sprites.data()), sprites.size_bytes());
    for (const PrimitiveBatch& b : scene.batches()) out.append(b.label()).append("; ");
    return out;
  };
  const Look looks[] = {
      {"the same again", false, false, false, false},  {"a line before the others", true, false, false, false},
      {"the same again", true, false, false, false},   {"the line before gone", false, false, false, false},
      {"a box under the last line", false, true, false, false}, {"the box gone", false, false, false, false},
      {"asked about", false, false, false, true},      {"alternating", false, false, false, true},
      {"alternating", false, false, false, true},      {"a line before, alternating", true, false, false, true},
      {"alternating", true, false, false, true},       {"alternating", true, false, false, true},
      {"sorted", false, false, true, false},           {"sorted again", false, false, true, false},
      {"after the sort", false, false, false, false},
      {"the same again", false, false, false, false},
  };
  kept.draw(tree(), {200, 100}, 1.5f);
  for (const Look& next : looks) {
    look = next;
    kept.draw(tree(), {200, 100}, 1.5f);
    if (look.asked) (void)kept.scene().serial();
    ElementContext fresh(atlas, text_system);
    fresh.draw(tree(), {200, 100}, 1.5f);
    ASSERT_FALSE(fresh.scene().monochrome_sprites().empty());
    EXPECT_EQ(records(kept.scene()), records(fresh.scene())) << look.what;
  }
}

// Aligned texts in boxes wider than their rows: left, centred, right, and
// start and end in a left-to-right and a right-to-left paragraph, with a
// wrapped text whose rows are aligned one by one. Each text's painted rows
// follow the element dump as "row y: first glyph x .. last glyph end".
TEST(TextElementTest, AlignmentPlacesEachRowInTheBox) {
  TestWindow w({120, 400}, 1, [](ElementContext&) -> AnyElement {
    auto aligned = [](TextAlign align, const char* words) {
      return div().flex().flex_col().w(100).text_align(align).child(text(words));
    };
    return div()
        .flex()
        .flex_col()
        .items_start()
        .gap(4)
        .child(aligned(TextAlign::Left, "ab cd"))
        .child(aligned(TextAlign::Center, "ab cd"))
        .child(aligned(TextAlign::Right, "ab cd"))
        .child(aligned(TextAlign::Start, "ab cd"))
        .child(aligned(TextAlign::End, "ab cd"))
        .child(aligned(TextAlign::Start, "שלום עולם"))
        .child(aligned(TextAlign::End, "שלום עולם"))
        .child(aligned(TextAlign::Center, "abcdefgh ijk lmnopqrs "))
        .child(div().flex().flex_col().w(100).text_align(TextAlign::Right).child(text("ab\nabcd")));
  });
  std::string dump = w.dump();
  std::vector<std::pair<float, std::pair<float, float>>> rows;
  for (const MonochromeSpriteInstance& s : w.scene().monochrome_sprites()) {
    if (rows.empty() || rows.back().first != s.bounds.y) {
      rows.push_back({s.bounds.y, {s.bounds.x, s.bounds.x + s.bounds.width}});
    } else {
      rows.back().second.first = std::min(rows.back().second.first, s.bounds.x);
      rows.back().second.second = std::max(rows.back().second.second, s.bounds.x + s.bounds.width);
    }
  }
  for (const auto& [y, span] : rows) {
    char line[96];
    std::snprintf(line, sizeof line, "row %g: %g .. %g\n", y, span.first, span.second);
    dump += line;
  }
  TestWindow::expect_golden("text_alignment", dump);
}

}  // namespace
}  // namespace veska::quirn
