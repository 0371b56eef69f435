/*
 * Tests the avatar's mark size and drawing, then the scrollbar from its arithmetic up to simulated
 * pointer and keyboard input. scrollbar_geometry turns viewport bounds, scroll range and position
 * into a thumb, and drag_position maps a pointer back to a position. The viewport tests carry the
 * same arithmetic through ScrollViewport, over a scroll handle or a virtual list's state. Golden
 * dumps record when the bar shows, while offsets and focus are asserted directly.
 */
#include "veska/ui/avatar.hpp"

#include <gtest/gtest.h>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/assets.hpp"
#include "veska/ui/scrollbar.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/ui/init.hpp"

namespace veska::ui {
namespace {

TEST(AvatarLooks, TheMarkIsSixTenthsRoundedHalvesAwayFromZero) {
  struct Case {
    float size, mark;
  };
  // The factor gives 19.2 for 32, which drops to 19, and 9.6 for 16, which rises to 10; 2.5 gives
  // exactly a half, 1.5, and must become 2.
  for (const auto c : {Case{40, 24}, Case{32, 19}, Case{16, 10}, Case{56, 34}, Case{2.5f, 2}}) {
    EXPECT_EQ((Avatar{c.size, false}.mark_size()), c.mark) << c.size;
  }
}

TEST(AvatarLooks, AvatarsAndTheBrandMarkRenderFromTheEmbeddedDrawings) {
  quirn::TestWindow w({200, 100}, 1, [](quirn::ElementContext&) -> quirn::AnyElement {
    return quirn::AnyElement(quirn::div()
                                 .flex()
                                 .flex_row()
                                 .items_start()
                                 .gap(4)
                                 .child(Avatar{32, false}.render())
                                 .child(Avatar{56, true}.render())
                                 .child(BrandMark{14}.render()));
  });
  quirn::TestWindow::expect_golden("avatars", w.dump());
  EmbeddedAssets assets;
  for (const char* path : {"brand/mark.svg", "icons/bookmark.svg"}) EXPECT_TRUE(assets.load(path)) << path;
}

TEST(ScrollbarGeometry, FollowsTheTrackAndThumbRules) {
  struct Case {
    const char* name;
    quirn::Bounds bounds;
    float max, position;
    bool bar;
    float length, travel, top;
  };
  // The track is the viewport height less 6 px at either end, and the thumb takes the viewport's
  // share of the content. For 400 px and M 1600 that is 388 × 400 / 2000 = 77.6, leaving 310.4 of
  // travel; position 800 is half of M, so the top is 6 + 155.2 = 161.2. An 18 px viewport has a 6
  // px track, which caps the minimum thumb at 6.
  const Case cases[] = {
      {"400 px, M 1600, P 800", {{0, 0}, {300, 400}}, 1600, 800, true, 77.6f, 310.4f, 161.2f},
      {"offset viewport", {{10, 50}, {300, 400}}, 1600, 0, true, 77.6f, 310.4f, 56},
      {"100 px, M 100000: the 18 px minimum", {{0, 0}, {300, 100}}, 100000, 100000, true, 18, 70, 76},
      {"18 px: the thumb fills the track", {{0, 0}, {300, 18}}, 500, 250, true, 6, 0, 6},
      {"position past M is clamped", {{0, 0}, {300, 400}}, 1600, 5000, true, 77.6f, 310.4f, 316.4f},
      {"17 px: no bar", {{0, 0}, {300, 17}}, 500, 0, false, 0, 0, 0},
      {"7 px wide: no bar", {{0, 0}, {7, 400}}, 500, 0, false, 0, 0, 0},
      {"M under 1: no bar", {{0, 0}, {300, 400}}, 0.9f, 0, false, 0, 0, 0},
      {"negative M: no bar", {{0, 0}, {300, 400}}, -20, 0, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = scrollbar_geometry(c.bounds, c.max, c.position);
    ASSERT_EQ(g.has_value(), c.bar);
    if (!g) continue;
    EXPECT_NEAR(g->thumb_length, c.length, 1e-3);
    EXPECT_NEAR(g->travel, c.travel, 1e-3);
    EXPECT_NEAR(g->thumb_top, c.top, 1e-3);
    // The area that takes the pointer is 8 px wide and flush with the right edge; the bar is 3 px
    // wide inside it and ends 2 px short of the edge.
    EXPECT_EQ(g->thumb_hitbox.left(), c.bounds.right() - 8);
    EXPECT_EQ(g->thumb_hitbox.size.width, 8);
    EXPECT_EQ(g->bar.left(), c.bounds.right() - 5);
    EXPECT_EQ(g->bar.size.width, 3);
    EXPECT_EQ(g->bar.size.height, g->thumb_length);
  }
}

TEST(ScrollbarGeometry, ADragMapsTheFreeTravelOntoTheScrollRange) {
  const auto g = *scrollbar_geometry({{0, 0}, {300, 400}}, 1600, 0);
  // The distance from the thumb's top to the point where it was grabbed. It is taken off the
  // pointer first, so a pointer at 6 + 10 means position 0 and one 155.2 px lower means 800;
  // pointers beyond the travel clamp to 0 or 1600.
  const float offset = 10;
  struct Case {
    float pointer_y, want;
  };
  for (const auto c : {Case{6 + offset + g.travel / 2, 800}, Case{-50, 0}, Case{1000, 1600}, Case{6 + offset, 0}}) {
    EXPECT_NEAR(drag_position(g, c.pointer_y, offset), c.want, 1e-2) << c.pointer_y;
  }
  // No free travel: a drag leaves the position alone.
  const auto full = *scrollbar_geometry({{0, 0}, {300, 18}}, 500, 120);
  EXPECT_EQ(drag_position(full, 300, 0), 120);
}

}  // namespace
}  // namespace veska::ui

namespace veska::ui {
namespace {

class ScrollViewportScreen : public ::testing::Test {
 protected:
  /// A 300 × 400 viewport over 2000 px of content: M = 1600.
  quirn::TestWindow open() {
    // The callback reaches the fixture through this, so the handle and the counter must outlive
    // the window; the test keeps the window as a local for that.
    return quirn::TestWindow({300, 400}, 1, [this](quirn::ElementContext&) -> quirn::AnyElement {
      auto content = quirn::div()
                         .id("pane")
                         .size_full()
                         .overflow_y_scroll()
                         .on_mouse_up(quirn::MouseButton::Left,
                                      [this](const quirn::MouseUpEvent&, quirn::ElementContext&) { ++releases; })
                         .child(quirn::div().w_full().h(2000));
      return quirn::AnyElement(ScrollViewport(std::move(content), ScrollSource::Handle, handle));
    });
  }
  quirn::ScrollHandle handle;
  // Counts left releases that reach the content, to show that the one ending a thumb drag is kept
  // from it.
  int releases = 0;
};

TEST_F(ScrollViewportScreen, TheThumbShowsOnHoverBrightensOverItselfAndDragsTheContent) {
  quirn::TestWindow w = open();
  quirn::GoldenLog log;
  log.add("at rest: no bar", w.dump());
  w.mouse_move({100, 100});
  log.add("hover over the content: the thumb at 0.38", w.dump());
  // x 296 is inside the 8 px strip from 292 to 300, and y 20 is on the thumb, which runs from 6 to
  // 83.6 at rest.
  w.mouse_move({296, 20});
  log.add("hover over the thumb: it brightens to 0.72", w.dump());

  // Press 14 px below the thumb's top, drag to the middle of the free travel.
  w.mouse_down({296, 20});
  w.mouse_move({296, 6 + 14 + 155.2f}, quirn::MouseButton::Left);
  // Scrolling down makes the handle's offset negative, so position 800 reads as -800.
  EXPECT_NEAR(handle.offset().y, -800, 0.5);
  w.mouse_move({296, 1000}, quirn::MouseButton::Left);
  EXPECT_NEAR(handle.offset().y, -1600, 0.5);
  // The release ends the drag and reaches nothing else.
  w.mouse_up({296, 1000});
  EXPECT_EQ(releases, 0);
  // The move still reports the left button held, so only the earlier release can keep it from
  // dragging.
  w.mouse_move({100, 100}, quirn::MouseButton::Left);
  EXPECT_NEAR(handle.offset().y, -1600, 0.5);
  log.add("dragged to the end: the thumb at the bottom of its travel", w.dump());

  // Leaving the window hides the bar at once.
  w.mouse_exit();
  log.add("the pointer left the window: no bar", w.dump());
  quirn::TestWindow::expect_golden("scroll_viewport_thumb", log.text());
}

}  // namespace
}  // namespace veska::ui

namespace veska::ui {
namespace {

struct ViewportPanel {
  // The test creates these handles and keeps its own copies, which lets it ask the window which
  // element has focus.
  quirn::FocusHandle before, inside, after;
  quirn::ScrollHandle handle;
  quirn::AnyElement render(quirn::ElementContext& cx, quirn::Context<ViewportPanel>&) {
    auto pane = quirn::div()
                    .id("pane")
                    .h(200)
                    .w(300)
                    .overflow_y_scroll()
                    .child(quirn::div().id("inside").track_focus(inside).w_full().h(30))
                    .child(quirn::div().w_full().h(1000));
    return quirn::AnyElement(
        quirn::div()
            .id("root")
            .key_context("VeskaUi")
            .on_action<FocusNext>([&cx](const FocusNext&, quirn::ActionEvent&) { cx.focus_next(); })
            .flex()
            .flex_col()
            .child(quirn::div().id("before").track_focus(before).w(300).h(30))
            .child(ScrollViewport(std::move(pane), ScrollSource::Handle, handle))
            .child(quirn::div().id("after").track_focus(after).w(300).h(30)));
  }
};

TEST(ScrollViewportFocus, TabNeverStopsOnTheViewportAndKeyboardFocusInsideShowsTheBar) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui_init(*app, BuiltinFonts{}).has_value());
  ViewportPanel panel{app->focus_handle(), app->focus_handle(), app->focus_handle(), {}};
  quirn::TestWindow w = quirn::TestWindow::open(app, {"", 300, 300}, [&](quirn::Window&, quirn::App& a) {
    return a.new_entity<ViewportPanel>([&](quirn::Context<ViewportPanel>&) { return panel; });
  });
  w.click({10, 10});
  ASSERT_TRUE(w.is_focused(panel.before));
  // Hover would show the bar too, so the pointer leaves first and only keyboard focus can bring it
  // up.
  w.mouse_exit();
  quirn::GoldenLog log;
  log.add("a click focuses the element before the viewport: no bar", w.dump());
  w.keystroke("tab");
  EXPECT_TRUE(w.is_focused(panel.inside));
  w.draw();
  log.add("tab into the viewport: the bar shows", w.dump());
  quirn::TestWindow::expect_golden("scroll_viewport_keyboard_focus", log.text());
  w.keystroke("tab");
  EXPECT_TRUE(w.is_focused(panel.after)) << "the viewport's own handle is no tab stop";
  // Focus wraps from the last element to the first.
  w.keystroke("tab");
  EXPECT_TRUE(w.is_focused(panel.before));
}

}  // namespace
}  // namespace veska::ui

