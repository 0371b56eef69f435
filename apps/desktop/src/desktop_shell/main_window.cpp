// The main window: opening it with the root view, its first-frame callback,
// its close request and the application's end when the last window closes.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "desktop_shell/system_platform.hpp"
#include "veska/desktop/app_identity.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/session_vault.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/diagnostics/main_window_diagnostics.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/desktop/updates/feed.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/runtime/runtime.hpp"
#if defined(_WIN32)
#include "veska/windows_backend/windows_platform.hpp"
#else
#include "veska/linux_backend/linux_platform.hpp"
#endif
#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/audio/chimes.hpp"
#include "veska/platform/credential_store.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/runnable.hpp"
#include "veska/quirn/window.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"

namespace veska::desktop::shell {
namespace {

using chat_preview::ChatPreview;

/// Waits, frame after frame, for the root view's first render of the chat
/// screen; the frame after it is the one the measurement ends with.
void watch_first_render(quirn::App& app) {
  app.on_next_frame([](quirn::App& next) {
    if (!next.has_global<MainWindowShell>()) return;
    const MainWindowShell& shell = next.global<MainWindowShell>();
    auto root = shell.root.upgrade();
    if (!root) return;
    if (!next.read(*root).startup_record.first_render_ms) {
      watch_first_render(next);
      return;
    }
    on_first_frame(next);
  });
}

/// A click on a toast in the desktop's list: what its banner opens, in the
/// main window's current root view.
void open_clicked_toast(quirn::App& app, std::string_view group, std::uint64_t tag) {
  if (!app.has_global<MainWindowShell>()) return;
  const MainWindowShell& shell = app.global<MainWindowShell>();
  quirn::Window* window = app.window(shell.window);
  auto root = shell.root.upgrade();
  if (window == nullptr || !root) return;
  app.update_entity(*root, [&](ChatPreview& view, chat_preview::ViewContext& cx) {
    chat_preview::notification_banner::activate_listed_toast(view, group, tag, *window, cx);
  });
}

/// Clicks on toasts arrive on a thread of the desktop's own; they are
/// answered on the interface thread.
void listen_for_toast_clicks(quirn::App& app) {
  const std::shared_ptr<platform::DesktopIntegration>& desktop = app.global<MainWindowShell>().desktop_integration;
  if (!desktop) return;
  desktop->on_toast_activated([weak = app.weak_from_this(), dispatcher = app.foreground_executor().dispatcher()](
                                  std::string group, std::uint64_t tag) {
    dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([weak, group = std::move(group), tag] {
                                          auto strong = weak.lock();
                                          if (!strong || strong->is_borrowed()) return;
                                          strong->update([&](quirn::App& cx) { open_clicked_toast(cx, group, tag); });
                                        }),
                                        quirn::TaskPriority::High);
  });
}

/// The longest the end of the program waits for a settling in flight.
constexpr auto k_settling_limit = std::chrono::seconds(5);
constexpr auto k_settling_poll = std::chrono::milliseconds(20);

/// Quits once no settling of a session runs (a sign-out's credential removal
/// among them), or after the limit: closing the window right after a
/// sign-out must not leave the signed-out session to the next start.
quirn::Task<void> quit_once_settled(quirn::AsyncApp cx) {
  const quirn::Instant deadline = cx.foreground().now() + k_settling_limit;
  while (chat_preview::session_vault::settlings_running() > 0 && cx.foreground().now() < deadline) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto pause = cx.foreground().timer(k_settling_poll);
    co_await pause;
  }
  if (cx.is_app_alive()) cx.update([](quirn::App& app) { app.quit(); });
}

/// Every closed window: the last accepted placement is saved; with no window
/// left the application quits once the settlings in flight have ended.
void on_main_window_closed(quirn::App& app, const std::shared_ptr<MainWindowRecord>& record, bool save,
                           const ShellSeams& seams) {
  if (save && seams.save_window_bounds) {
    // Through the record's order, so no earlier bounds save lands after it.
    if (auto current = record->current_save()) {
      record->write(*current, seams.save_window_bounds);
    }
  }
  if (!app.window_ids().empty()) return;
  if (chat_preview::session_vault::settlings_running() == 0) {
    app.quit();
    return;
  }
  app.foreground_executor().spawn(quit_once_settled(app.to_async())).detach();
}

