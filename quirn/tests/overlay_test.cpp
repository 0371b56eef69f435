/*
 * Checks where an anchored child lands in a window and when a tooltip appears and goes. Placement
 * is tested first as plain arithmetic and then through a window's element tree. The tooltip tests
 * move the pointer and a test clock by hand, collect a dump after each step and compare the
 * collected text with a golden.
 */
#include <gtest/gtest.h>

#include "veska/quirn/anchored.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

using namespace std::chrono_literals;

TEST(AnchoredTest, PlacesACornerAtThePointAndShiftsInsideTheWindow) {
  struct Case {
    Point point;
    Corner corner;
    Point origin;
  };
  const Size window{100, 100};
  const Size child{30, 20};
  const Case cases[] = {
      {{10, 10}, Corner::TopLeft, {10, 10}},
      {{50, 50}, Corner::BottomRight, {20, 30}},
      {{90, 90}, Corner::TopLeft, {62, 72}},  // shifted back, not clipped
      {{2, 95}, Corner::BottomLeft, {8, 72}},
      {{50, 2}, Corner::TopRight, {20, 8}},
  };
  for (const Case& c : cases) {
    // With margin 8 the child must lie between 8 and 92 on both axes. At {90, 90} a 30 by 20 child
    // would end at 120 and 110, so its origin moves back to 92 - 30 = 62 and 92 - 20 = 72.
    EXPECT_EQ(Anchored::place(c.point, child, c.corner, 8, window), c.origin);
  }
  // Larger than the window: the top-left corner stays in view.
  EXPECT_EQ(Anchored::place({50, 50}, {200, 200}, Corner::TopLeft, 8, window), (Point{8, 8}));

  TestWindow w({100, 100}, 1, [](ElementContext&) -> AnyElement {
    return div().size_full().child(
        deferred(anchored().position({90, 90}).margin(8).child(div().id("menu").w(30).h(20))).with_priority(1));
  });
  // Shifted back inside the window, not clipped.
  TestWindow::expect_golden("anchored_menu_shifted", w.dump());
}

struct TooltipFixture {
  TestWindow window;
  TooltipFixture()
      : window({200, 200}, 1, [](ElementContext&) -> AnyElement {
          return div().size_full().child(div().id("button").w(40).h(40).tooltip([](ElementContext&) -> AnyElement {
            return div().id("tip").w(60).h(20);
          }));
        }) {}
};

TEST(TooltipTest, ShowsAfterTheRestAndGoesOnLeave) {
  TooltipFixture f;
  f.window.mouse_move({10, 10});
  f.window.platform().advance_clock(300ms);
  f.window.mouse_move({12, 10});  // moving restarts the rest
  GoldenLog log;
  // This is 799 ms after the first move but 499 ms after the second; a rest counted from the first
  // move would already show the tip.
  f.window.platform().advance_clock(499ms);
  log.add("499 ms at rest: no tip yet", f.window.dump());
  f.window.platform().advance_clock(1ms);
  log.add("500 ms: the tip, once, below the pointer", f.window.dump());
  f.window.mouse_move({100, 100});
  log.add("the pointer left: gone", f.window.dump());
  TestWindow::expect_golden("tooltip_rest_and_leave", log.text());
}

TEST(TooltipTest, GoesOnPressDeactivationAndWindowExit) {
  struct Case {
    const char* name;
    std::function<void(TestWindow&)> act;
  };
  const Case cases[] = {
      {"press", [](TestWindow& w) { w.mouse_down({12, 10}); }},
      {"deactivation", [](TestWindow& w) {
         w.platform_window().simulate_active(false);
         w.run_until_idle();
       }},
      {"exit", [](TestWindow& w) { w.mouse_exit(); }},
  };
  GoldenLog log;
  for (const Case& c : cases) {
    // A new window for each case, so a tip dismissed by one case cannot affect the next. The
    // "shown" entry proves there was a tip to dismiss.
    TooltipFixture f;
    f.window.mouse_move({12, 10});
    f.window.platform().advance_clock(500ms);
    log.add(std::string(c.name) + ": shown", f.window.dump());
    c.act(f.window);
    log.add(std::string(c.name) + ": gone", f.window.dump());
  }
  TooltipFixture f;
  f.window.mouse_move({12, 10});
  f.window.mouse_move({100, 100});
  // Twice the 500 ms rest: a timer left running after the pointer went would have fired by now.
  f.window.platform().advance_clock(1s);
  log.add("a pointer that left before the rest ended: nothing", f.window.dump());
  TestWindow::expect_golden("tooltip_dismissal", log.text());
}

}  // namespace
}  // namespace veska::quirn
