// The interface's start: the platform and the application, the launch step
// with the widget library, the key bindings and the main window's placement.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "veska/base/log.hpp"
#include "veska/client_core/files/file_io.hpp"
#include "veska/desktop/app_identity.hpp"
#include "veska/desktop/chat_preview/emoji/tables.hpp"
#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/diagnostics/probe/probe_view.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/desktop/startup_update_flow.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "desktop_shell/system_platform.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/platform/folders.hpp"
#include "veska/platform/gpu_choice.hpp"
#include "veska/quirn/action.hpp"
#include "veska/quirn/asset_source.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/image_decoder.hpp"
#include "veska/quirn/keymap.hpp"
#include "veska/quirn/runnable.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/message.hpp"
#include "veska/ui/message_text.hpp"

namespace veska::desktop {

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr log::Logger k_launch_log("desktop_shell");

#if defined(_WIN32)
constexpr std::string_view k_local_settings_unavailable = "Папка локальных настроек Windows недоступна.";
#else
constexpr std::string_view k_local_settings_unavailable = "Папка локальных настроек недоступна.";
#endif
constexpr std::string_view k_adapter_choice_unreadable = "Не удалось прочитать сохранённый выбор видеокарты.";

// The key table's first batch comes right after the widget library's keys,
// the other four once the fonts are checked.
void bind_launch_keys_first(quirn::Keymap& keymap) { keymap.add_bindings(key_table_batch(1)); }

void bind_launch_keys_second(quirn::Keymap& keymap) {
  for (int batch = 2; batch <= k_key_table_batches; ++batch) keymap.add_bindings(key_table_batch(batch));
}

/// A file's whole text, or none when it cannot be read. A folder in the
/// file's place counts as unreadable: reading one through a stream buffer
/// throws, which would end the start.
/// A start-up settings file of at most 64 KiB, never read through a link.
std::optional<std::string> read_text_file(const fs::path& path) {
  constexpr std::size_t k_limit = 65536;
  auto file = client_core::files::open_regular_file(path);
  if (!file) return std::nullopt;
  std::string text;
  if (client_core::files::read_bounded(*file, k_limit, text) || text.size() > k_limit) return std::nullopt;
  return text;
}

/// Starts the feed check at once and hands the plan to the start-up update
/// window, which opens the main window unless it restarts the program.
void run_startup_with_update(quirn::App& app, MainWindowPlan plan, StartupState state, const ShellSeams& seams) {
  runtime::JoinHandle<updates::CheckResult> check =
      seams.start_update_check ? seams.start_update_check(state)
                               : state.update_runtime->spawn(updates::check_update_once(state.update_runtime.get(), {}));
  startup_update::StartupUpdateInputs inputs = seams.startup_update;
  inputs.display = plan.display;
  inputs.focus = !plan.test_mode;
  // The main window's plan is used once; the shared cell hands it over.
  auto held = std::make_shared<std::optional<MainWindowPlan>>(std::move(plan));
  inputs.open_main_window = [held, seams](quirn::App& cx, StartupState changed) {
    if (!*held) return;
    MainWindowPlan opened = std::move(**held);
    held->reset();
    open_main_window(cx, std::move(opened), std::move(changed), seams);
  };
  startup_update::run_startup_update(app, std::move(state), std::move(check), std::move(inputs));
}

}  // namespace

bool has_flag(std::span<const launcher::NativeString> arguments, std::string_view flag) {
  const launcher::NativeString wanted = launcher::native_text(flag);
  for (const auto& argument : arguments) {
    if (argument == wanted) return true;
  }
  return false;
}

