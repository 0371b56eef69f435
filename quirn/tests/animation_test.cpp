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
  std::string dialog_line() const {
    const std::string dump = window.dump();
    const std::size_t at = dump.find("div#dialog");
    return at == std::string::npos ? "" : dump.substr(at, dump.find('\n', at) - at);
  }
  void advance(Duration by) { window.platform().advance_clock(by); }
};

TEST(AnimationTest, FrameValuesFollowTheClockAndEndAtOne) {
  Fixture f;
  struct Step {
    Duration advance;
    const char* line;
  };
  const Step steps[] = {
      {0ms, "div#dialog 0,8 50x20 bg=#202020FF opacity=0.2"},
      {75ms, "div#dialog 0,4 50x20 bg=#202020FF opacity=0.6"},
      {75ms, "div#dialog 0,0 50x20 bg=#202020FF"},
  };
  for (const Step& step : steps) {
    f.advance(step.advance);
    EXPECT_EQ(f.dialog_line(), step.line);
  }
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
  EXPECT_EQ(f.dialog_line(), "div#dialog 0,1 50x20 bg=#202020FF opacity=0.9");
}

TEST(AnimationTest, RestartsWhenTheIdReappearsAfterAnAbsentFrame) {
  Fixture f;
  f.advance(150ms);
  EXPECT_EQ(f.dialog_line(), "div#dialog 0,0 50x20 bg=#202020FF");
  f.shown = false;
  f.window.draw();
  EXPECT_EQ(f.dialog_line(), "");
  f.shown = true;
  f.window.draw();
  EXPECT_EQ(f.dialog_line(), "div#dialog 0,8 50x20 bg=#202020FF opacity=0.2");
}

TEST(AnimationTest, SuppressionFinishesAnimationsAtOnce) {
  Fixture f;
  f.window.app().set_global(AnimationSuppression{true});
  f.shown = false;
  f.window.draw();
  f.shown = true;
  f.window.draw();
  EXPECT_EQ(f.dialog_line(), "div#dialog 0,0 50x20 bg=#202020FF");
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
  EXPECT_NE(w.dump().find("opacity=0.25"), std::string::npos) << w.dump();
}

}  // namespace
}  // namespace veska::quirn
