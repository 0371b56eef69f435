#pragma once

/// quirn's platform on Windows: the object that owns the interface thread's
/// message loop, the dispatcher and its two executors, the hidden message
/// window with the state it shares, the text system, and the power, restart
/// and session services of the `Platform` seam. Created once, on the thread
/// that will run the loop. Windows only.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/quirn/gpu_adapter.hpp"
#include "veska/quirn/platform.hpp"
#include "veska/windows_backend/gpu_adapters.hpp"
#include "veska/windows_backend/jump_list.hpp"
#include "veska/windows_backend/toast_center.hpp"
#include "veska/windows_backend/message_window.hpp"

namespace veska::windows_backend {

inline constexpr std::string_view k_cannot_open_while_headless = "cannot open windows while headless";
inline constexpr std::string_view k_powershell_unavailable = "failed to restart: PowerShell is unavailable";
inline constexpr std::string_view k_power_request_create_failed = "Failed to create a Windows power request";
inline constexpr std::string_view k_power_request_set_failed = "Failed to set the Windows power request";
inline constexpr std::string_view k_power_request_clear_failed = "Failed to clear the Windows power request";
inline constexpr std::string_view k_power_request_close_failed = "Failed to close the Windows power request";
inline constexpr std::string_view k_window_station_not_interactive =
    "this process's window station is not interactive, so it can't show windows";

/// Whether a platform is created to show windows or never to.
enum class Headless : std::uint8_t { No, Yes };

/// Where the GPU devices' adapters come from (directx/directx_devices.hpp),
/// and what the frame clock asks of the compositor (directx/frame_clock.hpp).
class AdapterSource;
struct FrameClockSystem;
class DirectComposition;

/// Which login session and window station the process runs in. Wine has one
/// session, so a foreign session is tested through this.
struct SessionQuery {
  /// ProcessIdToSessionId of the current process; none when that fails.
  std::function<std::optional<std::uint32_t>()> process_session;
  /// Whether the process's window station is visible (UOI_FLAGS has
  /// WSF_VISIBLE); false when it cannot be read.
  std::function<bool()> window_station_visible;
};

/// The system's power requests, one system-required request per guard. The
/// Windows error code on failure.
class PowerRequests {
 public:
  using Handle = void*;
  virtual ~PowerRequests() = default;
  /// PowerCreateRequest with the NUL-terminated reason as its simple string.
  [[nodiscard]] virtual std::expected<Handle, std::uint32_t> create(const wchar_t* reason) = 0;
  /// PowerSetRequest / PowerClearRequest for PowerRequestSystemRequired.
  [[nodiscard]] virtual std::expected<void, std::uint32_t> set(Handle request) = 0;
  [[nodiscard]] virtual std::expected<void, std::uint32_t> clear(Handle request) = 0;
  /// CloseHandle.
  [[nodiscard]] virtual std::expected<void, std::uint32_t> close(Handle request) = 0;
};

/// The system's own power requests.
[[nodiscard]] std::shared_ptr<PowerRequests> system_power_requests();

/// A hidden process the restart starts: the program, its arguments and the
/// variables added to the inherited environment.
struct HiddenProcess {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
};

/// Starts a process without a console window, standard handles inherited,
/// and closes its handles at once; the error's text when it cannot.
using ProcessStart = std::function<std::expected<void, std::string>(const HiddenProcess&)>;

/// SetCurrentProcessExplicitAppUserModelID: the HRESULT it answers.
using SetProcessAppId = std::function<std::int32_t(const std::wstring& id)>;

/// What the platform asks of the system where tests put their own; an empty
/// member means the real call.
struct WindowsPlatformSystem {
  SetProcessAppId set_process_app_id;
  /// The jump list's destination list, one per write (made on the pool thread).
  DestinationListFactory destination_list;
  /// The notification centre the system notifications go to.
  std::shared_ptr<ToastCenter> toast_center;
  SessionQuery session;
  std::shared_ptr<PowerRequests> power_requests;
  ProcessStart start_process;
  /// Where PowerShell is (pwsh.exe first, then powershell.exe), if anywhere.
  std::function<std::optional<std::string>()> find_powershell;
  /// Handed to the dispatcher.
  DispatcherSystem dispatcher;
  /// The adapters the GPU devices are created on (DXGI's when empty).
  std::shared_ptr<AdapterSource> adapters;
  /// The frame clock's compositor and device health (the system's when empty).
  std::shared_ptr<FrameClockSystem> frame_clock;
  /// Where windows present unless direct composition is off (the system's
  /// DirectComposition when empty).
  std::shared_ptr<DirectComposition> composition;
};

struct WindowsPlatformOptions {
  Headless headless = Headless::No;
  /// The user's graphics adapter choice; kept for the devices of a windowed run.
  std::shared_ptr<quirn::GpuAdapterSelection> gpu_adapters;
  WindowsPlatformSystem system;
};

/// Why windows cannot be shown: a session-bound mode in another session, or
/// a window station that is not visible. Nothing when they can.
[[nodiscard]] std::expected<void, quirn::Error> check_can_show_windows(quirn::WindowingMode mode,
                                                                       const SessionQuery& session);

class WindowsPlatform final : public quirn::Platform {
 public:
  /// Runs the constructor's steps on the calling thread, which becomes the
  /// interface thread; an error names the step that failed.
  [[nodiscard]] static std::expected<std::shared_ptr<WindowsPlatform>, PlatformError> create(
      WindowsPlatformOptions options);
  /// The platform with the default adapter choice (automatic) and the real system.
  [[nodiscard]] static std::expected<std::shared_ptr<WindowsPlatform>, PlatformError> new_with_defaults(
      Headless headless);
  ~WindowsPlatform() override;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  [[nodiscard]] quirn::BackgroundExecutor background_executor() const override;
  [[nodiscard]] quirn::ForegroundExecutor foreground_executor() const override;
  [[nodiscard]] std::shared_ptr<quirn::PlatformTextSystem> text_system() const override;