chat_preview::NewViewArgs root_view_args(const MainWindowPlan& plan, bool preview, const ShellSeams& seams) {
  chat_preview::NewViewArgs args;
  args.custom_titlebar = plan.custom_titlebar;
  args.online = !preview;
  // The root view measures from the record's start instant, on the same clock.
  args.startup_record.start = plan.diagnostics.start;
  for (const auto& argument : plan.arguments) args.arguments.push_back(utf8_of_native(argument));
  if (!preview && seams.online_setup) args.online_setup = seams.online_setup();
  // A local sign-in replaces the root view; the main window's record follows it.
  args.install_root_view = &install_main_root_view;
  args.graphics_adapter_state = graphics_section_state(plan.graphics);
  return args;
}

}  // namespace

namespace {

/// The root view's chimes on the chosen speakers: its level is 0..1, the
/// chime worker takes percent.
void play_system_chime(std::uint8_t kind, float level) {
  if (!(level > 0)) return;
  const long percent = std::lround(std::min(level, 2.55F) * 100.0F);
  platform::audio::play_chime(kind, static_cast<std::uint8_t>(percent));
}

}  // namespace

std::vector<std::string> system_media_devices(std::uint8_t kind) {
  const std::shared_ptr<platform::voice::AudioHost> host = platform::voice::make_system_audio_host();
  if (!host) return {};
  return kind == 0 ? platform::audio::list_input_devices(*host) : platform::audio::list_output_devices(*host);
}

void open_account_preview(ChatPreview& view, chat_preview::ViewContext& cx) {
  chat_preview::account_preview::reset_to_account_form(view, cx);
}

void bring_main_window_to_front(quirn::App& app) {
  if (!app.has_global<MainWindowShell>()) return;
  quirn::Window* window = app.window(app.global<MainWindowShell>().window);
  if (window != nullptr) chat_preview::raise_window(*window);
}

void install_main_root_view(quirn::App& app, quirn::Entity<ChatPreview> root) {
  if (!app.has_global<MainWindowShell>()) return;
  const quirn::WindowId id = app.global<MainWindowShell>().window;
  app.update_global<MainWindowShell>([&](MainWindowShell& shell, quirn::App&) { shell.root = root.downgrade(); });
  auto desktop = app.global<MainWindowShell>().desktop_integration;
  app.update_entity(root, [&](ChatPreview& view, chat_preview::ViewContext&) {
    if (desktop && !view.desktop_integration) view.desktop_integration = std::move(desktop);
    if (!view.play_chime) view.play_chime = play_system_chime;
  });
  quirn::Window* window = app.window(id);
  if (window == nullptr) return;
  window->replace_root_view(std::move(root));
  window->refresh();
  attach_main_window_hooks(app);
}

namespace {

/// The root view's first render, once it happened, joins the record.
void take_first_render(const chat_preview::StartupRecord& record, MainWindowShell& shell) {
  if (record.first_render_ms && !shell.diagnostics.milestone(Milestone::FirstRender)) {
    shell.diagnostics.milestones[static_cast<std::size_t>(Milestone::FirstRender)] = *record.first_render_ms;
    shell.diagnostics.first_viewport =
        FirstViewport{record.width, record.height, record.scale_factor, record.accessibility_active};
  }
}

/// Builds the report from the record as it is now and writes it off the
/// interface thread.
void write_report(quirn::App& app, const MainWindowShell& shell, quirn::Instant now) {
  const auto process_id = static_cast<std::uint64_t>(::getpid());
  std::optional<GpuSpecs> gpu;
#if defined(_WIN32)
  if (auto* windows = dynamic_cast<windows_backend::WindowsPlatform*>(&app.platform())) {
    if (std::optional<windows_backend::AdapterDriverInfo> specs = windows->gpu_specs()) {
      gpu = GpuSpecs{specs->is_software_emulated, std::move(specs->device_name), std::move(specs->driver_name),
                     std::move(specs->driver_info)};
    }
  }
#else
  if (auto* linux = dynamic_cast<linux_backend::LinuxPlatform*>(&app.platform()); linux && linux->gl_device()) {
    gpu = linux->gl_device()->specs();
  }
#endif
  auto path = startup_report_file(process_id);
  if (!path) {
    std::fputs("Cannot write Veska startup diagnostics: no local settings folder\n", stderr);
    return;
  }
  app.background_executor().spawn_detached([path = std::move(*path),
                                            document = build_startup_report(shell.diagnostics, now, process_id, gpu)] {
    write_startup_report(path, document);
  });
}

}  // namespace

