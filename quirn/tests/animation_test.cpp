#include "veska/quirn/animation.hpp"

#include <gtest/gtest.h>

#include "veska/quirn/app.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

using namespace std::chrono_literals;

// A dialog that slides up 8 px and fades in from 0.2, over 150 ms.
Div modal_in_frame(Div d, float t) {
  d.top(8 * (1 - t)).opacity(0.2f + 0.8f * t);
  return d;
}

struct Fixture {
  bool shown = true;
  std::function<float(float)> easing = linear;
  TestWindow window;

  Fixture()
      : window({100, 100}, 1, [this](ElementContext&) -> AnyElement {
          Div root = div();
          root.size_full();
          if (shown) {
            root.child(with_animation(div().id("dialog").w(50).h(20).bg(rgb(0x202020)), "modal-in",
                                      Animation{150ms, easing}, modal_in_frame));
          }
          return root;
        }) {}
  void advance(Duration by) { window.platform().advance_clock(by); }
};

TEST(AnimationTest, FrameValuesFollowTheClockAndEndAtOne) {
  Fixture f;
  struct Step {
    Duration advance;
    const char* label;
  };
  // The dialog at 8 px and 0.2, halfway at 4 px and 0.6, then in place and opaque.
  const Step steps[] = {{0ms, "start"}, {75ms, "75 ms"}, {75ms, "150 ms: done"}};
  GoldenLog log;
  for (const Step& step : steps) {
    f.advance(step.advance);
    log.add(step.label, f.window.dump());
  }
  TestWindow::expect_golden("animation_linear_steps", log.text());
  // Finished: no more frames are asked for.
  const auto frames = f.window.frame_count();
  f.advance(100ms);
  EXPECT_EQ(f.window.frame_count(), frames);
}

TEST(AnimationTest, EasingShapesTheProgress) {
  EXPECT_FLOAT_EQ(ease_out_cubic(0.5f), 0.875f);
  EXPECT_FLOAT_EQ(ease_out_cubic(1), 1);
  Fixture f;
  f.easing = ease_out_cubic;
  f.window.draw();
  f.advance(75ms);
  // Halfway in time, seven eighths of the way: 1 px and 0.9.
  TestWindow::expect_golden("animation_ease_out_halfway", f.window.dump());
}

TEST(AnimationTest, RestartsWhenTheIdReappearsAfterAnAbsentFrame) {
  Fixture f;
  GoldenLog log;
  f.advance(150ms);
  log.add("finished", f.window.dump());
  f.shown = false;
  f.window.draw();
  log.add("absent for a frame", f.window.dump());
  f.shown = true;
  f.window.draw();
  log.add("back: from the start again", f.window.dump());
  TestWindow::expect_golden("animation_restart", log.text());
}

TEST(AnimationTest, SuppressionFinishesAnimationsAtOnce) {
  Fixture f;
  f.window.app().set_global(AnimationSuppression{true});
  f.shown = false;
  f.window.draw();
  f.shown = true;
  f.window.draw();
  // In place and opaque at once.
  TestWindow::expect_golden("animation_suppressed", f.window.dump());
}

TEST(AnimationTest, RepeatingAnimationsWrapAround) {
  TestWindow w({100, 100}, 1, [](ElementContext&) -> AnyElement {
    return with_animation(div().id("ring").size(10), "ring", Animation{800ms, linear, true},
                          [](Div d, float t) {
                            d.opacity(t);
                            return d;
                          });
  });
  w.platform().advance_clock(1000ms);
  // 1000 ms into an 800 ms loop: a quarter of the way round.
  TestWindow::expect_golden("animation_repeat_wraps", w.dump());
}

}  // namespace
}  // namespace veska::quirn