  /// Chooses the windowing mode (unchosen: this process's session, else any),
  /// starts the windowed services unless windows cannot be shown (then it
  /// logs "starting headless: " and the reason, and goes on), calls
  /// `on_launch` once, pumps messages until WM_QUIT, then runs the quit
  /// callback once.
  void run(std::move_only_function<void()> on_launch) override;
  /// Queues a main-thread task that posts WM_QUIT.
  void quit() override;
  void on_quit(std::move_only_function<bool()> callback) override;
  /// Starts a hidden PowerShell that waits for this process to end and then
  /// starts the program; quits once it has started. Without PowerShell it
  /// logs "failed to restart: PowerShell is unavailable" and keeps running.
  void restart(std::optional<std::string> program, std::vector<std::string> arguments) override;

  void set_initial_windowing_mode(quirn::WindowingMode mode) override;
  [[nodiscard]] std::expected<void, quirn::Error> set_windowing_mode(quirn::WindowingMode mode) override;
  [[nodiscard]] quirn::WindowingMode windowing_mode() const override;

  /// A window of the options' kind on the primary display; refused while headless.
  [[nodiscard]] std::expected<std::unique_ptr<quirn::PlatformWindow>, quirn::Error> open_window(
      quirn::WindowId id, const quirn::WindowOptions& options) override;
  [[nodiscard]] std::expected<std::string, quirn::Error> app_path() const override;
  /// The system's file dialogs on their own threads, owned by the active
  /// window of this platform when there is one.
  [[nodiscard]] quirn::PathsReceiver prompt_for_paths(const quirn::PathPromptOptions& options) override;
  [[nodiscard]] quirn::NewPathReceiver prompt_for_new_path(const std::string& directory,
                                                           const std::optional<std::string>& suggested_name) override;
  /// The shell's open and Explorer's reveal run on the background executor
  /// and only log a failure.
  void open_url(std::string_view url) override;
  void open_with_system(std::string_view path) override;
  void reveal_path(std::string_view path) override;
  [[nodiscard]] std::optional<std::string> downloads_folder() const override;

