// The media viewer's pure rules: where its window opens, the zoom step with
// its snap to 100 %, the fitted picture box, the size text and the helpers
// over encoded pictures and file names.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>

#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::media::viewer {
namespace {

// Stands in for the work area when the input has no display. The result then carries a display id
// only if the saved bounds match a listed display.
constexpr quirn::Bounds k_no_display_area{{0, 0}, {1280, 720}};
constexpr quirn::Size k_largest_default_size{920, 640};
constexpr float k_default_factor = 0.82F;
// Saved bounds are reused as they stand only when one display meets both this width and the height
// below.
constexpr float k_least_overlap_width = 120;
constexpr float k_least_overlap_height = 60;

constexpr float k_zoom_factor = 1.18F;
constexpr float k_least_scale = 0.25F;
constexpr float k_largest_scale = 5.0F;
constexpr float k_snap_distance = 0.045F;

// Length shared by two intervals, or zero when they lie apart. A window at x 1800 and 400 wide on
// an area from 0 to 1920 overlaps by 120, just enough for the width test.
float overlap(float start, float length, float area_start, float area_end) {
  return std::max(0.0F, std::min(start + length, area_end) - std::max(start, area_start));
}

/// The work area raised to the minimum window size on each axis.
quirn::Size usable_size(const quirn::Bounds& area) {
  // The result can exceed the area itself on a very small display.
  return {std::max(area.size.width, k_viewer_minimum_size.width),
          std::max(area.size.height, k_viewer_minimum_size.height)};
}

// The floor of zero keeps a size larger than the usable one at the area's top left corner instead
// of moving it off to the left or above.
quirn::Bounds centred(const quirn::Bounds& area, quirn::Size usable, quirn::Size size) {
  return {{area.origin.x + std::max((usable.width - size.width) / 2, 0.0F),
           area.origin.y + std::max((usable.height - size.height) / 2, 0.0F)},
          size};
}

// Missing text, unreadable JSON and refused bounds all give an empty result, which sends
// place_viewer_window to its default size.
std::optional<SavedWindowState> accepted_saved_bounds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto saved = SavedWindowState::from_json(*text);
  if (!saved || !lightbox_bounds_accepted(saved->rect)) return std::nullopt;
  return *saved;
}

// The limit must not be negative. A limit of zero, which pan_limit gives for a picture that fits,
// forces the value to zero.
float clamp_axis(float value, float limit) { return std::min(limit, std::max(-limit, value)); }

}  // namespace

bool ends_session(const client_core::ClientError& error) {
  return error.kind() == client_core::ClientError::Kind::InvalidSavedSession ||
         (error.kind() == client_core::ClientError::Kind::Status && error.status_code() == 401);
}

ViewerPlacement place_viewer_window(const PlacementInput& input) {
  const quirn::Bounds area = input.display ? input.display->visible_bounds : k_no_display_area;
  const std::optional<std::uint64_t> display =
      input.display ? std::optional<std::uint64_t>(input.display->id) : std::nullopt;
  const quirn::Size usable = usable_size(area);
  ViewerPlacement out;
  out.display = display;
  if (const auto saved = accepted_saved_bounds(input.saved_text)) {
    const WindowRect& rect = saved->rect;
    out.maximized = saved->maximized;
    // The first display in list order that shows enough of the window wins, even if a later one
    // shows more. The saved rectangle is then kept unchanged, and the window goes to that display
    // rather than to the input's own.
    for (const quirn::PlatformDisplay& candidate : input.displays) {
      const quirn::Bounds& work = candidate.visible_bounds;
      if (overlap(rect.x, rect.width, work.left(), work.right()) >= k_least_overlap_width &&
          overlap(rect.y, rect.height, work.top(), work.bottom()) >= k_least_overlap_height) {
        out.bounds = {{rect.x, rect.y}, {rect.width, rect.height}};
        out.display = candidate.id;
        return out;
      }
    }
    // No listed display shows enough of the saved window, so its position is dropped. Its size,
    // cut to the usable area, and its maximized flag are kept.
    out.bounds = centred(area, usable, {std::min(rect.width, usable.width), std::min(rect.height, usable.height)});
    return out;
  }
  // A 1920 by 1080 area gives 1574.4 by 885.6 before the cap and 920 by 640 after it, which
  // centred opens at 500, 220.
  const auto default_extent = [](float usable_extent, float minimum, float largest) {
    return std::min(largest, std::max(minimum, usable_extent * k_default_factor));
  };
  const quirn::Size size{
      default_extent(usable.width, k_viewer_minimum_size.width, k_largest_default_size.width),
      default_extent(usable.height, k_viewer_minimum_size.height, k_largest_default_size.height)};
  out.bounds = centred(area, usable, size);
  out.maximized = true;
  return out;
}

// Half of what sticks out of the stage on each axis, as the picture is centred. A base width of
// 800 at scale 1.5 on a stage of 1000 may move 100 either way.
quirn::Point pan_limit(quirn::Size base, float scale, quirn::Size stage) {
  return {std::max(0.0F, (base.width * scale - stage.width) * 0.5F),
          std::max(0.0F, (base.height * scale - stage.height) * 0.5F)};
}

