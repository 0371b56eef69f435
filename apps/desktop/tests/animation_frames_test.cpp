/*
 * Calls the animation frame functions directly with a progress t and compares the style they leave
 * on an element, so neither a window nor a clock is needed. Position and opacity go through one
 * table, where Moved reads the element back; colours, text size and the drag-over style are read
 * from the style itself. The last two tests check geometry: the points of the spinner's arc and
 * the squares of a QR code growing from its centre. Expected numbers are written out by hand, with
 * small tolerances for float rounding.
 */
#include "veska/desktop/chat_preview/animation_frames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "veska/imaging/qr_image.hpp"
#include "veska/quirn/style.hpp"

namespace veska::desktop::chat_preview {
namespace {

// The style properties a frame function moves, read back from its element.
struct Moved {
  // Empty when the frame set no pixel length, which keeps "left alone" apart from "set to 0".
  std::optional<float> top;
  std::optional<float> left;
  float opacity = 1;
};

// The element is taken by value and `style` refers into it, so the numbers are copied out before
// the element dies with the call.
Moved moved(quirn::Div element) {
  const quirn::Style& style = element.style();
  Moved m;
  if (style.inset.top.kind == quirn::Length::Kind::Px) m.top = style.inset.top.value;
  if (style.inset.left.kind == quirn::Length::Kind::Px) m.left = style.inset.left.value;
  m.opacity = style.opacity;
  return m;
}

TEST(AnimationFrames, PositionsAndOpacityAtStartMiddleAndEnd) {
  using Frame = std::function<quirn::Div(quirn::Div, float)>;
  // An empty `top` or `left` is an expectation too: the frame must not set that side.
  struct Case {
    const char* what;
    Frame frame;
    float t;
    std::optional<float> top;
    std::optional<float> left;
    float opacity;
  };
  // Direction (0, -1) is straight up, so `left` stays 7 while `top` falls from 2 through -6.25 to
  // -9. That is 7 minus a distance of 5, 13.25 and 16 px; three quarters of the 11 px path is done
  // at half time, so the burst slows down as it goes.
  const Frame burst_up = [](quirn::Div d, float t) { return reaction_burst_frame(0, -1, std::move(d), t); };
  // With 40 the row moves 40·t to the right and 8·t up. At t = 1.2 that gives 48 and -9.6, while
  // the opacity stops at 0 where 1 - t would be -0.2.
  const Frame row_exit = [](quirn::Div d, float t) { return history_row_exit_frame(40, std::move(d), t); };
  const Frame slot = [](quirn::Div d, float t) { return drag_slot_frame(2, std::move(d), t); };
  // With `false` the chrome fades out: at t = 0.25 the opacity is 0.75.
  const Frame hiding = [](quirn::Div d, float t) { return call_chrome_fade_frame(false, std::move(d), t); };
  // The modal rows follow 8·(1 - t) for the offset and 0.2 + 0.8·t for the opacity, so t = 0.5
  // gives 4 px and 0.6.
  const Case cases[] = {
      {"modal at 0: 8 px below, faint", modal_in_frame, 0, 8, {}, 0.2f},
      {"modal at 0.5", modal_in_frame, 0.5f, 4, {}, 0.6f},
      {"modal at 1: in place, opaque", modal_in_frame, 1, 0, {}, 1},
      {"community modal at 0", community_modal_in_frame, 0, 4, {}, 0.35f},
      {"community modal at 1", community_modal_in_frame, 1, 0, {}, 1},
      {"account menu at 0", account_menu_slide_frame, 0, {}, -288, 1},
      {"account menu at 0.5", account_menu_slide_frame, 0.5f, {}, -144, 1},
      {"chrome hiding at 0.5", hiding, 0.25f, {}, {}, 0.75f},
      {"drag slot at 0", slot, 0, -20, {}, 0.25f},
      {"drag slot at 1", slot, 1, 0, {}, 0.45f},
      {"row exit at 0.5", row_exit, 0.5f, -4, 20, 0.5f},
      {"row exit past the end: never negative", row_exit, 1.2f, -9.6f, 48, 0},
      {"rooms in at 0", community_rooms_in_frame, 0, {}, {}, 0.88f},
      {"appear at 0.5", appear_frame, 0.5f, {}, {}, 0.79f},
      {"burst at 0", burst_up, 0, 2, 7, 1},
      {"burst at 0.5", burst_up, 0.5f, 7 - 13.25f, 7, 0.25f},
      {"burst at 1: 16 px out, transparent", burst_up, 1, -9, 7, 0},
  };
  for (const Case& c : cases) {
    // Each case gets a new div, so nothing set by an earlier frame can leak in. Frames that don't
    // touch the opacity are expected to leave it at 1.
    const Moved m = moved(c.frame(quirn::div(), c.t));
    // Presence is compared first, so a side set without need, or missing, fails here. The value
    // check below then runs only when both optionals hold a number.
    EXPECT_EQ(m.top.has_value(), c.top.has_value()) << c.what;
    if (m.top && c.top) {
      EXPECT_NEAR(*m.top, *c.top, 1e-5f) << c.what;
    }
    EXPECT_EQ(m.left.has_value(), c.left.has_value()) << c.what;
    if (m.left && c.left) {
      EXPECT_NEAR(*m.left, *c.left, 1e-5f) << c.what;
    }
    EXPECT_NEAR(m.opacity, c.opacity, 1e-5f) << c.what;
  }
}

TEST(AnimationFrames, ColoursTextSizeAndDragOverStyle) {
  // -1 and 4 lie outside the animation's range: the ring has to keep both alphas between 0 and 1
  // for them as well.
  for (float t : {-1.0f, 0.0f, 0.5f, 1.0f, 4.0f}) {
    quirn::Div ring = room_ring_frame(quirn::div(), t);
    const float background_alpha = ring.style().background->solid.a;
    const float border_alpha = ring.style().border_color.a;
    EXPECT_TRUE(background_alpha >= 0 && background_alpha <= 1) << t;
    EXPECT_TRUE(border_alpha >= 0 && border_alpha <= 1) << t;
  }
  quirn::Div ring = room_ring_frame(quirn::div(), 0.5f);
  EXPECT_NEAR(ring.style().background->solid.a, 0.16f, 1e-6f);
  EXPECT_NEAR(ring.style().border_color.a, 0.525f, 1e-6f);

  quirn::Div gradient = room_gradient_frame(quirn::div(), 1);
  // One field serves two kinds of background; for a gradient it holds the angle.
  EXPECT_EQ(gradient.style().background->gradient_angle_or_pattern_height, 150);
  EXPECT_NEAR(gradient.style().background->colors[0].color.a, 0.32f, 1e-6f);
  EXPECT_NEAR(gradient.style().background->colors[1].color.a, 0.66f, 1e-6f);
  EXPECT_NEAR(room_gradient_easing(0), 0, 1e-6f);
  // The easing rises to 1 at the middle and returns to 0, so a repeated run joins without a jump.
  EXPECT_NEAR(room_gradient_easing(0.5f), 1, 1e-6f);
  EXPECT_NEAR(room_gradient_easing(1), 0, 1e-6f);

  // The text grows from 14 to 19 and is back at 14 at the end, the size it started from. Naming
  // std::pair once is enough for the list's type to be deduced.
  for (auto [t, size] : {std::pair{0.0f, 14.0f}, {0.5f, 19.0f}, {1.0f, 14.0f}}) {
    EXPECT_NEAR(*reaction_pop_frame(quirn::div(), t).style().text.font_size, size, 1e-5f) << t;
  }

  quirn::Style style;
  file_drag_over_style(style);
  EXPECT_EQ(style.background->solid, accent_color(0.18f));
  EXPECT_EQ(style.border_color, accent_color(1));
  const quirn::Rgba accent = accent_color(1).to_rgba();
  // Half a step of an 8-bit channel is the tolerance, so each channel must round to exactly this
  // value.
  EXPECT_NEAR(accent.r * 255, 74, 0.5f);
  EXPECT_NEAR(accent.g * 255, 159, 0.5f);
  EXPECT_NEAR(accent.b * 255, 216, 0.5f);
}

TEST(AnimationFrames, GifSpinnerArc) {
  struct Case {
    float t;
    quirn::Point first;
    quirn::Point last;
  };
  // 26 points 9° apart: 225° of arc from t · 360°.
  const float d = 15 * std::sqrt(0.5f);
  // The radius is 15, and d is its share on each axis at 45°. At t = 0 the arc runs from 0° at
  // (65, 50) to 225° at (50 - d, 50 - d); at t = 0.25 it starts at 90°, which is (50, 65) since y
  // grows downwards, and ends at 315°. t = 1 gives the same points as t = 0, so the spin closes.
  for (const Case c : {Case{0, {65, 50}, {50 - d, 50 - d}}, Case{0.25f, {50, 65}, {50 + d, 50 - d}},
                       Case{1, {65, 50}, {50 - d, 50 - d}}}) {
    const auto points = gif_spinner_arc({50, 50}, c.t);
    // Fatal, because front() and back() of an empty vector are undefined.
    ASSERT_EQ(points.size(), 26U);
    EXPECT_NEAR(points.front().x, c.first.x, 1e-3f) << c.t;
    EXPECT_NEAR(points.front().y, c.first.y, 1e-3f) << c.t;
    EXPECT_NEAR(points.back().x, c.last.x, 1e-3f) << c.t;
    EXPECT_NEAR(points.back().y, c.last.y, 1e-3f) << c.t;
  }
}

TEST(AnimationFrames, QrCodeGrowsFromItsCentreAndEndsWhole) {
  const auto code = imaging::encode_qr("A");
  ASSERT_TRUE(code.has_value());
  ASSERT_EQ(code->size(), 21);
  // Each dark module must give one square in the finished picture, so this count is the expected
  // size of the list.
  int dark = 0;
  for (int row = 0; row < 21; ++row) {
    for (int column = 0; column < 21; ++column) dark += imaging::qr_module(*code, column, row) ? 1 : 0;
  }
  // 290 px wide: cells of floor(290 / 29) = 10 px, the 210 px grid centred
  // (40 px across, 45 px down in a 300 px height).
  const quirn::Bounds bounds{{5, 7}, {290, 300}};
  const auto whole = chat_preview::qr_code_squares(*code, bounds, 1);
  ASSERT_EQ(static_cast<int>(whole.size()), dark);
  // The bounds start at (5, 7), so the grid's corner is at 5 + 40 and 7 + 45.
  EXPECT_EQ(whole.front(), (quirn::Bounds{{45, 52}, {10, 10}})) << "the finder's corner module";
  EXPECT_TRUE(chat_preview::qr_code_squares(*code, bounds, 0).empty()) << "scale 0 everywhere is not drawn";

  // The list holds no entry for light or undrawn modules, so an index doesn't tell which module a
  // square belongs to. It is found by position instead: a square centred in its cell keeps its
  // origin inside that 10 px cell at every size.
  const auto square_at = [&](float p, int column, int row) -> std::optional<quirn::Bounds> {
    const float left = 45 + 10 * static_cast<float>(column);
    const float top = 52 + 10 * static_cast<float>(row);
    for (const auto& square : chat_preview::qr_code_squares(*code, bounds, p)) {
      if (square.origin.x >= left && square.origin.x < left + 10 && square.origin.y >= top && square.origin.y < top + 10) {
        return square;
      }
    }
    return std::nullopt;
  };
  // Half way the corners have not started; at 0.81 a corner is half way
  // (t = 0.5: scale 0.875, centred in its cell); just before 1 it is nearly whole.
  EXPECT_FALSE(square_at(0.5f, 0, 0).has_value());
  // 0.875 of 10 px is 8.75, and half of the remaining 1.25 moves the origin by 0.625.
  const auto corner = square_at(0.81f, 0, 0);
  ASSERT_TRUE(corner.has_value());
  EXPECT_NEAR(corner->size.width, 8.75f, 1e-3);
  EXPECT_NEAR(corner->origin.x, 45.625f, 1e-3);
  EXPECT_NEAR(corner->origin.y, 52.625f, 1e-3);
  EXPECT_LT(square_at(0.99f, 0, 0)->size.width, 10.0f);
  // Modules near the centre are whole long before the corners.
  for (int row = 9; row <= 11; ++row) {
    for (int column = 9; column <= 11; ++column) {
      // A light module has no square, and dereferencing the empty result would be undefined.
      if (!imaging::qr_module(*code, column, row)) continue;
      // Compared exactly: by 0.45 these squares must have reached full scale, not merely come near
      // it.
      EXPECT_EQ(square_at(0.45f, column, row)->size.width, 10.0f) << column << "," << row;
    }
  }
  // Too narrow for a cell: nothing.
  EXPECT_TRUE(chat_preview::qr_code_squares(*code, {{0, 0}, {28, 28}}, 1).empty());
}

}  // namespace
}  // namespace veska::desktop::chat_preview
