// An installed copy's launcher start under Xvfb: the feed check runs against
// a loopback feed that offers a newer signed release, the start-up update
// window really opens (centred, its title, its size) and shows the download's
// progress, and the finished installation restarts the program instead of
// opening the main window. When the downloaded installer fails its check, the
// main window opens instead and its title bar offers the release. The
// windows' screenshots are kept.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update_signing.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/startup_update_flow.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/desktop/updates/installer.hpp"
#include "veska/launcher/launcher.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/window.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/loopback.hpp"
#include "x11_screenshot.hpp"
#include "veska/testing/temp_folder.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veska::desktop::shell {
namespace {

using startup_update::ProgressWindow;
using updates::UpdateOutcome;
using updates::UpdateProgressValue;
using veska::testing::LoopbackServer;
using veska::testing::Response;

/// The progress window when it is the application's only window (`window`
/// then names it), else null.
const ProgressWindow* only_progress_window(quirn::App& app, quirn::Window*& window) {
  const auto ids = app.window_ids();
  if (ids.size() != 1) return nullptr;
  window = app.window(ids.front());
  auto root = quirn::downcast<ProgressWindow>(window->root());
  return root ? &app.read(*root) : nullptr;
}

runtime::Async<UpdateOutcome> download_then_install(std::shared_ptr<runtime::Notify> go,
                                                    updates::UpdateProgress progress) {
  progress.publish(UpdateProgressValue::Phase::Downloading, 37);
  auto woken = go->notified();
  co_await runtime::wait(woken);
  progress.publish(UpdateProgressValue::Phase::Finished, 100);
  co_return UpdateOutcome::Installed;
}

TEST(StartupUpdateOnX11, ALoopbackFeedsNewerReleaseIsInstalledInTheProgressWindow) {
  auto platform = linux_backend::LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto* display = static_cast<::Display*>(platform->x_display());

  // The feed: a newer release, signed with the test's key.
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::On).value();
  updates::testing::SigningKey key;
  updates::UpdateSettings settings;
  settings.origin = server->base_url();
  settings.public_key_text = key.public_key_text();
  settings.extra_root_pem = server->ca_pem();
  const std::string feed =
      updates::testing::appcast(settings.origin, "0.4.16", "1000", updates::testing::encode_base64(std::string(64, 'x')));
  server->route("GET", "/download/windows/appcast.xml", Response{.chunks = {feed}});
  server->route("GET", "/download/windows/appcast.xml.ed25519", Response{.chunks = {key.sign_base64(feed)}});

  auto update_runtime = std::make_shared<runtime::Runtime>(runtime::Runtime::update_options());
  auto go = std::make_shared<runtime::Notify>();
  int checks = 0;
  int installations = 0;
  int restarts = 0;
  std::string offered;
  ShellSeams seams = default_seams();
  seams.read_saved_bounds = [] { return std::optional<std::string>(); };
  seams.start_update_check = [&](const StartupState& state) {
    ++checks;
    return state.update_runtime->spawn(updates::check_update_once(state.update_runtime.get(), settings));
  };
  seams.startup_update.start_installation = [&](updates::UpdateRelease release, updates::InstalledLayout,
                                                updates::UpdateProgress progress) {
    ++installations;
    offered = release.version;
    return update_runtime->spawn(download_then_install(go, std::move(progress)));
  };
  seams.startup_update.restart = [&](const updates::InstalledLayout&) -> std::expected<void, std::error_code> {
    ++restarts;
    return {};
  };

  auto app = quirn::App::create(platform);
  LaunchCaptures captures;
  captures.state.emplace();
  captures.state->update_runtime = update_runtime;
  captures.state->show_startup_update = true;
  app->update([&](quirn::App& cx) { on_app_launched(cx, std::move(captures), seams); });

  // The answer names the release; the window shows the download at 37 %.
  quirn::Window* window = nullptr;
  auto progress = [&] { return only_progress_window(*app, window); };
  platform->run_until([&] {
    const ProgressWindow* shown = progress();
    return shown != nullptr && shown->state.percent == 37 && window->frame_count() >= 1 && !window->is_dirty();
  });
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(installations, 1);
  EXPECT_EQ(offered, "0.4.16");
  EXPECT_EQ(progress()->state.version, "0.4.16");
  EXPECT_FALSE(progress()->state.installing);

