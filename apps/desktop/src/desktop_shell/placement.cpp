/*
 * Chooses where the main window opens, in one of two ways. In test mode it uses a secondary
 * display and can fail; otherwise it starts from a default placement near the primary display's
 * corner and lets an acceptable saved rectangle override it, so ordinary placement always yields a
 * result. Nothing here touches a real window: displays and saved text come in through the input,
 * and the answer goes back as a value.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "veska/desktop/desktop_shell.hpp"

namespace veska::desktop::shell {
namespace {


constexpr quirn::Size k_minimum_size{800, 560};
constexpr quirn::Size k_largest_default_size{1240, 680};
constexpr float k_margin = 24;
/// The default size is the display less these per axis.
constexpr quirn::Size k_default_inset{48, 112};
constexpr quirn::Bounds k_fallback_display{{0, 0}, {1366, 768}};
/// How much of a work area a saved window must cover to belong to it.
constexpr float k_overlap_width = 120;
constexpr float k_overlap_height = 60;

// The minimum is applied before the cap. The fallback display's 1366 x 768 gives min(1240, 1318)
// by max(560, 656), so 1240 x 656.
float default_extent(float base, float inset, float minimum, float largest) {
  return std::min(largest, std::max(minimum, base - inset));
}

quirn::Size default_size(quirn::Size base) {
  return {default_extent(base.width, k_default_inset.width, k_minimum_size.width, k_largest_default_size.width),
          default_extent(base.height, k_default_inset.height, k_minimum_size.height, k_largest_default_size.height)};
}

// Rounding lets areas that differ by a tiny fraction compare as equal, which leaves the choice to
// display order.
double rounded_area(const quirn::Bounds& bounds) {
  return std::round(static_cast<double>(bounds.size.width) * static_cast<double>(bounds.size.height));
}

std::expected<Placement, PlacementFailure> place_for_test(const PlacementInput& input) {
  // Without a primary display no other one can be told apart as secondary, even if displays are
  // listed.
  if (!input.primary) return std::unexpected(PlacementFailure::NoSecondaryDisplay);
  const quirn::PlatformDisplay* secondary = nullptr;
  for (const auto& display : input.displays) {
    if (display.id == input.primary->id) continue;
    // Strictly smaller only: on equal areas the earlier display stays.
    if (secondary == nullptr || rounded_area(display.bounds) < rounded_area(secondary->bounds)) secondary = &display;
  }
  if (secondary == nullptr) return std::unexpected(PlacementFailure::NoSecondaryDisplay);
  const quirn::Bounds base = secondary->visible_bounds;
  const quirn::Size size = default_size(base.size);
  // The margin shrinks to the room left: a work area 810 wide holds an 800 wide window at offset
  // 10, and a narrower one than 800 gives offset 0.
  const quirn::Point origin{base.origin.x + std::clamp(base.size.width - size.width, 0.0f, k_margin),
                            base.origin.y + std::clamp(base.size.height - size.height, 0.0f, k_margin)};
  // Fails when the minimum size exceeds the work area, since the default size never goes below it.
  const bool inside = origin.x >= base.left() && origin.y >= base.top() && origin.x + size.width <= base.right() &&
                      origin.y + size.height <= base.bottom();
  if (!inside) return std::unexpected(PlacementFailure::SecondaryTooSmall);
  Placement out;
  out.display = secondary->id;
  out.bounds = {origin, size};
  out.save_bounds_on_close = false;
  return out;
}

float overlap(float start, float length, float area_start, float area_end) {
  return std::max(0.0f, std::min(start + length, area_end) - std::max(start, area_start));
}

void apply_saved(const PlacementInput& input, const SavedWindowState& state, Placement& out) {
  // Keeps the saved state as it was read, even if the bounds below are shrunk or moved.
  out.accepted = state;
  out.maximized = state.maximized;
  const WindowRect& saved = state.rect;
  for (const auto& display : input.displays) {
    const quirn::Bounds& area = display.visible_bounds;
    // Both axes must pass, and the first match in list order wins, not the largest overlap. A
    // window at x -700, 800 wide, covers only 100 of an area starting at 0, so it doesn't belong
    // there.
    if (overlap(saved.x, saved.width, area.left(), area.right()) >= k_overlap_width &&
        overlap(saved.y, saved.height, area.top(), area.bottom()) >= k_overlap_height) {
      out.bounds = {{saved.x, saved.y}, {saved.width, saved.height}};
      out.display = display.id;
      return;
    }
  }
  // On no current display: centred on the primary work area, shrunk to it
  // (never below the minimum size).
  const quirn::Bounds primary = input.primary ? input.primary->visible_bounds : k_fallback_display;
  const quirn::Size limit{std::max(primary.size.width, k_minimum_size.width),
                          std::max(primary.size.height, k_minimum_size.height)};
  const quirn::Size size{std::min(saved.width, limit.width), std::min(saved.height, limit.height)};
  // A saved 1600 x 700 on a 1366 x 728 work area becomes 1366 x 700, offset by 0 and 14.
  out.bounds = {{primary.origin.x + std::max((limit.width - size.width) / 2, 0.0f),
                 primary.origin.y + std::max((limit.height - size.height) / 2, 0.0f)},
                size};
  out.display = std::nullopt;
}

}  // namespace

std::string_view placement_failure_text(PlacementFailure failure) {
  return failure == PlacementFailure::NoSecondaryDisplay ? k_no_secondary_display_text : k_secondary_too_small_text;
}

std::expected<Placement, PlacementFailure> place_main_window(const PlacementInput& input) {
  if (input.test_mode) return place_for_test(input);
  const quirn::Bounds base = input.primary ? input.primary->bounds : k_fallback_display;
  Placement out;
  out.bounds = {{base.origin.x + k_margin, base.origin.y + k_margin}, default_size(base.size)};
  if (!input.saved_text) return out;
  auto saved = SavedWindowState::from_json(*input.saved_text);
  // Unreadable text or a rejected rectangle leaves the default placement untouched, including its
  // maximized flag.
  if (!saved || !main_window_bounds_accepted(saved->rect)) return out;
  apply_saved(input, *saved, out);
  return out;
}

}  // namespace veska::desktop::shell
