#pragma once

/// The platform's hidden message window: the top-level window of class
/// "Quirn::PlatformWindow" through which work reaches the interface thread.
/// Its creation builds the dispatcher and the state shared with the platform
/// object. Windows only.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>
#include <string_view>

#include "veska/quirn/action.hpp"
#include "veska/quirn/main_queue.hpp"
#include "veska/windows_backend/windows_dispatcher.hpp"

namespace veska::windows_backend {

/// An error of the platform's construction. The texts are the framework's own
/// (English), byte for byte.
struct PlatformError {
  std::string message;
  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

inline constexpr std::string_view k_missing_main_sender = "missing main sender";
inline constexpr std::string_view k_missing_main_receiver = "missing main receiver";
inline constexpr std::string_view k_missing_dispatcher = "missing dispatcher";
inline constexpr std::string_view k_create_window_did_not_run = "CreateWindowExW did not run correctly.";

/// The window class of the message window.
inline constexpr std::wstring_view k_platform_window_class = L"Quirn::PlatformWindow";

/// The platform's stored callbacks, one slot each, filled by the matching
/// `Platform` operation. The message window runs them by the slot rule: a
/// callback is taken out of its slot while it runs (so a nested occurrence of
/// the same event finds nothing), then put back; a callback stored into the
/// slot meanwhile is dropped. The slots are released in this order.
struct PlatformCallbacks {
  /// Never run on Windows: the system hands links over by command line.
  std::move_only_function<void(std::vector<std::string>)> open_urls;
  /// Answers true when the application has shut down or no longer exists.
  std::move_only_function<bool()> quit;
  /// Never run on Windows.
  std::move_only_function<void()> reopen;
  /// Runs the dock-menu (jump list) action the user chose.
  std::move_only_function<void(const quirn::AnyAction&)> app_menu_action;
  /// Never run on Windows, which has no application menu bar.
  std::move_only_function<void()> will_open_app_menu;
  std::move_only_function<bool(const quirn::AnyAction&)> validate_app_menu_command;
  std::move_only_function<void()> keyboard_layout_change;
  std::move_only_function<void()> system_suspend;
  std::move_only_function<void()> system_resume;
  /// Runs when the battery saver turns on or off; the new state is read back
  /// through battery_saver_on.
  std::move_only_function<void()> power_saving_change;
  std::move_only_function<void()> displays_changed;

  PlatformCallbacks() = default;
  PlatformCallbacks(PlatformCallbacks&&) = default;
  PlatformCallbacks& operator=(PlatformCallbacks&&) = default;
  /// Members would go in reverse; the slots are released first to last.
  ~PlatformCallbacks() { release_in_order(); }
  void release_in_order();
};

/// The platform's UI windows, in the order they opened: what a cursor change
/// is posted to. A window joins when it opens and leaves when the message
/// window hears it was destroyed. Read from any thread under the lock.
struct WindowList {
  mutable std::shared_mutex lock;
  std::vector<WindowHandle> windows;

  void add(WindowHandle window);
  void remove(WindowHandle window);
  [[nodiscard]] std::vector<WindowHandle> snapshot() const;
  [[nodiscard]] bool contains(WindowHandle window) const;
};

/// The state the platform object shares with its message window. Used on the
/// interface thread only; the message window holds it weakly.
struct WindowsPlatformState {
  std::uint64_t validation_number = 0;
  std::shared_ptr<WindowsDispatcher> dispatcher;
  quirn::MainQueue::Receiver main_receiver;
  PlatformCallbacks callbacks;
  /// The jump list's dock-menu actions, by index.
  std::vector<quirn::AnyAction> dock_menu_actions;
  bool battery_saver_on = false;
  /// The cursor (HCURSOR) UI windows show: the system's arrow at creation.
  void* current_cursor = nullptr;
  std::shared_ptr<WindowList> windows = std::make_shared<WindowList>();
  /// WM_BACKEND_DEVICE_LOST: the frame clock made new GPU devices (the
  /// record lives only during the call); the platform takes them.
  std::move_only_function<void(const void* devices)> devices_recreated;
};

/// Lives on the constructor's stack while CreateWindowExW runs; the window
/// procedure takes the sender and receiver out of it during WM_NCCREATE and
/// leaves the dispatcher and the state (or an error) in it.
struct MessageWindowCreateContext {
  std::optional<std::expected<std::shared_ptr<WindowsPlatformState>, PlatformError>> result;
  std::optional<quirn::MainQueue::Receiver> main_receiver;
  std::uint64_t validation_number = 0;
  std::optional<quirn::MainQueue::Sender> main_sender;
  std::shared_ptr<WindowsDispatcher> dispatcher;
  /// Handed to the dispatcher the window procedure builds.
  DispatcherSystem system;
};

/// What the platform keeps of its message window.
struct PlatformMessageWindow {
  WindowHandle window = nullptr;
  std::shared_ptr<WindowsPlatformState> state;
  std::shared_ptr<WindowsDispatcher> dispatcher;
};

/// Registers the window class "Quirn::PlatformWindow" (the result is not
/// checked: a second registration fails harmlessly).
void register_platform_window_class();

/// Creates the message window with the context and reads back what the window
/// procedure left there: the state, or "missing main sender", "missing main
/// receiver", "missing dispatcher", "CreateWindowExW did not run correctly.",
/// or the Windows error of CreateWindowExW.
std::expected<PlatformMessageWindow, PlatformError> create_message_window(MessageWindowCreateContext& context);

/// The platform constructor's steps for the interface thread's queue: creates
/// the main-thread channel, draws the validation number, registers the class,
/// creates the message window and reads the battery-saver state. Must run on
/// the thread that will pump the window.
std::expected<PlatformMessageWindow, PlatformError> create_platform_message_window(DispatcherSystem system = {});

/// 64 bits from the system's cryptographic generator.
[[nodiscard]] std::uint64_t draw_validation_number();

/// The interface thread's message loop: GetMessageW for every window of the
/// thread until WM_QUIT, each message offered to the keyboard filter first,
/// else translated and dispatched.
void run_message_loop(WindowsPlatformState& state);

/// DestroyWindow of the message window; a failure is logged ("Destroying
/// platform window" over the Windows error).
void destroy_message_window(WindowHandle window);

}  // namespace veska::windows_backend
