// The general settings page in the real signed-in window under Xvfb against
// the kit, all by pointer: the rail's settings button, "Настройки" in its
// menu and the index's "Основные настройки" open it; "Выбрать папку" asks the desktop portal (a
// fake one on a private session bus) for a folder of recorded downloads;
// "500 МБ" deletes its oldest recorded files and says so
// (screenshots/general_settings_storage.png); the autostart switch writes
// the desktop entry; "Очистить загрузки Veska" arms, then clears. A new
// window of the program on the same data folder finds the folder, the limit
// and the switch as they were left.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/downloads_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/general_settings.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/linux_backend/testing/fake_portal.hpp"
#include "veska/testing/temp_folder.hpp"
#include "x11_online_chat.hpp"
#include "x11_portal_bus.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace general_settings_xtest {

namespace fs = std::filesystem;
using linux_backend::testing::FakePortal;
using x11_testing::OnlineChatOnX11;

constexpr std::uint64_t k_mib = 1024 * 1024;

/// HOME and XDG_CONFIG_HOME in a folder of the test's own (the default
/// downloads folder and the autostart entry live under them), put back and
/// removed when the test ends.
class HomeScope {
 public:
  HomeScope() : m_root(veska::testing::make_temp_folder("veska-general-xtest-")) {
    fs::create_directories(home());
    set("HOME", home().string());
    set("XDG_CONFIG_HOME", config().string());
  }
  ~HomeScope() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first, it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first);
      }
    }
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  HomeScope(const HomeScope&) = delete;
  HomeScope& operator=(const HomeScope&) = delete;

  [[nodiscard]] fs::path home() const { return m_root / "home"; }
  [[nodiscard]] fs::path config() const { return m_root / "config"; }
  [[nodiscard]] fs::path entry() const { return config() / "autostart" / "veska-desktop.desktop"; }

 private:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  fs::path m_root;
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

struct GeneralPageWindow : OnlineChatOnX11 {
  [[nodiscard]] const settings::GeneralSettings* general() const { return root().settings->general.get(); }

