#include "veska/ui/settings_slider.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/init.hpp"

namespace veska::ui {
namespace {
namespace settings_slider_test {

/// A window holding sliders one below the other from its top left corner.
struct SliderHost {
  std::vector<quirn::Entity<SettingsSlider>> sliders;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<SliderHost>&) {
    auto column = quirn::div().size_full().flex().flex_col().gap(4);
    for (const auto& slider : sliders) column.child(quirn::view(slider));
    return quirn::AnyElement(std::move(column));
  }
};

/// An app with a window of the given sliders, recording every change each sends.
struct Sliders {
  std::shared_ptr<quirn::App> app = quirn::App::create(std::make_shared<quirn::TestPlatform>());
  std::vector<quirn::Entity<SettingsSlider>> sliders;
  std::vector<quirn::Subscription> subscriptions;
  std::vector<std::vector<int>> changes;
  std::optional<quirn::TestWindow> window;

  Sliders(std::vector<std::pair<SettingsSliderKind, std::uint8_t>> made, quirn::Size size) {
    EXPECT_TRUE(ui_init(*app, BuiltinFonts{}).has_value());
    changes.resize(made.size());
    window.emplace(quirn::TestWindow::open(app, {"", size.width, size.height}, [&](quirn::Window&, quirn::App& a) {
      for (std::size_t i = 0; i < made.size(); ++i) {
        sliders.push_back(a.new_entity<SettingsSlider>([&](SettingsSlider::Cx&) {
          return SettingsSlider(made[i].first, made[i].second, a.focus_handle());
        }));
        subscriptions.push_back(a.subscribe(sliders.back(), [this, i](const quirn::Entity<SettingsSlider>&,
                                                                     const SettingsSliderChanged& changed, quirn::App&) {
          changes[i].push_back(changed.value);
        }));
      }
      return a.new_entity<SliderHost>([&](quirn::Context<SliderHost>&) { return SliderHost{sliders}; });
    }));
    window->run_until_idle();
  }
  [[nodiscard]] int value(std::size_t i = 0) const { return app->read(sliders[i]).value(); }
  template <class F>
  void update(std::size_t i, F&& f) {
    app->update_entity(sliders[i], [&](SettingsSlider& s, SettingsSlider::Cx& cx) { f(s, cx); });
    window->run_until_idle();
  }
};

TEST(SettingsSlider, PressesKeysAndTheEndsSendEveryChangeOnce) {
  Sliders s({{SettingsSliderKind::NotificationVolume, 180}}, {200, 60});
  // Above the maximum starts at it.
  EXPECT_EQ(s.value(), 100);
  quirn::TestWindow& w = *s.window;

  // The track runs from 8 to 192: its middle is 50, and the press focuses.
  w.click({100, 14});
  w.run_until_idle();
  EXPECT_EQ(s.value(), 50);
  EXPECT_TRUE(w.is_focused(s.app->read(s.sliders[0]).focus_handle()));
  // A drag past the track's end stops at 100, wherever the pointer goes.
  w.mouse_down({100, 14});
  w.mouse_move({150, 50}, quirn::MouseButton::Left);
  w.mouse_move({400, 50}, quirn::MouseButton::Left);
  w.mouse_up({400, 50});
  w.run_until_idle();
  for (const char* key : {"left", "down", "end", "right", "home", "left", "up", "ctrl-right", "shift-up", "pageup",
                          "pagedown", "a"}) {
    w.keystroke(key);
  }
  w.run_until_idle();
  // "right" at 100 and "left" at 0 are handled but change nothing, so send nothing.
  EXPECT_EQ(s.changes[0], (std::vector<int>{50, 75, 100, 95, 90, 100, 0, 5, 10, 5}));
}

TEST(SettingsSlider, ADragPastEitherEndSticksThereAndAVerticalTrackGrowsUpward) {
  Sliders s({{SettingsSliderKind::ParticipantVolume, 100}, {SettingsSliderKind::PlayerVolume, 0}}, {300, 200});
  quirn::TestWindow& w = *s.window;
  const std::string dump = w.dump();
  // The header line sits above the participant slider's control.
  w.mouse_down({150, 30});
  w.mouse_move({-50, 30}, quirn::MouseButton::Left);
  EXPECT_EQ(s.value(0), 0);
  w.mouse_move({900, 80}, quirn::MouseButton::Left);
  EXPECT_EQ(s.value(0), 200);
  w.mouse_up({900, 80});
  // Released: further moves change nothing.
  w.mouse_move({150, 30}, quirn::MouseButton::Left);
  EXPECT_EQ(s.value(0), 200) << dump;

  // The player's control is 32 x 104 below it; its track runs 9 px inside
  // the top and bottom: near the top is near the maximum.
  const float top = 16 + 28 + 4;
  w.click({16, top + 10});
  w.run_until_idle();
  EXPECT_GE(s.value(1), 95) << dump;
  w.click({16, top + 104 - 9});
  w.run_until_idle();
  EXPECT_EQ(s.value(1), 0);
}

TEST(SettingsSlider, KeysFollowEachKindsRangeAndStep) {
  struct Case {
    SettingsSliderKind kind;
    std::uint8_t value;
    const char* key;
    SliderKeyResult expected;
  };
  const Case cases[] = {
      {SettingsSliderKind::NotificationVolume, 50, "right", {true, 55}},
      {SettingsSliderKind::NotificationVolume, 50, "end", {true, 100}},
      {SettingsSliderKind::NotificationVolume, 50, "home", {true, 0}},
      {SettingsSliderKind::NotificationVolume, 100, "right", {true, 100}},
      {SettingsSliderKind::NotificationVolume, 3, "pagedown", {true, 0}},
      {SettingsSliderKind::PlayerVolume, 100, "up", {true, 100}},
      {SettingsSliderKind::ParticipantVolume, 199, "pageup", {true, 200}},
      {SettingsSliderKind::ParticipantVolume, 0, "down", {true, 0}},
      {SettingsSliderKind::ScreenShareVolume, 120, "left", {true, 119}},
      {SettingsSliderKind::RoomUserLimit, 99, "up", {true, 99}},
      {SettingsSliderKind::RoomUserLimit, 7, "space", {false, 7}},
      {SettingsSliderKind::RoomUserLimit, 7, "enter", {false, 7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slider_value_for_key(settings_slider_spec(c.kind).range.packed(), c.key, c.value), c.expected)
        << static_cast<int>(c.kind) << " " << int{c.value} << " " << c.key;
  }
  // A raise near 255 saturates instead of wrapping round to a small value.
  EXPECT_EQ(slider_value_for_key(SliderRange{0, 255, 10}.packed(), "right", 250), (SliderKeyResult{true, 255}));
  EXPECT_EQ(slider_value_for_key(SliderRange{20, 90, 10}.packed(), "left", 25), (SliderKeyResult{true, 20}));
}

TEST(SettingsSlider, PointerPositionsSnapToTheStepAndClampToTheTrack) {
  const quirn::Bounds track{{10, 20}, {100, 4}};
  const SliderRange volume = settings_slider_spec(SettingsSliderKind::NotificationVolume).range;
  const SliderRange peer = settings_slider_spec(SettingsSliderKind::ParticipantVolume).range;
  struct Case {
    SliderRange range;
    float x;
    std::optional<std::uint8_t> expected;
  };
  const Case cases[] = {
      {volume, 62, 50},   // 52 % rounds down to a step of 5
      {volume, 63, 55},   // 53 % rounds up
      {volume, 59, 50},   // 49 %
      {volume, 10, 0},    // the track's origin
      {volume, 110, 100}, // its far end
      {volume, -500, 0},  // beyond the start
      {volume, 900, 100}, // beyond the end
      {peer, 85, 150},    // three quarters
      {SliderRange{0, 100, 0}, 80, 0},  // a step of 0 always gives the minimum
      {volume, std::numeric_limits<float>::quiet_NaN(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(slider_value_at(c.range, false, track, {c.x, 22}), c.expected) << c.x;
  // Unpainted tracks have no length: presses and drags change nothing.
  EXPECT_EQ(slider_value_at(volume, false, quirn::Bounds{{10, 20}, {0, 4}}, {50, 22}), std::nullopt);
  EXPECT_EQ(slider_value_at(volume, true, quirn::Bounds{{10, 20}, {3, 0}}, {11, 20}), std::nullopt);
  // Vertical tracks grow upward: the top is the maximum, the bottom the minimum.
  const quirn::Bounds column{{10, 20}, {3, 100}};
  EXPECT_EQ(slider_value_at(volume, true, column, {11, 20}), 100);
  EXPECT_EQ(slider_value_at(volume, true, column, {11, 45}), 75);
  EXPECT_EQ(slider_value_at(volume, true, column, {11, 120}), 0);
}

TEST(SettingsSlider, FloatsBecomeIntegersSaturatingWithNaNAtTheMinimum) {
  EXPECT_EQ(saturating_cast<std::uint8_t>(std::nan("")), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3.0), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(1e9), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(std::numeric_limits<double>::infinity()), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(19.9), 19);
  EXPECT_EQ(saturating_cast<std::int16_t>(-1e9), -32768);
}

TEST(SettingsSlider, AccessibilityActionsAndOwnersSetTheValue) {
  Sliders s({{SettingsSliderKind::NotificationVolume, 50}}, {200, 60});
  struct Case {
    quirn::AccessibilityAction action;
    std::optional<std::string> data;
    int expected;
  };
  const Case cases[] = {
      {quirn::AccessibilityAction::SetValue, "97.4", 95},
      {quirn::AccessibilityAction::SetValue, "-3", 0},
      {quirn::AccessibilityAction::SetValue, "1000", 100},
      {quirn::AccessibilityAction::Decrement, std::nullopt, 95},
      {quirn::AccessibilityAction::SetValue, "nan", 95},  // not finite: ignored
      {quirn::AccessibilityAction::SetValue, "loud", 95},
      {quirn::AccessibilityAction::SetValue, std::nullopt, 95},
      {quirn::AccessibilityAction::Increment, std::nullopt, 100},
      {quirn::AccessibilityAction::Increment, std::nullopt, 100},
      {quirn::AccessibilityAction::Click, std::nullopt, 100},
  };
  for (const Case& c : cases) {
    s.update(0, [&](SettingsSlider& slider, SettingsSlider::Cx& cx) { slider.on_accessibility_action(c.action, c.data, cx); });
    EXPECT_EQ(s.value(), c.expected) << c.data.value_or("-");
  }
  // A stored volume above what the slider shows is capped; set_value stores as given.
  s.update(0, [](SettingsSlider& slider, SettingsSlider::Cx& cx) { slider.set_capped_value(250, cx); });
  EXPECT_EQ(s.value(), 100);
  s.update(0, [](SettingsSlider& slider, SettingsSlider::Cx& cx) { slider.set_value(37, cx); });
  EXPECT_EQ(s.value(), 37);
  EXPECT_EQ(s.changes[0], (std::vector<int>{95, 0, 100, 95, 100, 37}));
}

TEST(SettingsSlider, NotificationAndParticipantKindsDrawTheirLines) {
  Sliders s({{SettingsSliderKind::NotificationVolume, 50}, {SettingsSliderKind::ParticipantVolume, 120}}, {240, 120});
  quirn::GoldenLog log;
  log.add("kind 0 at 50 above kind 2 at 120", s.window->dump());
  quirn::TestWindow::expect_golden("settings_slider_kinds", log.text());
  quirn::TestWindow::expect_golden("settings_slider_a11y", s.window->dump_accessibility());
}

}  // namespace settings_slider_test
}  // namespace
}  // namespace veska::ui
