#include "veska/quirn/window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Count {
  int value = 0;
};

/// Renders a shared counter as a clickable box with its value.
struct CounterView {
  Entity<Count> count;
  std::vector<std::string>* log = nullptr;

  AnyElement render(ElementContext&, Context<CounterView>& cx) {
    if (log != nullptr) log->push_back("render");
    Entity<Count> shared = count;
    App* app = &cx.app();
    return div()
        .id("counter")
        .size(40)
        .child(text(std::to_string(cx.read(count).value)))
        .on_click([shared, app](const ClickEvent&, ElementContext&) {
          app->update_entity(shared, [](Count& c, Context<Count>& ccx) {
            ++c.value;
            ccx.notify();
          });
        });
  }
};

/// A root view that renders the counter view as its child.
struct Shell {
  Entity<CounterView> counter;
  AnyElement render(ElementContext&, Context<Shell>&) { return div().size_full().child(view(counter)); }
};

class WindowTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;
  std::shared_ptr<TestPlatform> platform = std::make_shared<TestPlatform>();
  std::shared_ptr<App> app = App::create(platform);
  Entity<Count> count = app->new_entity<Count>([](Context<Count>&) { return Count{}; });

  Entity<CounterView> counter_view(App& cx) {
    return cx.new_entity<CounterView>([&](Context<CounterView>& vcx) {
      // The view renders again whenever the shared count is notified.
      Subscription s = vcx.observe(count, [](CounterView&, const Entity<Count>&, Context<CounterView>& c) { c.notify(); });
      std::move(s).detach();
      return CounterView{count, &log};
    });
  }
  TestWindow open_counter() {
    return TestWindow::open(app, WindowOptions{"counter", 100, 100},
                            [&](Window&, App& cx) { return counter_view(cx); });
  }
};

TEST_F(WindowTest, ClickNotifiesAndDrawsOneFrameWhileAnUnrelatedMoveDrawsNone) {
  TestWindow w = open_counter();
  EXPECT_EQ(w.frame_count(), 1u);
  EXPECT_EQ(w.platform_window().draw_count(), 1u);
  EXPECT_EQ(w.platform_window().title(), "counter");
  w.mouse_move({80, 80});  // nothing is there, and the pointer entering hovers nothing
  w.mouse_move({90, 85});
  EXPECT_EQ(w.frame_count(), 1u) << "no element changed";
  w.click({10, 10});
  EXPECT_EQ(app->read(count).value, 1);
  TestWindow::expect_golden("window_counter_clicked", w.dump());
  // The press and the release each ran a frame: the hover and pressed state,
  // then the notified view.
  const std::uint64_t after_click = w.frame_count();
  w.run_until_idle();
  EXPECT_EQ(w.frame_count(), after_click) << "a frame callback with nothing dirty renders nothing";
  w.platform_window().simulate_frame(false);
  EXPECT_EQ(w.frame_count(), after_click);
  w.draw();  // forced, as after a device loss
  EXPECT_EQ(w.frame_count(), after_click + 1);
}

// A view painting a marker under a paint visibility, while `painting` says so.
struct MarkerView {
  PaintVisibility visibility;
  bool painting = true;
  int* renders = nullptr;
  AnyElement render(ElementContext&, Context<MarkerView>&) {
    ++*renders;
    if (!painting) return div().size(20);
    return canvas([v = visibility](Bounds bounds, ElementContext& cx) {
             cx.paint_quad({bounds, {}, solid_background(rgb(0x2F6CA4)), {}, {}}, v);
           })
        .size(20);
  }
};

TEST_F(WindowTest, APaintVisibilityRedrawsItsPixelsWithoutRendering) {
  int renders = 0;
  Entity<MarkerView> marker;
  TestWindow w = TestWindow::open(app, WindowOptions{"marker", 100, 100}, [&](Window&, App& cx) {
    marker = cx.new_entity<MarkerView>([&](Context<MarkerView>&) { return MarkerView{{}, true, &renders}; });
    return marker;
  });
  PaintVisibility visibility = app->read(marker).visibility;
  const auto alpha = [&] {
    EXPECT_EQ(w.scene().quads().size(), 1u);
    return w.scene().quads().empty() ? -1.0F : w.scene().quads()[0].background.solid.a;
  };
  ASSERT_EQ(renders, 1);
  EXPECT_EQ(alpha(), 1.0F);

  // Hidden: the scene is switched and drawn, no view renders.
  const std::uint64_t draws = w.platform_window().draw_count();
  visibility.set_shown(false);
  w.run_until_idle();
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(w.window().repaint_count(), 1u);
  EXPECT_EQ(w.platform_window().draw_count(), draws + 1);
  EXPECT_EQ(alpha(), 0.0F);
  ASSERT_EQ(w.scene().damage().size(), 1u);
  EXPECT_EQ(w.scene().damage()[0], (PixelRect{0, 0, 20, 20}));

  // A render asked for meanwhile paints the new look itself; no repaint follows.
  visibility.set_shown(true);
  w.window().refresh();
  w.run_until_idle();
  EXPECT_EQ(renders, 2);
  EXPECT_EQ(w.window().repaint_count(), 1u);
  EXPECT_EQ(alpha(), 1.0F);

  // A window whose last frame no longer paints under it is left alone.
  app->update([&](App& cx) {
    cx.update_entity(marker, [](MarkerView& v, Context<MarkerView>& mcx) {
      v.painting = false;
      mcx.notify();
    });
  });
  w.run_until_idle();
  const std::uint64_t frames = w.frame_count();
  const std::uint64_t after_render = w.platform_window().draw_count();
  visibility.set_shown(false);
  w.run_until_idle();
  EXPECT_EQ(w.frame_count(), frames);
  EXPECT_EQ(w.window().repaint_count(), 1u);
  EXPECT_EQ(w.platform_window().draw_count(), after_render);
}

