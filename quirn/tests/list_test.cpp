/*
 * Checks list layout, scrolling and scroll reporting, and the tracked scroll handle, by drawing
 * frames in a 100 × 100 test window. List tests mostly share a fixture that ties a list state to a
 * window: a test changes the state or sends wheel input, a frame lays the rows out, and the test
 * then reads row bounds, the logical top or the recorded events. State calls such as splice or
 * scroll_to_item are followed by a draw before positions are read. Several tests also gather
 * window dumps into a log and compare it with a named golden.
 */
#include "veska/quirn/list.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

// Rows of `row_height` px (an ElementId per row), in a 100 × 100 window.
struct Fixture {
  // Read by the row renderer at each call, so a test can change it between frames; heights already
  // measured stay in use until a width change or remeasure() drops them.
  float row_height = 20;
  std::vector<ListScrollEvent> events;
  ListState state;
  // Declared after the state because its callback uses the state: members are destroyed in reverse
  // order, so the window goes first. The callbacks capture this, so a fixture must stay where it
  // was built.
  TestWindow window;

  Fixture(std::size_t count, ListAlignment alignment)
      : state(count, alignment, 20,
              [this](std::size_t ix, ElementContext&) -> AnyElement {
                return div().id(ElementId("row", static_cast<std::int64_t>(ix))).w_full().h(row_height);
              }),
        window({100, 100}, 1, [this](ElementContext&) -> AnyElement { return list(state).size_full(); }) {
    // Installed before the draw below, so that this frame's report is the first entry in events.
    state.set_scroll_handler([this](const ListScrollEvent& e, ElementContext&) { events.push_back(e); });
    window.draw();
  }
  // Gives -1 for a row without bounds. Rows partly scrolled off have negative tops too, for
  // example -5, so a test should not expect -1 as a real position.
  float top_of(std::size_t ix) const { return state.bounds_for_item(ix).value_or(Bounds{{-1, -1}, {}}).origin.y; }
};

TEST(ListTest, ShortListsSitAtTheirAlignedEdge) {
  struct Case {
    const char* name;
    ListAlignment alignment;
    // Three rows take 60 of the 100 px, so bottom alignment leaves 40 px above the first one.
    float first_top;
  };
  const Case cases[] = {
      {"top", ListAlignment::Top, 0},
      {"bottom", ListAlignment::Bottom, 40},
  };
  GoldenLog log;
  for (const Case& c : cases) {
    Fixture f(3, c.alignment);
    log.add(c.name, f.window.dump());
    EXPECT_EQ(f.top_of(0), c.first_top);
    EXPECT_EQ(f.top_of(2), c.first_top + 40);
  }
  TestWindow::expect_golden("list_short", log.text());
}

TEST(ListTest, RowsWithoutARendererDrawNothing) {
  // The state gets an empty renderer: drawing must not throw and no row gets bounds, yet the count
  // stays 3.
  ListState state(3, ListAlignment::Bottom, 20, {});
  TestWindow window({100, 100}, 1, [&](ElementContext&) -> AnyElement { return list(state).size_full(); });
  EXPECT_NO_THROW(window.draw());
  EXPECT_FALSE(state.bounds_for_item(0).has_value());
  EXPECT_EQ(state.item_count(), 3U);
}

TEST(ListTest, BottomListFollowsItsTailAsRowsArrive) {
  Fixture f(100, ListAlignment::Bottom);
  GoldenLog log;
  log.add("100 rows, following the tail", f.window.dump());
  // Only the viewport and the overdraw were laid out.
  EXPECT_FALSE(f.state.bounds_for_item(90).has_value());
  // The content is 100 × 20 = 2000 px and the view starts at 1900, so row 99, at 1980, shows at
  // 80.
  EXPECT_EQ(f.top_of(99), 80);

  // The range is half-open and gives the rows to replace: 100, 100 replaces none and inserts two
  // rows after row 99.
  f.state.splice(100, 100, 2);
  f.window.draw();
  log.add("two rows more: still at the tail", f.window.dump());
  TestWindow::expect_golden("list_follows_tail", log.text());
  EXPECT_EQ(f.top_of(101), 80);
  ASSERT_TRUE(f.state.last_item_bounds().has_value());
  EXPECT_EQ(f.state.last_item_bounds()->first, 101u);
}