void on_first_frame(quirn::App& app) {
  const quirn::Instant now = app.foreground_executor().now();
  std::optional<chat_preview::StartupRecord> record;
  if (app.has_global<MainWindowShell>()) {
    if (auto root = app.global<MainWindowShell>().root.upgrade()) record = app.read(*root).startup_record;
  }
  app.update_global<MainWindowShell>([&](MainWindowShell& shell, quirn::App&) {
    if (record) take_first_render(*record, shell);
    shell.diagnostics.mark(Milestone::PostRenderCallback, now);
    if (has_flag(shell.arguments, "--measure-startup")) write_report(app, shell, now);
  });
}

std::optional<std::filesystem::path> startup_report_file(std::uint64_t process_id) {
  const auto folder = local_settings_folder();
  if (!folder) return std::nullopt;
  return startup_report_path(*folder, process_id);
}

void capture_startup_report(quirn::App& app, const chat_preview::StartupRecord& record) {
  if (!app.has_global<MainWindowShell>()) return;
  const quirn::Instant now = app.foreground_executor().now();
  app.update_global<MainWindowShell>([&](MainWindowShell& shell, quirn::App&) {
    take_first_render(record, shell);
    write_report(app, shell, now);
  });
}

void note_composer_edit(quirn::App& app) {
  if (!app.has_global<MainWindowShell>()) return;
  if (!app.global<MainWindowShell>().diagnostics.key_downs) return;
  const std::uint64_t now = unix_now_us();
  app.update_global<MainWindowShell>([now](MainWindowShell& shell, quirn::App&) { shell.diagnostics.mark_edit(now); });
}

void attach_main_window_hooks(quirn::App& app) {
  if (!app.has_global<MainWindowShell>()) return;
  const MainWindowShell& shell = app.global<MainWindowShell>();
  quirn::Window* window = app.window(shell.window);
  auto root = shell.root.upgrade();
  if (window == nullptr || !root) return;
  const auto record = shell.bounds_record;
  const bool track_bounds = shell.track_bounds && record != nullptr;
  const quirn::Instant now = app.foreground_executor().now();
  app.update_entity(*root, [&](ChatPreview& view, chat_preview::ViewContext& cx) {
    chat_preview::reading::track_window_attention(view, *window, cx);
    if (track_bounds) chat_preview::watch_main_window_bounds(view, *window, record, cx);
    chat_preview::mark_application_ready(view, now);
  });
  app.update_global<MainWindowShell>([now](MainWindowShell& shell, quirn::App&) {
    shell.diagnostics.mark(Milestone::ViewReady, now);
  });
}

namespace {
/// The local example's account the history-load mode shows.
chat_preview::PreviewAccount history_fixture_account() { return {"veska_demo", "", "Вы", true}; }
}  // namespace

