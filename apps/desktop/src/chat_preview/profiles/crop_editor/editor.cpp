// The crop dialog's frame: where it starts, how a press, a drag and the
// arrow keys move or resize it, and the whole-pixel square a save crops.
// Every step keeps the frame a square inside the picture.

#include "veska/desktop/chat_preview/profiles/crop_editor/crop_editor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::profiles::crop_editor {
namespace {

// Measured in on-screen units, since begin_drag compares it with scaled corner positions. The grab
// zone round a corner therefore stays the same size however far the picture is shrunk.
constexpr float k_corner_tolerance = 12;
// Also an on-screen distance. handle_crop_key divides it by the scale, so at scale 0.5 one press
// moves the frame 12 picture pixels.
constexpr float k_key_step = 6;

// Callers test this first because NaN fails every comparison and would pass through std::clamp
// into the frame.
bool finite(quirn::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool usable_scale(float scale) { return std::isfinite(scale) && scale > 0; }

/// `value` within 0 .. max(extent - side, 0).
float clamp_origin(float value, float extent, float side) { return std::clamp(value, 0.0F, std::max(extent - side, 0.0F)); }

/// Rounded half away from zero into an unsigned 32-bit value, saturating:
/// negative and NaN give 0.
std::uint32_t whole_pixels(float value) {
  // Written as a negated test so that NaN, for which `value > 0` is false, also ends here.
  if (!(value > 0)) return 0;
  const double rounded = std::round(static_cast<double>(value));
  // Saturates before the cast, because converting an out-of-range floating value to an integer is
  // undefined. The comparison is done in double, which holds the 32-bit maximum exactly where
  // float does not.
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(rounded);
}

bool left_corner(CropDragMode mode) { return mode == CropDragMode::TopLeft || mode == CropDragMode::BottomLeft; }
bool top_corner(CropDragMode mode) { return mode == CropDragMode::TopLeft || mode == CropDragMode::TopRight; }

}  // namespace

// Sizes the dialog and finds the scale, in screen units per picture pixel, that fits the whole
// picture into it. For a 1000 by 800 viewport and a 2000 by 1000 picture the dialog is 506 wide,
// leaving 458 by 340 for the picture. The scale is min(0.229, 0.34) = 0.229, so the picture shows
// at 458 by 229.
CropLayout crop_layout(quirn::Size viewport, std::uint32_t width, std::uint32_t height) {
  // A viewport that is not finite counts as empty: the dialog still draws,
  // at its smallest, and takes no pointer or key.
  const float vw = std::isfinite(viewport.width) ? viewport.width : 0.0F;
  const float vh = std::isfinite(viewport.height) ? viewport.height : 0.0F;
  CropLayout layout;
  layout.dialog_width = std::min(std::max(vw - 32, 1.0F), 506.0F);
  const float available_width = std::max(layout.dialog_width - 48, 1.0F);
  const float available_height = std::clamp(vh - 230, 80.0F, 340.0F);
  // The margin is 8% of the height but at least 44, and never more than a quarter of the height,
  // so a low window keeps half its height for the dialog. A height of 800 gives 64, 500 gives 44
  // and 100 gives 25.
  const float margin = std::min(0.25F * vh, std::max(0.08F * vh, 44.0F));
  layout.max_height = std::max(vh - 2 * margin, 1.0F);
  // An empty picture returns before the divisions below, with the scale and usable flag at their
  // defaults.
  if (width == 0 || height == 0) return layout;
  const float scale = std::min(available_width / static_cast<float>(width), available_height / static_cast<float>(height));
  // The substituted zero sizes still yield a valid scale, so the original viewport has to be
  // tested again here. The scale itself is stored even when the layout is not usable, because
  // drawing needs it.
  layout.usable = usable_scale(scale) && std::isfinite(viewport.width) && std::isfinite(viewport.height);
  if (usable_scale(scale)) layout.scale = scale;
  return layout;
}

Editor::Editor(const PreparedPicture& picture, std::uint64_t identity_, const std::function<quirn::FocusHandle()>& focus)
    : source(picture.picture),
      preview(picture.preview),
      is_server(picture.community),
      dialog_focus(focus()),
      first_focus(focus()),
      save_focus(focus()),
      crop_focus(focus()),
      identity(identity_) {
  dialog_focus.tab_stop(false);
  const float w = width();
  const float h = height();
  // The frame starts centred at 77% of the shorter edge. A 1000 by 600 picture gets a side of 462
  // at (269, 69).
  side = std::max(0.77F * std::min(w, h), 1.0F);
  origin = {(w - side) / 2, (h - side) / 2};
}

// Without a source both dimensions read as 1, so the frame arithmetic still has a non-empty
// picture to work in.
float Editor::width() const { return source ? static_cast<float>(source->width) : 1.0F; }
float Editor::height() const { return source ? static_cast<float>(source->height) : 1.0F; }

// The smallest side is 16% of the shorter edge, capped at `maximum`. The cap keeps the bounds in
// order for std::clamp in the callers, which requires the lower one not to exceed the upper.
float Editor::minimum_side(float maximum) const {
  return std::min(std::max(0.16F * std::min(width(), height()), 1.0F), maximum);
}

// Picks the drag mode from where the press lands and records the starting state that drag_to
// measures from. A refused press returns false and leaves the mode and frame untouched.
bool Editor::begin_drag(quirn::Point pointer, quirn::Point area_corner, float scale) {
  if (saving || !finite(pointer) || !finite(area_corner) || !usable_scale(scale)) return false;
  const quirn::Point p{pointer.x - area_corner.x, pointer.y - area_corner.y};
  const float left = origin.x * scale;
  const float top = origin.y * scale;
  const float right = left + side * scale;
  const float bottom = top + side * scale;
  const struct {
    float x, y;
    CropDragMode mode;
  } corners[] = {{left, top, CropDragMode::TopLeft},
                 {right, top, CropDragMode::TopRight},
                 {left, bottom, CropDragMode::BottomLeft},
                 {right, bottom, CropDragMode::BottomRight}};
  drag_mode = CropDragMode::Move;
  // The first match wins, so where the zones of a small frame overlap, the order of the array
  // decides which corner is taken.
  for (const auto& corner : corners) {
    if (std::abs(p.x - corner.x) <= k_corner_tolerance && std::abs(p.y - corner.y) <= k_corner_tolerance) {
      drag_mode = corner.mode;
      break;
    }
  }
  if (drag_mode == CropDragMode::Move && (p.x < left || p.x >= right || p.y < top || p.y >= bottom)) {
    // A press beside the frame brings the frame to it, then drags it.
    origin.x = clamp_origin(p.x / scale - side / 2, width(), side);
    origin.y = clamp_origin(p.y / scale - side / 2, height(), side);
  }
  // Recorded after any recentring above, so the drag continues from the frame's new place. The raw
  // pointer is enough because drag_to uses only differences.
  drag_start_pointer = pointer;
  drag_start_origin = origin;
  drag_start_side = side;
  return true;
}

// Recomputes the frame from the recorded start on each call instead of adding small movements.
// Pulling past an edge and back therefore returns the frame to where it was, with no drift from
// clamping.
bool Editor::drag_to(quirn::Point pointer, bool left_held, float scale) {
  // A move without the button ends the drag, which covers a release that was not reported here. It
  // is tested first so that it also works during a save.
  if (!left_held) {
    drag_mode = CropDragMode::Idle;
    return false;
  }
  if (drag_mode == CropDragMode::Idle || saving || !finite(pointer) || !usable_scale(scale)) return false;
  const float dx = (pointer.x - drag_start_pointer.x) / scale;
  const float dy = (pointer.y - drag_start_pointer.y) / scale;
  // Finite inputs can still overflow in the subtraction or in the division by a tiny scale.
  if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
  const float x0 = drag_start_origin.x;
  const float y0 = drag_start_origin.y;
  const float s0 = drag_start_side;
  const float w = width();
  const float h = height();
  if (drag_mode == CropDragMode::Move) {
    origin.x = clamp_origin(x0 + dx, w, s0);
    origin.y = clamp_origin(y0 + dy, h, s0);
    return true;
  }
  // The corner opposite the dragged one stays where it is.
  const bool left = left_corner(drag_mode);
  const bool top = top_corner(drag_mode);
  // The signs make outward movement positive for each corner. Dragging the top-left corner by
  // (-10, -10) gives (10 + 10) / 2, so the side grows by 10.
  const float ux = left ? -1.0F : 1.0F;
  const float uy = top ? -1.0F : 1.0F;
  // The room runs from the fixed edge to the picture's border on the dragged side. The smaller of
  // the two rooms limits the side, because the frame must stay square.
  const float horizontal_room = left ? x0 + s0 : w - x0;
  const float vertical_room = top ? y0 + s0 : h - y0;
  const float maximum = std::max(std::min(horizontal_room, vertical_room), 1.0F);
  const float minimum = minimum_side(maximum);
  // The movement along the diagonal, averaged over both axes.
  const float new_side = std::clamp(s0 + (dx * ux + dy * uy) / 2, minimum, maximum);
  origin.x = clamp_origin(left ? x0 + s0 - new_side : x0, w, new_side);
  origin.y = clamp_origin(top ? y0 + s0 - new_side : y0, h, new_side);
  side = new_side;
  return true;
}

// Returns false for a key it does not use, so the caller can tell whether it was taken. Plain
// arrows move the frame, and Shift turns them into a resize.
bool Editor::handle_crop_key(std::string_view key, bool shift, float scale) {
  if (saving || !usable_scale(scale)) return false;
  float dx = 0;
  float dy = 0;
  if (key == "up") {
    dy = -k_key_step;
  } else if (key == "down") {
    dy = k_key_step;
  } else if (key == "left") {
    dx = -k_key_step;
  } else if (key == "right") {
    dx = k_key_step;
  } else {
    return false;
  }
  dx /= scale;
  dy /= scale;
  if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
  const float w = width();
  const float h = height();
  if (shift) {
    // Right and down enlarge, left and up shrink; the top-left corner stays.
    const float maximum = std::max(std::min(w - origin.x, h - origin.y), 1.0F);
    // Only one of the two is non-zero, so the sum is that key's signed step.
    const float step = dx + dy;
    side = std::clamp(side + step, minimum_side(maximum), maximum);
  }
  origin.x = clamp_origin(origin.x + (shift ? 0.0F : dx), w, side);
  origin.y = clamp_origin(origin.y + (shift ? 0.0F : dy), h, side);
  return true;
}

// Turns the fractional frame into whole pixels that lie inside the source. Rounding the side and
// the origin separately can overshoot: in a picture 100 wide, origin 49.5 and side 50.5 become 50
// and 51, which end at 101. The origin is then cut back to 100 - 51 = 49.
CropSquare Editor::crop_square() const {
  if (!source) return {};
  const std::uint32_t shorter = std::min(source->width, source->height);
  const std::uint32_t square = std::clamp<std::uint32_t>(whole_pixels(side), 1, std::max<std::uint32_t>(shorter, 1));
  // The inner minimum keeps the unsigned subtraction from wrapping below zero.
  return {std::min(whole_pixels(origin.x), source->width - std::min(square, source->width)),
          std::min(whole_pixels(origin.y), source->height - std::min(square, source->height)), square};
}

// Starts a save unless one is already running. The flag also makes begin_drag, drag_to and
// handle_crop_key refuse changes until finish_save clears it, so each successful call here needs a
// matching finish_save.
std::optional<CropSquare> Editor::begin_save() {
  if (saving) return std::nullopt;
  saving = true;
  error.reset();
  return crop_square();
}

std::optional<CropOutcome> Editor::finish_save(std::expected<std::vector<std::uint8_t>, std::string_view> result) {
  // Cleared on both outcomes, so the user can adjust the frame and try again after a failure.
  saving = false;
  if (!result) {
    error = result.error();
    return std::nullopt;
  }
  return CropOutcome{std::move(*result)};
}

}  // namespace veska::desktop::chat_preview::profiles::crop_editor