TEST(ListTest, ScrolledListKeepsItsFirstRowWhenRowsChangeAbove) {
  Fixture f(100, ListAlignment::Bottom);
  // A positive delta moves towards the start. From 1900 the top goes to 1870 = 93 × 20 + 10, hence
  // row 93 with 10 px hidden, and following the tail ends.
  f.window.scroll({50, 50}, {ScrollDelta::Unit::Pixels, {0, 30}});
  EXPECT_FALSE(f.state.is_following_tail());
  const ListOffset before = f.state.logical_scroll_top();
  EXPECT_EQ(before, (ListOffset{93, 10}));
  const float first_top = f.top_of(93);

  // Rows inserted and removed above the viewport move nothing on screen.
  f.state.splice(0, 0, 5);
  f.window.draw();
  // The logical top is a row index plus an offset in that row, so five rows inserted above shift
  // 93 to 98 and leave the 10 px alone.
  EXPECT_EQ(f.state.logical_scroll_top(), (ListOffset{98, 10}));
  EXPECT_EQ(f.top_of(98), first_top);
  // Removes rows 0 to 9, so row 98 becomes row 88 and 95 rows remain, which makes 95 the append
  // position below.
  f.state.splice(0, 10, 0);
  f.window.draw();
  EXPECT_EQ(f.top_of(88), first_top);

  // Appending below while scrolled up leaves the view alone too.
  f.state.splice(95, 95, 3);
  f.window.draw();
  EXPECT_EQ(f.top_of(88), first_top);
  EXPECT_FALSE(f.state.is_following_tail());
}

TEST(ListTest, ScrollToItemAndEnd) {
  Fixture f(100, ListAlignment::Bottom);
  GoldenLog log;
  f.state.scroll_to_item(50);
  f.window.draw();
  log.add("row 50 at the top", f.window.dump());
  EXPECT_EQ(f.top_of(50), 0);
  // Past the end the content's end meets the viewport's, and a bottom list follows.
  f.state.scroll_to_item(98);
  f.window.draw();
  log.add("row 98: the end meets the viewport's, following the tail", f.window.dump());
  // Leaves the tail first, so that scroll_to_end() has the whole way to go and must turn following
  // on again.
  f.state.scroll_to_item(0);
  f.window.draw();
  f.state.scroll_to_end();
  f.window.draw();
  EXPECT_TRUE(f.state.is_following_tail());

  Fixture top(100, ListAlignment::Top);
  top.state.scroll_to_end();
  top.window.draw();
  log.add("a top list scrolled to its end", top.window.dump());
  TestWindow::expect_golden("list_scroll_to_item", log.text());
}

