#pragma once

/// The platform seam: what the framework core needs of the operating-system
/// layer. Each platform (headless test, Linux, Windows) implements it; later
/// parts of the framework add the operations they need (windows, displays,
/// clipboard, text system…).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/action.hpp"
#include "veska/quirn/callback.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/dialogs.hpp"
#include "veska/quirn/display.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/quirn/keyboard_layout.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/style.hpp"

namespace veska::quirn {

class PlatformTextSystem;
class Keymap;

/// The error of a file dialog on a platform that has none.
inline constexpr std::string_view k_no_dialogs = "file dialogs are not available on this platform";

/// Whether the platform shows windows: anywhere, only while the process
/// runs in the given login session (a platform without sessions treats it
/// as `Windowed`), or not at all (no windows, no graphics device).
struct WindowingMode {
  enum class Kind : std::uint8_t { Windowed, WindowedInSession, Headless };
  Kind kind = Kind::Windowed;
  std::uint32_t session = 0;
  friend bool operator==(const WindowingMode&, const WindowingMode&) = default;
};

/// What a power request keeps awake. Every kind keeps the system from
/// sleeping; the display may still turn off.
enum class PowerRequestKind : std::uint8_t { Sleep, Display };

/// The system's power saving as the framework reads it: the battery saver
/// (or the desktop's power-saver profile) is on, or it is not.
enum class PowerSavingState : std::uint8_t { On = 1, Off = 3 };

/// The error of a power request on a platform that has none.
inline constexpr std::string_view k_no_power_requests = "power requests are not available on this platform";

/// The errors of switching windowing modes.
inline constexpr std::string_view k_created_headless = "a platform created headless can't switch windowing modes";
inline constexpr std::string_view k_already_windowed = "already windowed";
inline constexpr std::string_view k_already_headless = "already headless";

/// One entry of the application's dock menu: the short list of actions the
/// system offers outside the program's windows (on Windows the taskbar
/// jump list's tasks). Only action items become entries there.
struct MenuItem {
  enum class Kind : std::uint8_t { Action, Separator, Submenu, SystemMenu };
  Kind kind = Kind::Action;
  /// What the user reads (an action's or a submenu's name).
  std::string name;
  /// What an action item runs when chosen.
  AnyAction action;
  /// A submenu's items.
  std::vector<MenuItem> items;

  [[nodiscard]] static MenuItem action_item(std::string name, AnyAction action) {
    MenuItem item;
    item.name = std::move(name);
    item.action = std::move(action);
    return item;
  }
  [[nodiscard]] static MenuItem separator() {
    MenuItem item;
    item.kind = Kind::Separator;
    return item;
  }
  [[nodiscard]] static MenuItem submenu(std::string name, std::vector<MenuItem> items) {
    MenuItem item;
    item.kind = Kind::Submenu;
    item.name = std::move(name);
    item.items = std::move(items);
    return item;
  }
};

/// Folders the user opened together, in order; one entry of the system's
/// recent-folders list.
struct RecentFolderEntry {
  std::vector<std::string> paths;
  friend bool operator==(const RecentFolderEntry&, const RecentFolderEntry&) = default;
};

/// The recent-folder entries the user removed from the system's list since
/// it was last written (empty where nothing could be read).
using RemovedEntriesReceiver = runtime::Oneshot<std::vector<RecentFolderEntry>>::Receiver;

/// A button of a system notification: what the activation carries back, and
/// what the button reads.
struct ToastAction {
  std::string arguments;
  std::string label;
};

/// A notification in the system's notification list. `id` is the caller's
/// key: a second request under the same id replaces the first.
struct ToastRequest {
  std::string id;
  std::string title;
  std::string body;
  std::vector<ToastAction> actions;
};

/// A click on a system notification: its id and, for a button, that
/// button's arguments.
struct NotificationActivation {
  std::string identifier;
  std::optional<std::string> arguments;
};

class Platform {
 public:
  virtual ~Platform() = default;

  /// Executors sharing the platform's dispatcher.
  [[nodiscard]] virtual BackgroundExecutor background_executor() const = 0;
  [[nodiscard]] virtual ForegroundExecutor foreground_executor() const = 0;

  /// Runs the interface thread's loop: calls `on_launch` once on the interface
  /// thread, then serves the main queue until quit. Returns after quit (a
  /// headless test platform returns once it has no work left).
  virtual void run(std::move_only_function<void()> on_launch) = 0;
  /// Asks the loop to end: queues a main-thread task that stops it, so the loop
  /// ends only after work queued before has run.
  virtual void quit() = 0;
  /// Stored callback run once when the loop has ended. It answers whether the
  /// application has shut down (or no longer exists).
  virtual void on_quit(std::move_only_function<bool()> callback) = 0;
  /// Starts `program` (the running program's own path when absent) with
  /// `arguments` once this process has ended, then quits. A platform that
  /// cannot restart logs why and keeps running.
  virtual void restart(std::optional<std::string> program, std::vector<std::string> arguments) {
    (void)program;
    (void)arguments;
  }

