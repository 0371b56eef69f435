/*
 * Turns pointer, keyboard and accessibility input into a one-byte slider value and builds the
 * elements that show it. The free functions compute a candidate value from a range and keep no
 * state; SettingsSlider::set_value then stores it, emits SettingsSliderChanged and asks for a
 * redraw. The handlers made in render hold a weak handle, so an event that comes after the slider
 * is gone is dropped. Layout writes the track's bounds into the object behind m_track, and a later
 * press or drag reads them to turn a position into a value.
 */
#include "veska/ui/settings_slider.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::ui {
namespace {

constexpr std::uint32_t k_slider_track = 0x8B8D94;
constexpr std::uint32_t k_slider_accent = 0x4A9FD8;
constexpr std::uint32_t k_slider_white = 0xFFFFFF;
constexpr std::uint32_t k_slider_secondary = 0xB8BAC0;
constexpr std::uint32_t k_slider_caption = 0x8B8D94;

// settings_slider_spec indexes this by the enum's numeric value, so the rows must stand in the
// order of SettingsSliderKind; a swapped row would give a slider another one's name and range. The
// inner braces hold minimum, maximum and step, and the last field makes the track vertical.
constexpr std::array<SettingsSliderSpec, 5> k_slider_specs{{
    {"notification-volume", "Громкость уведомлений", {0, 100, 5}, false},
    {"playback-volume", "Громкость плеера", {0, 100, 5}, true},
    {"peer-volume", "Громкость участника", {0, 200, 1}, false},
    {"screen-volume", "Громкость трансляции", {0, 200, 1}, false},
    {"room-voice-limit", "Лимит пользователей", {0, 99, 1}, false},
}};

/// Runs `step` on the slider behind `weak`, when it still lives.
template <typename F>
void on_slider(const quirn::WeakEntity<SettingsSlider>& weak, quirn::App* app, F&& step) {
  if (app == nullptr) return;
  auto strong = weak.upgrade();
  if (!strong) return;
  // The closure captures by reference and the key handler reads a local that `step` sets, so this
  // counts on update_entity running it before it returns.
  app->update_entity(*strong, [&](SettingsSlider& slider, SettingsSlider::Cx& cx) { step(slider, cx); });
}

std::string percent(std::uint8_t value) { return std::to_string(value) + "%"; }

}  // namespace

// Unpacks minimum, maximum and step from the low three bytes, in that order, which
// SliderRange::packed() must match: 0 to 100 by 5 is 0x056400. A key it does not know returns the
// value untouched with false, which lets the key event travel on.
SliderKeyResult slider_value_for_key(std::uint32_t packed_range, std::string_view key, std::uint8_t value) {
  const auto min = static_cast<std::uint8_t>(packed_range & 0xFFU);
  const auto max = static_cast<std::uint8_t>((packed_range >> 8U) & 0xFFU);
  const auto step = static_cast<std::uint8_t>((packed_range >> 16U) & 0xFFU);
  if (key == "right" || key == "up" || key == "pageup") {
    // Adds in int, since a byte could wrap: 98 raised by 5 gives 103 and is held at a maximum of
    // 100. Keys step from the present value without snapping, so 52 goes to 57.
    const int raised = std::min(int{value} + int{step}, 255);
    return {true, static_cast<std::uint8_t>(std::min(raised, int{max}))};
  }
  if (key == "left" || key == "down" || key == "pagedown") {
    const int lowered = std::max(int{value} - int{step}, 0);
    return {true, static_cast<std::uint8_t>(std::max(lowered, int{min}))};
  }
  if (key == "home") return {true, min};
  if (key == "end") return {true, max};
  return {false, value};
}

// Rounds to the nearest step counted from the minimum. With 0 to 100 by 5, 52.4 is 10.48 steps and
// gives 50, while 52.5 is 10.5 steps, rounds away from zero and gives 55.
std::optional<std::uint8_t> snapped_slider_value(SliderRange range, double raw) {
  if (!std::isfinite(raw)) return std::nullopt;
  const double clamped = std::clamp(raw, double(range.min), double(range.max));
  // A zero step divides to infinity or NaN: the count saturates and the
  // step of 0 puts every position at the minimum.
  const auto count = saturating_cast<std::uint8_t>(std::round((clamped - range.min) / range.step));
  // The result is not held to the maximum again, so the span must be a whole number of steps, as
  // in each row of the table: 100 by 5, 200 by 1, 99 by 1.
  return static_cast<std::uint8_t>(range.min + count * range.step);
}