// Each case starts from 100 rows of 20 px following their tail (rows 94..99
// laid out, 95..99 in view), optionally scrolled to a row first.
TEST(ListTest, LogicalTopRevealAndEnd) {
  struct Case {
    const char* name;
    std::optional<std::size_t> first_scroll_to;
    std::function<void(ListState&)> act;
    std::size_t row;    // this row's top is checked
    float row_top;      // in the viewport after the next frame
    bool following;     // the list follows its tail afterwards
    // Whether the content's end is in view after that frame, which can hold without following, as
    // the top-aligned list below shows.
    bool shows_end;
  };
  // The tops follow from 20 px rows. Following the tail, the view starts at 1900, so row 97 (1940)
  // is at 40 and needs no scroll. Scrolled to row 50, it covers 1000..1100; revealing row 55
  // (1100..1120) scrolls by 20 and puts its top at 80. An index equal to the count means the end,
  // and its offset of 7 is dropped.
  const Case cases[] = {
      {"a logical top inside the rows stops following the tail", std::nullopt,
       [](ListState& s) { s.set_logical_scroll_top({40, 5}); }, 40, -5, false, false},
      {"a logical top at the count goes back to the end", 50,
       [](ListState& s) { s.set_logical_scroll_top({100, 7}); }, 99, 80, true, true},
      {"a row in full view moves nothing", std::nullopt, [](ListState& s) { s.scroll_to_reveal_item(97); }, 97, 40,
       true, true},
      {"a row partly above the viewport is revealed by the least scroll", std::nullopt,
       [](ListState& s) { s.scroll_to_reveal_item(94); }, 94, 0, false, false},
      {"a row below the viewport comes up to its bottom edge", 50,
       [](ListState& s) { s.scroll_to_reveal_item(55); }, 55, 80, false, false},
      {"a row never laid out goes to the top", std::nullopt, [](ListState& s) { s.scroll_to_reveal_item(30); }, 30, 0,
       false, false},
      {"an index past the count is clamped to the last row", 50,
       [](ListState& s) { s.scroll_to_reveal_item(500); }, 99, 80, true, true},
  };
  for (const Case& c : cases) {
    Fixture f(100, ListAlignment::Bottom);
    if (c.first_scroll_to) {
      f.state.scroll_to_item(*c.first_scroll_to);
      // Draws the jump to the row before the action, so the action starts from a view that is away
      // from the tail.
      f.window.draw();
      EXPECT_FALSE(f.state.shows_end()) << c.name;
    } else {
      EXPECT_TRUE(f.state.shows_end()) << c.name;
    }
    c.act(f.state);
    f.window.draw();
    EXPECT_EQ(f.top_of(c.row), c.row_top) << c.name;
    EXPECT_EQ(f.state.is_following_tail(), c.following) << c.name;
    EXPECT_EQ(f.state.shows_end(), c.shows_end) << c.name;
  }

  // A top-aligned list never follows a tail, but shows its end when scrolled there.
  Fixture top(100, ListAlignment::Top);
  EXPECT_FALSE(top.state.shows_end());
  top.state.set_logical_scroll_top({100, 0});
  top.window.draw();
  EXPECT_EQ(top.top_of(99), 80);
  EXPECT_TRUE(top.state.shows_end());
  EXPECT_FALSE(top.state.is_following_tail());
}

TEST(ListTest, ReportsFirstVisibleRowsAndUserScrolls) {
  Fixture f(100, ListAlignment::Top);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].first_visible, 0u);
  // The end is exclusive: rows 0 to 4 fill the 100 px.
  EXPECT_EQ(f.events[0].visible_end, 5u);
  EXPECT_FALSE(f.events[0].user_scrolled);
  f.window.draw();
  EXPECT_EQ(f.events.size(), 1u) << "nothing changed, nothing told";
  // The view now covers 45..145. Row 2 (40..60) and row 7 (140..160) are both partly visible and
  // both count, giving 2 up to 8. The wheel call brings its own frame, so no draw() is needed
  // before the report is read.
  f.window.scroll({50, 50}, {ScrollDelta::Unit::Pixels, {0, -45}});
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[1].first_visible, 2u);
  EXPECT_EQ(f.events[1].visible_end, 8u);
  EXPECT_TRUE(f.events[1].user_scrolled);
  // At the start the wheel has nothing to move: no frame, no report.
  Fixture g(100, ListAlignment::Top);
  g.window.scroll({50, 50}, {ScrollDelta::Unit::Pixels, {0, 45}});
  EXPECT_EQ(g.events.size(), 1u);
}

TEST(ListTest, WidthChangeRemeasuresRows) {
  Fixture f(100, ListAlignment::Top);
  GoldenLog log;
  log.add("20 px rows, 100 px wide", f.window.dump());
  // Rows wrap taller at a narrower width: the rows shown are measured anew,
  // and the old heights of the rest no longer count.
  f.row_height = 50;
  f.window.resize({80, 100}, 1);
  f.window.draw();
  log.add("50 px rows, 80 px wide", f.window.dump());
  EXPECT_EQ(f.top_of(1), 50);
  // Only a few rows have been measured at 50, and the rest are estimated from them. Had the old 20
  // px heights still counted, the total would fall short of 5000.
  EXPECT_EQ(f.state.max_offset_for_scrollbar(), 100 * 50 - 100);
  f.row_height = 25;
  // The width stays the same this time, so the new row height needs an explicit request to drop
  // the measured ones.
  f.state.remeasure();
  f.window.draw();
  log.add("remeasured at 25 px", f.window.dump());
  TestWindow::expect_golden("list_width_change", log.text());
  EXPECT_EQ(f.state.max_offset_for_scrollbar(), 100 * 25 - 100);
}