namespace veska::ui {
namespace {

TEST(ScrollViewportList, TheThumbDragsAVirtualListThroughItsScrollBarOperations) {
  quirn::ListState rows(100, quirn::ListAlignment::Top, 0, [](std::size_t, quirn::ElementContext&) {
    return quirn::AnyElement(quirn::div().w_full().h(40));
  });
  quirn::TestWindow w({300, 400}, 1, [&](quirn::ElementContext&) -> quirn::AnyElement {
    return quirn::AnyElement(ScrollViewport("history", quirn::list(rows).size_full(), rows));
  });
  w.mouse_move({100, 100});
  w.draw();
  // 100 rows of 40 px in 400 px: M = 3600, T = 388, L = 388 × 400 / 4000 = 38.8.
  quirn::TestWindow::expect_golden("scroll_viewport_list", w.dump());
  // The press is 4 px below the thumb's top at 6; moving by half the travel, 174.6 px, must scroll
  // half of 3600 whatever the grab point.
  w.mouse_down({296, 10});
  const float travel = 388 - 38.8f;
  w.mouse_move({296, 10 + travel / 2}, quirn::MouseButton::Left);
  EXPECT_NEAR(rows.scroll_px_offset_for_scrollbar(), 1800, 1);
  w.mouse_up({296, 10 + travel / 2});
  w.mouse_move({296, 10}, quirn::MouseButton::Left);
  EXPECT_NEAR(rows.scroll_px_offset_for_scrollbar(), 1800, 1) << "the release ended the drag";
}

}  // namespace
}  // namespace veska::ui
