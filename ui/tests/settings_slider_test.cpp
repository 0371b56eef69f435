#include "veska/ui/settings_slider.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/init.hpp"

namespace veska::ui {
namespace {
namespace settings_slider_test {

/// A window holding one slider at its top left corner.
struct SliderHost {
  quirn::Entity<SettingsSlider> slider;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<SliderHost>&) {
    return quirn::AnyElement(quirn::div().size_full().child(quirn::view(slider)));
  }
};

TEST(SettingsSlider, PressesKeysAndTheEndsSendEveryChangeOnce) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui_init(*app, BuiltinFonts{}).has_value());
  std::vector<int> changes;
  std::optional<quirn::Entity<SettingsSlider>> slider;
  std::optional<quirn::Subscription> subscription;
  quirn::TestWindow w = quirn::TestWindow::open(app, {"", 200, 40}, [&](quirn::Window&, quirn::App& a) {
    slider = a.new_entity<SettingsSlider>(
        [&](SettingsSlider::Cx&) { return SettingsSlider("volume", "Громкость", 180, a.focus_handle()); });
    subscription = a.subscribe(*slider, [&](const quirn::Entity<SettingsSlider>&, const SettingsSliderChanged& changed, quirn::App&) {
      changes.push_back(changed.value);
    });
    return a.new_entity<SliderHost>([&](quirn::Context<SliderHost>&) { return SliderHost{*slider}; });
  });
  w.run_until_idle();
  // Above 100 starts at 100.
  EXPECT_EQ(app->read(*slider).value(), 100);
  quirn::TestWindow::expect_golden("settings_slider_a11y", w.dump_accessibility());

  // The track runs from 6 to 114: its middle is 50, and the press focuses.
  w.click({60, 12});
  w.run_until_idle();
  EXPECT_EQ(app->read(*slider).value(), 50);
  EXPECT_TRUE(w.is_focused(app->read(*slider).focus_handle()));
  // A drag past the track's end stops at 100.
  w.mouse_down({60, 12});
  w.mouse_move({118, 12}, quirn::MouseButton::Left);
  w.mouse_up({118, 12});
  w.run_until_idle();
  for (const char* key : {"left", "down", "end", "right", "home", "left", "up"}) w.keystroke(key);
  w.run_until_idle();
  EXPECT_EQ(changes, (std::vector<int>{50, 100, 95, 90, 100, 0, 5}));
}

}  // namespace settings_slider_test
}  // namespace
}  // namespace veska::ui