  // --- Power ---
  /// Keeps the system awake until the guard is released (on any thread).
  /// `reason` is what the system shows the user as the request's cause.
  [[nodiscard]] virtual std::expected<Guard, Error> begin_power_request(PowerRequestKind kind,
                                                                        std::string_view reason) {
    (void)kind;
    (void)reason;
    return std::unexpected(Error(std::string(k_no_power_requests)));
  }
  /// Whether the system saves power now.
  [[nodiscard]] virtual PowerSavingState power_saving_state() const { return PowerSavingState::Off; }
  /// Stores the callback run on the interface thread when the power saving
  /// turns on or off (read the new state back through power_saving_state).
  virtual void on_power_saving_change(Callback<void()> callback) { (void)callback; }
  /// Stores the callback run on the interface thread when the system is
  /// about to suspend.
  virtual void on_system_suspend(Callback<void()> callback) { (void)callback; }
  /// Stores the callback run on the interface thread when the system has
  /// resumed.
  virtual void on_system_resume(Callback<void()> callback) { (void)callback; }
  /// Stores the callback run with the links the system asks the running
  /// program to open (a platform without such requests never calls it).
  virtual void on_open_urls(Callback<void(std::vector<std::string>)> callback) { (void)callback; }

  /// Opens a native window; the framework's `Window` owns the answer and
  /// stores its callbacks before the first frame.
  [[nodiscard]] virtual std::expected<std::unique_ptr<PlatformWindow>, Error> open_window(
      WindowId id, const WindowOptions& options) = 0;
  /// Every connected display (none on a platform without displays).
  [[nodiscard]] virtual std::vector<PlatformDisplay> displays() const { return {}; }
  /// Stores the callback run on the interface thread after the displays
  /// changed (one was connected, removed, moved, or its work area or mode
  /// changed), replacing the one stored before.
  virtual void on_displays_changed(Callback<void()> callback) { (void)callback; }
  /// The platform's window that has the keyboard focus, if any.
  [[nodiscard]] virtual std::optional<WindowId> active_window() const { return std::nullopt; }
  /// Stores the callback run when the user asks a running program with no
  /// window open to show itself again (a platform without such a request
  /// never calls it).
  virtual void on_reopen(Callback<void()> callback) { (void)callback; }

  /// The mode `run` starts in; the last one given before `run` counts.
  virtual void set_initial_windowing_mode(WindowingMode mode) { (void)mode; }
  /// Switches between showing windows and headless while running; open
  /// windows stay open. Errors: the texts above, or why windows cannot be
  /// shown.
  [[nodiscard]] virtual std::expected<void, Error> set_windowing_mode(WindowingMode mode) {
    (void)mode;
    return std::unexpected(Error(std::string(k_created_headless)));
  }
  /// The mode in force now.
  [[nodiscard]] virtual WindowingMode windowing_mode() const { return {WindowingMode::Kind::Headless, 0}; }

  /// The display new windows open on, if any.
  [[nodiscard]] virtual std::optional<PlatformDisplay> primary_display() const {
    std::vector<PlatformDisplay> all = displays();
    if (all.empty()) return std::nullopt;
    return all.front();
  }
  /// Replaces the system clipboard with `content` (a platform without one drops it).
  virtual void write_to_clipboard(ClipboardContent content) { (void)content; }
  /// What the system clipboard holds that the framework understands, if anything.
  [[nodiscard]] virtual std::optional<ClipboardContent> read_from_clipboard() { return std::nullopt; }
  /// The clipboard read as a result: an error only where the platform can
  /// tell a failed read from a clipboard holding nothing readable; by
  /// default exactly what `read_from_clipboard` answers.
  [[nodiscard]] virtual std::expected<std::optional<ClipboardContent>, Error> read_clipboard_entry() {
    return read_from_clipboard();
  }
  /// Shows `style` over every window of the platform (a platform without a
  /// pointer ignores it).
  virtual void set_cursor_style(CursorStyle style) { (void)style; }
  /// Hides the pointer over the window under it until the pointer moves
  /// again (the framework calls it for every key press it dispatches, so the
  /// cursor stays out of the way of typing).
  virtual void hide_cursor_until_mouse_moves() {}
  /// False from `hide_cursor_until_mouse_moves` until the pointer moves,
  /// leaves a window or a window is deactivated.
  [[nodiscard]] virtual bool is_cursor_shown() const { return true; }
  /// The active keyboard layout ("unknown" where the platform cannot tell).
  [[nodiscard]] virtual KeyboardLayout keyboard_layout() const { return {}; }
  /// A mapper of the layout active now (a platform without layouts maps as
  /// the US keyboard does).
  [[nodiscard]] virtual std::shared_ptr<const KeyboardMapper> keyboard_mapper() const {
    return std::make_shared<const KeyboardMapper>(us_layout_keys());
  }
  /// Stores the callback run on the interface thread when the active layout
  /// changes, replacing the one stored before.
  virtual void on_keyboard_layout_change(Callback<void()> callback) { (void)callback; }
  // --- Dialogs and the user's programs ---
  // Called on the interface thread; none of them waits for the user or the
  // system there.