TEST_F(WindowTest, NotifyRedrawsEveryWindowThatRenderedTheView) {
  Entity<CounterView> shared = counter_view(*app);
  auto shell = [&](Window&, App& cx) {
    return cx.new_entity<Shell>([&](Context<Shell>&) { return Shell{shared}; });
  };
  TestWindow first = TestWindow::open(app, {}, shell);
  TestWindow second = TestWindow::open(app, {}, shell);
  EXPECT_TRUE(first.window().rendered_view(shared.id()));
  log.clear();
  app->update_entity(count, [](Count& c, Context<Count>& cx) {
    c.value = 7;
    cx.notify();
  });
  EXPECT_TRUE(first.window().is_dirty());
  EXPECT_TRUE(second.window().is_dirty());
  EXPECT_TRUE(first.platform_window().frame_requested());
  platform->run_until_idle();
  EXPECT_EQ(first.frame_count(), 2u);
  EXPECT_EQ(second.frame_count(), 2u);
  EXPECT_THAT(log, ElementsAre("render", "render"));
  TestWindow::expect_golden("window_shared_view_second", second.dump());
}

struct Noisy {
  Entity<Count> count;
  std::vector<std::string>* log;
  AnyElement render(ElementContext&, Context<Noisy>& cx) {
    for (int i = 0; i < 2; ++i) cx.update_entity(count, [](Count&, Context<Count>& c) { c.notify(); });
    log->push_back("render");
    return div();
  }
};

TEST_F(WindowTest, AFrameIsOneUpdateWhoseEffectsAreDeliveredOnceAfterIt) {
  Subscription s = app->observe(count, [&](const Entity<Count>&, App&) { log.push_back("observed"); });
  app->on_next_frame([&](App&) { log.push_back("next frame"); });
  // Rendering notifies the count twice: the observer hears it once, after the
  // frame was drawn and its next-frame callbacks ran.
  TestWindow w = TestWindow::open(app, {}, [&](Window&, App& cx) {
    return cx.new_entity<Noisy>([&](Context<Noisy>&) { return Noisy{count, &log}; });
  });
  EXPECT_THAT(log, ElementsAre("render", "next frame", "observed"));
  EXPECT_EQ(w.frame_count(), 1u);
}

