#include "veska/ui/settings_slider.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/style.hpp"

namespace veska::ui {
namespace {

constexpr std::uint32_t k_track = 0x2B2E37;
constexpr std::uint32_t k_fill = 0x4A9FD8;
constexpr std::uint32_t k_knob = 0xFFFFFF;

quirn::Hsla rgb(std::uint32_t hex) { return quirn::rgb(hex); }

/// Runs `step` on the slider behind `weak`, when it still lives.
template <typename F>
void on_slider(const quirn::WeakEntity<SettingsSlider>& weak, quirn::App* app, F&& step) {
  if (app == nullptr) return;
  auto strong = weak.upgrade();
  if (!strong) return;
  app->update_entity(*strong, [&](SettingsSlider& slider, SettingsSlider::Cx& cx) { step(slider, cx); });
}

}  // namespace

SettingsSlider::SettingsSlider(std::string id, std::string label, std::uint8_t value, quirn::FocusHandle focus)
    : m_id(std::move(id)), m_label(std::move(label)), m_value(std::min(value, k_settings_slider_max)), m_focus(std::move(focus)) {}

void SettingsSlider::set_value(int value, Cx& cx) {
  const auto clamped = static_cast<std::uint8_t>(std::clamp(value, 0, static_cast<int>(k_settings_slider_max)));
  if (clamped == m_value) return;
  m_value = clamped;
  cx.emit(SettingsSliderChanged{clamped});
  cx.notify();
}

std::optional<int> SettingsSlider::value_at(float x) const {
  if (!(m_track->width > 0)) return std::nullopt;
  const float fraction = std::clamp((x - m_track->x) / m_track->width, 0.0F, 1.0F);
  return static_cast<int>(std::lround(fraction * k_settings_slider_max));
}

quirn::AnyElement SettingsSlider::render(quirn::ElementContext& /*cx*/, Cx& app_cx) {
  const quirn::WeakEntity<SettingsSlider> weak = app_cx.weak_entity();
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Slider;
  node.name = m_label;
  node.range = quirn::NumericRange{0, k_settings_slider_max, static_cast<double>(m_value), k_settings_slider_step};
  node.actions = {quirn::AccessibilityAction::SetValue};
  const float fraction = static_cast<float>(m_value) / k_settings_slider_max;

  auto press = [weak](float x, quirn::ElementContext& ecx) {
    on_slider(weak, ecx.app(), [x](SettingsSlider& slider, Cx& scx) {
      if (const auto value = slider.value_at(x)) slider.set_value(*value, scx);
    });
  };
  auto slider = quirn::div().id(m_id).track_focus(m_focus).accessibility(std::move(node)).w(120).h(24).flex().items_center()
                    .px_(6).cursor_pointer();
  slider.on_mouse_down(quirn::MouseButton::Left, [press, weak](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
    press(event.position.x, ecx);
    on_slider(weak, ecx.app(), [&](SettingsSlider& s, Cx&) { ecx.focus(s.focus_handle()); });
    ecx.stop_propagation();
  });
  slider.on_mouse_move([press](const quirn::MouseMoveEvent& event, quirn::ElementContext& ecx) {
    if (event.pressed_button == quirn::MouseButton::Left) press(event.position.x, ecx);
  });
  slider.on_key_down([weak](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    const std::string& key = event.key_press.key;
    int delta = 0;
    bool to_end = false;
    bool to_start = false;
    if (key == "left" || key == "down") delta = -k_settings_slider_step;
    else if (key == "right" || key == "up") delta = k_settings_slider_step;
    else if (key == "home") to_start = true;
    else if (key == "end") to_end = true;
    else return;
    if (control.element_context() == nullptr) return;
    on_slider(weak, control.element_context()->app(), [&](SettingsSlider& s, Cx& scx) {
      s.set_value(to_start ? 0 : to_end ? k_settings_slider_max : s.value() + delta, scx);
    });
    control.stop_propagation();
  });
  slider.on_accessibility_action(quirn::AccessibilityAction::SetValue,
                                 [weak](const quirn::AccessibilityActionRequest& request, quirn::ElementContext& ecx) {
                                   if (!request.value) return;
                                   double value = 0;
                                   const std::string& text = *request.value;
                                   const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
                                   if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return;
                                   on_slider(weak, ecx.app(), [&](SettingsSlider& s, Cx& scx) {
                                     s.set_value(static_cast<int>(std::lround(std::clamp(value, 0.0, 100.0))), scx);
                                   });
                                 });
  auto track = quirn::div().relative_pos().w_full().h(4).rounded(9999).bg(rgb(k_track));
  track.child(quirn::div().w(quirn::relative(fraction)).h_full().rounded(9999).bg(rgb(k_fill)));
  track.child(quirn::div().absolute().top(-4).left(quirn::relative(fraction)).ml(quirn::px(-6)).w(12).h(12).rounded(9999)
                  .bg(rgb(k_knob)));
  track.child(quirn::canvas([](quirn::Bounds, quirn::ElementContext&) {},
                            [track_bounds = m_track](quirn::Bounds laid, quirn::ElementContext&) {
                              *track_bounds = Track{laid.origin.x, laid.size.width};
                            })
                  .absolute()
                  .inset_0());
  slider.child(std::move(track));
  return quirn::AnyElement(std::move(slider));
}

}  // namespace veska::ui
