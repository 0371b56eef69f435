// The rules of the source list every system shares: the windows' order and
// cut and the screens' labels.

#include "veska/screen_capture/capture_sources.hpp"

#include <algorithm>
#include <utility>

#include "veska/protocol/unicode.hpp"

namespace veska::screen_capture {

// Holds the parts of the source list that need no window system: window order and cut, screen
// labels, and a screen's rectangle packed into one integer. Windows are stably sorted by
// lowercased title, so equal titles keep their incoming order, and the cut comes after the sort.
std::vector<CaptureSource> order_listed_windows(std::vector<CaptureSource> windows) {
  if (windows.size() >= 2) {
    std::vector<std::pair<std::string, CaptureSource>> keyed;
    keyed.reserve(windows.size());
    // The move is only a cast here; the key is computed before the pair's construction empties the
    // window.
    for (CaptureSource& window : windows) keyed.emplace_back(protocol::to_lower_full(window.name), std::move(window));
    std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    windows.clear();
    for (auto& [key, window] : keyed) windows.push_back(std::move(window));
  }
  if (windows.size() > k_most_listed_windows) windows.resize(k_most_listed_windows);
  return windows;
}

std::string screen_label(std::size_t number, std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
  std::string label = "Экран " + std::to_string(number);
  if (size) label += " · " + std::to_string(size->first) + " × " + std::to_string(size->second);
  return label;
}

// Packs x, y, width and height as 16 bits each, highest first. The uint16 casts stop a negative y
// from sign-extending over x: x = -1920 is stored as 0xF880.
std::uint64_t screen_handle(ScreenRectangle rectangle) noexcept {
  return (std::uint64_t{static_cast<std::uint16_t>(rectangle.x)} << 48) |
         (std::uint64_t{static_cast<std::uint16_t>(rectangle.y)} << 32) | (std::uint64_t{rectangle.width} << 16) |
         std::uint64_t{rectangle.height};
}

// Inverse of screen_handle; going through int16 restores the sign, so 0xF880 becomes -1920 again.
ScreenRectangle screen_rectangle(std::uint64_t handle) noexcept {
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(handle >> 48)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(handle >> 32)), static_cast<std::uint16_t>(handle >> 16),
          static_cast<std::uint16_t>(handle)};
}

// The default is an error, not an empty optional, which would mean that the search ran and matched
// nothing.
std::expected<std::optional<CaptureSource>, CaptureError> CaptureSources::find_titled_window(std::string_view) const {
  return std::unexpected(CaptureError("Захват окон на этой системе недоступен"));
}

}  // namespace veska::screen_capture