TEST(ListTest, ScrollBarDragHoldsTheMaximum) {
  Fixture f(100, ListAlignment::Top);
  // 5 rows of 20 measured; the other 95 are estimated at 20: 2000 − 100.
  EXPECT_EQ(f.state.max_offset_for_scrollbar(), 1900);
  // Must come before the offset is set and the rows change height: from here until the drag ends
  // the maximum is held, so the scrollbar's range does not shift under the pointer.
  f.state.scrollbar_drag_started();
  // The scrollbar offset is negative going down, while the getter below returns it as a positive
  // distance. 950 = 47 × 20 + 10, which gives the logical top of row 47 and 10 px.
  f.state.set_offset_from_scrollbar({0, -950});
  EXPECT_FLOAT_EQ(f.state.scroll_px_offset_for_scrollbar(), 950);
  f.row_height = 40;
  f.window.draw();
  EXPECT_EQ(f.state.logical_scroll_top(), (ListOffset{47, 10}));
  EXPECT_EQ(f.state.max_offset_for_scrollbar(), 1900) << "held while dragging";
  EXPECT_TRUE(f.events.back().user_scrolled);
  f.state.scrollbar_drag_ended();
  // Ending the drag releases the held value, and the rows measured at 40 px now raise the maximum.
  EXPECT_GT(f.state.max_offset_for_scrollbar(), 1900);
}

}  // namespace
}  // namespace veska::quirn

namespace veska::quirn {
namespace {

TEST(ScrollHandleTest, TrackedHandleIsReadSetAndRevealsChildren) {
  ScrollHandle handle;
  // The handle is captured by value, yet the test reads and moves the element through its own
  // copy, so copies must share one state.
  TestWindow w({100, 100}, 1, [handle](ElementContext&) -> AnyElement {
    Div column = div();
    column.flex().flex_col().w_full().h(50).overflow_y_scroll().track_scroll(handle);
    // Without flex_shrink_0 the flex column could squeeze the rows into its 50 px. Kept at 20 px
    // each they take 100, which leaves 50 to scroll.
    for (int i = 0; i < 5; ++i) column.child(div().id(ElementId("row", i)).h(20).flex_shrink_0());
    return div().size_full().child(std::move(column));
  });
  // Read without a draw() call, so this relies on the window having laid out a frame when it was
  // built.
  EXPECT_EQ(handle.max_offset(), (Size{0, 50}));
  EXPECT_EQ(handle.bounds(), (Bounds{{0, 0}, {100, 50}}));
  ASSERT_EQ(handle.child_count(), 5u);
  EXPECT_EQ(handle.bounds_for_item(2)->origin.y, 40);

  // The wheel moves the handle's offset (a line is the line height).
  w.scroll({10, 10}, {ScrollDelta::Unit::Pixels, {0, -30}});
  EXPECT_EQ(handle.offset(), (Point{0, -30}));
  TestWindow::expect_golden("scroll_handle_wheel", w.dump());

  // Clamping happens in the setter, with no frame in between: -500 becomes -50, the negated
  // maximum.
  handle.set_offset({0, -500});
  EXPECT_EQ(handle.offset(), (Point{0, -50})) << "clamped";
  handle.scroll_to_item(0);
  w.draw();
  EXPECT_EQ(handle.offset(), (Point{0, 0}));
  handle.scroll_to_item(3);  // rows 60..80: its bottom meets the viewport's
  w.draw();
  EXPECT_EQ(handle.offset(), (Point{0, -30}));
  // Bounds include the scroll offset after the frame: 60 - 30 = 30, so the row fills 30..50 of the
  // viewport.
  EXPECT_EQ(handle.bounds_for_item(3)->origin.y, 30);
}

}  // namespace
}  // namespace veska::quirn