TEST_F(WindowTest, ReplacedRootIsReleasedAfterTheUpdateAndTheNewOneRenders) {
  struct Tracked {
    std::vector<std::string>* log;
    std::string name;
    ~Tracked() {
      if (log != nullptr) log->push_back(name + " released");
    }
    Tracked(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    Tracked(Tracked&& o) noexcept : log(std::exchange(o.log, nullptr)), name(std::move(o.name)) {}
    AnyElement render(ElementContext&, Context<Tracked>&) { return div().id(name.c_str()).size(10); }
  };
  auto handle = app->open_window({}, [&](Window&, App& cx) {
    return cx.new_entity<Tracked>([&](Context<Tracked>&) { return Tracked(&log, "form"); });
  });
  ASSERT_TRUE(handle.has_value());
  TestWindow w(app, *handle);
  TestWindow::expect_golden("window_root_form", w.dump());
  app->update([&](App& cx) {
    cx.window(handle->id())->replace_root_view(
        cx.new_entity<Tracked>([&](Context<Tracked>&) { return Tracked(&log, "chats"); }));
    EXPECT_THAT(log, IsEmpty()) << "the swap waits for the end of the update";
  });
  EXPECT_THAT(log, ElementsAre("form released"));
  w.run_until_idle();
  TestWindow::expect_golden("window_root_replaced", w.dump());
}

TEST_F(WindowTest, ClosingReleasesTheRootAndTellsTheObservers) {
  std::vector<std::uint64_t> closed;
  Subscription observer = app->on_window_closed([&](App&, WindowId id) { closed.push_back(id.value); });
  TestWindow first = open_counter();
  TestWindow second = open_counter();
  const WindowId first_id = first.window().id();
  // A click handler closing its own window: the window survives until the
  // update ends, and the platform window is not touched after its callback.
  EXPECT_TRUE(first.platform_window().simulate_close());
  EXPECT_THAT(closed, ElementsAre(first_id.value));
  EXPECT_THAT(app->window_ids(), ElementsAre(second.window().id()));
  EXPECT_EQ(platform->window(first_id), nullptr);
}

/// A view whose handler updates it through cx.listener, holding no app.
struct Toggle {
  bool on = false;
  AnyElement render(ElementContext&, Context<Toggle>& cx) {
    return div().id("toggle").size(20).child(text(on ? "on" : "off")).on_click(
        cx.listener([](Toggle& self, const ClickEvent&, Context<Toggle>& tcx) {
          self.on = !self.on;
          tcx.notify();
        }));
  }
};

TEST_F(WindowTest, AListenerUpdatesItsViewAndTheNotifyRedraws) {
  TestWindow w = TestWindow::open(app, {}, [](Window&, App& cx) {
    return cx.new_entity<Toggle>([](Context<Toggle>&) { return Toggle{}; });
  });
  w.click({5, 5});
  TestWindow::expect_golden("window_toggle_on", w.dump());
  w.click({5, 5});
  TestWindow::expect_golden("window_toggle_off", w.dump());
}

/// A root view that writes down what its window's observers report.
struct WindowWatcher {
  std::vector<std::string>* log = nullptr;
  std::vector<Subscription> subscriptions;
  AnyElement render(ElementContext&, Context<WindowWatcher>&) { return div().size_full(); }
};

std::string describe(const WindowBounds& b) {
  const char* kinds[] = {"windowed", "maximized", "fullscreen"};
  const Bounds& r = b.restore_bounds;
  return std::string(kinds[static_cast<int>(b.kind)]) + " " + std::to_string(int(r.origin.x)) + "," +
         std::to_string(int(r.origin.y)) + " " + std::to_string(int(r.size.width)) + "x" +
         std::to_string(int(r.size.height));
}

TEST_F(WindowTest, ObserversHearOfBoundsVisibilityAndActivationWhileTheirViewLives) {
  TestWindow w = TestWindow::open(app, WindowOptions{"watched", 900, 600, WindowKind::Normal, Point{10, 20}},
                                  [&](Window& window, App& cx) {
    return cx.new_entity<WindowWatcher>([&](Context<WindowWatcher>& vcx) {
      WindowWatcher watcher{&log, {}};
      watcher.subscriptions.push_back(vcx.observe_window_bounds(
          window, [](WindowWatcher& self, Window& win, Context<WindowWatcher>&) {
            self.log->push_back("bounds " + describe(win.window_bounds()));
          }));
      watcher.subscriptions.push_back(vcx.observe_window_visibility(
          window, [](WindowWatcher& self, Window& win, Context<WindowWatcher>&) {
            self.log->push_back(win.is_hidden() ? "hidden" : "shown");
          }));
      watcher.subscriptions.push_back(vcx.observe_window_activation(
          window, [](WindowWatcher& self, Window& win, Context<WindowWatcher>&) {
            self.log->push_back(win.is_active() ? "active" : "inactive");
          }));
      return watcher;
    });
  });
  TestPlatformWindow& pw = w.platform_window();
  EXPECT_FALSE(w.window().is_hidden());
  pw.simulate_move({30, 40});
  pw.simulate_resize({1000, 700}, 1);
  pw.simulate_window_kind(WindowBoundsKind::Maximized);
  pw.simulate_resize({1280, 800}, 1);  // the maximised size leaves the restored rectangle
  pw.simulate_minimized(true);
  pw.simulate_minimized(true);  // no change: nothing reported
  pw.simulate_minimized(false);
  pw.simulate_active(false);
  pw.set_visible(false, false);
  EXPECT_TRUE(w.window().is_hidden());
  EXPECT_THAT(log, ElementsAre("bounds windowed 30,40 900x600", "bounds windowed 30,40 1000x700",
                               "bounds maximized 30,40 1000x700", "bounds maximized 30,40 1000x700", "hidden",
                               "shown", "inactive", "hidden"));
  // The root view goes, and its subscriptions with it.
  log.clear();
  w.window().replace_root_view(app->new_entity<Toggle>([](Context<Toggle>&) { return Toggle{}; }));
  w.run_until_idle();
  pw.simulate_move({50, 60});
  pw.set_visible(true, true);
  pw.simulate_active(true);
  EXPECT_THAT(log, IsEmpty());
}

/// Asks for the user's attention whenever the shared count changes, as a
/// chat view does when a message arrives.
struct Pager {
  WindowId window;
  AnyElement render(ElementContext&, Context<Pager>&) { return div().size_full(); }
};

TEST_F(WindowTest, AttentionIsAskedOfTheSystemOnlyWhileTheWindowIsNotActive) {
  TestWindow w = TestWindow::open(app, WindowOptions{"pager", 100, 100}, [&](Window& window, App& cx) {
    return cx.new_entity<Pager>([&](Context<Pager>& vcx) {
      vcx.observe(count, [](Pager& self, const Entity<Count>&, Context<Pager>& pcx) {
           if (Window* win = pcx.app().window(self.window)) win->request_user_attention();
         }).detach();
      return Pager{window.id()};
    });
  });
  TestPlatformWindow& pw = w.platform_window();
  const auto message_arrives = [&] {
    app->update_entity(count, [](Count& c, Context<Count>& ccx) {
      ++c.value;
      ccx.notify();
    });
    w.run_until_idle();
  };
  struct Case {
    bool active;
    bool hidden;
    int requests;
  };
  // Hidden or merely behind another window: the task bar entry is all the user sees.
  for (const Case& c : {Case{true, false, 0}, Case{false, false, 1}, Case{false, true, 1}, Case{true, false, 0}}) {
    pw.simulate_active(c.active);
    pw.simulate_minimized(c.hidden);
    const int before = pw.attention_requests();
    message_arrives();
    EXPECT_EQ(pw.attention_requests() - before, c.requests) << "active " << c.active << ", hidden " << c.hidden;
  }
}

}  // namespace
}  // namespace veska::quirn

