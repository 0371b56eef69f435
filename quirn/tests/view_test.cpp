/*
 * Renders a view from an app entity in a test window, then checks that a click changes the entity,
 * that the new count is drawn, and that the app's window record lists the view.
 */
#include "veska/quirn/view.hpp"

#include <gtest/gtest.h>

#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

struct CounterView {
  int count = 0;

  AnyElement render(ElementContext&, Context<CounterView>& cx) {
    Entity<CounterView> self = cx.entity();
    App* app = &cx.app();
    // Captures the entity handle and app pointer rather than this, so the click changes the count
    // through update_entity.
    return div().id("counter").size(40).child(text(std::to_string(count))).on_click([self, app](const ClickEvent&, ElementContext&) {
      app->update_entity(self, [](CounterView& v, Context<CounterView>& c) {
        ++v.count;
        c.notify();
      });
    });
  }
};

TEST(ViewTest, ViewsRenderFromTheirEntityAndRecordThemselvesWithTheWindow) {
  auto platform = std::make_shared<TestPlatform>();
  std::shared_ptr<App> app = App::create(platform);
  Entity<CounterView> counter = app->new_entity<CounterView>([](Context<CounterView>&) { return CounterView{}; });
  WindowId window = app->open_window({});
  std::unique_ptr<TestWindow> w;
  w = std::make_unique<TestWindow>(Size{100, 100}, 1.0f, [&](ElementContext& cx) -> AnyElement {
    // Ties the frame to the app and the window id whose record is read below.
    cx.set_app(app.get(), window.value);
    return view(counter);
  });
  EXPECT_NE(w->dump().find("text \"0\""), std::string::npos) << w->dump();
  const WindowRecord* record = app->window(window);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->rendered_views, (std::vector<EntityId>{counter.id()}));
  // The point 10,10 falls inside the 40 by 40 counter, so the count goes from 0 to 1.
  w->click({10, 10});
  EXPECT_EQ(app->read(counter).count, 1);
  EXPECT_NE(w->dump().find("text \"1\""), std::string::npos) << w->dump();
}

}  // namespace
}  // namespace veska::quirn
