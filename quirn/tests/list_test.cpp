#include "veska/quirn/list.hpp"

#include <gtest/gtest.h>

#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

// Rows of `row_height` px (an ElementId per row), in a 100 × 100 window.
struct Fixture {
  float row_height = 20;
  std::vector<ListScrollEvent> events;
  ListState state;
  TestWindow window;

  Fixture(std::size_t count, ListAlignment alignment)
      : state(count, alignment, 20,
              [this](std::size_t ix, ElementContext&) -> AnyElement {
                return div().id(ElementId("row", static_cast<std::int64_t>(ix))).w_full().h(row_height);
              }),
        window({100, 100}, 1, [this](ElementContext&) -> AnyElement { return list(state).size_full(); }) {
    state.set_scroll_handler([this](const ListScrollEvent& e, ElementContext&) { events.push_back(e); });
    window.draw();
  }
  std::string list_line() const {
    const std::string dump = window.dump();
    return dump.substr(0, dump.find('\n'));
  }
  float top_of(std::size_t ix) const { return state.bounds_for_item(ix).value_or(Bounds{{-1, -1}, {}}).origin.y; }
};

TEST(ListTest, ShortListsSitAtTheirAlignedEdge) {
  struct Case {
    ListAlignment alignment;
    float first_top;
    const char* line;
  };
  const Case cases[] = {
      {ListAlignment::Top, 0, "list 0,0 100x100 rows=0..3/3 top=0+0"},
      {ListAlignment::Bottom, 40, "list 0,0 100x100 rows=0..3/3 top=tail"},
  };
  for (const Case& c : cases) {
    Fixture f(3, c.alignment);
    EXPECT_EQ(f.list_line(), c.line);
    EXPECT_EQ(f.top_of(0), c.first_top);
    EXPECT_EQ(f.top_of(2), c.first_top + 40);
  }
}

TEST(ListTest, BottomListFollowsItsTailAsRowsArrive) {
  Fixture f(100, ListAlignment::Bottom);
  EXPECT_EQ(f.list_line(), "list 0,0 100x100 rows=95..100/100 top=tail");
  // Only the viewport and the overdraw were laid out.
  EXPECT_FALSE(f.state.bounds_for_item(90).has_value());
  EXPECT_EQ(f.top_of(99), 80);

  f.state.splice(100, 100, 2);
  f.window.draw();
  EXPECT_EQ(f.list_line(), "list 0,0 100x100 rows=97..102/102 top=tail");
  EXPECT_EQ(f.top_of(101), 80);
  ASSERT_TRUE(f.state.last_item_bounds().has_value());
  EXPECT_EQ(f.state.last_item_bounds()->first, 101u);
}

TEST(ListTest, ScrolledListKeepsItsFirstRowWhenRowsChangeAbove) {
  Fixture f(100, ListAlignment::Bottom);
  f.window.scroll({50, 50}, {ScrollDelta::Unit::Pixels, {0, 30}});
  EXPECT_FALSE(f.state.is_following_tail());
  const ListOffset before = f.state.logical_scroll_top();
  EXPECT_EQ(before, (ListOffset{93, 10}));
  const float first_top = f.top_of(93);

  // Rows inserted and removed above the viewport move nothing on screen.
  f.state.splice(0, 0, 5);
  f.window.draw();
  EXPECT_EQ(f.state.logical_scroll_top(), (ListOffset{98, 10}));
  EXPECT_EQ(f.top_of(98), first_top);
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
  f.state.scroll_to_item(50);
  f.window.draw();
  EXPECT_EQ(f.list_line(), "list 0,0 100x100 rows=50..55/100 top=50+0");
  EXPECT_EQ(f.top_of(50), 0);
  // Past the end the content's end meets the viewport's, and a bottom list follows.
  f.state.scroll_to_item(98);
  f.window.draw();
  EXPECT_EQ(f.list_line(), "list 0,0 100x100 rows=95..100/100 top=tail");
  f.state.scroll_to_item(0);
  f.window.draw();
  f.state.scroll_to_end();
  f.window.draw();
  EXPECT_TRUE(f.state.is_following_tail());

  Fixture top(100, ListAlignment::Top);
  top.state.scroll_to_end();
  top.window.draw();
  EXPECT_EQ(top.list_line(), "list 0,0 100x100 rows=95..100/100 top=95+0");
}