  auto info = linux_backend::x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
  const auto geometry = testing::x11_screen_geometry(display, info->xid);
  ASSERT_TRUE(geometry.has_value());
  const auto [x, y, width, height] = *geometry;
  EXPECT_EQ(width, 356u);
  EXPECT_EQ(height, 148u);
  EXPECT_EQ(x, (DisplayWidth(display, DefaultScreen(display)) - 356) / 2);
  EXPECT_EQ(y, (DisplayHeight(display, DefaultScreen(display)) - 148) / 2);
  EXPECT_EQ(testing::x11_window_name(display, info->xid), "Veska — обновление");
  testing::save_x11_screenshot(display, info->xid,
                               std::filesystem::path(VESKA_SCREENSHOT_DIR) / "startup_update_window.png");

  // The installation ends: the program restarts and the main window never opens.
  go->notify_one();
  platform->run_until([&] { return restarts == 1; });
  // The application quits: the loop stops and run_until returns.
  platform->run_until([] { return false; });
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(app->has_global<MainWindowShell>());
}

/// An installed copy's folders in a temporary folder: R/Veska and
/// R/versions/<this version>/veska-desktop with its marker. The programs are
/// never started here (the restart helper is not reached).
struct InstalledCopy {
  std::filesystem::path root;
  std::filesystem::path exe;

  InstalledCopy() {
    root = veska::testing::make_temp_folder("veska-installed-");
    const auto version = root / launcher::k_versions_folder_name / std::string(updates::k_builtin_version_text);
    std::filesystem::create_directories(version);
    exe = version / launcher::desktop_file_name();
    for (const auto& file : {exe, version / launcher::k_release_marker_name, root / launcher::launcher_file_name()}) {
      std::ofstream(file) << "";
    }
  }
  ~InstalledCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  InstalledCopy(const InstalledCopy&) = delete;
  InstalledCopy& operator=(const InstalledCopy&) = delete;
};