// Steps may be fractional, and negative ones zoom out. The point under the pivot stays in place
// unless the pan limit stops it.
ZoomState zoom_step(ZoomState state, float steps, quirn::Point pivot, quirn::Size base, quirn::Size stage) {
  const float old_scale = state.scale;
  // Written as a negated comparison so that a NaN scale is turned away along with zero and
  // negative ones, before the division by it below.
  if (steps == 0.0F || !std::isfinite(steps) || !(old_scale > 0.0F)) return state;
  float scale = old_scale * std::pow(k_zoom_factor, steps);
  scale = std::min(k_largest_scale, std::max(k_least_scale, scale));
  // Snapping only when the step comes nearer 100 % lets repeated small steps
  // (a touchpad's) leave it: otherwise each one would fall back onto 1.0.
  if (std::abs(scale - 1.0F) < k_snap_distance && std::abs(old_scale - 1.0F) > 0.01F &&
      std::abs(scale - 1.0F) < std::abs(old_scale - 1.0F)) {
    // One step from 0.85 gives 1.003 and lands here. A step of 0.2 from 1.0 gives about 1.034 and
    // does not, as the old scale was already 1.0.
    scale = 1.0F;
  }
  const quirn::Point limit = pan_limit(base, scale, stage);
  // Taken after the clamp and the snap, so the pan follows the scale that is really applied.
  const float ratio = scale / old_scale;
  const float offset_x = pivot.x - stage.width * 0.5F;
  const float offset_y = pivot.y - stage.height * 0.5F;
  // With a stage and base 1000 wide, a pivot at 700 and no pan, going from 1.0 to 1.18 gives 200 -
  // 1.18 * 200 = -36, within the limit of 90.
  state.pan = {clamp_axis(offset_x - ratio * (offset_x - state.pan.x), limit.x),
               clamp_axis(offset_y - ratio * (offset_y - state.pan.y), limit.y)};
  state.scale = scale;
  return state;
}

quirn::Size fitted_picture_box(quirn::Size viewport, std::optional<std::pair<std::uint32_t, std::uint32_t>> pixels,
                               bool full) {
  viewport = {std::max(viewport.width, 320.0F), std::max(viewport.height, 240.0F)};
  const quirn::Size available{std::max(viewport.width * 0.92F, 240.0F), std::max(viewport.height * 0.90F, 200.0F)};
  if (!pixels || pixels->first == 0 || pixels->second == 0) {
    // An unknown or zero side gets a placeholder box, which also keeps zero out of the divisions
    // below.
    return {std::min(available.width, 640.0F), std::min(available.height, 480.0F)};
  }
  const auto width = static_cast<float>(pixels->first);
  const auto height = static_cast<float>(pixels->second);
  const float fit = std::min(available.width / width, available.height / height);
  // A preview of a large picture may grow to the window; the full file is
  // never shown larger than its own pixels.
  float cap = 1.0F;
  // An 800 by 600 preview in a 1600 by 1000 viewport has a fit of 1.5 and becomes 1200 by 900. As
  // the full file it stays 800 by 600.
  if (!full && std::max(pixels->first, pixels->second) >= 760) cap = std::max(fit, 1.0F);
  const float factor = std::min(fit, cap);
  // Each side has its own floor, so a full picture of 1000 by 10 at factor 1 gets a box of 1000 by
  // 48.
  return {std::max(width * factor, 48.0F), std::max(height * factor, 48.0F)};
}

std::string viewer_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " Б";
  // The largest 64-bit count prints as 17592186044416.0, so the text fits with room to spare.
  char text[48];
  if (bytes < 1'048'576) {
    std::snprintf(text, sizeof text, "%.1f КБ", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f МБ", static_cast<double>(bytes) / 1'048'576.0);
  }
  return text;
}

// Entries are given without the dot and compared with the part after the last one, so "a.tar.gz"
// matches "gz". A name such as ".png", whose only dot comes first, has no extension.
bool path_has_extension_in(const std::filesystem::path& path, std::span<const std::string_view> extensions) {
  const std::string name = utf8_of_native(path.filename().native());
  // The last dot of ".." is at index 1, so without this test it would pass the check below with an
  // empty extension.
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  // Only A to Z are folded, so the bytes of other UTF-8 letters must match exactly and the locale
  // plays no part.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::any_of(extensions, [&](std::string_view wanted) {
    return wanted.size() == extension.size() &&
           std::ranges::equal(wanted, extension, [&](char a, char b) { return lower(a) == lower(b); });
  });
}

// The format comes from the leading bytes alone, and data that matches neither test is labelled
// JPEG.
std::shared_ptr<const quirn::ImageSource> image_from_bytes(std::vector<std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 8> k_png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  quirn::ImageFormat format = quirn::ImageFormat::Jpeg;
  if (bytes.size() >= k_png.size() && std::equal(k_png.begin(), k_png.end(), bytes.begin())) {
    format = quirn::ImageFormat::Png;
  } else if (bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    // The size test keeps the compared bytes, 8 to 11, inside the buffer.
    format = quirn::ImageFormat::Webp;
  }
  return std::make_shared<const quirn::ImageSource>(quirn::ImageSource::from_bytes(std::move(bytes), format));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::span<const std::uint8_t> bytes) {
  // The header reader allocates nothing for pixels, well inside 512 MiB.
  return imaging::read_size(bytes);
}

}  // namespace veska::desktop::chat_preview::media::viewer
