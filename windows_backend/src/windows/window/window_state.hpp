#pragma once

// The state of one UI window, shared by the window object (its one strong
// owner), the tasks queued for the window, and the window procedure, which
// reaches it through a weak reference in the window's user data and holds a
// strong one for each message it handles. Interface thread only.

#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "veska/quirn/callback.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/gpu_adapter.hpp"
#include "directx/directx_atlas.hpp"
#include "directx/directx_renderer.hpp"
#include "veska/quirn/main_queue.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/windows_backend/native_dialogs.hpp"
#include "veska/windows_backend/typing_cursor.hpp"
#include "veska/windows_backend/windows_display.hpp"
#include "windows/input/input_state.hpp"
#include "windows/window/window_composition.hpp"

namespace veska::windows_backend {

struct WindowList;

/// The window's private messages (wParam: the platform's validation number).
inline constexpr UINT k_msg_cursor_changed = WM_USER + 1;
inline constexpr UINT k_msg_force_redraw = WM_USER + 5;
inline constexpr UINT k_msg_device_lost = WM_USER + 7;

/// The window's timers: the 10 ms tick that keeps tasks and frames going
/// while Windows runs a modal move, size or menu loop (the frame clock's
/// invalidations wait meanwhile).
inline constexpr UINT_PTR k_modal_loop_timer = 1;
/// Retries destroying a dropped window whose dialog still held it.
inline constexpr UINT_PTR k_destroy_retry_timer = 3;
inline constexpr UINT k_destroy_retry_interval_ms = 50;

/// The UI framework's callbacks of one window, one slot each, run by the slot
/// rule (taken out while they run, put back after; one stored meanwhile is
/// dropped), the close callback consumed once.
struct WindowCallbacks {
  quirn::Callback<void(quirn::RequestFrameOptions)> request_frame;
  quirn::Callback<quirn::DispatchEventResult(const quirn::PlatformInput&)> input;
  quirn::Callback<void(bool)> active_status;
  quirn::Callback<void(bool)> visibility;
  quirn::Callback<void(bool)> hover;
  quirn::Callback<void(quirn::Size, float)> resize;
  quirn::Callback<void()> moved;
  quirn::Callback<void()> display_changed;
  quirn::Callback<bool()> should_close;
  quirn::Callback<void()> close;
  quirn::Callback<std::optional<quirn::WindowControlArea>()> hit_test_window_control;
  quirn::Callback<void()> appearance_changed;
};

/// What full screen saved of the window, to go back to.
struct SavedWindowStyle {
  LONG style = 0;
  RECT rect{};
};

/// How a window created hidden is shown at its first activation.
enum class PendingShow : std::uint8_t { None, Maximized, Fullscreen, Normal };

struct WindowsWindowState {
  HWND hwnd = nullptr;
  /// The window disabled while this dialog window is open.
  HWND disabled_owner = nullptr;
  WindowCallbacks callbacks;
  /// The frame callback parked while the window is minimised.
  quirn::Callback<void(quirn::RequestFrameOptions)> stashed_frame_callback;
  /// The cursor WM_SETCURSOR shows over the client area; none: hidden.
  std::optional<HCURSOR> current_cursor;
  /// Content origin on the screen and content size, logical pixels.
  quirn::Point origin{};
  quirn::Size logical_size{};
  /// Window rectangle size minus client rectangle size, device pixels.
  POINT border_offset{0, 0};
  float scale_factor = 1.0f;
  std::optional<quirn::Size> min_size;
  quirn::WindowAppearance appearance = quirn::WindowAppearance::Light;
  /// Present while the window is in full screen.
  std::optional<SavedWindowStyle> fullscreen;
  quirn::Bounds fullscreen_restore_bounds{};
  WINDOWPLACEMENT pending_placement{};
  PendingShow pending_show = PendingShow::None;
  /// The hidden state last reported; none until a visibility callback is set.
  std::optional<bool> last_hidden_state;
  bool hovered = false;
  bool pending_forced_redraw = false;
  bool hide_title_bar = false;
  /// The own title bar's window takes its whole rectangle as content, with
  /// no system frame at all: under Wine's decorated mode, where the X
  /// window manager draws the frame and caption, Wine would otherwise cut
  /// the caption's height (the own title bar) off the X window and ask the
  /// manager for a caption of its own; a whole-rectangle window it leaves
  /// undecorated. Its edges resize it through the hit test.
  bool whole_window_content = false;
  bool is_movable = true;
  bool is_resizable = true;
  bool is_minimizable = true;
  std::uint64_t validation_number = 0;
  HWND message_window = nullptr;
  /// The platform's window list, left at WM_DESTROY: the frame clock on its
  /// own thread must not invalidate a handle that is gone.
  std::weak_ptr<WindowList> listed_in;
  /// Shared with the platform and all its windows.
  std::shared_ptr<TypingCursor> cursor;
  /// Set while any window of the platform draws; shared by all of them.
  std::shared_ptr<bool> drawing;
  /// Watched by the window's dialogs; set when the window goes.
  std::shared_ptr<DialogOwner> dialog_guard;
  /// Runs the window's tasks on the interface thread.
  std::shared_ptr<quirn::PlatformDispatcher> dispatcher;
  /// The framework's id of the window.
  quirn::WindowId window_id{};
  /// The monitor the window is on (HMONITOR), its device rectangle for full screen.
  HMONITOR monitor = nullptr;
  RECT monitor_rect{};
  /// That monitor's full bounds, logical pixels: a move whose centre leaves
  /// them looks for the window's monitor again.
  quirn::Bounds display_bounds{};
  /// The interface thread's task queue, run by the modal-loop tick.
  std::optional<quirn::MainQueue::Receiver> task_receiver;
  quirn::WindowBackgroundAppearance background_appearance = quirn::WindowBackgroundAppearance::Opaque;
  /// The window's sprite atlas, on the devices it renders with; shared with
  /// its renderer, which makes it again on new devices.
  std::shared_ptr<DirectXAtlas> atlas;
  /// Draws the window's frames; none for a window opened without devices.
  std::unique_ptr<DirectXRenderer> renderer;
  /// Set while the renderer is in use: a second use from a nested call is a
  /// programming error.
  bool renderer_in_use = false;
  /// Raised when the renderer cannot follow the window's size: the frame
  /// clock makes new devices.
  std::shared_ptr<quirn::GpuAdapterSelection> gpu_adapters;
  /// Set while a dropped window waits for its dialog to let go of it: the
  /// state keeps itself until the window is destroyed (WM_NCDESTROY).
  std::shared_ptr<WindowsWindowState> kept_until_destroyed;
  /// The compositor the window's look is asked of.
  std::shared_ptr<WindowComposition> composition;
  /// Where the window finds its monitors.
  std::shared_ptr<MonitorSource> monitors = system_monitor_source();
  /// Keyboard, mouse and text input.
  WindowInputState input;
};

/// What the window procedure needs to build a window's state at WM_NCCREATE;
/// lives on the stack of the window's creation for CreateWindowExW.
struct WindowCreationContext {
  /// The state with everything but the window and its rectangle filled in.
  WindowsWindowState prototype;
  /// The devices the window's renderer is made on (none: no renderer), and how it presents.
  const DirectXDevices* devices = nullptr;
  RendererOptions renderer_options;
  /// Empty until WM_NCCREATE ran: then the new state or why it failed.
  std::optional<std::expected<std::shared_ptr<WindowsWindowState>, quirn::Error>> result;
};

/// The class procedure of every UI window.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

/// The state behind a UI window, or null (another class's window, or a state
/// already released).
[[nodiscard]] std::shared_ptr<WindowsWindowState> window_state_of(HWND window);

/// Whether `state` is still the state of a live window: a task queued for a
/// window that went meanwhile must not run its callbacks.
[[nodiscard]] inline bool window_alive(const WindowsWindowState& state) {
  return state.hwnd != nullptr && IsWindow(state.hwnd) && window_state_of(state.hwnd).get() == &state;
}

/// The window is on `display` from now on.
inline void store_display(WindowsWindowState& state, const WindowsDisplay& display) {
  state.monitor = static_cast<HMONITOR>(display.handle);
  const auto& device = display.physical_bounds;
  state.monitor_rect = RECT{device[0], device[1], device[0] + device[2], device[1] + device[3]};
  state.display_bounds = display.bounds;
}

/// Runs `work` on the interface thread after the current call, holding the
/// state until then; not at all when the window went meanwhile (its handle
/// may name another window by then).
inline void queue_window_task(const std::shared_ptr<WindowsWindowState>& state, std::move_only_function<void()> work) {
  if (!state->dispatcher) return;
  state->dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([state, work = std::move(work)]() mutable {
                                               if (window_alive(*state)) work();
                                             }),
                                             quirn::TaskPriority::High);
}

/// Destroys a dropped window unless one of its dialogs holds it: then it
/// tries again on its retry tick until the dialog, which sees the window
/// closed, has ended. `held` is the caller's strong reference.
void destroy_when_dialogs_let_go(const std::shared_ptr<WindowsWindowState>& held);

/// Runs a stored callback by the slot rule; a result when it ran.
template <typename Slot, typename... Args>
auto run_slot(Slot& slot, Args&&... args) {
  Slot taken = std::move(slot);
  slot = nullptr;
  using Result = decltype(taken(std::forward<Args>(args)...));
  if constexpr (std::is_void_v<Result>) {
    if (taken) taken(std::forward<Args>(args)...);
    if (taken) slot = std::move(taken);
  } else {
    std::optional<Result> result;
    if (taken) result = taken(std::forward<Args>(args)...);
    if (taken) slot = std::move(taken);
    return result;
  }
}

}  // namespace veska::windows_backend