  /// Asks the user for files or folders to open. The dialog belongs to the
  /// active window of this platform, if one is; it closes when that window
  /// closes ("dialog cancelled") or the receiver is dropped.
  [[nodiscard]] virtual PathsReceiver prompt_for_paths(const PathPromptOptions& options) {
    (void)options;
    return ready_receiver<PathsAnswer>(std::unexpected(Error(std::string(k_no_dialogs))));
  }
  /// Asks the user for a name to save under, starting in `directory` with
  /// `suggested_name` proposed.
  [[nodiscard]] virtual NewPathReceiver prompt_for_new_path(const std::string& directory,
                                                            const std::optional<std::string>& suggested_name) {
    (void)directory;
    (void)suggested_name;
    return ready_receiver<NewPathAnswer>(std::unexpected(Error(std::string(k_no_dialogs))));
  }
  /// Opens a web link in the user's browser, in the background. A platform
  /// opens http and https links only; anything else is logged and dropped.
  virtual void open_url(std::string_view url) { (void)url; }
  /// Opens a file or folder with the program the system associates with it, in the background.
  virtual void open_with_system(std::string_view path) { (void)path; }
  /// Shows a file selected in its folder (else the folder), in the background.
  virtual void reveal_path(std::string_view path) { (void)path; }
  /// The running program's path.
  [[nodiscard]] virtual std::expected<std::string, Error> app_path() const {
    return std::unexpected(Error("not yet implemented"));
  }
  /// The user's downloads folder, if the platform knows one.
  [[nodiscard]] virtual std::optional<std::string> downloads_folder() const { return std::nullopt; }

  // --- System integration: identity, notifications, dock menu ---
  // Called on the interface thread. A platform without these services
  // ignores them.

  /// Gives the process the identity the system files its windows,
  /// notifications and taskbar entries under.
  virtual void set_app_identity(std::string_view id, std::string_view display_name) {
    (void)id;
    (void)display_name;
  }
  /// Shows the notification, replacing one shown under the same id.
  virtual void show_system_notification(ToastRequest request) { (void)request; }
  /// Takes the notification shown under `id` away; an unknown id does nothing.
  virtual void dismiss_system_notification(std::string_view id) { (void)id; }
  /// Stores the callback run on the interface thread when the user clicks a
  /// notification or one of its buttons, replacing the one stored before.
  virtual void on_system_notification_activated(Callback<void(NotificationActivation)> callback) {
    (void)callback;
  }
  /// Replaces the dock menu with `items` (the key map names their shortcuts
  /// where a platform shows them).
  virtual void set_dock_menu(std::vector<MenuItem> items, const Keymap& keymap) {
    (void)items;
    (void)keymap;
  }
  /// Replaces the dock menu and the recent-folders list; answers the entries
  /// the user removed from the system's list since the last write.
  [[nodiscard]] virtual RemovedEntriesReceiver update_jump_list(std::vector<MenuItem> items,
                                                                std::vector<RecentFolderEntry> entries) {
    (void)items;
    (void)entries;
    return ready_receiver<std::vector<RecentFolderEntry>>({});
  }
  /// Runs the dock menu's action at `index` through the app-menu-action
  /// callback on the interface thread, as a choice in the system's menu does.
  virtual void perform_dock_menu_action(std::size_t index) { (void)index; }
  /// Stores the callback run with the action the user chose in an
  /// application menu of the system's (the dock menu).
  virtual void on_app_menu_action(Callback<void(AnyAction)> callback) { (void)callback; }

  /// The text system every window of the platform shapes and rasterises with.
  [[nodiscard]] virtual std::shared_ptr<PlatformTextSystem> text_system() const = 0;
};

}  // namespace veska::quirn
