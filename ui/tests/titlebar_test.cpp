/*
 * Renders the titlebar in a test window and checks it through golden dumps, accessibility nodes
 * and simulated mouse input. Each builder lambda makes a new Titlebar whenever it is called, so
 * what must outlast a render sits in a shared FakeWindow, which records the actions asked of it.
 * Dragging is seen elsewhere: the test platform window counts moves, and the tests compare that
 * count with the log to tell a drag from a button action.
 */
#include "veska/ui/titlebar.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/assets.hpp"
#include "dump_bounds.hpp"

namespace veska::ui {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace titlebar_test {

// Records calls in order instead of acting on them. zoom() does not flip maximized, so a test sets
// that flag itself to choose the state the titlebar sees.
class FakeWindow final : public TitlebarWindow {
 public:
  bool is_maximized(quirn::ElementContext&) const override { return maximized; }
  void minimize(quirn::ElementContext&) override { log.emplace_back("minimize"); }
  void zoom(quirn::ElementContext&) override { log.emplace_back("zoom"); }
  void remove(quirn::ElementContext&) override { log.emplace_back("remove"); }
  bool maximized = false;
  std::vector<std::string> log;
};

struct Form {
  const char* golden;
  float width;
  bool maximized;
  std::uint64_t unread;
  bool content;
  bool local;
};

TEST(TitlebarScreen, GoldenForms) {
  const Form forms[] = {
      {"titlebar_brand_local", 600, false, 0, false, true},
      {"titlebar_content_unread_narrow", 180, false, 1234567, true, true},
      {"titlebar_maximized", 600, true, 3, false, false},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.golden);
    auto window = std::make_shared<FakeWindow>();
    // Set before the TestWindow exists, so that no render can see the default value.
    window->maximized = f.maximized;
    quirn::TestWindow w({f.width, 40}, 1, [&](quirn::ElementContext& cx) -> quirn::AnyElement {
      Titlebar bar;
      bar.unread_count = f.unread;
      bar.local = f.local;
      bar.window = window;
      if (f.content) bar.content = quirn::AnyElement(quirn::div().id("chat-title").w(150).h(20));
      return std::move(bar).render(cx);
    });
    quirn::TestWindow::expect_golden(f.golden, w.dump());
    // Every form has two goldens, layout and accessibility, so a new form needs both, the second
    // under the same name with the _a11y suffix.
    quirn::TestWindow::expect_golden(std::string(f.golden) + "_a11y", w.dump_accessibility());
  }
}

TEST(TitlebarScreen, LabelsAndWidthLimitFollowTheWindow) {
  EXPECT_EQ(unread_badge_label(1234567), "Непрочитанных сообщений: 1234567");
  // The limit bottoms out at 0 in a narrow window, where the content gets no width; at 600 it is
  // 200.
  EXPECT_EQ(Titlebar::content_max_width(180), 0);
  EXPECT_EQ(Titlebar::content_max_width(600), 200);
  struct Case {
    bool maximized;
    const char* label;
  };
  for (const auto c : {Case{true, "Восстановить"}, Case{false, "Развернуть"}}) {
    const auto nodes = Titlebar::button_nodes(c.maximized);
    // ASSERT rather than EXPECT, because the lines below index three nodes and must not run on a
    // shorter list.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].name, "Свернуть");
    EXPECT_EQ(nodes[1].name, c.label);
    EXPECT_EQ(nodes[2].name, "Закрыть");
    EXPECT_EQ(nodes[2].automation_id, "window-close");
    EXPECT_EQ(nodes[1].role, quirn::AccessibilityRole::Button);
  }
  EmbeddedAssets assets;
  for (const char* icon : {"icons/minus.svg", "icons/square.svg", "icons/copy.svg", "icons/x.svg", "brand/mark.svg"}) {
    EXPECT_TRUE(assets.load(icon)) << icon;
  }
}

TEST(TitlebarScreen, TheButtonsActOnTheWindowAndOnCloseReplacesRemoving) {
  struct Case {
    bool with_on_close;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {false, {"minimize", "zoom", "remove"}},
      {true, {"minimize", "zoom", "on_close"}},
  };
  for (const auto& c : cases) {
    // Declared before the test window, as the builder and the on_close handler hold it by
    // reference.
    auto window = std::make_shared<FakeWindow>();
    quirn::TestWindow w({600, 40}, 1, [&](quirn::ElementContext& cx) -> quirn::AnyElement {
      Titlebar bar;
      bar.window = window;
      // The handler writes to the same log as remove(), so the exact comparison below also proves
      // that remove() is not called as well.
      if (c.with_on_close) bar.on_close = [&](quirn::ElementContext&) { window->log.emplace_back("on_close"); };
      return std::move(bar).render(cx);
    });
    // The buttons are the last 46 px columns: minimise, maximise, close.
    // Each release is taken, so a platform's own caption handling leaves it.
    for (const float x : {600.0F - 3 * 46 + 20, 600.0F - 2 * 46 + 20, 600.0F - 46 + 20}) {
      w.mouse_down({x, 16});
      EXPECT_FALSE(w.dispatch(quirn::MouseUpEvent{quirn::MouseButton::Left, {x, 16}, {}, 1}).propagate) << x;
    }
    // Only the drag strip moves the window, and the buttons act once, by their handlers.
    EXPECT_EQ(w.platform_window().move_count(), 0);
    // x = 200 lies left of the first button column, which starts at 462. This press must add one
    // move and nothing to the log.
    w.click({200, 16});
    EXPECT_EQ(window->log, c.want);
    EXPECT_EQ(w.platform_window().move_count(), 1);
  }
}

TEST(TitlebarScreen, HoverLooksAndWhichPressesDragTheWindow) {
  auto window = std::make_shared<FakeWindow>();
  quirn::TestWindow w({600, 40}, 1, [&](quirn::ElementContext& cx) -> quirn::AnyElement {
    Titlebar bar;
    bar.unread_count = 5;
    bar.window = window;
    bar.content = quirn::AnyElement(quirn::div().id("chat-title").w(150).h(20));
    bar.trailing = quirn::AnyElement(quirn::div().id("call").w(30).h(20));
    return std::move(bar).render(cx);
  });
  // Taken before any hover or press; the bounds for all later mouse positions are read from this
  // one dump.
  const std::string dump = w.dump();
  using testing::bounds_of;
  using testing::centre;

  // The close button turns red with a white icon; the others get a faint white.
  quirn::GoldenLog log;
  for (const char* id : {"window-close", "window-minimize", "window-maximize"}) {
    w.mouse_move(centre(bounds_of(dump, id)));
    log.add(std::string("hover over ") + id, w.dump());
  }
  quirn::TestWindow::expect_golden("titlebar_hover", log.text());

  // The badge and the drag strips move the window; the content and the trailing element do not.
  struct Press {
    const char* id;
    int moves;
  };
  for (const auto& p : {Press{"chat-title", 0}, Press{"call", 0}, Press{"titlebar-unread", 1}, Press{"window-drag", 1}}) {
    // The move count runs on across presses, so each case compares the difference.
    const int before = w.platform_window().move_count();
    w.mouse_down(centre(bounds_of(dump, p.id)));
    w.mouse_up(centre(bounds_of(dump, p.id)));
    EXPECT_EQ(w.platform_window().move_count() - before, p.moves) << p.id;
  }
  // Neither hovering over the buttons nor pressing elsewhere in the bar may trigger a window
  // action.
  EXPECT_TRUE(window->log.empty());
}

}  // namespace titlebar_test
}  // namespace
}  // namespace veska::ui
