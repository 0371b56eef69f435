#include "veska/ui/editor_layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/quirn/color.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/text_system.hpp"
#include "veska/ui/text_input_actions.hpp"

namespace veska::ui {
namespace {

using protocol::FormatStyle;
using protocol::TextFormat;

// Glyphs of the fixed-advance text system are half the font size wide: 7 px
// at 14 px, 6.5 px at 13 px.
class EditorLayoutTest : public ::testing::Test {
 protected:
  template <class F>
  void update(F&& fn) {
    app->update([&](quirn::App& a) {
      a.update_entity(input, [&](TextInput& t, TextInput::Cx& cx) { fn(t, cx); });
    });
  }
  std::shared_ptr<const EditorLayout> layout(float width) {
    std::shared_ptr<const EditorLayout> result;
    update([&](TextInput& t, TextInput::Cx&) { result = t.layout(width, text_system); });
    return result;
  }
  void make(TextInput value) { input = app->insert_entity(std::move(value)); }

  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::WindowTextSystem text_system{std::make_shared<quirn::FixedAdvanceTextSystem>()};
  InputWindow window{true, true, {}};
  quirn::Entity<TextInput> input;
};

TEST_F(EditorLayoutTest, PlaceholderMaskAndMetricsByMode) {
  make(TextInput::new_message_input("m", "Введите сообщение"));
  auto empty = layout(300);
  EXPECT_TRUE(empty->is_placeholder());
  EXPECT_EQ(empty->display(), "Введите сообщение");
  EXPECT_EQ(empty->font_size(), 13);
  EXPECT_EQ(empty->runs()[0].color, quirn::rgb(0x8B8D94));
  EXPECT_EQ(empty->caret_position(5, true), (quirn::Point{0, 0}));
  EXPECT_EQ(empty->hit_test(100, 30), std::make_pair(std::size_t{0}, true));
  EXPECT_TRUE(empty->selection_rects(0, 3).empty());
  update([](TextInput& t, TextInput::Cx&) { t.set_high_contrast(true); });
  EXPECT_EQ(layout(300)->runs()[0].color, quirn::rgb(0xB8BAC0));

  make(TextInput::create("p", "", "").with_text("abc"));
  update([&](TextInput& t, TextInput::Cx& cx) {
    t.set_masked(true);
    (void)t.set_spans({TextFormat{0, 3, FormatStyle{FormatStyle::Kind::Bold, {}}}}, window, cx);
  });
  EXPECT_EQ(layout(300)->display(), "\u2022\u2022\u2022");
  EXPECT_FALSE(layout(300)->has_formatting());
  update([](TextInput& t, TextInput::Cx&) { t.set_reveal(true); });
  EXPECT_EQ(layout(300)->display(), "abc");
  EXPECT_EQ(layout(300)->runs()[0].font.weight, 700);

  make(TextInput::new_code("c", "", k_code_kind_digits, 6));
  EXPECT_EQ(layout(300)->font_size(), 18);
  EXPECT_EQ(layout(300)->line_height(), 24);
  EXPECT_EQ(layout(300)->display(), "––––––");  // a placeholder is never masked
}

TEST_F(EditorLayoutTest, CaretsHitsAndSelections) {
  make(TextInput::with_value("f", "", "", true, std::nullopt, "aaaa bbbb"));
  auto wrapped = layout(40);  // wraps after the space: rows [0,5) and [5,9)
  ASSERT_EQ(wrapped->rows().size(), 2U);
  EXPECT_EQ(wrapped->caret_position(5, false), (quirn::Point{35, 0}));
  EXPECT_EQ(wrapped->caret_position(5, true), (quirn::Point{0, 20}));
  EXPECT_EQ(wrapped->hit_test(39, 5), std::make_pair(std::size_t{5}, false));
  EXPECT_EQ(wrapped->hit_test(3.5F, 25), std::make_pair(std::size_t{5}, true));  // half-way: the earlier
  EXPECT_EQ(wrapped->hit_test(3.6F, 25), std::make_pair(std::size_t{6}, true));

  make(TextInput::create("f", "", "").with_text("a\U0001F44D\U0001F3FDb"));
  EXPECT_EQ(layout(300)->hit_test(14, 5).first, 1U);  // inside the emoji: its start

  make(TextInput::with_value("f", "", "", true, std::nullopt, "ab\ncd\n"));
  auto lines = layout(300);
  EXPECT_THAT(lines->selection_rects(1, 4), ::testing::ElementsAre(SelectionRect{7, 0, 13}, SelectionRect{0, 20, 7}));
  EXPECT_THAT(lines->selection_rects(1, 4, std::make_pair(20.0F, 60.0F)), ::testing::ElementsAre(SelectionRect{0, 20, 7}));
  EXPECT_EQ(lines->rows().size(), 3U);  // the trailing line feed's empty line counts
  EXPECT_EQ(lines->content_height(), 60);
}

TEST_F(EditorLayoutTest, QuotesAndCodeBlocksWrapNarrowerAndShiftRight) {
  const std::string text(26, 'a');  // 169 px at 13 px
  struct Case {
    FormatStyle::Kind kind;
    std::size_t rows;
    float caret_x;
    BlockKind line_kind;
  };
  const Case cases[] = {
      {FormatStyle::Kind::Bold, 1, 0, BlockKind::Plain},
      {FormatStyle::Kind::Quote, 2, 9, BlockKind::Quote},  // 200 - 44 = 156 < 169
      {FormatStyle::Kind::CodeBlock, 1, 9, BlockKind::CodeBlock},  // 200 - 18 = 182
  };
  for (const Case& c : cases) {
    make(TextInput::new_message_input("m", "").with_text(text.substr(0, 10) + " " + text.substr(0, 15)));
    update([&](TextInput& t, TextInput::Cx& cx) {
      ASSERT_TRUE(t.set_spans({TextFormat{0, 26, FormatStyle{c.kind, {}}}}, window, cx));
    });
    auto l = layout(200);
    EXPECT_EQ(l->rows().size(), c.rows);
    EXPECT_EQ(l->caret_position(0, true).x, c.caret_x);
    EXPECT_EQ(l->line_kinds()[0], c.line_kind);
  }
}

TEST_F(EditorLayoutTest, FourWidthsAreKeptAndAnEditMakesThemStale) {
  make(TextInput::with_value("f", "", "", true, std::nullopt, "ab cd"));
  for (float w : {100.0F, 110.0F, 120.0F, 130.0F, 140.0F}) (void)layout(w);
  const auto builds = [&] { return app->read(input).layout_builds(); };
  EXPECT_EQ(builds(), 5U);
  (void)layout(110);
  (void)layout(140);
  EXPECT_EQ(builds(), 5U);
  (void)layout(100);
  EXPECT_EQ(builds(), 6U);
  (void)layout(0.5F);
  EXPECT_EQ(layout(1)->width(), 1);
  EXPECT_EQ(builds(), 7U);

  // A composition over the last word is underlined in the text colour.
  update([&](TextInput& t, TextInput::Cx& cx) {
    t.input_method_replace(true, quirn::Utf16Range{3, 5}, "cd", std::nullopt, window, cx);
  });
  auto composed = layout(140);
  EXPECT_EQ(builds(), 8U);
  ASSERT_EQ(composed->runs().size(), 2U);
  EXPECT_EQ(composed->runs()[0].len, 3U);
  EXPECT_FALSE(composed->runs()[0].underline);
  EXPECT_EQ(composed->runs()[1].underline, (quirn::UnderlineStyle{1, std::nullopt, false}));
}

TEST_F(EditorLayoutTest, AnEditedTextLaysOutAsIfLaidOutAfresh) {
  // Each layout takes over the unchanged lines of the one before it.
  make(TextInput::with_value("f", "", "", true, std::nullopt, "один два\ntwo words here\nтри"));
  struct Edit {
    std::size_t start, end;  // byte range replaced
    const char* text;
  } edits[] = {
      {13, 13, "\n"},       // a line more, in the middle
      {8, 9, ""},            // the first line feed removed
      {0, 0, "ж"},           // the first line longer
      {0, 0, "x\ny\nz\n"},  // lines inserted before all others
      {2, 9, "ab"},          // across lines
  };
  (void)layout(40);
  for (const Edit& e : edits) {
    update([&](TextInput& t, TextInput::Cx& cx) {
      const protocol::Utf16Range r = t.draft().utf16_range(e.start, e.end);
      t.select_utf16_range(r.start, r.end, window, cx);
      t.replace_selection(e.text, window, cx);
    });
    const auto edited = layout(40);
    const EditorLayout fresh = EditorLayout::build(app->read(input), 40, text_system);
    const std::string& text = app->read(input).text();
    EXPECT_EQ(edited->rows(), fresh.rows()) << text;
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
      for (bool at_start : {false, true}) {
        EXPECT_EQ(edited->caret_position(offset, at_start), fresh.caret_position(offset, at_start)) << text;
      }
    }
    for (float y = 0; y < fresh.content_height(); y += 10) {
      for (float x = 0; x < 60; x += 3) EXPECT_EQ(edited->hit_test(x, y), fresh.hit_test(x, y)) << text;
    }
  }
}

TEST_F(EditorLayoutTest, RowEdgesAndVerticalMovesFollowThePaintedRows) {
  window.text_system = &text_system;
  const auto run = [&](std::vector<quirn::AnyAction> actions) {
    update([&](TextInput& t, TextInput::Cx& cx) {
      for (const quirn::AnyAction& a : actions) (void)t.perform(a, window, cx);
    });
    const TextInput& t = app->read(input);
    return std::make_pair(t.draft().selection_start(), t.draft().selection_end());
  };
  const auto place = [&](std::size_t at) {
    update([&](TextInput& t, TextInput::Cx& cx) { t.select_utf16_range(at, at, window, cx); });
  };
  using P = std::pair<std::size_t, std::size_t>;
  namespace ti = text_input;

  // "aaaa bbbb" at 40 px wraps into [0,5) and [5,9).
  make(TextInput::with_value("f", "", "", true, std::nullopt, "aaaa bbbb"));
  EXPECT_EQ(run({ti::End{}}), (P{9, 9}));  // not painted yet: the whole text
  update([](TextInput& t, TextInput::Cx&) { t.set_painted_bounds({{0, 0}, {40, 40}}); });
  place(7);
  EXPECT_EQ(run({ti::Home{}}), (P{5, 5}));
  EXPECT_EQ(run({ti::SelectEnd{}}), (P{5, 9}));
  place(2);
  EXPECT_EQ(run({ti::End{}}), (P{5, 5}));
  EXPECT_FALSE(app->read(input).caret_at_row_start());  // drawn at the end of the first row…
  EXPECT_EQ(run({ti::Home{}}), (P{0, 0}));               // …so Home stays on it
  place(7);
  EXPECT_EQ(run({ti::DocumentHome{}}), (P{0, 0}));

  // Up and Down keep the column of the first press through a shorter row.
  make(TextInput::with_value("f", "", "", true, std::nullopt, "abcdef\nab\nabcdef"));
  update([](TextInput& t, TextInput::Cx&) { t.set_painted_bounds({{0, 0}, {300, 60}}); });
  place(5);
  EXPECT_EQ(run({ti::Down{}}), (P{9, 9}));
  EXPECT_EQ(run({ti::Down{}}), (P{15, 15}));
  EXPECT_EQ(run({ti::Up{}, ti::Up{}}), (P{5, 5}));
  EXPECT_EQ(run({ti::Up{}}), (P{5, 5}));  // the first row: along it to the kept x
  EXPECT_EQ(app->read(input).preferred_x(), 35.0F);
  EXPECT_EQ(run({ti::SelectDown{}}), (P{5, 9}));
  EXPECT_EQ(run({ti::Left{}}), (P{5, 5}));
  EXPECT_EQ(app->read(input).preferred_x(), std::nullopt);

  make(TextInput::create("f", "", "").with_text("abc"));
  update([](TextInput& t, TextInput::Cx&) { t.set_painted_bounds({{0, 0}, {300, 20}}); });
  place(1);
  EXPECT_EQ(run({ti::Up{}, ti::Down{}}), (P{1, 1}));
  EXPECT_EQ(run({ti::End{}}), (P{3, 3}));
}

TEST_F(EditorLayoutTest, PointerPressesDragsScrollbarWheelAndContextMenu) {
  window.text_system = &text_system;
  std::string text;
  for (int i = 0; i < 10; ++i) text += "line " + std::to_string(i) + (i < 9 ? "\n" : "");
  make(TextInput::with_value("f", "", "", true, std::nullopt, text));
  // 60 px of a 200 px text at (10, 10): scroll limit 140, thumb 18, track 42.
  update([](TextInput& t, TextInput::Cx&) { t.set_painted_bounds({{10, 10}, {100, 60}}); });
  (void)layout(100);
  const auto sel = [&] {
    const TextInput& t = app->read(input);
    return std::make_pair(t.draft().selection_start(), t.draft().selection_end());
  };
  const auto act = [&](auto fn) { update([&](TextInput& t, TextInput::Cx& cx) { fn(t, cx); }); };
  using P = std::pair<std::size_t, std::size_t>;

  act([&](TextInput& t, TextInput::Cx& cx) { t.on_mouse_down({17, 35}, 2, false, window, cx); });
  EXPECT_EQ(sel(), (P{7, 11}));  // the word "line" of the second row
  act([&](TextInput& t, TextInput::Cx& cx) { t.on_mouse_down({17, 35}, 3, false, window, cx); });
  EXPECT_EQ(sel(), (P{0, text.size()}));
  act([&](TextInput& t, TextInput::Cx& cx) {
    t.end_drags(window, cx);
    t.on_mouse_down({24, 15}, 1, false, window, cx);
    t.on_mouse_down({17, 35}, 1, true, window, cx);
  });
  EXPECT_EQ(sel(), (P{2, 8}));
  EXPECT_TRUE(app->read(input).pointer_dragging());

  // Held below the text area: a third of the distance, at most 18 px a frame.
  act([&](TextInput& t, TextInput::Cx& cx) { t.drag_to({30, 100}, window, cx); });
  EXPECT_EQ(sel(), (P{2, 17}));  // the last visible row, at x 20
  EXPECT_TRUE(app->read(input).autoscroll_scheduled());
  EXPECT_EQ(app->read(input).autoscroll_target(100), std::make_pair(true, 10.0F));
  EXPECT_EQ(app->read(input).autoscroll_target(170), std::make_pair(true, 18.0F));
  act([&](TextInput& t, TextInput::Cx& cx) { t.autoscroll_step(window, cx); });
  EXPECT_EQ(app->read(input).scroll().y, 10);
  EXPECT_EQ(sel(), (P{2, 24}));  // the selection follows into the row scrolled in
  act([&](TextInput& t, TextInput::Cx& cx) { t.end_drags(window, cx); });

  // A press on the track jumps so the thumb centres on it; dragging moves it.
  act([&](TextInput& t, TextInput::Cx& cx) {
    t.set_scroll({0, 0});
    t.on_mouse_down({115, 50}, 1, false, window, cx);
  });
  EXPECT_NEAR(app->read(input).scroll().y, 31.0F / 42 * 140, 1e-3);
  act([&](TextInput& t, TextInput::Cx& cx) { t.drag_to({115, 60}, window, cx); });
  EXPECT_NEAR(app->read(input).scroll().y, 31.0F / 42 * 140 + 10.0F * 140 / 42, 1e-3);
  act([&](TextInput& t, TextInput::Cx& cx) { t.drag_to({115, 200}, window, cx); });
  EXPECT_EQ(app->read(input).scroll().y, 140);

  // The wheel scrolls until the limit, then passes on.
  bool taken = true;
  act([&](TextInput& t, TextInput::Cx& cx) { taken = t.on_scroll_wheel(-1, true, cx); });
  EXPECT_FALSE(taken);
  act([&](TextInput& t, TextInput::Cx& cx) { taken = t.on_scroll_wheel(20, false, cx); });
  EXPECT_TRUE(taken);
  EXPECT_EQ(app->read(input).scroll().y, 120);

  // Context menu anchors: the point (placing an empty selection's caret), else the bottom-left corner.
  std::optional<quirn::Point> anchor;
  act([&](TextInput& t, TextInput::Cx& cx) {
    t.set_scroll({0, 0});
    t.on_mouse_down({24, 15}, 1, false, window, cx);
    t.end_drags(window, cx);
    anchor = t.prepare_context_menu(quirn::Point{17, 35}, window, cx);
  });
  EXPECT_EQ(anchor, (quirn::Point{17, 35}));
  EXPECT_EQ(sel(), (P{8, 8}));
  act([&](TextInput& t, TextInput::Cx& cx) { anchor = t.prepare_context_menu(std::nullopt, window, cx); });
  EXPECT_EQ(anchor, (quirn::Point{10, 70}));
  make(TextInput::create("f", "", "").with_text("abc").read_only(true));
  act([&](TextInput& t, TextInput::Cx& cx) { anchor = t.prepare_context_menu(quirn::Point{1, 1}, window, cx); });
  EXPECT_EQ(anchor, std::nullopt);
}

TEST_F(EditorLayoutTest, PressesPlaceAndExtendTheSelectionAsTheRowsAndTheAnchorSay) {
  window.text_system = &text_system;
  using P = std::pair<std::size_t, std::size_t>;
  const auto sel = [&] {
    const TextInput& t = app->read(input);
    return std::make_pair(t.draft().selection_start(), t.draft().selection_end());
  };
  const auto press = [&](quirn::Point at, std::size_t clicks, bool shift) {
    update([&](TextInput& t, TextInput::Cx& cx) {
      t.on_mouse_down(at, clicks, shift, window, cx);
      t.end_drags(window, cx);
    });
  };
  // "aaaa bbbb" in 40 px: rows [0,5) and [5,9), 7 px glyphs, 20 px rows.
  make(TextInput::with_value("f", "", "", true, std::nullopt, "aaaa bbbb"));
  update([](TextInput& t, TextInput::Cx&) { t.set_painted_bounds({{0, 0}, {40, 40}}); });
  (void)layout(40);
  press({39, 25}, 1, false);  // right of the last row: the paragraph's end
  EXPECT_EQ(sel(), (P{9, 9}));
  press({39, 5}, 1, false);  // right of a row ending at a soft wrap: the wrap, drawn on that row
  EXPECT_EQ(sel(), (P{5, 5}));
  EXPECT_FALSE(app->read(input).caret_at_row_start());

  // Shift+press keeps a forward selection's start as the anchor; a press
  // before the anchor turns the selection backwards.
  press({7, 5}, 1, false);
  press({28, 5}, 1, true);
  EXPECT_EQ(sel(), (P{1, 4}));
  EXPECT_FALSE(app->read(input).draft().cursor_at_start());
  press({0, 5}, 1, true);
  EXPECT_EQ(sel(), (P{0, 1}));
  EXPECT_TRUE(app->read(input).draft().cursor_at_start());

  // A double click on a space selects the run of spaces.
  make(TextInput::create("f", "", "").with_text("ab   cd"));
  update([](TextInput& t, TextInput::Cx&) { t.set_painted_bounds({{0, 0}, {300, 20}}); });
  (void)layout(300);
  press({24, 5}, 2, false);
  EXPECT_EQ(sel(), (P{2, 5}));

  // A right-button press inside a selection keeps it; the anchor is the press.
  std::optional<quirn::Point> anchor;
  update([&](TextInput& t, TextInput::Cx& cx) { anchor = t.prepare_context_menu(quirn::Point{45, 5}, window, cx); });
  EXPECT_EQ(anchor, (quirn::Point{45, 5}));
  EXPECT_EQ(sel(), (P{2, 5}));
  // In the middle of a composition there is no menu.
  update([&](TextInput& t, TextInput::Cx& cx) {
    t.input_method_replace(true, std::nullopt, "k", std::nullopt, window, cx);
    anchor = t.prepare_context_menu(quirn::Point{45, 5}, window, cx);
  });
  EXPECT_EQ(anchor, std::nullopt);
}

TEST_F(EditorLayoutTest, MeasureAndScrollTheCaretIntoView) {
  struct Case {
    const char* what;
    TextInput input;
    std::optional<float> known, available;
    quirn::Size size;
  };
  std::string tall;
  for (int i = 0; i < 15; ++i) tall += "строка\n";
  std::vector<Case> cases;
  cases.push_back({"no width given", TextInput::create("f", "", ""), std::nullopt, std::nullopt, {240, 20}});
  cases.push_back({"MultiLine shows three rows", TextInput::with_value("f", "", "", true, std::nullopt, "a"), 300.0F,
                   std::nullopt, {300, 60}});
  cases.push_back({"Message grows to its content", TextInput::new_message_input("m", "").with_text("a\nb"), std::nullopt,
                   480.0F, {480, 40}});
  cases.push_back({"Message is clamped at 200", TextInput::new_message_input("m", "").with_text(tall), std::nullopt,
                   480.0F, {480, 200}});
  cases.push_back({"a code field", TextInput::new_code("c", "", k_code_kind_digits, 6), 0.0F, std::nullopt, {1, 24}});
  for (Case& c : cases) {
    make(std::move(c.input));
    quirn::Size size;
    update([&](TextInput& t, TextInput::Cx&) { size = t.measure(c.known, c.available, text_system); });
    EXPECT_EQ(size, c.size) << c.what;
  }

  // A caret at the end of 16 rows in a 118 px area scrolls to 202 (320 - 118);
  // a caret at the start scrolls back to 0; scrolling never passes the content.
  make(TextInput::new_message_input("m", "").with_text(tall));
  quirn::Point origin;
  update([&](TextInput& t, TextInput::Cx&) { origin = t.prepaint_scroll({{0, 10}, {480, 118}}, true, text_system).first; });
  EXPECT_EQ(app->read(input).scroll().y, 202);
  EXPECT_EQ(origin, (quirn::Point{0, -192}));
  update([&](TextInput& t, TextInput::Cx& cx) {
    (void)t.perform(text_input::DocumentHome{}, window, cx);
    (void)t.prepaint_scroll({{0, 10}, {480, 118}}, true, text_system);
  });
  EXPECT_EQ(app->read(input).scroll().y, 0);
  update([&](TextInput& t, TextInput::Cx&) {
    t.set_scroll({0, 500});
    (void)t.prepaint_scroll({{0, 10}, {480, 118}}, true, text_system);
  });
  EXPECT_EQ(app->read(input).scroll().y, 202);

  // A single line scrolls sideways to keep the caret 2 px inside.
  make(TextInput::create("f", "", "").with_text(std::string(40, 'a')));  // 280 px
  update([&](TextInput& t, TextInput::Cx&) { (void)t.prepaint_scroll({{0, 0}, {100, 20}}, true, text_system); });
  EXPECT_EQ(app->read(input).scroll().x, 182);
}

}  // namespace
}  // namespace veska::ui