TEST(ListTest, ReportsFirstVisibleRowsAndUserScrolls) {
  Fixture f(100, ListAlignment::Top);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].first_visible, 0u);
  EXPECT_EQ(f.events[0].visible_end, 5u);
  EXPECT_FALSE(f.events[0].user_scrolled);
  f.window.draw();
  EXPECT_EQ(f.events.size(), 1u) << "nothing changed, nothing told";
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
  EXPECT_EQ(f.list_line(), "list 0,0 100x100 rows=0..5/100 top=0+0");
  // Rows wrap taller at a narrower width: the rows shown are measured anew,
  // and the old heights of the rest no longer count.
  f.row_height = 50;
  f.window.resize({80, 100}, 1);
  f.window.draw();
  EXPECT_EQ(f.list_line(), "list 0,0 80x100 rows=0..2/100 top=0+0");
  EXPECT_EQ(f.top_of(1), 50);
  EXPECT_EQ(f.state.max_offset_for_scrollbar(), 100 * 50 - 100);
  f.row_height = 25;
  f.state.remeasure();
  f.window.draw();
  EXPECT_EQ(f.list_line(), "list 0,0 80x100 rows=0..4/100 top=0+0");
  EXPECT_EQ(f.state.max_offset_for_scrollbar(), 100 * 25 - 100);
}

TEST(ListTest, ScrollBarDragHoldsTheMaximum) {
  Fixture f(100, ListAlignment::Top);
  // 5 rows of 20 measured; the other 95 are estimated at 20: 2000 − 100.
  EXPECT_EQ(f.state.max_offset_for_scrollbar(), 1900);
  f.state.scrollbar_drag_started();
  f.state.set_offset_from_scrollbar({0, -950});
  EXPECT_FLOAT_EQ(f.state.scroll_px_offset_for_scrollbar(), 950);
  f.row_height = 40;
  f.window.draw();
  EXPECT_EQ(f.state.logical_scroll_top(), (ListOffset{47, 10}));
  EXPECT_EQ(f.state.max_offset_for_scrollbar(), 1900) << "held while dragging";
  EXPECT_TRUE(f.events.back().user_scrolled);
  f.state.scrollbar_drag_ended();
  EXPECT_GT(f.state.max_offset_for_scrollbar(), 1900);
}

}  // namespace
}  // namespace veska::quirn

namespace veska::quirn {
namespace {

TEST(ScrollHandleTest, TrackedHandleIsReadSetAndRevealsChildren) {
  ScrollHandle handle;
  TestWindow w({100, 100}, 1, [handle](ElementContext&) -> AnyElement {
    Div column = div();
    column.flex().flex_col().w_full().h(50).overflow_y_scroll().track_scroll(handle);
    for (int i = 0; i < 5; ++i) column.child(div().id(ElementId("row", i)).h(20).flex_shrink_0());
    return div().size_full().child(std::move(column));
  });
  EXPECT_EQ(handle.max_offset(), (Size{0, 50}));
  EXPECT_EQ(handle.bounds(), (Bounds{{0, 0}, {100, 50}}));
  ASSERT_EQ(handle.child_count(), 5u);
  EXPECT_EQ(handle.bounds_for_item(2)->origin.y, 40);

  // The wheel moves the handle's offset (a line is the line height).
  w.scroll({10, 10}, {ScrollDelta::Unit::Pixels, {0, -30}});
  EXPECT_EQ(handle.offset(), (Point{0, -30}));
  EXPECT_NE(w.dump().find("scroll=0,-30"), std::string::npos) << w.dump();

  handle.set_offset({0, -500});
  EXPECT_EQ(handle.offset(), (Point{0, -50})) << "clamped";
  handle.scroll_to_item(0);
  w.draw();
  EXPECT_EQ(handle.offset(), (Point{0, 0}));
  handle.scroll_to_item(3);  // rows 60..80: its bottom meets the viewport's
  w.draw();
  EXPECT_EQ(handle.offset(), (Point{0, -30}));
  EXPECT_EQ(handle.bounds_for_item(3)->origin.y, 30);
}

}  // namespace
}  // namespace veska::quirn
