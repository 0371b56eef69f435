/*
 * Draws small element trees through the real layout, paint and dispatch steps on fake text and
 * texture backends, then checks the dumped bounds and looks, the scene's records and the callbacks
 * that input sets off. A TestWindow calls its root closure anew for a frame, the first time while
 * it is being constructed, so a closure reads captured variables as they are at that moment. Input
 * helpers act on the frame drawn last, which is why some tests draw again after they change a
 * variable. Larger results are compared with golden files, small ones in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "veska/quirn/asset_source.hpp"
#include "veska/quirn/atlas.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image_decoder.hpp"
#include "veska/quirn/path.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

// Joins the batch labels in drawing order with "; " after each, the last one included, so expected
// strings end in a space.
std::string batches_of(const Scene& scene) {
  std::string out;
  for (const auto& b : scene.batches()) out += b.label() + "; ";
  return out;
}

// A chat message row as the screens build it: avatar, then a column of the
// author's name and the message text, in a bubble that may not grow past
// 70 % of the row.
AnyElement message_row(int index, std::string author, std::string body, bool own) {
  // The bubble may shrink below the width of its text because its minimum width is 0; without
  // that, a long message would push past the limit instead of wrapping.
  Div bubble = div();
  bubble.flex()
      .flex_col()
      .gap(2)
      .px_(12)
      .py(8)
      .rounded(16)
      .max_w(relative(0.7f))
      .min_w(0)
      .bg(own ? rgb(0x2F6CA4) : rgb(0x1B1D23))
      .child(text(std::move(author)).text_color(rgb(0x4A9FD8)).font_weight(FontWeight::Semibold))
      .child(text(std::move(body)));
  Div row = div();
  // The index keeps the ids of sibling rows distinct, which the builder demands in debug builds.
  row.id(ElementId("message", index)).flex().gap(8).items_end().w_full();
  // Reversing the row puts the user's own avatar and bubble at the right end without changing the
  // order of the children.
  if (own) row.flex_row_reverse();
  row.child(div().size(32).rounded(16).flex_shrink_0().bg(rgb(0x8B8D94))).child(std::move(bubble));
  return row;
}

TEST(ElementGoldenTest, ChatColumn) {
  // The last box has an automatic top margin, which takes up the free height and keeps the box at
  // the bottom of the column however few messages there are.
  TestWindow w({400, 300}, 1, [](ElementContext&) -> AnyElement {
    return div()
        .id("chat")
        .flex()
        .flex_col()
        .size_full()
        .p(8)
        .gap(8)
        .bg(rgb(0x0B0D12))
        .text_color(white())
        .text_size(14)
        .child(message_row(0, "Аня", "Привет! Как дела?", false))
        .child(message_row(1, "Я", "Отлично, спасибо. Сейчас пришлю файлы с отчётом за неделю", true))
        .child(div().mt(auto_length()).h(40).border(1).border_color(rgb(0x2A2D35)).rounded(12));
  });
  TestWindow::expect_golden("chat_column", w.dump());
}

TEST(ElementGoldenTest, AbsoluteOverlayAndScaledScene) {
  TestWindow w({200, 100}, 2, [](ElementContext&) -> AnyElement {
    return div()
        .size_full()
        .child(div().w(relative(0.5f)).h_full().bg(rgb(0x111318)))
        .child(div().absolute().right(10).bottom(10).size(20).bg(rgb(0xFF4444)).opacity(0.5f))
        .child(div().absolute().inset_0().m(auto_length()).w(50).h(30).justify_center().items_center().child(text("OK")));
  });
  TestWindow::expect_golden("absolute_overlay", w.dump());
  // The scene is in device pixels.
  ASSERT_EQ(w.scene().quads().size(), 2u);
  // The box is 20 px wide and 10 px from the right and bottom edges, so it starts at 170,70 in
  // logical pixels; scale 2 makes that 340,140 with a side of 40.
  EXPECT_EQ(w.scene().quads()[1].bounds, (GpuBounds{340, 140, 40, 40}));
  // The element's opacity is multiplied into the colour's alpha and is not a field of its own.
  EXPECT_FLOAT_EQ(w.scene().quads()[1].background.solid.a, 0.5f);
}

TEST(ElementPaintTest, BoxesBecomeSceneRecords) {
  // One box with a property for nearly each field of a scene record, at scale 1, so that the
  // numbers below can be read straight from the builder calls.
  TestWindow w({200, 100}, 1, [](ElementContext&) -> AnyElement {
    return div().size_full().items_start().child(
        div()
            .size(50)
            .rounded_corners({1, 2, 3, 4})
            .border(2)
            .border_color(rgb(0xFFFFFF))
            .border_dashed()
            .bg(linear_gradient(145, {rgb(0x2F6CA4), 0}, {rgb(0x111318), 1}, ColorSpace::Oklab))
            .shadow({rgb_alpha(0x000000, 0.5f), {0, 2}, 8, 1, false})
            .shadow({rgb_alpha(0x000000, 0.25f), {}, 4, 0, true}));
  });
  const Scene& scene = w.scene();
  ASSERT_EQ(scene.shadows().size(), 2u);
  // The spread of 1 grows the 50 px box to 52 and moves its corner to -1,-1; the offset of 2 down
  // then gives -1,1. The blur of 8 is not part of these bounds.
  EXPECT_EQ(scene.shadows()[0].bounds, (GpuBounds{-1, 1, 52, 52})) << "offset and spread";
  EXPECT_EQ(scene.shadows()[0].inset, 0u);
  EXPECT_EQ(scene.shadows()[1].inset, 1u);
  // An inset shadow is drawn inside the box, so it also needs the bounds of the element that cuts
  // it off.
  EXPECT_EQ(scene.shadows()[1].element_bounds, (GpuBounds{0, 0, 50, 50}));
  ASSERT_EQ(scene.quads().size(), 1u);
  const QuadInstance& q = scene.quads()[0];
  EXPECT_EQ(q.border_style, 1u);
  EXPECT_EQ(q.background.tag, 1u);
  EXPECT_EQ(q.background.color_space, 1u);
  EXPECT_FLOAT_EQ(q.background.gradient_angle_or_pattern_height, 145);
  // The corners are given clockwise from the top left, so the fourth value belongs to the bottom
  // left.
  EXPECT_FLOAT_EQ(q.corner_radii.bottom_left, 4);
  EXPECT_FLOAT_EQ(q.border_widths.left, 2);
  // Both shadows share one batch and come before the box, which must cover them.
  EXPECT_EQ(batches_of(scene), "shadows (0..2); quads (0..1); ");
}

// A frame's damage is noted against the frame before it when the renderer
// asked about that one (one drawing in part asks every frame); a frame nobody
// asked about is painted over in place, and the next counts as damaged whole.
TEST(ElementPaintTest, AFrameIsDiffedOnlyAgainstAFrameItsRendererAskedAbout) {
  // One context draws the whole sequence, since damage is a comparison between successive frames
  // of the same context.
  ElementContext cx(std::make_shared<TextureAtlas>(std::make_shared<FakeAtlasTextureStore>()),
                    std::make_shared<FixedAdvanceTextSystem>());
  // The frames differ in the box's left edge alone, so the expected damage is two 10x10 squares:
  // the old place and the new one.
  auto frame = [&](float x) {
    cx.draw(div().size_full().child(div().absolute().left(px(x)).top(px(0)).size(10).bg(rgb(0xFF0000))), {100, 50},
            1);
  };
  frame(0);
  // Looking at the scene here asks about this frame, and its serial is kept to compare with the
  // base of the next frame's damage.
  const std::uint64_t asked = cx.scene().serial();
  frame(20);
  EXPECT_FALSE(cx.scene().is_damaged_whole());
  EXPECT_EQ(cx.scene().damage_base(), asked);
  ASSERT_EQ(cx.scene().damage().size(), 2u) << "the box where it was and where it is";
  EXPECT_EQ(cx.scene().damage()[0], (PixelRect{0, 0, 10, 10}));
  EXPECT_EQ(cx.scene().damage()[1], (PixelRect{20, 0, 10, 10}));
  frame(40);  // nobody asks about this one
  // Nothing looks at the scene between the frames at 40 and 60, so the earlier records are
  // overwritten and there is nothing left to compare with.
  frame(60);
  EXPECT_TRUE(cx.scene().is_damaged_whole());
  ASSERT_EQ(cx.scene().quads().size(), 1u);
  EXPECT_EQ(cx.scene().quads()[0].bounds, (GpuBounds{60, 0, 10, 10})) << "the last frame's records are gone";
  // The checks above looked at the frame at 60, which counts as asking, so this one has a base
  // again.
  frame(80);
  EXPECT_FALSE(cx.scene().is_damaged_whole()) << "asked again, the next frame is diffed again";
  EXPECT_EQ(cx.scene().damage().size(), 2u);
}

// A frame's layout as every node's bounds, in the order the nodes were requested.
std::vector<Bounds> laid_out_bounds(ElementContext& cx) {
  // Layout ids count up from 0 without gaps within a frame, so walking them gives the order of the
  // requests.
  std::vector<Bounds> out;
  for (LayoutId id = 0; id < cx.layout_engine().node_count(); ++id) out.push_back(cx.layout_engine().layout_bounds(id));
  return out;
}

// The second row holds a text that has to wrap beside a fixed box, so its height depends on the
// body and on the width left over. That makes it a sensitive sample for a stale layout.
AnyElement greeting_rows(std::string body) {
  return div()
      .flex()
      .flex_col()
      .gap(4)
      .p(8)
      .child(text("Привет, как дела?"))
      .child(div().flex().gap(8).items_start().child(div().size(20).flex_shrink_0()).child(text(std::move(body))));
}

// The reuse must be invisible: after a change, the context that drew earlier frames has to arrive
// at the same bounds as a context that has never drawn. The count of visited nodes tells whether
// layout ran at all.
TEST(ElementLayoutReuseTest, ASteadyFrameTakesTheLastLayoutAndATextOrScaleChangeLaysOutAnew) {
  auto store = std::make_shared<FakeAtlasTextureStore>();
  ElementContext cx(std::make_shared<TextureAtlas>(store), std::make_shared<FixedAdvanceTextSystem>());
  const std::string body = "Созвонимся завтра в десять? Я подготовлю презентацию";
  cx.draw(greeting_rows(body), {300, 200}, 1.5f);
  EXPECT_GT(cx.layout_engine().nodes_visited(), 0u);
  cx.draw(greeting_rows(body), {300, 200}, 1.5f);
  // Zero visits although the tree was built anew from new elements: the comparison goes by
  // content, not by identity.
  EXPECT_EQ(cx.layout_engine().nodes_visited(), 0u);
  struct Next {
    const char* name;
    std::string body;
    float scale;
  };
  // Each step changes one thing from the frame before it: first the scale with the same text, then
  // the text at that same scale.
  for (const Next& next : {Next{"scale", body, 2.0f}, Next{"text", body + " и пришлю ссылку", 2.0f}}) {
    cx.draw(greeting_rows(next.body), {300, 200}, next.scale);
    EXPECT_GT(cx.layout_engine().nodes_visited(), 0u) << next.name;
    // This context has no earlier frame, so its bounds are the reference. It shares only the
    // texture store with the other.
    ElementContext fresh(std::make_shared<TextureAtlas>(store), std::make_shared<FixedAdvanceTextSystem>());
    fresh.draw(greeting_rows(next.body), {300, 200}, next.scale);
    EXPECT_EQ(laid_out_bounds(cx), laid_out_bounds(fresh)) << next.name;
  }
}

TEST(ElementPaintTest, AnOversizedRadiusMakesAPillNotNothing) {
  // Round badges and pills ask for "as round as it gets"; the drawn radius
  // stops at half the smaller side, where the box is still all inside.
  TestWindow w({200, 100}, 2, [](ElementContext&) -> AnyElement {
    return div().size_full().items_start().child(
        div().w(40).h(18).rounded(9999).bg(rgb(0xFF4444)).shadow({rgb_alpha(0x000000, 0.5f), {}, 4, 2, false}));
  });
  const Scene& scene = w.scene();
  ASSERT_EQ(scene.quads().size(), 1u);
  const GpuCorners& r = scene.quads()[0].corner_radii;
  // The box is 40x18, so 80x36 in device pixels, and half of the smaller side is 18.
  EXPECT_FLOAT_EQ(r.top_left, 18);  // half of 18 px at scale 2
  EXPECT_FLOAT_EQ(r.bottom_right, 18);
  ASSERT_EQ(scene.shadows().size(), 1u);
  // The spread of 2 makes the shadow 44x22, which is 88x44 in device pixels; its limit is 22 and
  // is worked out from its own size, not from the box's.
  EXPECT_FLOAT_EQ(scene.shadows()[0].corner_radii.top_left, 22) << "half of the spread shadow's height";
  EXPECT_FLOAT_EQ(scene.shadows()[0].element_corner_radii.top_left, 18);
}

// The hidden box holds a text and a clickable button, so the checks cover layout, text and input
// in one go: the dump has just the root, no glyph is drawn and the click finds nothing.
TEST(ElementPaintTest, HiddenSubtreesNeitherDrawNorTakeInput) {
  int clicks = 0;
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    return div().size_full().child(div().hidden().child(text("секрет")).child(
        div().id("b").size(50).on_click([&](const ClickEvent&, ElementContext&) { ++clicks; })));
  });
  w.click({0, 0});
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(w.dump(), "div 0,0 100x100\n");
  EXPECT_TRUE(w.scene().monochrome_sprites().empty());
}

// The side bubble of a popover: rounded box with a pointer on its left edge,
// filled, then outlined with a gradient.
TEST(ElementPaintTest, SideBubbleOutline) {
  // The pointer's tip is at x0 - 6 on the height p, and its base runs from p - 7 to p + 7 along
  // the left edge.
  const float x0 = 20, y0 = 10, wd = 100, ht = 40, r = 10, p = 30;
  const float right = x0 + wd, bottom = y0 + ht;
  PathBuilder b;
  b.move_to({x0 + r, y0})
      .line_to({right - r, y0})
      .quadratic_to({right, y0}, {right, y0 + r})
      .line_to({right, bottom - r})
      .quadratic_to({right, bottom}, {right - r, bottom})
      .line_to({x0 + r, bottom})
      .quadratic_to({x0, bottom}, {x0, bottom - r})
      .line_to({x0, p + 7})
      .cubic_to({x0, p + 4}, {x0 - 6, p + 2.5f}, {x0 - 6, p})
      .cubic_to({x0 - 6, p - 2.5f}, {x0, p - 4}, {x0, p - 7})
      .line_to({x0, y0 + r})
      .quadratic_to({x0, y0}, {x0 + r, y0})
      .close();
  PathMesh fill = b.fill();
  // The tip widens the bounds by 6 on the left. The curves' control points at the corners lie
  // within the box, so they add nothing.
  EXPECT_EQ(fill.bounds, (Bounds{{x0 - 6, y0}, {wd + 6, ht}}));
  float area = 0;
  // The fill is a plain list of triangles, three vertices apiece.
  for (std::size_t i = 0; i + 2 < fill.vertices.size(); i += 3) {
    const auto& a = fill.vertices[i].xy_position;
    const auto& c = fill.vertices[i + 1].xy_position;
    const auto& d = fill.vertices[i + 2].xy_position;
    // Half the cross product of two edges is the triangle's area. The absolute value is needed
    // because the winding may differ from one triangle to the next.
    area += std::fabs((c[0] - a[0]) * (d[1] - a[1]) - (d[0] - a[0]) * (c[1] - a[1])) / 2;
  }
  // The box less its four rounded-off corners (4·r²·(1 − π/4)), plus the pointer.
  float box = wd * ht - 4 * r * r * (1 - 3.14159265f / 4);
  // The pointer adds about 40. The corners are quadratic curves, which cut off r²/6, about 16.7,
  // where a circle cuts about 21.5, so the four of them leave some 19 more than the estimate.
  // Together that is about 59, close to the upper bound of 60.
  EXPECT_GT(area, box + 30);
  EXPECT_LT(area, box + 60);
  PathMesh stroke = b.stroke(1);
  // Half the line width beyond the tip, give or take the joins of the flattened curve.
  EXPECT_NEAR(stroke.bounds.origin.x, x0 - 6.5f, 0.1f);
}

// --- Dispatch -------------------------------------------------------------------

struct Log {
  // The names of the listeners in the order they ran.
  std::vector<std::string> entries;
  std::string str() const {
    std::string s;
    // A space follows each entry, the last one too, so the expected strings end in a space.
    for (const auto& e : entries) s += e + " ";
    return s;
  }
};

// Three nested boxes and a sibling in front of the outer one's other half:
// capture runs root to target, bubble target to root; a listener that stops
// propagation ends the walk wherever it is.
TEST(DispatchTest, CaptureRunsRootToTargetThenBubbleBackAndStopsWhereAsked) {
  struct Case {
    MouseButton button;
    // The name of the listener that stops the propagation. The empty string equals no name, so
    // that walk runs to its end.
    std::string stop_at;
    std::string expected;
  };
  const Case cases[] = {
      {MouseButton::Left, "", "outer-capture middle-capture inner-capture inner middle outer "},
      {MouseButton::Right, "", "outer-capture middle-capture inner-capture "},  // bubble handlers are per button
      {MouseButton::Left, "middle-capture", "outer-capture middle-capture "},
      {MouseButton::Left, "inner", "outer-capture middle-capture inner-capture inner "},
      {MouseButton::Left, "middle", "outer-capture middle-capture inner-capture inner middle "},
  };
  for (const Case& c : cases) {
    Log log;
    auto listen = [&](const char* name) {
      // The log and the case are captured by reference and outlive the window, which is made
      // inside the same loop step; the name is a literal and is copied as a pointer.
      return [&log, &c, name](const MouseDownEvent&, ElementContext& cx) {
        log.entries.push_back(name);
        if (c.stop_at == name) cx.stop_propagation();
      };
    };
    // The children stand in a row, so the sibling starts at x = 60. The press at 10,10 is inside
    // the three nested boxes and beside the sibling, whose listener must therefore stay silent.
    TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
      return div()
          .size_full()
          .key_context("Outer")
          .capture_any_mouse_down(listen("outer-capture"))
          .on_mouse_down(MouseButton::Left, listen("outer"))
          .child(div()
                     .size(60)
                     .capture_any_mouse_down(listen("middle-capture"))
                     .on_mouse_down(MouseButton::Left, listen("middle"))
                     .child(div()
                                .size(30)
                                .key_context("Inner")
                                .capture_any_mouse_down(listen("inner-capture"))
                                .on_mouse_down(MouseButton::Left, listen("inner"))))
          .child(div().size(30).on_mouse_down(MouseButton::Left, listen("sibling")));
    });
    w.mouse_down({10, 10}, c.button);
    EXPECT_EQ(log.str(), c.expected) << "stop at " << c.stop_at;

    // The tree behind it: the window's root, then a node per box in paint order.
    const DispatchTree& tree = w.cx().dispatch_tree();
    // Five nodes: the window's root, the outer, middle and inner box, and the sibling. The path to
    // the pointer leaves out the sibling and has four.
    ASSERT_EQ(tree.size(), 5u);
    std::vector<DispatchNodeId> path = w.cx().pointer_path();
    ASSERT_EQ(path.size(), 4u);
    EXPECT_EQ(tree.node(path[1]).key_context, "Outer");
    EXPECT_EQ(tree.node(path[3]).key_context, "Inner");
    EXPECT_EQ(tree.node(path[3]).parent, path[2]);
    EXPECT_TRUE(tree.node(path[3]).hitbox.has_value());
    // The sibling is painted last, so it has index 4. Its parent shows that leaving the inner
    // boxes closed their nodes before the sibling opened its own.
    EXPECT_EQ(tree.node(DispatchNodeId{4}).parent, path[1]) << "the sibling hangs below the outer box";
  }
}

TEST(DispatchTest, ClicksNeedPressAndReleaseOverTheElement) {
  // Holds the click count of each click that arrived, so the final list shows both how many there
  // were and which presses made them.
  std::vector<int> clicks;
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    return div().size_full().child(
        div().id("button").size(40).on_click([&](const ClickEvent& e, ElementContext&) { clicks.push_back(e.up.click_count); }));
  });
  w.click({10, 10});
  // The count is handed in by the caller, and the click reports the one from the release.
  w.mouse_down({10, 10}, MouseButton::Left, 2);
  w.mouse_up({10, 10}, MouseButton::Left, 2);
  w.mouse_down({10, 10});
  w.mouse_up({90, 90});  // released outside: no click
  w.mouse_down({90, 90});
  w.mouse_up({10, 10});  // pressed outside: no click
  EXPECT_EQ(clicks, (std::vector<int>{1, 2}));
}

TEST(DispatchTest, StyleOverridesApplyFocusThenHoverThenPressed) {
  // The focus, hover and pressed looks set the same property to different colours, so the dump
  // shows which of them was applied last.
  TestWindow w({100, 100}, 1, [](ElementContext&) -> AnyElement {
    return div().size_full().child(div()
                                       .id("button")
                                       .focusable()
                                       .size(40)
                                       .bg(rgb(0x2F6CA4))
                                       .focus([](StyleEdit& s) { s.bg(rgb(0x000001)); })
                                       .hover([](StyleEdit& s) { s.bg(rgb(0x3475AE)); })
                                       .active([](StyleEdit& s) { s.bg(rgb(0x245985)); })
                                       .cursor_pointer());
  });
  GoldenLog log;
  log.add("at rest", w.dump());
  w.mouse_move({10, 10});
  log.add("hovered", w.dump());
  EXPECT_EQ(w.cx().cursor_style(), CursorStyle::PointingHand);
  // The press also gives the box the focus, which is why the later steps can show the focus look
  // without a separate focus call.
  w.mouse_down({10, 10});
  log.add("pressed wins over hover", w.dump());
  w.mouse_up({10, 10});
  log.add("hover wins over focus", w.dump());
  // Away from the box neither hover nor press applies any more, and the focus look, hidden under
  // them until now, becomes visible.
  w.mouse_move({90, 90});
  log.add("focused after the press", w.dump());
  EXPECT_EQ(w.cx().cursor_style(), CursorStyle::Arrow);
  TestWindow::expect_golden("style_override_order", log.text());
}

// A focusable element with an id is a tab stop through a handle its state
// keeps; its focus-visible look shows only while focus came by keyboard, and
// Enter or Space without modifiers clicks it while it holds the focus.
TEST(DispatchTest, FocusableElementsTakeTabShowTheKeyboardLookAndClickOnEnterOrSpace) {
  std::vector<std::string> clicks;
  // The root holds the focus at first (no tab stop), so the keys reach it.
  std::optional<FocusHandle> root_focus;
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    auto box = [&](const char* id) {
      return div()
          .id(id)
          .focusable()
          .size(20)
          .bg(rgb(0x2F6CA4))
          .focus_visible([](StyleEdit& s) { s.bg(rgb(0x3475AE)); })
          .on_click([&clicks, id](const ClickEvent& e, ElementContext&) {
            // A key's click carries the element's bounds, a press none.
            const auto& b = e.element_bounds;
            char text[64];
            // The bounds tell the two kinds of click apart in the log: a key gives "first 0,0
            // 20x20", a press gives "second pointer".
            if (b) {
              std::snprintf(text, sizeof text, "%s %g,%g %gx%g", id, b->left(), b->top(), b->size.width, b->size.height);
            } else {
              std::snprintf(text, sizeof text, "%s pointer", id);
            }
            clicks.emplace_back(text);
          });
    };
    auto root = div().id("root").size_full();
    if (root_focus) root.track_focus(*root_focus);
    // The named element is moved so that the chain's result can be returned as an owned element.
    return std::move(root)
        .on_key_down([](const KeyDownEvent& e, KeyEventControl& control) {
          // Tab is not built in here: the root turns it into focus moves. The element context is a
          // pointer that may be null, and without it there is nothing to move the focus with.
          if (e.key_press.key != "tab" || control.element_context() == nullptr) return;
          if (e.key_press.modifiers.shift) {
            control.element_context()->focus_previous();
          } else {
            control.element_context()->focus_next();
          }
          // Marks the key as used, so nothing after the root acts on it.
          control.stop_propagation();
        })
        .child(box("first"))
        .child(box("second"));
  });
  root_focus.emplace(w.app().focus_handle());
  // Were the root a tab stop, it would take a turn in the Tab order and the steps below would land
  // one element off.
  root_focus->tab_stop(false);
  // The handle was made after the first frame, so a new frame must put it on the root before the
  // root can take the focus.
  w.window().refresh();
  w.draw();
  w.cx().focus(*root_focus);
  w.draw();
  GoldenLog log;
  log.add("at rest", w.dump());
  w.keystroke("tab");
  log.add("tab: the first box shows the keyboard look", w.dump());
  w.keystroke("enter");
  w.keystroke("tab");
  log.add("tab: the second box", w.dump());
  w.keystroke("space");
  // Held modifiers rule out the click, so the second box has one keyboard entry in the list, from
  // Space.
  w.keystroke("ctrl-enter");
  w.keystroke("shift-tab");
  log.add("shift-tab: back to the first", w.dump());
  // x = 30 is in the second box, which spans 20 to 40. The press moves the focus there from the
  // first box, but leaves out the look reserved for the keyboard.
  w.click({30, 10});
  log.add("a press focuses the second box without the look", w.dump());
  EXPECT_TRUE(w.cx().focused());
  TestWindow::expect_golden("focusable_keyboard_focus", log.text());
  EXPECT_EQ(clicks, (std::vector<std::string>{"first 0,0 20x20", "second 20,0 20x20", "second pointer"}));
}

// Looks that change layout properties are laid out in the frame that shows
// them, and a sibling after the box moves with it.
TEST(DispatchTest, StyleOverridesChangeTheLayout) {
  // What the pointer does before the dump is taken; each of them starts with a move into the box
  // at 5,5.
  enum class Act { Hover, Press, HoverThenLeave };
  struct Case {
    const char* name;
    std::function<void(Div&)> looks;
    Act act;
  };
  // The golden shows each case's box (40 px wide at rest) and the sibling after it.
  const Case cases[] = {
      {"hover widens the box to 60", [](Div& d) { d.hover([](StyleEdit& s) { s.w(60); }); }, Act::Hover},
      {"pressed (70x30) wins over hover",
       [](Div& d) { d.hover([](StyleEdit& s) { s.w(60); }).active([](StyleEdit& s) { s.w(70).h(30); }); }, Act::Press},
      {"group hover widens the box to 55", [](Div& d) { d.group_hover("card", [](StyleEdit& s) { s.w(55); }); },
       Act::Hover},
      {"leaving lays the box out as before", [](Div& d) { d.hover([](StyleEdit& s) { s.w(60); }); },
       Act::HoverThenLeave},
  };
  GoldenLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a window of its own, so no hover or press is carried over from the one
    // before.
    TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
      Div box = div().id("box").h(20).w(40).flex_shrink_0().on_click([](const ClickEvent&, ElementContext&) {});
      c.looks(box);
      return div()
          .size_full()
          .id("card")
          .group("card")
          .flex()
          .items_start()
          .child(std::move(box))
          .child(div().id("next").size(10).h(20).flex_shrink_0());
    });
    w.mouse_move({5, 5});
    if (c.act == Act::Press) w.mouse_down({5, 5});
    if (c.act == Act::HoverThenLeave) w.mouse_move({90, 90});
    log.add(c.name, w.dump());
  }
  TestWindow::expect_golden("style_override_layout", log.text());
}

// Boxes without an id show their hover looks, including one that changes
// the layout, in the frame the pointer moves in.
TEST(DispatchTest, HoverLooksOfBoxesWithoutAnId) {
  // At rest the cells begin at 0, 20 and 40 and the last box at 60. The hover look widens a cell
  // from 20 to 30, so whatever comes after it moves by 10.
  TestWindow w({100, 100}, 1, [](ElementContext&) -> AnyElement {
    auto cell = [](std::uint32_t color) {
      return div().h(20).w(20).flex_shrink_0().bg(rgb(color)).hover([](StyleEdit& s) { s.w(30).bg(rgb(0x3475AE)); });
    };
    return div()
        .size_full()
        .flex()
        .items_start()
        .child(cell(0x111111))
        .child(div().flex().child(cell(0x222222)).child(cell(0x333333)))
        .child(div().id("next").w(10).h(20).flex_shrink_0());
  });
  TestWindow::expect_golden("hover_without_id_rest", w.dump());
  w.mouse_move({25, 5});
  TestWindow::expect_golden("hover_without_id_second", w.dump());
  // While the second cell is wide, the third spans 50 to 80. Once the hover changes, the third
  // spans 40 to 70, so x = 55 is inside it before and after the new layout and the result is
  // stable.
  w.mouse_move({55, 5});
  TestWindow::expect_golden("hover_without_id_third", w.dump());
  // Compared with the same golden file as the first frame: leaving must restore the layout
  // exactly.
  w.mouse_move({95, 95});
  TestWindow::expect_golden("hover_without_id_rest", w.dump());
}

TEST(DispatchTest, PreventDefaultOnPressKeepsFocusAway) {
  bool prevent = true;
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    return div().size_full().child(div().id("field").focusable().size(40).on_mouse_down(
        MouseButton::Left, [&](const MouseDownEvent&, ElementContext& cx) {
          // The flag is captured by reference and read at the press, so the test can change it
          // without drawing a new frame.
          if (prevent) cx.prevent_default();
        }));
  });
  w.mouse_down({10, 10});
  EXPECT_FALSE(w.cx().focused());
  prevent = false;
  w.mouse_down({10, 10});
  EXPECT_TRUE(w.cx().focused());
  // There is nothing focusable at this point, and the press still takes the focus from the field.
  w.mouse_down({90, 90});
  EXPECT_FALSE(w.cx().focused()) << "a press elsewhere blurs";
}

// The overlay covers 20 to 60, the right half of the 40 px button and beyond. Being occluding, it
// must keep the button below it from counting as hovered.
TEST(DispatchTest, GroupHoverOcclusionAndEnterLeave) {
  std::vector<bool> hover_events;
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    return div()
        .size_full()
        .child(div()
                   .id("icon-button")
                   .group("veska-icon-button")
                   .size(40)
                   .on_hover([&](bool h, ElementContext&) { hover_events.push_back(h); })
                   .child(div().id("icon").size(18).bg(rgb(0x8B8D94)).group_hover("veska-icon-button", [](StyleEdit& s) {
                     s.bg(rgb(0xFFFFFF));
                   })))
        .child(div().absolute().left(20).top(0).size(40).occlude());
  });
  GoldenLog log;
  w.mouse_move({30, 30});
  log.add("under the overlay: the icon keeps its colour", w.dump());
  // This point is on the button but below the 18 px icon, so the icon changes colour through its
  // group and not through a hover of its own.
  w.mouse_move({10, 30});
  log.add("beside the overlay: the group's hover whitens the icon", w.dump());
  TestWindow::expect_golden("group_hover_occlusion", log.text());
  w.mouse_exit();
  // The move under the overlay left no entry: the first is from the uncovered half, the second
  // from the pointer leaving the window.
  EXPECT_EQ(hover_events, (std::vector<bool>{true, false}));
}

TEST(DispatchTest, WindowWideListenersLastOneFrame) {
  int moves = 0;
  bool install = true;
  TestWindow w({100, 100}, 1, [&](ElementContext& cx) -> AnyElement {
    // The current value is copied when the tree is built, so a frame keeps the choice made for it
    // even if the variable changes later.
    return canvas([&, install_now = install](Bounds, ElementContext& c) {
             // A listener registered while painting belongs to that frame. It hears the event in
             // both phases, so counting just the bubble phase gives one for a move.
             if (install_now) c.on_mouse_event<MouseMoveEvent>([&](const MouseMoveEvent&, DispatchPhase p, ElementContext&) {
                 if (p == DispatchPhase::Bubble) ++moves;
               });
           })
        .size(10);
    (void)cx;
  });
  w.mouse_move({90, 90});  // outside the canvas: still seen
  EXPECT_EQ(moves, 1);
  install = false;
  // The new frame does not register the listener again, and that alone removes it.
  w.draw();
  w.mouse_move({80, 80});
  EXPECT_EQ(moves, 1);
}

TEST(DispatchTest, WheelScrollsTheInnermostScrollableAndClamps) {
  TestWindow w({100, 100}, 1, [](ElementContext&) -> AnyElement {
    Div list = div();
    list.id("list").flex().flex_col().w_full().h(50).overflow_y_scroll();
    // Without this, the rows would shrink to share the 50 px of the list and there would be
    // nothing to scroll.
    for (int i = 0; i < 5; ++i) list.child(div().id(ElementId("row", i)).h(20).flex_shrink_0());
    return div().size_full().child(std::move(list));
  });
  GoldenLog log;
  // A negative y scrolls down. The rows are 100 px high in a list of 50, so the offset may reach
  // 50; this takes it to 30.
  w.scroll({10, 10}, {ScrollDelta::Unit::Pixels, {0, -30}});
  log.add("30 px down", w.dump());
  // Ten lines come to more than the 20 px that are left, so the offset stops at 50.
  w.scroll({10, 10}, {ScrollDelta::Unit::Lines, {0, -10}});
  log.add("ten lines down, clamped at the end", w.dump());
  TestWindow::expect_golden("wheel_scroll_clamps", log.text());
}

// A drag follows the pointer outside its element and past an element in
// front that swallows moves, and ends with the release or with a move that
// no longer holds the button.
TEST(DispatchTest, DragMovesReachTheirElementAnywhereUntilRelease) {
  std::vector<float> seen;
  // The front box, from 60 to 100, stops the moves that pass over it, so a drag that relied on the
  // normal walk would lose them there.
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    return div()
        .size_full()
        .child(div().id("thumb").size(40).on_drag_move(
            [&](const MouseMoveEvent& e, ElementContext&) { seen.push_back(e.position.x); }))
        .child(div().id("front").absolute().left(60).top(0).size(40).on_mouse_move(
            [](const MouseMoveEvent&, ElementContext& cx) { cx.stop_propagation(); }));
  });
  w.mouse_move({10, 10}, MouseButton::Left);  // no press yet
  w.mouse_down({90, 10});                     // a press elsewhere starts nothing
  w.mouse_move({20, 10}, MouseButton::Left);
  w.mouse_up({20, 10});
  w.mouse_down({10, 10});
  w.mouse_move({50, 90}, MouseButton::Left);  // outside the element
  w.mouse_move({70, 10}, MouseButton::Left);  // over the front element
  w.mouse_up({70, 10});
  w.mouse_move({30, 10}, MouseButton::Left);  // released: over
  w.mouse_down({10, 10});
  // A move that reports no button ends the drag. The move after it has the button down again, but
  // without a new press it must not take the drag up.
  w.mouse_move({51, 10});                     // the release happened unseen
  w.mouse_move({52, 10}, MouseButton::Left);
  w.mouse_move({5, 10}, MouseButton::Right);
  // Just the two moves made between the press on the thumb and its release were delivered.
  EXPECT_EQ(seen, (std::vector<float>{50, 70}));
}

TEST(DispatchTest, FileDragsStyleTheTargetAndDeliverPaths) {
  std::vector<std::string> dropped;
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    return div().id("drop").size_full().drag_over([](StyleEdit& s) { s.bg(rgb(0x3475AE)); })
        .on_drop_files([&](const std::vector<std::string>& paths, ElementContext&) { dropped = paths; });
  });
  GoldenLog log;
  w.drag_files_enter({10, 10}, {"/tmp/a.png"});
  log.add("files dragged over", w.dump());
  w.drag_files_move({20, 20});
  // The drop gives a position alone; the paths it delivers are those named when the drag entered.
  w.drop_files({20, 20});
  EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/a.png"}));
  log.add("dropped: no drag-over look", w.dump());
  TestWindow::expect_golden("file_drag_look", log.text());
}

// --- State, deferred drawing, custom elements ----------------------------------

TEST(ElementStateTest, StateLivesWhileTheElementIsDrawn) {
  // State kept by the framework between frames; a value of 1 after a draw means that it was
  // created in that frame.
  struct Counter {
    int frames = 0;
  };
  bool show = true;
  int seen = 0;
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    Div root = div();
    if (show) {
      root.child(div().id("a").child(canvas([&](Bounds, ElementContext& cx) {
        // The state is found by the global id, here the enclosing "a" followed by "counter", and
        // by its type. It starts from a default Counter and is counted up once per paint.
        cx.with_element_id("counter", [&] { seen = ++cx.element_state<Counter>(cx.current_global_id())->frames; });
      })));
    }
    return root;
  });
  w.draw();
  // The constructor drew the first frame and the call above the second.
  EXPECT_EQ(seen, 2);
  show = false;
  w.draw();
  show = true;
  w.draw();
  EXPECT_EQ(seen, 1) << "a frame without the element dropped its state";
}

// A popover that lays its content out on its own and places it beside an
// anchor, kept inside the window: the custom-element interface at work.
class Popover final : public Element {
 public:
  Popover(Point anchor, AnyElement content) : m_anchor(anchor), m_content(std::move(content)) {}
  // Its own node has no children, so the content takes up no room in the surrounding layout and is
  // not placed by it.
  LayoutId request_layout(ElementContext& cx) override { return cx.request_layout(m_style, {}); }
  void prepaint(Bounds, ElementContext& cx) override {
    // The content is laid out as a tree of its own with no limit on its size, because its width
    // must be known before a position can be chosen.
    Size size = m_content.layout_as_root({AvailableSpace::max_content(), AvailableSpace::max_content()}, cx);
    // Keeps 8 px free at the right edge. With the anchor at 190 in a window 200 wide and content
    // 40 wide, the result is min(190, 200 - 40 - 8) = 152. The height is taken from the anchor
    // unchanged.
    Point at{std::min(m_anchor.x, cx.viewport_size().width - size.width - 8), m_anchor.y};
    m_content.prepaint_at(at, cx);
  }
  // Paints at the place fixed in prepaint, which must therefore have run first in this frame.
  void paint(Bounds, ElementContext& cx) override { m_content.paint(cx); }
  Bounds content_bounds() const { return m_content.bounds(); }

 private:
  Style m_style;
  Point m_anchor;
  AnyElement m_content;
};

TEST(ElementTest, DeferredDrawsOnTopByPriorityAndCustomElementsPlaceChildren) {
  // The deferred elements are listed before the base and in the reverse of their priorities, so a
  // result that followed the order of the children would be noticed.
  TestWindow w({200, 100}, 1, [](ElementContext&) -> AnyElement {
    return div()
        .size_full()
        .child(deferred(div().id("tooltip").absolute().left(5).top(5).size(10).bg(rgb(0x00FF00))).with_priority(2))
        .child(deferred(div().id("menu").absolute().left(0).top(0).size(10).bg(rgb(0x0000FF))).with_priority(1))
        .child(div().id("base").size(30).bg(rgb(0xFF0000)))
        .child(Popover({190, 50}, div().id("pop").w(40).h(20).bg(rgb(0x111111))));
  });
  TestWindow::expect_golden("deferred_popover", w.dump());
  // Draw orders: the base box and the popover (apart), then the menu over
  // the base, then the tooltip over the menu.
  std::vector<std::uint32_t> orders;
  for (const auto& q : w.scene().quads()) orders.push_back(q.order);
  // Boxes that do not overlap share an order, as the base and the popover do here, so equal
  // numbers are expected and not a sign of a lost layer.
  EXPECT_EQ(orders, (std::vector<std::uint32_t>{1, 1, 2, 3}));
}

// An icon laid out on a fraction of a pixel (a 14 px chevron centred in a
// 40 px row sits on a half) is drawn on whole device pixels at its tile's
// size: at a fractional place the sampler blends in the atlas tile beside
// it, a dash next to the icon.
TEST(ElementTest, AnIconOnAFractionOfAPixelIsDrawnOnWholePixels) {
  struct Assets final : AssetSource {
    std::vector<std::uint8_t> bytes{'<', 's', 'v', 'g', '/', '>'};
    // Gives the same bytes for whatever path is asked. The span points into the member, so it
    // stays valid as long as the source is installed.
    std::optional<std::span<const std::uint8_t>> load(std::string_view) const override { return bytes; }
    std::vector<std::string> list(std::string_view) const override { return {}; }
  };
  struct Masks final : ImageDecoder {
    std::expected<std::vector<std::uint8_t>, std::string> render_svg_mask(std::span<const std::uint8_t>,
                                                                         std::uint32_t width,
                                                                         std::uint32_t height) const override {
      // A mask of full coverage in exactly the requested size, so the tile's size is what the
      // element asked for and no real drawing is needed.
      return std::vector<std::uint8_t>(std::size_t{width} * height, 255);
    }
    std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t>, ImageFormat,
                                                    const ImageLimits&) const override {
      return std::unexpected(std::string("none"));
    }
  };
  // Both services are shared by the whole process, so the earlier ones are kept here and put back
  // at the end for the tests that run afterwards.
  const std::shared_ptr<const AssetSource> earlier_assets = asset_source();
  const std::shared_ptr<const ImageDecoder> earlier_decoder = image_decoder();
  install_asset_source(std::make_shared<const Assets>());
  install_image_decoder(std::make_shared<const Masks>());
  struct Case {
    float scale;
    float left;
    float top;
  };
  // Covers halves and other fractions at scale 1, and fractions that arise from the scale: at
  // 1.25, the place 3,7 becomes 3.75,8.75 and is drawn at 4,9.
  for (const Case c : {Case{1, 10.5F, 20.25F}, Case{1, 3.75F, 7.5F}, Case{1.5F, 10.5F, 20.5F}, Case{1.25F, 3, 7}}) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " at " << c.left << "," << c.top);
    TestWindow w({100, 60}, c.scale, [c](ElementContext&) -> AnyElement {
      return div().size_full().items_start().pl(c.left).pt(c.top).child(svg().path("icons/chevron.svg").size(14));
    });
    ASSERT_EQ(w.scene().monochrome_sprites().size(), 1U);
    const MonochromeSpriteInstance& sprite = w.scene().monochrome_sprites()[0];
    EXPECT_EQ(sprite.bounds.x, std::round(c.left * c.scale));
    EXPECT_EQ(sprite.bounds.y, std::round(c.top * c.scale));
    // One tile pixel per device pixel: were the sizes different, the sampler would stretch the
    // mask even at a whole position.
    EXPECT_EQ(sprite.bounds.width, static_cast<float>(sprite.tile.width));
    EXPECT_EQ(sprite.bounds.height, static_cast<float>(sprite.tile.height));
    // Halves round up: 14 px at 1.25 is 17.5 and asks for a tile of 18.
    EXPECT_EQ(sprite.tile.width, std::lround(14 * c.scale));
  }
  install_asset_source(earlier_assets);
  install_image_decoder(earlier_decoder);
}

TEST(ElementTest, CanvasPathsAndComponents) {
  struct Badge {
    std::string label;
    // Callable on a temporary only, since a component is used up by the frame that renders it. The
    // method is what lets a plain struct be passed as a child.
    AnyElement render(ElementContext&) && { return div().px_(4).rounded(8).bg(rgb(0xFF4444)).child(text(label)); }
  };
  TestWindow w({100, 100}, 1, [](ElementContext&) -> AnyElement {
    return div().size_full().items_start().child(Badge{"3"}).child(canvas([](Bounds b, ElementContext& cx) {
                                                        PathBuilder p;
                                                        // Points are in window coordinates, so the shape is
                                                        // built from the canvas's origin and not from zero.
                                                        p.move_to(b.origin).line_to(b.origin + Point{10, 0}).line_to(b.origin + Point{0, 10}).close();
                                                        cx.paint_path(p.fill(), solid_background(white()));
                                                        cx.paint_path(p.stroke(1), linear_gradient(145, {white(), 0}, {black(), 1}));
                                                      }).size(20));
  });
  TestWindow::expect_golden("canvas_and_component", w.dump());
  EXPECT_EQ(w.scene().paths().size(), 2u);
  // The stroke comes second and has the gradient.
  EXPECT_EQ(w.scene().paths()[1].color.tag, 1u);
  EXPECT_EQ(w.scene().monochrome_sprites().size(), 1u);
}

}  // namespace
}  // namespace veska::quirn

namespace veska::quirn {
namespace {

// --- Builders -----------------------------------------------------------------

// Elements and their child lists take the memory of the trees dropped before
// them: a block of any size (past the largest kept, the allocator's) holds
// its own bytes, and a tree may be dropped on a thread other than the one it
// was built on, after that one has ended.
TEST(ElementMemoryTest, BlocksHoldTheirOwnBytesWhereverTheirTreeIsDropped) {
  // Sizes just below, at and just above 64 and 2048, with the smallest and one far above, so that
  // blocks of neighbouring size classes are in use side by side.
  const std::size_t sizes[] = {1, 63, 64, 65, 552, 2047, 2048, 2049, 10000};
  // The second round runs after the first has freed its blocks, so it is the one that may be given
  // used memory.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    for (std::size_t size : sizes) {
      for (int copy = 0; copy < 3; ++copy) {
        auto* block = static_cast<unsigned char*>(detail::allocate_element_block(size));
        // A block is filled with its own index. There are 9 × 3 = 27 of them, so the values stay
        // distinct in a byte.
        std::fill_n(block, size, static_cast<unsigned char>(blocks.size()));
        blocks.emplace_back(block, size);
      }
    }
    // Checked after the last block was written, because an overlap shows only once the later
    // neighbour has been filled.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const auto [block, size] = blocks[i];
      EXPECT_EQ(std::count(block, block + size, static_cast<unsigned char>(i)), static_cast<std::ptrdiff_t>(size))
          << "round " << round << ", a block of " << size << " bytes was written by another";
    }
    // The size is handed back with the block and must be the one it was allocated with.
    for (const auto& [block, size] : blocks) detail::free_element_block(block, size);
  }

  auto tree = [] {
    Div list = div();
    list.flex_col();
    for (int i = 0; i < 20; ++i) list.child(div().id(ElementId("row", i)).child(text("строка")));
    return AnyElement(std::move(list));
  };
  // Lives outside the thread so that a tree built there can outlast it.
  AnyElement from_thread;
  std::thread([&] {
    // Of the two trees, one is dropped while its thread still runs; the other is moved out.
    AnyElement dropped_there = tree();
    from_thread = tree();
  }).join();
  // The assignment drops the tree from the thread that has already ended, on this thread.
  from_thread = tree();
  TestWindow w({100, 400}, 1, [&](ElementContext&) { return tree(); });
  w.draw();
  // Twenty rows of a word of six letters, one sprite per letter. A damaged tree would give another
  // count.
  EXPECT_EQ(w.scene().monochrome_sprites().size(), 20u * 6u);
}

TEST(BuilderTest, NamedAndTemporaryChainsOptionalChildrenAndWhen) {
  TestWindow w({100, 100}, 1, [](ElementContext&) -> AnyElement {
    Div row = div().flex().gap(4);  // a temporary chain moves into the name
    row.id("row").h(10);            // a named element is set in place
    std::optional<Div> badge;       // nothing to show
    const bool unread = true;
    // The empty optional and the empty AnyElement must leave no trace in the dump. Of the two
    // conditional edits, the first applies and the second is skipped, so the mark is red.
    return div()
        .size_full()
        .child(std::move(row).child(div().id("a").w(10)).child(div().id("b").w(10)).child(std::move(badge)))
        .child(AnyElement())
        .child(div().id("mark").size(5).when(unread, [](Div& d) { d.bg(rgb(0xFF0000)); }).when(!unread, [](Div& d) {
          d.bg(rgb(0x00FF00));
        }));
  });
  TestWindow::expect_golden("builder_chains", w.dump());
}

TEST(BuilderDeathTest, InteractiveElementsNeedIdsAndSiblingsDistinctOnes) {
#ifdef NDEBUG
  // The id checks are not built into release builds, where the constructors below would return
  // normally.
  GTEST_SKIP() << "checked in debug builds only";
#endif
  // The window's constructor draws the first frame, so the failure comes while it runs and no
  // further call is needed.
  EXPECT_DEATH(TestWindow({100, 100}, 1,
                          [](ElementContext&) -> AnyElement {
                            return div().size(10).on_click([](const ClickEvent&, ElementContext&) {});
                          }),
               "an interactive element has no id: a div with on_click");
  EXPECT_DEATH(TestWindow({100, 100}, 1,
                          [](ElementContext&) -> AnyElement {
                            // The equal ids are not neighbours: another child stands between them,
                            // so comparing adjacent children would not be enough.
                            return div().child(div().id("row")).child(div().id("other")).child(div().id("row"));
                          }),
               "two sibling elements have the same id: row");
}

}  // namespace
}  // namespace veska::quirn

namespace veska::quirn {
namespace {

// Two 100 px items overflow a 100 px row by 100 px; the one with 40 px of
// padding has an inner base size of 60 px, so it gives up 37.5 px and the
// other 62.5 px.
TEST(FlexShrinkTest, ShrinkIsWeightedByTheInnerBaseSize) {
  TestWindow w({100, 20}, 1, [](ElementContext&) -> AnyElement {
    // The weights are 100 and 60, so the plain item gives up 100 × 100 / 160 = 62.5 and ends at
    // 37.5, and the padded one ends at 62.5. Weighting by the outer size would leave both at 50.
    return div().flex().w(100).h(20).child(div().id("plain").w(100)).child(div().id("padded").w(100).px_(20));
  });
  TestWindow::expect_golden("flex_shrink_inner_base", w.dump());
}

}  // namespace
}  // namespace veska::quirn
