#pragma once

/// The settings slider: a 0–100 value on a track, moved by a press or drag
/// along it, the arrow keys (5 a step), Home and End, or an accessibility
/// client's set-value. Every change of the value is sent as
/// `SettingsSliderChanged` to the entity's subscribers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/focus.hpp"

namespace veska::ui {

struct SettingsSliderChanged {
  std::uint8_t value = 0;
};

inline constexpr std::uint8_t k_settings_slider_max = 100;
inline constexpr std::uint8_t k_settings_slider_step = 5;

class SettingsSlider {
 public:
  using Cx = quirn::Context<SettingsSlider>;

  /// `value` above 100 counts as 100. `id` is the element id, `label` the
  /// accessible name.
  SettingsSlider(std::string id, std::string label, std::uint8_t value, quirn::FocusHandle focus);

  [[nodiscard]] std::uint8_t value() const { return m_value; }
  [[nodiscard]] const quirn::FocusHandle& focus_handle() const { return m_focus; }
  /// Clamps to 0..100; a new value notifies and is sent to the subscribers.
  void set_value(int value, Cx& cx);
  /// The value at `x` (window pixels) on the track last laid out; nothing
  /// before the first layout.
  [[nodiscard]] std::optional<int> value_at(float x) const;

  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx, Cx& app_cx);

 private:
  std::string m_id;
  std::string m_label;
  std::uint8_t m_value = 0;
  quirn::FocusHandle m_focus;
  /// The track's left edge and width in the last layout (the layout writes them).
  struct Track {
    float x = 0;
    float width = 0;
  };
  std::shared_ptr<Track> m_track = std::make_shared<Track>();
};

}  // namespace veska::ui