  /// A system-required power request until the guard is released; the kind
  /// does not change it.
  [[nodiscard]] std::expected<quirn::Guard, quirn::Error> begin_power_request(quirn::PowerRequestKind kind,
                                                                              std::string_view reason) override;
  /// On while the battery saver is on.
  [[nodiscard]] quirn::PowerSavingState power_saving_state() const override;
  /// Stores the callback and registers once for battery-saver broadcasts.
  void on_power_saving_change(quirn::Callback<void()> callback) override;
  void on_system_suspend(quirn::Callback<void()> callback) override;
  /// Stores the callback and registers once for suspend and resume broadcasts.
  void on_system_resume(quirn::Callback<void()> callback) override;
  void on_open_urls(quirn::Callback<void(std::vector<std::string>)> callback) override;
  void on_reopen(quirn::Callback<void()> callback) override;
  void on_keyboard_layout_change(quirn::Callback<void()> callback) override;
  /// The calling thread's layout and what the mapper's keys type under it.
  [[nodiscard]] quirn::KeyboardLayout keyboard_layout() const override;
  [[nodiscard]] std::shared_ptr<const quirn::KeyboardMapper> keyboard_mapper() const override;
  /// Text (with the framework's hash and metadata), pictures and their PNG copy.
  void write_to_clipboard(quirn::ClipboardContent content) override;
  /// Text, one picture and the copied files, each block within 512 MiB.
  [[nodiscard]] std::optional<quirn::ClipboardContent> read_from_clipboard() override;
  /// The adapter every window renders with, for the start-up report; none
  /// while headless (the cause logged).
  [[nodiscard]] std::optional<AdapterDriverInfo> gpu_specs() const;
  /// Always a success carrying `read_from_clipboard`'s answer.
  [[nodiscard]] std::expected<std::optional<quirn::ClipboardContent>, quirn::Error> read_clipboard_entry() override;
  void on_displays_changed(quirn::Callback<void()> callback) override;
  /// The interface thread's active window when it is one of this
  /// platform's UI windows; none for a native dialog, a window of another
  /// process or no active window at all.
  [[nodiscard]] std::optional<quirn::WindowId> active_window() const override;
  /// Every monitor, in the system's order, read now.
  [[nodiscard]] std::vector<quirn::PlatformDisplay> displays() const override;
  /// The primary monitor.
  [[nodiscard]] std::optional<quirn::PlatformDisplay> primary_display() const override;

  /// The style's system cursor to every window, posted only when it differs
  /// from the current one.
  void set_cursor_style(quirn::CursorStyle style) override;
  /// Hides the pointer over the window it hovers until it moves there.
  void hide_cursor_until_mouse_moves() override;
  [[nodiscard]] bool is_cursor_shown() const override;

  /// The hidden message window ("Quirn::PlatformWindow").
  [[nodiscard]] WindowHandle message_window() const;
  [[nodiscard]] const std::shared_ptr<WindowsPlatformState>& state() const;
  /// TOVRA_DISABLE_DIRECT_COMPOSITION is exactly "true" or "1", or the
  /// windowed start found DirectComposition not implemented.
  [[nodiscard]] bool direct_composition_disabled() const;
  [[nodiscard]] bool has_package_identity() const;

  /// Without a package identity: the process's AppUserModelID (a failure is
  /// logged as a warning) and the pair kept for the notifications, which
  /// register the display name under the id. With one, ignored.
  void set_app_identity(std::string_view id, std::string_view display_name) override;
  /// The identity `set_app_identity` kept: the id and the display name.
  [[nodiscard]] std::optional<std::pair<std::string, std::string>> app_identity() const;

  /// The dock menu's action items become the jump list's tasks (any other
  /// item is logged and left out, so later tasks move up); the whole list is
  /// written again on the pool with the recent folders stored last, and a
  /// failed write is logged.
  void set_dock_menu(std::vector<quirn::MenuItem> items, const quirn::Keymap& keymap) override;
  /// As `set_dock_menu`, with `entries` stored as the recent folders first;
  /// answers the entries the user removed (none when the write failed).
  [[nodiscard]] quirn::RemovedEntriesReceiver update_jump_list(std::vector<quirn::MenuItem> items,
                                                               std::vector<quirn::RecentFolderEntry> entries) override;
  /// Posts the task's index to the message window, which hands that task's
  /// action to the app-menu-action callback; a failed post is logged.
  void perform_dock_menu_action(std::size_t index) override;
  void on_app_menu_action(quirn::Callback<void(quirn::AnyAction)> callback) override;

  /// A toast under `request.id` (the one shown before under it taken away),
  /// from the notifier of the program's identity (the package's, if it has
  /// one), made with the first toast after registering the identity's
  /// display name. Without an identity it is logged as a warning and nothing
  /// shows; a failure of the notification centre is logged as an error.
  void show_system_notification(quirn::ToastRequest request) override;
  void dismiss_system_notification(std::string_view id) override;
  /// Clicks arrive on the system's threads and reach `callback` on the
  /// interface thread, in their order; clicks before the first callback wait.
  void on_system_notification_activated(quirn::Callback<void(quirn::NotificationActivation)> callback) override;

  struct Members;

 private:
  explicit WindowsPlatform(std::unique_ptr<Members> members);
  std::unique_ptr<Members> m;
};

/// The system cursor (IDC_*) a cursor style shows.
[[nodiscard]] std::uint32_t system_cursor_id(quirn::CursorStyle style);

/// Whether the value of TOVRA_DISABLE_DIRECT_COMPOSITION turns direct
/// composition off: "true" or "1" exactly.
[[nodiscard]] bool disables_direct_composition(std::optional<std::string_view> value);

}  // namespace veska::windows_backend
