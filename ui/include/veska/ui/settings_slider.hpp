#pragma once

/// The client's one slider: a byte value on a horizontal or vertical track,
/// moved by a press or a drag along it, the arrow, page, Home and End keys,
/// or an accessibility client's set-value, increment and decrement. Its kind
/// fixes the range, the step, the ids and what is drawn around the track.
/// Every change of the value is sent as `SettingsSliderChanged` to the
/// entity's subscribers.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::ui {

struct SettingsSliderChanged {
  std::uint8_t value = 0;
};

/// The one way a float becomes an integer anywhere near a slider: truncated
/// toward zero, saturated at the type's ends, NaN gives the minimum (a
/// division by a zero step must not become an arbitrary value).
template <std::integral T>
[[nodiscard]] constexpr T saturating_cast(double x) {
  if (std::isnan(x)) return std::numeric_limits<T>::min();
  if (x <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (x >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

/// A slider's minimum, maximum and step.
struct SliderRange {
  std::uint8_t min = 0;
  std::uint8_t max = 0;
  std::uint8_t step = 1;
  /// Packed as bytes 0, 1 and 2 of one number, as the key rule takes it.
  [[nodiscard]] constexpr std::uint32_t packed() const {
    return std::uint32_t{min} | (std::uint32_t{max} << 8U) | (std::uint32_t{step} << 16U);
  }
  friend bool operator==(const SliderRange&, const SliderRange&) = default;
};

struct SliderKeyResult {
  bool handled = false;
  std::uint8_t value = 0;
  friend bool operator==(const SliderKeyResult&, const SliderKeyResult&) = default;
};

/// The keyboard rule over a packed range: "right", "up" and "pageup" add a
/// step (saturating at 255) up to the maximum; "left", "down" and "pagedown"
/// take one off (stopping at 0) down to the minimum; "home" and "end" give
/// the ends; any other key is not handled.
[[nodiscard]] SliderKeyResult slider_value_for_key(std::uint32_t packed_range, std::string_view key, std::uint8_t value);

/// `raw` clamped into the range and snapped to the nearest step from the
/// minimum (halves away from zero, at most 255 steps); nothing when `raw`
/// is not finite.
[[nodiscard]] std::optional<std::uint8_t> snapped_slider_value(SliderRange range, double raw);

/// The value under `pointer` on a track laid out at `track` (window
/// coordinates); vertical tracks grow upward. Nothing for a track not laid
/// out yet (no length).
[[nodiscard]] std::optional<std::uint8_t> slider_value_at(SliderRange range, bool vertical, quirn::Bounds track,
                                                          quirn::Point pointer);

enum class SettingsSliderKind : std::uint8_t {
  NotificationVolume = 0,
  PlayerVolume = 1,
  ParticipantVolume = 2,
  ScreenShareVolume = 3,
  RoomUserLimit = 4,
};

/// What a kind fixes: ids, name, range and orientation.
struct SettingsSliderSpec {
  std::string_view element_id;
  std::string_view name;
  SliderRange range;
  bool vertical = false;
};
[[nodiscard]] const SettingsSliderSpec& settings_slider_spec(SettingsSliderKind kind);

class SettingsSlider {
 public:
  using Cx = quirn::Context<SettingsSlider>;

  /// `focus` becomes a tab stop. A value above the kind's maximum starts at it.
  SettingsSlider(SettingsSliderKind kind, std::uint8_t value, quirn::FocusHandle focus);

  [[nodiscard]] SettingsSliderKind kind() const { return m_kind; }
  [[nodiscard]] std::uint8_t value() const { return m_value; }
  [[nodiscard]] const quirn::FocusHandle& focus_handle() const { return m_focus; }
  /// Stores `value` as given (owners set values in range); a change
  /// re-renders and is sent to the subscribers.
  void set_value(std::uint8_t value, Cx& cx);
  /// A stored volume, which may exceed what the slider shows: at most 100.
  void set_capped_value(std::uint8_t volume, Cx& cx);
  /// An accessibility client's request: set-value with a finite number in
  /// its text, increment or decrement by one step; anything else is ignored.
  void on_accessibility_action(quirn::AccessibilityAction action, const std::optional<std::string>& data, Cx& cx);

  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx, Cx& app_cx);

 private:
  /// The value under `pointer` on the track last laid out, stored when new.
  void set_from_pointer(quirn::Point pointer, Cx& cx);

  SettingsSliderKind m_kind;
  std::uint8_t m_value = 0;
  quirn::FocusHandle m_focus;
  /// The track's bounds in the last layout: the layout writes them, the
  /// pointer handlers read them.
  std::shared_ptr<quirn::Bounds> m_track = std::make_shared<quirn::Bounds>();
};

}  // namespace veska::ui
