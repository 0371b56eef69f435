/*
 * Turns XInput2 valuator values and pinch scales, both absolute, into the relative amounts that
 * the framework's events carry. SmoothScroll keeps the axes of a device apart from the last values
 * seen, so positions can be forgotten while the axes stay. PinchTracker accepts updates only
 * between begin and end.
 */
#include "x11_pointer.hpp"

#include <cmath>

namespace veska::linux_backend {

namespace {

// The unsigned cast stops a negative valuator from sign-extending over the device half, which
// set_axes reads back with a shift by 32.
long long key_of(int device, int valuator) { return (static_cast<long long>(device) << 32) | static_cast<unsigned>(valuator); }

}  // namespace

void SmoothScroll::set_axes(int device, std::vector<ScrollAxis> axes) {
  // Old positions go with the old axes, as the difference between a value and one from another
  // layout is no scroll.
  std::erase_if(m_last, [device](const auto& entry) { return static_cast<int>(entry.first >> 32) == device; });
  if (axes.empty()) {
    m_axes.erase(device);
  } else {
    m_axes[device] = std::move(axes);
  }
}

void SmoothScroll::forget_devices() {
  m_axes.clear();
  m_last.clear();
}

void SmoothScroll::forget_positions() { m_last.clear(); }

bool SmoothScroll::scrolls_smoothly(int device) const { return m_axes.contains(device); }

std::optional<quirn::Point> SmoothScroll::motion(int device, std::span<const std::pair<int, double>> values) {
  auto found = m_axes.find(device);
  if (found == m_axes.end()) return std::nullopt;
  quirn::Point pixels;
  bool moved = false;
  for (const auto& [valuator, value] : values) {
    for (const ScrollAxis& axis : found->second) {
      if (axis.valuator != valuator || axis.increment == 0 || !std::isfinite(value)) continue;
      auto [last, fresh] = m_last.try_emplace(key_of(device, valuator), value);
      if (fresh) continue;  // a starting point, not a movement
      // With an increment of 120, going from 240 to 300 is half a step and adds -24 pixels.
      const double steps = (value - last->second) / axis.increment;
      last->second = value;
      if (steps == 0) continue;
      const float amount = -static_cast<float>(steps) * k_pixels_per_scroll_step;
      (axis.horizontal ? pixels.x : pixels.y) += amount;
      moved = true;
    }
  }
  if (!moved) return std::nullopt;
  return pixels;
}

quirn::PinchEvent PinchTracker::begin(quirn::Point at, quirn::Modifiers modifiers) {
  m_active = true;
  m_last_scale = 1.0;
  return {at, 0.0f, modifiers, quirn::TouchPhase::Started};
}

std::optional<quirn::PinchEvent> PinchTracker::update(quirn::Point at, quirn::Modifiers modifiers, double scale) {
  // Written as a negated comparison so that NaN is turned away too.
  if (!m_active || !(scale > 0) || scale == m_last_scale) return std::nullopt;
  // Relative to the previous update: scales 1.5 and then 3.0 give deltas 0.5 and 1.0.
  const auto delta = static_cast<float>(scale / m_last_scale - 1.0);
  m_last_scale = scale;
  return quirn::PinchEvent{at, delta, modifiers, quirn::TouchPhase::Moved};
}

std::optional<quirn::PinchEvent> PinchTracker::end(quirn::Point at, quirn::Modifiers modifiers) {
  if (!m_active) return std::nullopt;
  m_active = false;
  m_last_scale = 1.0;
  return quirn::PinchEvent{at, 0.0f, modifiers, quirn::TouchPhase::Ended};
}

}  // namespace veska::linux_backend