GraphicsStartup read_graphics_startup() {
  GraphicsStartup out;
  // LOCALAPPDATA's folder, else the XDG data folder that Linux has instead;
  // never APPDATA's, which only the window bounds fall back to.
  const std::optional<fs::path> folder = platform::local_app_data_dir();
  if (!folder) {
    out.notice = k_local_settings_unavailable;
    return out;
  }
  out.settings_folder = *folder;
  if (auto saved = platform::read_saved_gpu_choice(*out.settings_folder)) {
    out.preferred_adapter = std::move(*saved);
  } else {
    out.notice = k_adapter_choice_unreadable;
  }
  return out;
}

std::optional<std::string> accepted_adapter_choice(const std::optional<std::string>& stored,
                                                   std::span<const quirn::GpuAdapterInfo> adapters) {
  if (!stored) return std::nullopt;
  const bool listed = std::ranges::any_of(adapters, [&](const quirn::GpuAdapterInfo& a) { return a.identity == stored; });
  return listed ? stored : std::nullopt;
}

void forget_failed_gpu_choice(const std::optional<fs::path>& folder, std::atomic<bool>& failed, const std::string& adapter) {
  if (!folder) return;
  // The renderer dropped the choice: so does the file, unless a newer
  // choice replaced it meanwhile; or the page says it could not.
  if (const std::error_code error = platform::clear_saved_gpu_choice_if(*folder, adapter)) {
    k_launch_log.warn("the graphics adapter choice that failed stays stored: ", error.message());
    failed.store(true);
  }
}

std::shared_ptr<quirn::GpuAdapterSelection> make_adapter_selection(const GraphicsStartup& startup,
                                                                   std::span<const quirn::GpuAdapterInfo> adapters) {
  auto on_fallback = [folder = startup.settings_folder, failed = startup.fallback_failed](const std::string& adapter) {
    forget_failed_gpu_choice(folder, *failed, adapter);
  };
  return std::make_shared<quirn::GpuAdapterSelection>(accepted_adapter_choice(startup.preferred_adapter, adapters),
                                                      std::move(on_fallback));
}

chat_preview::GraphicsAdapterState graphics_section_state(const GraphicsStartup& startup) {
  chat_preview::GraphicsAdapterState state;
  auto listed_nodes = std::make_shared<std::string>();
  state.list_adapters = [listed_nodes]() -> std::optional<std::vector<quirn::GpuAdapterInfo>> {
    *listed_nodes = system_adapter_mark();
    return system_gpu_adapters();
  };
  state.adapters_current = [listed_nodes] { return system_adapter_mark() == *listed_nodes; };
  state.selection = startup.selection;
  state.settings_folder = startup.settings_folder;
  state.choice_save_failed = startup.fallback_failed;
  return state;
}

namespace {

/// The icon's sizes, in pixels a side.
constexpr std::uint32_t k_icon_sides[] = {16, 32, 48, 64, 128};
/// The brand mark's colour, as the title bar draws it.
constexpr std::uint32_t k_mark_rgb = 0xFBB73E;

std::vector<quirn::WindowIcon> draw_application_icons() {
  std::vector<quirn::WindowIcon> icons;
  const auto source = quirn::asset_source();
  const auto decoder = quirn::image_decoder();
  if (!source || !decoder) return icons;
  const auto mark = source->load("brand/mark.svg");
  if (!mark) return icons;
  for (const std::uint32_t side : k_icon_sides) {
    auto coverage = decoder->render_svg_mask(*mark, side, side);
    if (!coverage || coverage->size() != static_cast<std::size_t>(side) * side) continue;
    quirn::WindowIcon icon{side, side, {}};
    icon.argb.reserve(coverage->size());
    for (const std::uint8_t alpha : *coverage) icon.argb.push_back((std::uint32_t{alpha} << 24) | k_mark_rgb);
    icons.push_back(std::move(icon));
  }
  return icons;
}

}  // namespace

}  // namespace shell

std::vector<quirn::WindowIcon> application_icons() {
  // Drawn once it succeeds: a window opened before the assets were
  // installed goes without, and the next one tries again. Test programs run
  // applications on several threads.
  static std::mutex guard;
  static std::vector<quirn::WindowIcon> icons;
  const std::lock_guard lock(guard);
  if (icons.empty()) icons = shell::draw_application_icons();
  return icons;
}

