#pragma once

/// Where the floating voice overlay goes: the position the user dragged it
/// to, kept for the process and in `voice-overlay-v1.json`, and the rule
/// that turns it into the window's bounds on the connected displays.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/protocol/uuid.hpp"
#include "veska/quirn/display.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::desktop {

/// A dragged position in logical pixels: an offset from the work area's
/// corner of display `display`, else an absolute desktop point.
struct SavedOverlayPos {
  float x = 0;
  float y = 0;
  std::optional<protocol::Uuid> display;
  friend bool operator==(const SavedOverlayPos&, const SavedOverlayPos&) = default;

  /// Both coordinates finite and above −16000.
  [[nodiscard]] bool usable() const;
  /// A file's whole text: the object form (`x`, `y`, optional `display`, in
  /// any order, other keys skipped, none twice) or the array of two or three
  /// values; `display` is null or a UUID in any standard form. None for
  /// anything else, and for a position that is not usable.
  [[nodiscard]] static std::optional<SavedOverlayPos> from_json(std::string_view text);
  /// One member a line, two spaces in, shortest floats with a fraction, the
  /// UUID hyphenated in lower case; no `display` key without a display.
  [[nodiscard]] std::string to_json() const;
};

/// The overlay's position for the rest of the process, shared with the
/// background writer: one save at a time, the last recorded written last.
class OverlayPositionStore {
 public:
  /// Filled from `voice-overlay-v1.json` (empty when it gives nothing usable).
  [[nodiscard]] static std::shared_ptr<OverlayPositionStore> load();
  /// Filled with `position` (tests and the loader).
  explicit OverlayPositionStore(std::optional<SavedOverlayPos> position = std::nullopt);

  [[nodiscard]] std::optional<SavedOverlayPos> snapshot() const;
  /// Stores `position`; false when it equals the stored one, so no save is due.
  bool record(const SavedOverlayPos& position);
  /// Writes the current position to the file (under the save lock; failures
  /// are silent).
  void save() const;

 private:
  mutable std::mutex m_cell;
  std::optional<SavedOverlayPos> m_position;
  mutable std::mutex m_save;
};

/// The overlay's width and its margin from the work area's corner.
inline constexpr float k_overlay_width = 240;
inline constexpr float k_overlay_margin = 18;

/// The overlay's bounds and the display they lie on (none without a primary display).
struct OverlayBounds {
  quirn::Bounds bounds;
  std::optional<std::uint64_t> display;
};

/// Where an overlay `height` px high goes: the saved position on its display
/// (by UUID), or on the display an absolute position overlaps most (at least
/// 80 × 40 px; the later of equals), else 18 px into the primary display's
/// work area (1280 × 720 at the origin without one); clamped into that work
/// area. A display whose UUID is all zero has none.
[[nodiscard]] OverlayBounds overlay_bounds(const std::optional<SavedOverlayPos>& saved, float height,
                                           std::span<const quirn::PlatformDisplay> displays,
                                           const std::optional<quirn::PlatformDisplay>& primary);

/// The position a drag that left the overlay's corner at `corner` records:
/// relative to the work area of `display` when it has a UUID, else absolute.
[[nodiscard]] SavedOverlayPos overlay_position_at(quirn::Point corner, const quirn::PlatformDisplay& display);

}  // namespace veska::desktop