void open_main_window(quirn::App& app, MainWindowPlan plan, std::optional<StartupState> state,
                      const ShellSeams& seams) {
  const bool preview = has_flag(plan.arguments, "--preview-account");
  const bool history_fixture = plan.history_fixture;
  // "--preview-incoming-call" is recognised and shows nothing of its own.
  quirn::WindowOptions options;
  name_application(options);
  options.title = plan.title;
  options.width = plan.bounds.size.width;
  options.height = plan.bounds.size.height;
  options.origin = plan.bounds.origin;
  options.display = plan.display;
  options.min_size = {800, 560};
  options.maximized = plan.maximized;
  options.show = !plan.start_hidden;
  options.focus = !plan.start_hidden && !plan.test_mode;
  // The root view draws its own title bar unless the system's was asked for.
  options.hidden_title_bar = plan.custom_titlebar;
  // Until the first frame, the window shows the screens' own background.
  options.background_rgb = theme::k_base;

  // One for the program: the desktop's service connection outlives a
  // root view that a local sign-in replaces.
  std::shared_ptr<platform::DesktopIntegration> desktop =
      seams.desktop_integration ? seams.desktop_integration() : nullptr;
  auto cell = plan.saved_bounds;
  const bool save = plan.save_bounds_on_close;
  const bool plan_test_mode = plan.test_mode;
  quirn::WeakEntity<ChatPreview> root_view;
  auto opened = app.open_window(options, [&](quirn::Window& window, quirn::App& cx) {
    plan.diagnostics.mark(Milestone::WindowCallback, cx.foreground_executor().now());
    window.platform_window().set_title(plan.title);
    if (state) {
      // An installed copy: the title bars carry its update control.
      auto control = cx.insert_entity(startup_update::update_control_from(*state));
      if (state->update_runtime) {
        startup_update::start_background_check(
            cx, control.downgrade(),
            [runtime = state->update_runtime] {
              return runtime->spawn(updates::check_update_once(runtime.get(), {}));
            },
            state->autostart);
      }
      cx.set_global(startup_update::UpdateControlGlobal{std::move(control)});
    }
    auto root = cx.new_entity<ChatPreview>([&](chat_preview::ViewContext& view_cx) {
      chat_preview::NewViewArgs args = root_view_args(plan, preview || history_fixture, seams);
      // The history-load mode fills a room of the local example's data.
      if (history_fixture) args.preview_account = history_fixture_account();
      ChatPreview view = ChatPreview::new_view(std::move(args), view_cx);
      view.desktop_integration = desktop;
      view.media_device_source = system_media_devices;
      view.play_chime = play_system_chime;
      view.capture_service = screen_capture::system_capture_sources();
      if (view.online && !view.online->credentials) {
        view.online->credentials = platform::system_credential_store(*view.online->runtime);
      }
      // The program publishes the own presence of its signed-in servers.
      if (view.online) chat_preview::message_tools::server::enable_presence_publishing(view);
      return view;
    });
    root_view = root.downgrade();
    cx.update_entity(root, [&](ChatPreview& view, chat_preview::ViewContext& view_cx) {
      // The voice overlay and a popped-out call are settled before the main window goes.
      view_cx.on_window_should_close(window, [](ChatPreview& self, quirn::Window&, chat_preview::ViewContext& vcx) {
        return chat_preview::reading::on_main_window_close_requested(self, vcx);
      });
      // The resume needs the online part; the local example has none.
      if (view.online) chat_preview::online::begin_resume(view, view_cx);
      if (history_fixture) {
        diagnostics::load_history_fixture(view, view_cx);
        // The fixture opens straight on its account's chats, which a local
        // root view never titles: the window names that account, as a local
        // sign-in does, instead of keeping the sign-in title.
        window.platform_window().set_title("Veska — " + history_fixture_account().display_name);
      }
      if (preview) open_account_preview(view, view_cx);
    });
    return root;
  });
  if (!opened) quirn::fatal("open local Veska chat preview", opened.error().message());
  app.set_global(MainWindowShell{opened->id(), root_view, std::move(plan.diagnostics), std::move(plan.arguments), cell,
                                 !plan_test_mode, std::move(desktop)});
  attach_main_window_hooks(app);
  listen_for_toast_clicks(app);
  watch_first_render(app);
  app.on_window_closed([cell, save, seams](quirn::App& closed_app, quirn::WindowId) {
       on_main_window_closed(closed_app, cell, save, seams);
     }).detach();
  if (quirn::Window* window = app.window(opened->id())) {
    install_notification_area_icon(*window, plan.start_hidden && plan.maximized);
    if (!plan.start_hidden && !plan.test_mode) window->platform_window().activate();
  }
}

}  // namespace veska::desktop::shell