/// The local settings folder of the test, put back afterwards.
struct LocalSettingsFolder {
  std::optional<std::string> before;
  explicit LocalSettingsFolder(const std::filesystem::path& folder) {
    if (const char* value = std::getenv("LOCALAPPDATA")) before = value;
    ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  }
  ~LocalSettingsFolder() {
    if (before) {
      ::setenv("LOCALAPPDATA", before->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
  }
  LocalSettingsFolder(const LocalSettingsFolder&) = delete;
  LocalSettingsFolder& operator=(const LocalSettingsFolder&) = delete;
};

TEST(StartupUpdateOnX11, AnInstalledCopyShowsTheUpdateWindowThenOffersTheReleaseInTheTitleBar) {
  auto platform = linux_backend::LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto* display = static_cast<::Display*>(platform->x_display());
  InstalledCopy copy;
  LocalSettingsFolder settings_folder(copy.root / "local");

  // The feed offers 0.4.16; its installer arrives in two halves (the second
  // held back) and does not match the release's signature.
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::On).value();
  updates::testing::SigningKey key;
  updates::UpdateSettings settings;
  settings.origin = server->base_url();
  settings.public_key_text = key.public_key_text();
  settings.extra_root_pem = server->ca_pem();
  settings.temp_root = copy.root / "downloads";
  std::filesystem::create_directories(settings.temp_root);
  const std::string feed =
      updates::testing::appcast(settings.origin, "0.4.16", "1000", updates::testing::encode_base64(std::string(64, 'x')));
  server->route("GET", "/download/windows/appcast.xml", Response{.chunks = {feed}});
  server->route("GET", "/download/windows/appcast.xml.ed25519", Response{.chunks = {key.sign_base64(feed)}});
  server->route("GET", "/download/windows/x64/0.4.16/VeskaSetup.exe",
                Response{.chunks = {std::string(500, 'a'), std::string(500, 'b')}, .stall_after_chunks = 1, .stall = true});

  auto update_runtime = std::make_shared<runtime::Runtime>(runtime::Runtime::update_options());
  int restarts = 0;
  ShellSeams seams = default_seams();
  seams.read_saved_bounds = [] { return std::optional<std::string>(); };
  seams.save_window_bounds = [](const SavedWindowState&) {};
  seams.start_update_check = [&](const StartupState& state) {
    return state.update_runtime->spawn(updates::check_update_once(state.update_runtime.get(), settings));
  };
  // The real download and check, against the loopback server and the test's key.
  seams.startup_update.start_installation = [&](updates::UpdateRelease release, updates::InstalledLayout layout,
                                                updates::UpdateProgress progress) {
    return update_runtime->spawn(updates::download_and_install(update_runtime.get(), settings, std::move(release),
                                                               std::move(layout), std::move(progress)));
  };
  seams.startup_update.restart = [&](const updates::InstalledLayout&) -> std::expected<void, std::error_code> {
    ++restarts;
    return {};
  };

  auto app = quirn::App::create(platform);
  LaunchCaptures captures;
  // The online view binds to a loopback address that refuses: no network is used.
  captures.arguments = {launcher::native_text("--server"), launcher::native_text("http://127.0.0.1:9/")};
  captures.state.emplace();
  captures.state->layout = updates::InstalledLayout::detect_at(copy.exe, captures.arguments).value();
  captures.state->update_runtime = update_runtime;
  captures.state->show_startup_update = true;
  app->update([&](quirn::App& cx) { on_app_launched(cx, std::move(captures), seams); });

  // The start-up update window names the release and follows the download.
  quirn::Window* window = nullptr;
  auto progress = [&] { return only_progress_window(*app, window); };
  platform->run_until([&] {
    const ProgressWindow* shown = progress();
    return shown != nullptr && shown->state.version && shown->state.percent > 0 && window->frame_count() >= 1 &&
           !window->is_dirty();
  });
  EXPECT_EQ(progress()->state.version, "0.4.16");
  EXPECT_FALSE(progress()->state.installing);
  EXPECT_FALSE(app->has_global<MainWindowShell>());
  auto info = linux_backend::x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(testing::x11_window_name(display, info->xid), "Veska — обновление");
  testing::save_x11_screenshot(display, info->xid,
                               std::filesystem::path(VESKA_SCREENSHOT_DIR) / "installed_copy_update_window.png");

  // The installer's second half arrives and fails the signature check: the
  // main window opens with the message, and the update window goes.
  server->release_stalls();
  platform->run_until([&] { return app->has_global<MainWindowShell>() && app->window_ids().size() == 1; });
  EXPECT_EQ(restarts, 0);
  ASSERT_TRUE(app->has_global<startup_update::UpdateControlGlobal>());
  const startup_update::UpdateControl& control =
      app->read(app->global<startup_update::UpdateControlGlobal>().control);
  ASSERT_TRUE(control.available.has_value());
  EXPECT_EQ(control.available->version, "0.4.16");
  EXPECT_EQ(control.message, "Не удалось проверить подпись обновления. Повторите попытку.");

  // Its title bar draws the offer beside the window buttons.
  window = app->window(app->global<MainWindowShell>().window);
  ASSERT_NE(window, nullptr);
  window->element_context().set_recording(true);
  const std::uint64_t drawn = window->frame_count();
  window->refresh();
  platform->run_until([&] { return window->frame_count() > drawn && !window->is_dirty(); });
  std::string tree;
  for (const auto& line : window->element_context().dump_lines()) tree += line.text + "\n";
  EXPECT_NE(tree.find("#window-titlebar "), std::string::npos) << tree;
  EXPECT_NE(tree.find("#desktop-update "), std::string::npos) << tree;
  EXPECT_NE(tree.find("text \"Обновить до 0.4.16\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("Не удалось проверить подпись обновления. Повторите попытку."), std::string::npos);
  info = linux_backend::x11_window_info(window->platform_window());
  ASSERT_TRUE(info.has_value());
  testing::save_x11_screenshot(display, info->xid,
                               std::filesystem::path(VESKA_SCREENSHOT_DIR) / "installed_copy_update_control.png");

  app->update([&](quirn::App& cx) { cx.close_window(window->id()); });
  platform->run_until([&] { return app->window_ids().empty(); });
}

}  // namespace
}  // namespace veska::desktop::shell
