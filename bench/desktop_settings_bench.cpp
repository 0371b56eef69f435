// The settings kit in a 1280×800 headless window with the Linux text system
// and the built-in fonts:
//   BM_SettingsSliderDrag: one move of a drag on the notification-volume
//     slider inside a settings page column (a section with the slider and
//     four toggle rows), and the frame it causes; target at most 1 ms of CPU.
// The drag alternates between two points of the track, so every move
// changes the value and draws a new frame.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/settings_slider.hpp"

namespace {

namespace quirn = veska::quirn;
namespace settings = veska::desktop::chat_preview::settings;

/// A notifications-like page: the volume slider's section above a few switches.
struct SliderPage {
  quirn::Entity<veska::ui::SettingsSlider> slider;
  settings::SectionFocus sections;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<SliderPage>&) {
    auto column = settings::settings_section(sections.scroll, "notification-preferences");
    column.child(settings::preference_section(sections.handles, 0, "Звук").child(quirn::view(slider)));
    auto rows = settings::untitled_preference_section(sections.handles, 1);
    for (const char* title : {"Личные сообщения", "Упоминания", "Звонки", "Серверы"}) {
      rows.child(settings::settings_row(title, "Показывать уведомление", "icons/bell.svg", true,
                                        [](const quirn::ClickEvent&, quirn::ElementContext&) {}));
    }
    column.child(std::move(rows));
    return quirn::AnyElement(quirn::div().size_full().flex().child(std::move(column)));
  }
};

void BM_SettingsSliderDrag(benchmark::State& state) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  auto system = veska::linux_backend::deterministic_text_system();
  if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
  platform->set_text_system(*system);
  std::optional<quirn::Entity<veska::ui::SettingsSlider>> slider;
  quirn::TestWindow window = quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
    slider = a.new_entity<veska::ui::SettingsSlider>([&](veska::ui::SettingsSlider::Cx&) {
      return veska::ui::SettingsSlider(veska::ui::SettingsSliderKind::NotificationVolume, 50, a.focus_handle());
    });
    return a.new_entity<SliderPage>([&](quirn::Context<SliderPage>&) {
      return SliderPage{*slider, settings::SectionFocus::create(a, 2)};
    });
  });
  window.run_until_idle();
  // A real window keeps no dump of its frames; only tests read them.
  window.cx().set_recording(false);
  // The control's row: the section's heading (16 px) sits above it in the
  // column's 6 px top padding and 6 px gap.
  const float y = 6 + 16 + 6 + 14;
  window.mouse_down({640, y});
  window.run_until_idle();
  bool right = false;
  for (auto _ : state) {
    right = !right;
    window.mouse_move({right ? 900.0F : 300.0F, y}, quirn::MouseButton::Left);
    window.run_until_idle();
  }
  window.mouse_up({640, y});
  if (app->read(*slider).value() == 50) state.SkipWithError("the drag never moved the slider");
  state.counters["frames"] = static_cast<double>(window.frame_count());
}
BENCHMARK(BM_SettingsSliderDrag)->Unit(benchmark::kMicrosecond);

}  // namespace