  /// The first line drawn as `#inner` inside `#outer`.
  [[nodiscard]] std::optional<Bounds> bounds_inside(std::string_view outer, std::string_view inner) const {
    const auto& lines = window->element_context().dump_lines();
    const auto at = line_of(outer);
    if (!at) return std::nullopt;
    const std::string needle = "#" + std::string(inner) + " ";
    for (std::size_t i = *at + 1; i < lines.size() && lines[i].depth > lines[*at].depth; ++i) {
      const std::size_t found = lines[i].text.find(needle);
      if (found == std::string::npos) continue;
      Bounds b;
      if (std::sscanf(lines[i].text.c_str() + found + needle.size(), "%f,%f %fx%f", &b.x, &b.y, &b.width, &b.height) != 4) {
        return std::nullopt;
      }
      return b;
    }
    return std::nullopt;
  }
  /// Turns the wheel over the page until `#id` (inside `#outer` when given)
  /// is shown whole in the page's scrolled column.
  [[nodiscard]] std::optional<Bounds> scrolled_to(std::string_view id, std::string_view outer = {}) {
    for (int notch = 0; notch < 40; ++notch) {
      if (!wait_for("a still page", [&] { return !window->is_dirty(); })) return std::nullopt;
      const auto b = outer.empty() ? bounds_of(id) : bounds_inside(outer, id);
      const auto page = bounds_of("settings-scroll-4");
      if (!b || !page) return std::nullopt;
      if (b->y >= page->y && b->y + b->height <= page->y + page->height) return b;
      wheel("settings-scroll-4", 1, b->y < page->y ? 4 : 5);
      if (::testing::Test::HasFatalFailure()) return std::nullopt;
      if (!drawn("the page after a notch of the wheel")) return std::nullopt;
    }
    return std::nullopt;
  }
  /// Clicks the middle of `#id` (inside `#outer` when given) once the page shows it.
  void click_on_page(std::string_view id, std::string_view outer = {}) {
    const auto b = scrolled_to(id, outer);
    ASSERT_TRUE(b.has_value()) << id << "\n" << dump();
    const auto place = desktop::testing::x11_screen_geometry(display, xid);
    ASSERT_TRUE(place.has_value());
    const float scale = window->scale_factor();
    XTestFakeMotionEvent(display, DefaultScreen(display), place->x + static_cast<int>((b->x + b->width / 2) * scale),
                         place->y + static_cast<int>((b->y + b->height / 2) * scale), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
  }

  /// Signs in from the saved session, then opens page 4 from the rail's
  /// settings button and the index.
  void open_general_page() {
    app->update_entity(*view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
    // The account's preferences build the pages' states on the next frame.
    ASSERT_TRUE(wait_for("the signed-in chat list with the pages' states", [&] {
      return root().online->session != nullptr && general() != nullptr && !window->is_dirty() &&
             line_of("settings").has_value();
    })) << dump();
    click("settings");
    ASSERT_TRUE(wait_for("the account menu", [&] { return !window->is_dirty() && line_of("settings-index"); }))
        << dump();
    ASSERT_TRUE(revealed("the settings window's opening"));
    click("settings-index");
    ASSERT_TRUE(wait_for("the settings index", [&] { return !window->is_dirty() && line_of("settings-section-4"); }))
        << dump();
    ASSERT_TRUE(revealed("the index's entrance"));
    click("settings-section-4");
    ASSERT_TRUE(wait_for("the general page", [&] { return !window->is_dirty() && line_of("settings-scroll-4"); }))
        << dump();
  }
};

class GeneralSettingsOnX11 : public x11_testing::PortalBusOnX11 {};

TEST_F(GeneralSettingsOnX11, AFolderFromThePortalALimitAutostartAndClearingSurviveANewWindow) {
  const HomeScope home;
  GeneralPageWindow f;
  // An installed copy: the launcher autostart would start.
  const fs::path launcher = f.folders.root() / "Programs" / "Veska" / "Veska";
  fs::create_directories(launcher.parent_path());
  media::downloads::write_file(launcher, "#!/bin/sh\n");
  // A folder of recorded downloads, 530 MiB: 500 МБ leaves the newest.
  const fs::path chosen = home.home() / "Загрузки Veska";
  fs::create_directories(chosen);
  const fs::path index = f.folders.root() / "Veska" / "download-index-v1";
  const std::pair<const char*, std::uint64_t> files[] = {{"old-1.bin", 20}, {"old-2.bin", 20}, {"new.bin", 490}};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    media::downloads::sparse_file(chosen / files[i].first, files[i].second * k_mib,
                                  1'700'000'000 + static_cast<std::int64_t>(i));
    media::downloads::record_download(index, chosen / files[i].first);
  }
  FakePortal portal(FakePortal::Script::Paths, {FakePortal::file_uri(chosen.string())});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(f.open_general_page());
  EXPECT_EQ(f.general()->launcher_path, launcher);
  EXPECT_FALSE(f.general()->autostart_enabled);

  f.click_on_page("pick-downloads-dir-btn");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the portal's folder, stored", [&] {
    return f.general()->config.downloads_dir == chosen && f.general()->downloads_usage[0] == 3 &&
           !f.general()->storage_saving;
  })) << f.general()->notice.value_or("") << " " << (portal.calls().empty() ? "" : portal.calls()[0]);
  ASSERT_EQ(portal.calls().size(), 1U);
  EXPECT_TRUE(portal.calls()[0].starts_with("OpenFile parent=x11:")) << portal.calls()[0];
  EXPECT_NE(portal.calls()[0].find("title=Выберите папку загрузок"), std::string::npos) << portal.calls()[0];
  EXPECT_NE(portal.calls()[0].find("'directory': <true>"), std::string::npos) << portal.calls()[0];
  EXPECT_NE(portal.calls()[0].find((home.home() / "Downloads" / "Veska Desktop").string()), std::string::npos)
      << "opens in the default folder: " << portal.calls()[0];
  EXPECT_EQ(f.general()->status, "Папка загрузок обновлена");
  EXPECT_EQ(media::downloads::StorageConfig::load().downloads_dir, chosen);

  f.click_on_page("option-1", "preference-choices.Лимит папки загрузок");
  if (::testing::Test::HasFatalFailure()) return;
  const std::string applied = "Лимит применён: удалены старые локальные файлы (2 файла)";
  ASSERT_TRUE(f.wait_for("the limit's trimming",
                         [&] { return f.general()->status == applied && !f.general()->storage_saving; }))
      << f.general()->status.value_or("(no status)");
  ASSERT_TRUE(f.scrolled_to("storage-status").has_value()) << f.dump();
  EXPECT_TRUE(f.drawn_inside("storage-status", applied)) << f.dump();
  EXPECT_FALSE(fs::exists(chosen / "old-1.bin"));
  EXPECT_FALSE(fs::exists(chosen / "old-2.bin"));
  EXPECT_TRUE(fs::exists(chosen / "new.bin"));
  EXPECT_EQ(media::downloads::StorageConfig::load().downloads_quota_bytes, 524'288'000ULL);
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "general_settings_storage.png");

  f.click_on_page("Запускать при входе в систему");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("autostart on", [&] { return f.general()->autostart_enabled; }))
      << f.general()->autostart_error.value_or("");
  EXPECT_TRUE(fs::is_regular_file(home.entry()));

  // The first press arms, the second (within 5 s) clears what the index recorded.
  f.click_on_page("clear-downloads-dir-btn");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the armed clearing", [&] {
    return f.general()->clear_armed && !f.window->is_dirty() && f.drawn_inside("clear-downloads-dir-btn", "Подтвердить очистку");
  })) << f.dump();
  EXPECT_TRUE(fs::exists(chosen / "new.bin")) << "the first press deletes nothing";
  f.click_on_page("clear-downloads-dir-btn");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the cleared downloads", [&] {
    return f.general()->status == "Удалены локальные загрузки Veska (1 файл)";
  })) << f.general()->status.value_or("(no status)");
  EXPECT_FALSE(fs::exists(chosen / "new.bin"));
  EXPECT_TRUE(fs::is_directory(chosen)) << "the folder itself stays";

  // The program started again on the same data folder and home.
  f.close();
  f.open_window();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(f.open_general_page());
  EXPECT_EQ(f.general()->config.downloads_dir, chosen);
  EXPECT_EQ(f.general()->downloads_limit.selected, 1U);
  EXPECT_TRUE(f.general()->autostart_enabled);
  EXPECT_TRUE(f.drawn_inside("downloads-dir-path", chosen.string())) << f.dump();
}

}  // namespace general_settings_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
