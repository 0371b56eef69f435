// The own profile's settings pages over the local example, Linux text
// system and built-in fonts, in a 1280×800 headless window, caches warm:
//   BM_ProfileEditorFrame: one whole frame (render, layout, prepaint, paint)
//     of the profile editor's overview with every card (photo, fields,
//     e-mail, featured servers); target at most 2 ms of CPU on one core.
//   BM_OwnProfilePageFrame: one whole frame of the own profile page with the
//     photo's backdrop and three featured servers; at most 2 ms.
//   BM_BirthdayWheelStep: one key step on the birthday page's day wheel with
//     the frame it causes, and a forced frame after it; at most 1 ms.
// The program's window records no element dump: each benchmark checks its
// page in the test window's dump first, then times frames without one (the
// dump formats every painted element's bounds, more than half of a frame).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/profiles/pictures.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/imaging/image.hpp"

namespace {

using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::PreviewProfile;
using veska::desktop::chat_preview::ViewContext;
namespace profiles = veska::desktop::chat_preview::profiles;
namespace settings = veska::desktop::chat_preview::settings;

/// A 512×512 JPEG photo of soft bands, as an upload leaves it.
std::vector<std::uint8_t> photo_jpeg() {
  veska::imaging::Bitmap square{512, 512, std::vector<std::uint8_t>(std::size_t{512} * 512 * 4, 255)};
  for (std::size_t i = 0; i < square.bgra.size(); i += 4) {
    square.bgra[i] = static_cast<std::uint8_t>(i / 4 % 512 / 2);
    square.bgra[i + 1] = static_cast<std::uint8_t>(i / 4 / 512 / 2);
  }
  auto jpeg = veska::imaging::encode_jpeg(square.bgra, square.width, square.height, 92);
  if (!jpeg) std::abort();
  return std::move(*jpeg);
}

/// The profile every frame shows: both names, an about text, a birthday, an
/// e-mail address, three featured servers and the photo with its backdrop.
void fill_profile(ChatPreview& v) {
  PreviewProfile& profile = v.profiles->preview_profile ? *v.profiles->preview_profile : v.profiles->preview_profile.emplace();
  profile.username = "alexey";
  profile.first_name = "Алексей";
  profile.last_name = "Петров";
  profile.bio = "Пишу музыку и собираю синтезаторы";
  profile.birthday = "09.05.1991";
  profile.email = "alexey@example.invalid";
  for (int n = 1; n <= 3; ++n) {
    profile.featured_servers.push_back({*veska::protocol::Uuid::parse("c0000000-0000-4000-8000-00000000000" +
                                                                      std::to_string(n)),
                                        "Сервер " + std::to_string(n), "Описание сервера", std::nullopt});
  }
  (void)profile.apply_photo(photo_jpeg());
}

/// The settings open on `page` over the filled profile, three frames drawn.
void open_page(veska::desktop_bench::LocalExampleWindow& screen, std::uint8_t page) {
  auto& window = *screen.window;
  screen.app->update_entity(screen.view, [&](ChatPreview& v, ViewContext& cx) {
    fill_profile(v);
    settings::open_settings(v, window.window(), cx);
    settings::select_settings_page(v, page, window.window(), cx);
    // Every card of the overview: the server's e-mail change and featured servers.
    if (v.profiles->editor) v.profiles->editor->network = profiles::EditorNetwork{nullptr, true, true, true};
    cx.notify();
  });
  window.run_until_idle();
  if (!screen.app->read(screen.view).profiles->editor) std::abort();
  for (int i = 0; i < 3; ++i) window.draw();
}

/// Stops the test window's dump once the last frame is seen to show `marker`.
void stop_recording(veska::quirn::TestWindow& window, std::string_view marker) {
  if (window.dump().find(marker) == std::string::npos) std::abort();
  window.window().element_context().set_recording(false);
}

void BM_ProfileEditorFrame(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow screen;
  open_page(screen, settings::k_profile_editor_page);
  stop_recording(*screen.window, "#profile-editor ");
  for (auto _ : state) screen.window->draw();
}
BENCHMARK(BM_ProfileEditorFrame)->Unit(benchmark::kMicrosecond);

void BM_OwnProfilePageFrame(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow screen;
  open_page(screen, settings::k_own_profile_page);
  stop_recording(*screen.window, "#own-profile-qr ");
  for (auto _ : state) screen.window->draw();
}
BENCHMARK(BM_OwnProfilePageFrame)->Unit(benchmark::kMicrosecond);

void BM_BirthdayWheelStep(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow screen;
  open_page(screen, settings::k_profile_editor_page);
  auto& window = *screen.window;
  screen.app->update_entity(screen.view, [&](ChatPreview& v, ViewContext& cx) {
    profiles::open_page(v, profiles::ProfilePage::Birthday, cx);
  });
  window.run_until_idle();
  for (int i = 0; i < 3; ++i) window.draw();
  stop_recording(window, "#birthday-wheel-0 ");
  // The key reaches the day wheel and moves the date (else only the forced
  // frame would be timed).
  const auto picked = [&] { return screen.app->read(screen.view).profiles->editor->birthday_picker->picked; };
  const std::chrono::year_month_day before = picked();
  window.keystroke("up");
  if (picked() == before) std::abort();
  window.keystroke("down");
  window.draw();
  // Up and down in turn, so that the date stays inside the allowed range.
  bool up = true;
  for (auto _ : state) {
    window.keystroke(up ? "up" : "down");
    up = !up;
    window.draw();
  }
}
BENCHMARK(BM_BirthdayWheelStep)->Unit(benchmark::kMicrosecond);

}  // namespace