namespace shell {

ShellSeams default_seams() {
  ShellSeams seams;
  seams.init_widgets = [](quirn::App& app) -> std::expected<void, quirn::Error> {
    imaging::install_quirn_image_decoder();
    auto fonts = system_builtin_fonts();
    if (!fonts) return std::unexpected(fonts.error());
    auto initialised = ui::ui_init(app, std::move(*fonts));
    if (!initialised) return initialised;
    // Message links open in the user's browser through the platform, which
    // refuses anything but http and https.
    ui::install_url_opener(app, [weak = std::weak_ptr<quirn::App>(app.shared_from_this())](std::string_view url) {
      if (std::shared_ptr<quirn::App> strong = weak.lock()) strong->open_url(url);
    });
    return initialised;
  };
  seams.font_registered = [](quirn::App& app) { return ui::font_is_registered(app); };
  seams.desktop_integration = [] { return system_desktop_integration(); };
  seams.save_window_bounds = &desktop::save_window_bounds;
  seams.read_saved_bounds = []() -> std::optional<std::string> {
    auto path = window_bounds_path();
    if (!path) return std::nullopt;
    return read_text_file(*path);
  };
  return seams;
}

void on_app_launched(quirn::App& app, LaunchCaptures captures, const ShellSeams& seams) {
  StartupDiagnostics& diagnostics = captures.diagnostics;
  diagnostics.mark(Milestone::ApplicationReady, app.foreground_executor().now());
  if (auto registered = seams.init_widgets(app); !registered) {
    quirn::fatal("bundled Veska font: ", registered.error().message());
  }
  bind_launch_keys_first(app.keymap());
  // Message texts ask the built-in emoji tables whether they are emoji.
  ui::install_emoji_set_lookup(chat_preview::emoji::is_emoji_text);
  if (!seams.font_registered(app)) quirn::fatal("assertion failed: veska_ui::assets::font_is_registered(cx)");
  diagnostics.mark(Milestone::AssetsReady, app.foreground_executor().now());
  bind_launch_keys_second(app.keymap());
  install_dock_menu(app);
  // Started from a jump-list task as the first copy: the task runs once the
  // main window below is open (the platform posts it to the interface thread).
  if (const std::optional<std::size_t> index = dock_action_argument(captures.arguments)) {
    app.platform().perform_dock_menu_action(*index);
  }

  PlacementInput input;
  input.test_mode = has_flag(captures.arguments, "--test-secondary-display");
  input.displays = app.platform().displays();
  input.primary = app.platform().primary_display();
  if (!input.test_mode && seams.read_saved_bounds) input.saved_text = seams.read_saved_bounds();
  auto placement = place_main_window(input);
  if (!placement) {
    const std::string line = std::string(placement_failure_text(placement.error())) + "\n";
    std::fputs(line.c_str(), stderr);
    app.quit();
    return;
  }

  MainWindowPlan plan;
  plan.display = placement->display;
  plan.diagnostics = std::move(captures.diagnostics);
  plan.graphics = std::move(captures.graphics);
  if (placement->accepted) {
    const SavedWindowState& accepted = *placement->accepted;
    plan.saved_bounds->set_remembered(
        RememberedWindow{accepted.rect, accepted.maximized ? std::uint8_t{1} : std::uint8_t{0}});
  }
  plan.title = std::move(captures.title);
  plan.maximized = placement->maximized;
  plan.bounds = placement->bounds;
  plan.start_hidden = captures.state && captures.state->autostart;
  plan.test_mode = input.test_mode;
  plan.custom_titlebar = captures.custom_titlebar;
  plan.hidden_maximized = plan.start_hidden && plan.maximized;
  plan.save_bounds_on_close = placement->save_bounds_on_close;
  plan.history_fixture = has_flag(captures.arguments, "--history-fixture");
  if (plan.history_fixture) app.keymap().add_bindings({history_probe_binding()});
  plan.arguments = std::move(captures.arguments);
  if (captures.state && captures.state->show_startup_update && captures.state->update_runtime) {
    // A normal launcher start: a newer release is installed before the main window opens.
    run_startup_with_update(app, std::move(plan), std::move(*captures.state), seams);
    return;
  }
  open_main_window(app, std::move(plan), std::move(captures.state), seams);
}

InterfaceEnd launch_desktop_app(std::optional<StartupState> state, platform::SingleInstanceGuard* single_instance,
                                std::span<const launcher::NativeString> arguments) {
  LaunchCaptures captures;
  captures.arguments.assign(arguments.begin(), arguments.end());
  // Every phase counts from the process start, on the steady clock the
  // platform's dispatcher reads.
  captures.diagnostics = StartupDiagnostics::record(process_start().instant, process_start().unix_us, arguments);
  captures.custom_titlebar = !has_flag(arguments, "--system-titlebar");
  captures.graphics = read_graphics_startup();
  captures.state = std::move(state);

  captures.graphics.selection = make_adapter_selection(captures.graphics, system_gpu_adapters());
  auto platform = open_system_platform(captures.graphics.selection);
  if (!platform) return platform.error();
  // Before any window opens, so the taskbar files them under it.
  (*platform)->set_app_identity(k_app_user_model_id, k_app_class);
  auto app = quirn::App::create(*platform);
  ShellSeams seams = default_seams();
  // A later copy's show request arrives on the lock's listening thread; the
  // main window is brought to the front on the interface thread.
  if (single_instance == nullptr && captures.state) single_instance = captures.state->single_instance;
  if (single_instance != nullptr) {
    single_instance->set_show_handler(
        [weak = std::weak_ptr<quirn::App>(app), dispatcher = app->foreground_executor().dispatcher()] {
          dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([weak] {
                                                auto strong = weak.lock();
                                                if (strong && !strong->is_borrowed()) {
                                                  strong->update([](quirn::App& cx) { bring_main_window_to_front(cx); });
                                                }
                                              }),
                                              quirn::TaskPriority::High);
        });
    // A later copy started from a jump-list task hands its index over.
    single_instance->set_dock_action_handler(
        [weak = std::weak_ptr<quirn::App>(app), dispatcher = app->foreground_executor().dispatcher()](std::size_t index) {
          dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([weak, index] {
                                                if (auto strong = weak.lock()) strong->platform().perform_dock_menu_action(index);
                                              }),
                                              quirn::TaskPriority::High);
        });
  }
  app->run([captures = std::move(captures), &seams](quirn::App& launched) mutable {
    on_app_launched(launched, std::move(captures), seams);
  });
  if (single_instance != nullptr) {
    single_instance->set_show_handler({});
    single_instance->set_dock_action_handler({});
  }
  return InterfaceEnd::Quit;
}

InterfaceEnd launch_hardware_probe(std::chrono::steady_clock::time_point started) {
  // No saved adapter choice: the probe renders where the platform starts.
  auto platform = open_system_platform(std::make_shared<quirn::GpuAdapterSelection>());
  if (!platform) return platform.error();
  auto app = quirn::App::create(*platform);
  app->run([started](quirn::App& launched) {
    auto fonts = system_builtin_fonts();
    if (!fonts) quirn::fatal("bundled Veska font: ", fonts.error().message());
    if (auto initialised = ui::ui_init(launched, std::move(*fonts)); !initialised) {
      quirn::fatal("bundled Veska font: ", initialised.error().message());
    }
    diagnostics::probe::run_hardware_probe(launched, quirn::Instant(started));
  });
  return InterfaceEnd::Quit;
}

}  // namespace shell
}  // namespace veska::desktop