// A track starting at x = 8 and 200 wide puts a pointer at x = 58 at a ratio of 0.25, which is 25
// on a range of 0 to 100 by 5. Beyond the track the ratio leaves 0 to 1, and the clamp in
// snapped_slider_value holds it to an end.
std::optional<std::uint8_t> slider_value_at(SliderRange range, bool vertical, quirn::Bounds track, quirn::Point pointer) {
  const float length = vertical ? track.size.height : track.size.width;
  // Written as a negation so that a NaN length is refused along with zero, before it becomes a
  // divisor.
  if (!(length > 0)) return std::nullopt;
  // y grows downwards, so a vertical slider measures up from the bottom edge to have its maximum
  // at the top.
  const float distance = vertical ? track.bottom() - pointer.y : pointer.x - track.left();
  const float ratio = distance / length;
  return snapped_slider_value(range, double(range.min) + double(range.max - range.min) * double(ratio));
}

const SettingsSliderSpec& settings_slider_spec(SettingsSliderKind kind) {
  return k_slider_specs.at(static_cast<std::size_t>(kind));
}

SettingsSlider::SettingsSlider(SettingsSliderKind kind, std::uint8_t value, quirn::FocusHandle focus)
    : m_kind(kind), m_value(std::min(value, settings_slider_spec(kind).range.max)), m_focus(std::move(focus)) {
  m_focus.tab_stop(true);
}

// The early return keeps a drag within one step from emitting an event per mouse move. The value
// is stored as given, so callers bring it into range first.
void SettingsSlider::set_value(std::uint8_t value, Cx& cx) {
  if (value == m_value) return;
  m_value = value;
  cx.emit(SettingsSliderChanged{value});
  cx.notify();
}

// Stops at 100 whatever the kind, also for those that reach 200: 130 becomes 100.
void SettingsSlider::set_capped_value(std::uint8_t volume, Cx& cx) { set_value(std::min<std::uint8_t>(volume, 100), cx); }

void SettingsSlider::on_accessibility_action(quirn::AccessibilityAction action, const std::optional<std::string>& data,
                                             Cx& cx) {
  const SliderRange range = settings_slider_spec(m_kind).range;
  const std::uint32_t packed = range.packed();
  switch (action) {
    case quirn::AccessibilityAction::SetValue: {
      if (!data) return;
      double x = 0;
      // The text must be a number to its last character, so "50%" and an empty string are dropped
      // while "1e2" sets 100. from_chars also reads "inf" and "nan", which snapped_slider_value
      // refuses.
      const auto [end, error] = std::from_chars(data->data(), data->data() + data->size(), x);
      if (error != std::errc{} || end != data->data() + data->size()) return;
      if (const auto value = snapped_slider_value(range, x)) set_value(*value, cx);
      return;
    }
    case quirn::AccessibilityAction::Increment:
      set_value(slider_value_for_key(packed, "right", m_value).value, cx);
      return;
    case quirn::AccessibilityAction::Decrement:
      set_value(slider_value_for_key(packed, "left", m_value).value, cx);
      return;
    default:
      return;
  }
}

void SettingsSlider::set_from_pointer(quirn::Point pointer, Cx& cx) {
  const SettingsSliderSpec& spec = settings_slider_spec(m_kind);
  if (const auto value = slider_value_at(spec.range, spec.vertical, *m_track, pointer)) set_value(*value, cx);
}