namespace veska::quirn {
namespace {

/// A 40 px button with the pointing hand over a root whose cursor follows a
/// held flag, as a view shows a resize cursor over the whole window during
/// a drag.
struct CursorView {
  bool resizing = false;
  AnyElement render(ElementContext&, Context<CursorView>&) {
    auto root = div().size_full().child(div().id("button").size(40).cursor_pointer());
    if (resizing) root.cursor(CursorStyle::ResizeLeftRight);
    return root;
  }
};

TEST_F(WindowTest, ThePlatformShowsTheCursorOfTheTopmostHoveredBoxAfterMovesAndFrames) {
  Entity<CursorView> view;
  TestWindow w = TestWindow::open(app, {"cursor", 200, 200}, [&](Window&, App& cx) {
    view = cx.new_entity<CursorView>([](Context<CursorView>&) { return CursorView{}; });
    return view;
  });
  EXPECT_EQ(platform->cursor_style(), CursorStyle::Arrow);
  w.mouse_move({20, 20});
  EXPECT_EQ(platform->cursor_style(), CursorStyle::PointingHand);
  w.mouse_move({120, 120});
  EXPECT_EQ(platform->cursor_style(), CursorStyle::Arrow);
  // A change of the view without a pointer move: the next frame sets it.
  app->update_entity(view, [](CursorView& v, Context<CursorView>& cx) {
    v.resizing = true;
    cx.notify();
  });
  w.run_until_idle();
  EXPECT_EQ(platform->cursor_style(), CursorStyle::ResizeLeftRight);
  w.mouse_move({20, 20});
  EXPECT_EQ(platform->cursor_style(), CursorStyle::PointingHand) << "the inner box's cursor wins over its parent's";
}

}  // namespace
}  // namespace veska::quirn

namespace veska::quirn {
namespace {

/// An own title bar: a drag strip holding a close button, over a body that
/// is no control area.
struct TitleBarView {
  AnyElement render(ElementContext&, Context<TitleBarView>&) {
    return div()
        .size_full()
        .child(div()
                   .id("title")
                   .w(200)
                   .h(30)
                   .window_control_area(WindowControlArea::Drag)
                   .child(div().id("close").size(30).window_control_area(WindowControlArea::Close)));
  }
};

TEST_F(WindowTest, TheWindowLayerLearnsTheControlAreaUnderThePointerOfTheLastFrame) {
  TestWindow w = TestWindow::open(app, {"title bar", 200, 200}, [](Window&, App& cx) {
    return cx.new_entity<TitleBarView>([](Context<TitleBarView>&) { return TitleBarView{}; });
  });
  struct Case {
    Point pointer;
    std::optional<WindowControlArea> area;
  };
  for (const Case& c : {Case{{100, 10}, WindowControlArea::Drag}, Case{{10, 10}, WindowControlArea::Close},
                        Case{{100, 100}, std::nullopt}, Case{{15, 15}, WindowControlArea::Close}}) {
    w.mouse_move(c.pointer);
    EXPECT_EQ(w.platform_window().simulate_hit_test(), c.area) << c.pointer.x << ", " << c.pointer.y;
  }
  EXPECT_EQ(w.platform_window().move_count(), 0) << "asking moves nothing";
}

}  // namespace
}  // namespace veska::quirn
