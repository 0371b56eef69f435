#pragma once

/// The interface half of the start: `launch_desktop_app` turns the process
/// into the interface (platform, application, its loop), the launch step
/// prepares the widget library and the key bindings and places the main
/// window, and `open_main_window` opens it with the root view, wires its
/// closing and quits the application when the last window has closed.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/interface_launch.hpp"
#include "veska/desktop/startup.hpp"
#include "veska/desktop/startup_diagnostics.hpp"
#include "veska/desktop/startup_update_flow.hpp"
#include "veska/desktop/updates/feed.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/launcher/process.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/display.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/gpu_adapter.hpp"

namespace veska::desktop::shell {

/// The main window's title until someone signs in.
inline constexpr std::string_view k_initial_title = "Veska — вход";
/// The texts of the secondary-monitor test when it cannot run.
inline constexpr std::string_view k_no_secondary_display_text = "Для испытания требуется дополнительный монитор.";
inline constexpr std::string_view k_secondary_too_small_text =
    "Рабочая область дополнительного монитора слишком мала для тестового окна.";
/// What the program says when it has no display to open its window on.
inline constexpr std::string_view k_no_display_text =
    "Veska: не удалось открыть окно — нет доступного графического дисплея (переменная DISPLAY не задана или "
    "дисплей недоступен).";

/// What the start read of the graphics-adapter choice, and the renderer's
/// selection made from it before the platform.
struct GraphicsStartup {
  std::optional<std::filesystem::path> settings_folder;
  /// The stored text as read; the renderer is given it only when it names
  /// an adapter of this machine (`accepted_adapter_choice`).
  std::optional<std::string> preferred_adapter;
  std::shared_ptr<std::atomic<bool>> fallback_failed = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string_view> notice;
  /// Shared with the platform's renderer; none until the platform is made.
  std::shared_ptr<quirn::GpuAdapterSelection> selection;
};

/// The stored choice the renderer may start from: the text only when it
/// equals the identity of one of `adapters` (anything else is automatic).
[[nodiscard]] std::optional<std::string> accepted_adapter_choice(const std::optional<std::string>& stored,
                                                                 std::span<const quirn::GpuAdapterInfo> adapters);

/// What the renderer's fall-back does with the stored choice when it could
/// not use `adapter`: the file goes when it names exactly that adapter (a
/// newer choice stays); `failed` is set when that removal failed, which the
/// graphics page then says. Without a settings folder nothing happens.
void forget_failed_gpu_choice(const std::optional<std::filesystem::path>& folder, std::atomic<bool>& failed,
                              const std::string& adapter);
/// The selection the renderer starts from: the accepted choice, and
/// `forget_failed_gpu_choice` with the start's folder and flag as its fall-back.
[[nodiscard]] std::shared_ptr<quirn::GpuAdapterSelection> make_adapter_selection(
    const GraphicsStartup& startup, std::span<const quirn::GpuAdapterInfo> adapters);
/// The graphics section's sources for the root view: the adapters, the selection, the folder.
[[nodiscard]] chat_preview::GraphicsAdapterState graphics_section_state(const GraphicsStartup& startup);

/// The graphics part of the start: the local settings folder (`LOCALAPPDATA`,
/// else the XDG data folder, each joined with "Veska"; never `APPDATA`) and
/// the saved adapter choice in it, with the notice when either cannot be had.
[[nodiscard]] GraphicsStartup read_graphics_startup();

/// Where and how the main window opens.
struct MainWindowPlan {
  std::optional<std::uint64_t> display;
  StartupDiagnostics diagnostics;
  GraphicsStartup graphics;
  /// The last accepted placement, shared by the bounds hook and the closing
  /// save (its lock is held only to compare and store).
  std::shared_ptr<MainWindowRecord> saved_bounds = std::make_shared<MainWindowRecord>();
  std::string title;
  bool maximized = false;
  quirn::Bounds bounds;
  /// A logon start: the window opens hidden.
  bool start_hidden = false;
  /// "--test-secondary-display".
  bool test_mode = false;
  bool custom_titlebar = true;
  bool hidden_maximized = false;
  bool save_bounds_on_close = true;
  /// "--history-fixture": the local example with the history diagnostics.
  bool history_fixture = false;
  /// Every process argument after the program path.
  launcher::NativeArguments arguments;
};

// --- Placement ---

enum class PlacementFailure : std::uint8_t { NoSecondaryDisplay, SecondaryTooSmall };
[[nodiscard]] std::string_view placement_failure_text(PlacementFailure failure);

struct PlacementInput {
  std::vector<quirn::PlatformDisplay> displays;
  std::optional<quirn::PlatformDisplay> primary;
  /// The bounds file's text, when it could be read.
  std::optional<std::string> saved_text;
  bool test_mode = false;
};

struct Placement {
  std::optional<std::uint64_t> display;
  quirn::Bounds bounds;
  bool maximized = false;
  bool save_bounds_on_close = true;
  /// The saved state that passed the limits.
  std::optional<SavedWindowState> accepted;
};

/// Where the main window goes: the default size and margins on the primary
/// display, a saved placement that passes the limits (on the display it
/// overlaps enough, else centred on the primary work area), or the smallest
/// secondary display in the test mode.
[[nodiscard]] std::expected<Placement, PlacementFailure> place_main_window(const PlacementInput& input);


// --- Launch ---

/// Whether an argument equals `flag` exactly.
[[nodiscard]] bool has_flag(std::span<const launcher::NativeString> arguments, std::string_view flag);

/// What the launch step is handed, moved in and used once.
struct LaunchCaptures {
  StartupDiagnostics diagnostics;
  std::optional<StartupState> state;
  GraphicsStartup graphics;
  std::string title = std::string(k_initial_title);
  bool custom_titlebar = true;
  launcher::NativeArguments arguments;
};

/// The parts of the start that tests replace.
struct ShellSeams {
  /// Registers the widget library with its built-in fonts (and the image
  /// decoders); an error stops the program ("bundled Veska font").
  std::function<std::expected<void, quirn::Error>(quirn::App&)> init_widgets;
  /// Whether the built-in font is known to the text system afterwards.
  std::function<bool(quirn::App&)> font_registered;
  /// Reads the bounds file (none when it cannot be read).
  std::function<std::optional<std::string>()> read_saved_bounds;
  /// Writes an accepted placement when the main window has closed.
  std::function<void(const SavedWindowState&)> save_window_bounds;
  /// How the online root view's network part is built (a credential store
  /// left empty becomes the Secret Service on the view's runtime).
  std::function<chat_preview::OnlineSetup()> online_setup;
  /// Starts the single feed check of a normal launcher start on the state's
  /// update runtime (empty: `updates::check_update_once`).
  std::function<runtime::JoinHandle<updates::CheckResult>(const StartupState&)> start_update_check;
  /// The start-up update window's seams (installation, restart); its
  /// display, focus and main-window opener are the launch step's.
  startup_update::StartupUpdateInputs startup_update;
  /// The desktop's notification list and do-not-disturb switch, made once
  /// for the program's root views (empty, or null: none; banners still show).
  std::function<std::shared_ptr<platform::DesktopIntegration>()> desktop_integration;
};

/// The seams of the real program.
[[nodiscard]] ShellSeams default_seams();

/// The launch step: milestones, widget library, key bindings, placement,
/// then the main window.
void on_app_launched(quirn::App& app, LaunchCaptures captures, const ShellSeams& seams);

/// The application-global record of the main window: which window it is
/// and its root view (the single-instance show request and the title-bar
/// close act on it).
struct MainWindowShell {
  quirn::WindowId window;
  quirn::WeakEntity<chat_preview::ChatPreview> root;
  /// The start-up measurement, filled up to the frame after the chat
  /// screen's first render.
  StartupDiagnostics diagnostics;
  launcher::NativeArguments arguments;
  /// The placement the bounds hook follows, and whether it follows it (not
  /// in the secondary-display test); a root view put in later gets the same hooks.
  std::shared_ptr<MainWindowRecord> bounds_record;
  bool track_bounds = true;
  /// The desktop's notifications, handed to every root view put in.
  std::shared_ptr<platform::DesktopIntegration> desktop_integration;
};

/// The frame callback after the chat screen's first render: the last
/// milestone and, with "--measure-startup" (exactly), the report.
void on_first_frame(quirn::App& app);

/// Ctrl+Shift+F11: builds the start-up report now and writes it in the
/// background (again on every press, with a newer capture time); `record`
/// is the root view's, whose first render joins the report.
void capture_startup_report(quirn::App& app, const chat_preview::StartupRecord& record);
/// Where the start-up report of `process_id` goes, in the local settings
/// folder; none without that folder.
[[nodiscard]] std::optional<std::filesystem::path> startup_report_file(std::uint64_t process_id);

/// A change of the selected chat's composer text: the newest typed key of
/// the "--measure-chat-input" log gets its edit time, once.
void note_composer_edit(quirn::App& app);

/// The start-up hook of "--preview-account", run in an update of the new
/// root view: the window starts on the local example's account form.
void open_account_preview(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx);

/// The system's microphones (kind 0) or speakers (kind 1) from the sound
/// server, each led by its default entry: the audio page's device source.
[[nodiscard]] std::vector<std::string> system_media_devices(std::uint8_t kind);

/// Shows the main window (restored when minimised) and brings it to the
/// front with the focus: the single-instance show request of a later copy,
/// and the restore button of the floating call overlay. Linux has no
/// notification-area icon, so no window waits in it for a restore request.
void bring_main_window_to_front(quirn::App& app);

/// The dock menu (on Windows the taskbar jump list's tasks): the
/// notification-area icon's two choices, "Открыть Veska" (the main window to
/// the front) and "Выйти из Veska" (the main window closed, so the program
/// ends as when it is closed).
[[nodiscard]] std::vector<quirn::MenuItem> dock_menu_items();
/// Runs a dock menu's action the platform hands over.
void run_dock_menu_action(quirn::App& app, const quirn::AnyAction& action);
/// Gives the platform the dock menu and takes its chosen actions.
void install_dock_menu(quirn::App& app);

/// Puts `root` in the main window as its root view (a local sign-in builds
/// a new one) and keeps the main window's record in step.
void install_main_root_view(quirn::App& app, quirn::Entity<chat_preview::ChatPreview> root);

/// The main window's hooks, run on the root view once the window is open:
/// handle and visibility, bounds into the shell's record (unless it tracks
/// none), activation, and the application-ready mark (also the start-up
/// record's `view_ready`).
void attach_main_window_hooks(quirn::App& app);

/// Opens the main window; `state` is that of an installed start.
void open_main_window(quirn::App& app, MainWindowPlan plan, std::optional<StartupState> state,
                      const ShellSeams& seams);

}  // namespace veska::desktop::shell