quirn::AnyElement SettingsSlider::render(quirn::ElementContext& /*cx*/, Cx& app_cx) {
  const quirn::WeakEntity<SettingsSlider> weak = app_cx.weak_entity();
  const SettingsSliderSpec& spec = settings_slider_spec(m_kind);
  const SliderRange range = spec.range;
  const bool vertical = spec.vertical;

  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Slider;
  node.name = std::string(spec.name);
  node.range = quirn::NumericRange{double(range.min), double(range.max), double(m_value), double(range.step)};
  node.states.vertical = vertical;
  node.actions = {quirn::AccessibilityAction::SetValue, quirn::AccessibilityAction::Increment,
                  quirn::AccessibilityAction::Decrement};
  // A plain quotient because the ranges start at 0: 50 of 200 fills a quarter. A range with
  // another minimum would need it subtracted here, or the thumb would part from the pointer.
  const float fraction = static_cast<float>(m_value) / static_cast<float>(range.max);

  auto control = quirn::div().id(std::string(spec.element_id)).track_focus(m_focus).accessibility(std::move(node));
  if (vertical) {
    control.w(32).h(104).py(9);
  } else {
    control.w_full().h(28).px_(8);
  }
  control.flex().items_center().justify_center().rounded(8).cursor_pointer()
      .focus_visible([](quirn::StyleEdit& style) { style.bg(quirn::hsla(0, 0, 1, 0.10F)); });
  control.on_mouse_down(quirn::MouseButton::Left, [weak](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
    on_slider(weak, ecx.app(), [&](SettingsSlider& s, Cx& scx) {
      ecx.focus(s.focus_handle());
      s.set_from_pointer(event.position, scx);
    });
    ecx.stop_propagation();
  });
  control.on_drag_move([weak](const quirn::MouseMoveEvent& event, quirn::ElementContext& ecx) {
    on_slider(weak, ecx.app(), [&](SettingsSlider& s, Cx& scx) { s.set_from_pointer(event.position, scx); });
  });
  control.on_key_down([weak, packed = range.packed()](const quirn::KeyDownEvent& event, quirn::KeyEventControl& key) {
    if (event.key_press.modifiers != quirn::Modifiers{} || key.element_context() == nullptr) return;
    bool handled = false;
    on_slider(weak, key.element_context()->app(), [&](SettingsSlider& s, Cx& scx) {
      const SliderKeyResult result = slider_value_for_key(packed, event.key_press.key, s.value());
      handled = result.handled;
      if (handled) s.set_value(result.value, scx);
    });
    if (handled) key.stop_propagation();
  });
  // Must list the same actions as node.actions above, which announces them; one handler body
  // serves them by reading request.action.
  for (const auto action : {quirn::AccessibilityAction::SetValue, quirn::AccessibilityAction::Increment,
                            quirn::AccessibilityAction::Decrement}) {
    control.on_accessibility_action(action, [weak](const quirn::AccessibilityActionRequest& request, quirn::ElementContext& ecx) {
      on_slider(weak, ecx.app(), [&](SettingsSlider& s, Cx& scx) { s.on_accessibility_action(request.action, request.value, scx); });
    });
  }

  const quirn::Hsla thumb_color = quirn::rgb(m_kind == SettingsSliderKind::RoomUserLimit ? k_slider_white : k_slider_accent);
  auto track = quirn::div().relative_pos().rounded(9999).bg(quirn::rgb(k_slider_track));
  if (vertical) {
    track.w(3).h_full();
    track.child(quirn::div().absolute().bottom(0).w_full().h(quirn::relative(fraction)).rounded(9999).bg(quirn::rgb(k_slider_accent)));
    // The offsets centre the thumb on the track, 3 wide, and on the end of the fill: (3 - 8) / 2 =
    // -2.5, and half its height, -4. The horizontal thumb does the same with (4 - 14) / 2 = -5 and
    // -7.
    track.child(quirn::div().absolute().left(-2.5F).bottom(quirn::relative(fraction)).mb(quirn::px(-4)).w(8).h(8)
                    .rounded(9999).bg(thumb_color));
  } else {
    track.w_full().h(4);
    track.child(quirn::div().w(quirn::relative(fraction)).h_full().rounded(9999).bg(quirn::rgb(k_slider_accent)));
    track.child(quirn::div().absolute().top(-5).left(quirn::relative(fraction)).ml(quirn::px(-7)).w(14).h(14)
                    .rounded(9999).bg(thumb_color));
  }
  // The pointer handlers run between frames; the track's bounds of the last
  // layout are where a press lands.
  track.child(quirn::canvas([](quirn::Bounds, quirn::ElementContext&) {},
                            [track_bounds = m_track](quirn::Bounds laid, quirn::ElementContext&) { *track_bounds = laid; })
                  .absolute()
                  .inset_0());
  control.child(std::move(track));

  switch (m_kind) {
    case SettingsSliderKind::PlayerVolume:
      return quirn::AnyElement(std::move(control));
    case SettingsSliderKind::ParticipantVolume:
    case SettingsSliderKind::ScreenShareVolume:
      return quirn::AnyElement(
          quirn::div().flex_col().w_full()
              .child(quirn::div().flex().px_(8).items_center().justify_between().text_size(12).text_color(quirn::rgb(k_slider_secondary))
                         .child(quirn::text(std::string(spec.name)))
                         .child(quirn::text(percent(m_value))))
              .child(std::move(control)));
    case SettingsSliderKind::RoomUserLimit:
      return quirn::AnyElement(
          quirn::div().flex_col().gap(2).w_full()
              .child(quirn::div().flex().px_(6).items_center().justify_between().text_size(12).line_height_px(16)
                         .text_color(quirn::rgb(k_slider_caption))
                         .child(quirn::text("∞"))
                         .child(quirn::text("99")))
              .child(std::move(control)));
    case SettingsSliderKind::NotificationVolume:
    default:
      return quirn::AnyElement(
          quirn::div().flex_col().w_full()
              .child(std::move(control))
              .child(quirn::div().id("volume-readout").text_size(12).line_height_px(16).text_color(quirn::rgb(k_slider_secondary))
                         .child(quirn::text("Громкость: " + percent(m_value)))));
  }
}

}  // namespace veska::ui
