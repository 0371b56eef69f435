// The procedure of every UI window: finds the window's state through the weak
// reference in its user data, keeps the state alive for the message, hands
// the message to its handler and answers for it. Callbacks may close the
// window, replace themselves or send further messages to it; the slot rule
// and the strong reference held here keep every such case safe.

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logs.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/windows_backend/dispatch_rules.hpp"
#include "veska/windows_backend/message_window.hpp"
#include "veska/windows_backend/system_appearance.hpp"
#include "windows/input/drop_target.hpp"
#include "windows/input/ime_input.hpp"
#include "windows/input/keyboard_input.hpp"
#include "windows/input/touchpad.hpp"
#include "windows/input/window_input.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_state.hpp"
#include "windows/window/window_geometry.hpp"

namespace veska::windows_backend {
namespace {

/// What GWLP_USERDATA holds: never the state itself, which goes with the
/// window object, only a weak reference to it.
struct StateCell {
  std::weak_ptr<WindowsWindowState> state;
};

/// A handler's answer: handled with a value, or left to DefWindowProcW.
struct Answer {
  bool handled = false;
  LRESULT value = 0;
};
constexpr Answer handled(LRESULT value = 0) { return {true, value}; }
constexpr Answer not_handled() { return {false, 0}; }

StateCell* cell_of(HWND window) { return reinterpret_cast<StateCell*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

LRESULT handle_nccreate(HWND window, WPARAM wparam, LPARAM lparam) {
  const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
  auto* context = static_cast<WindowCreationContext*>(create->lpCreateParams);
  if (context == nullptr) return DefWindowProcW(window, WM_NCCREATE, wparam, lparam);
  auto state = std::make_shared<WindowsWindowState>(std::move(context->prototype));
  state->hwnd = window;
  const UINT dpi = GetDpiForWindow(window);
  state->scale_factor = static_cast<float>(dpi == 0 ? 96 : dpi) / 96.0f;
  const float scale = state->scale_factor;
  state->origin = {static_cast<float>(create->x) / scale, static_cast<float>(create->y) / scale};
  state->logical_size = {static_cast<float>(create->cx) / scale, static_cast<float>(create->cy) / scale};
  state->fullscreen_restore_bounds = {state->origin, state->logical_size};
  read_input_settings(*state);
  if (context->devices != nullptr) {
    auto renderer = DirectXRenderer::create(window, *context->devices, state->atlas, context->renderer_options);
    if (!renderer) {
      // The window is not made: nothing of it is left behind.
      context->result = std::unexpected(renderer.error());
      return FALSE;
    }
    state->renderer = std::move(*renderer);
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new StateCell{state}));
  context->result = std::move(state);
  return DefWindowProcW(window, WM_NCCREATE, wparam, lparam);
}

void post_to_message_window(const WindowsWindowState& state, UINT message, LPARAM lparam, std::string_view what) {
  if (state.message_window == nullptr) return;
  if (!PostMessageW(state.message_window, message, static_cast<WPARAM>(state.validation_number), lparam)) {
    k_events_log.error("failed to post the ", what, " notice: ", describe_last_error());
  }
}

// --- Drawing ---

Answer paint(WindowsWindowState& state, bool force) {
  const HWND window = state.hwnd;
  auto validate = [window] {
    if (!ValidateRect(window, nullptr)) k_events_log.error("ValidateRect failed: ", describe_last_error());
  };
  if (state.drawing && *state.drawing) {
    k_events_log.debug("deferring re-entrant draw of window ", reinterpret_cast<std::uintptr_t>(window));
    if (force) state.pending_forced_redraw = true;
    validate();
    return handled();
  }
  if (!state.callbacks.request_frame) return not_handled();
  if (state.drawing) *state.drawing = true;
  // The touchpad's gestures of this frame reach the framework before it draws.
  run_touchpad_frame(state);
  const bool forced = force || std::exchange(state.pending_forced_redraw, false);
  // After new devices nothing is drawn until a forced frame.
  if (forced && state.renderer) {
    if (state.renderer_in_use) quirn::fatal("the window's renderer is already in use");
    state.renderer->clear_skip_draws();
  }
  run_slot(state.callbacks.request_frame, quirn::RequestFrameOptions{.force_render = forced});
  if (IsWindow(window)) update_ime_association(state);
  validate();
  if (state.drawing) *state.drawing = false;
  return handled();
}

// --- Tasks after the message ---

/// The hidden state read again; reported when it changed.
void report_visibility_change(WindowsWindowState& state) {
  if (!state.last_hidden_state) return;
  const bool hidden = !IsWindowVisible(state.hwnd) || IsIconic(state.hwnd);
  if (hidden == *state.last_hidden_state) return;
  state.last_hidden_state = hidden;
  run_slot(state.callbacks.visibility, hidden);
}

void report_active_status(WindowsWindowState& state, bool active) { run_slot(state.callbacks.active_status, active); }

/// After the current message, as long as someone watches the hidden state.
void queue_visibility_check(const std::shared_ptr<WindowsWindowState>& held) {
  if (!held->last_hidden_state) return;
  queue_window_task(held, [state = held.get()] { report_visibility_change(*state); });
}

/// The framework hears of the activation after WM_ACTIVATE has returned, so
/// what it does then (open a window, move the focus) is not done inside the
/// system's activation.
Answer activation_changed(const std::shared_ptr<WindowsWindowState>& held, WPARAM wparam) {
  const bool active = LOWORD(wparam) != WA_INACTIVE;
  if (!active && held->cursor) held->cursor->reset();
  handle_activate(*held, active);
  queue_window_task(held, [state = held.get(), active] { report_active_status(*state, active); });
  return not_handled();
}

// --- Size, moves, displays, DPI ---

void handle_resize(WindowsWindowState& state, int width, int height, float scale, bool resize_swap_chain) {
  state.logical_size = {static_cast<float>(width) / scale, static_cast<float>(height) / scale};
  if (resize_swap_chain && state.renderer) {
    if (state.renderer_in_use) quirn::fatal("the window's renderer is already in use");
    state.renderer_in_use = true;
    auto resized = state.renderer->resize(static_cast<std::uint32_t>(std::max(width, 1)),
                                          static_cast<std::uint32_t>(std::max(height, 1)));
    state.renderer_in_use = false;
    if (!resized) {
      k_events_log.error("Failed to resize renderer, invalidating devices: ", resized.error().message());
      if (state.gpu_adapters) state.gpu_adapters->request_recreate();
    }
  }
  run_slot(state.callbacks.resize, state.logical_size, scale);
}

Answer size(const std::shared_ptr<WindowsWindowState>& held, WPARAM wparam, LPARAM lparam) {
  WindowsWindowState& state = *held;
  queue_visibility_check(held);
  if (wparam == SIZE_MINIMIZED) {
    if (state.callbacks.request_frame) state.stashed_frame_callback = std::move(state.callbacks.request_frame);
    state.callbacks.request_frame = nullptr;
    return handled();
  }
  const int width = std::max<int>(LOWORD(lparam), 1);
  const int height = std::max<int>(HIWORD(lparam), 1);
  // A restore from minimised keeps the swap chain as it was.
  const bool restored = static_cast<bool>(state.stashed_frame_callback);
  if (restored) {
    state.callbacks.request_frame = std::move(state.stashed_frame_callback);
    state.stashed_frame_callback = nullptr;
  }
  handle_resize(state, width, height, state.scale_factor, !restored);
  return handled();
}

bool bounds_contain(const quirn::Bounds& bounds, quirn::Point point) {
  return point.x >= bounds.origin.x && point.x <= bounds.origin.x + bounds.size.width && point.y >= bounds.origin.y &&
         point.y <= bounds.origin.y + bounds.size.height;
}

Answer move(WindowsWindowState& state, LPARAM lparam) {
  const float scale = state.scale_factor;
  state.origin = {static_cast<float>(static_cast<short>(LOWORD(lparam))) / scale,
                  static_cast<float>(static_cast<short>(HIWORD(lparam))) / scale};
  const quirn::Point centre{state.origin.x + state.logical_size.width / 2,
                            state.origin.y + state.logical_size.height / 2};
  if (!bounds_contain(state.display_bounds, centre)) {
    // A minimised window is on no monitor: it stays with the one it had.
    void* monitor = state.monitors->monitor_of_window(state.hwnd);
    if (monitor != nullptr && monitor != state.monitor) {
      const std::optional<WindowsDisplay> display = state.monitors->display_of(monitor);
      if (!display) return not_handled();
      store_display(state, *display);
      run_slot(state.callbacks.display_changed);
    }
  }
  run_slot(state.callbacks.moved);
  return handled();
}

Answer display_change(WindowsWindowState& state) {
  void* monitor = state.monitors->monitor_of_window(state.hwnd);
  if (monitor == nullptr) {
    k_events_log.error("No monitor detected!");
    return not_handled();
  }
  // The same monitor may have changed its rectangle or scale: read it again.
  const std::optional<WindowsDisplay> display = state.monitors->display_of(monitor);
  if (!display) return not_handled();
  store_display(state, *display);
  run_slot(state.callbacks.display_changed);
  return handled();
}

// --- Modal loops ---

void start_modal_loop_timer(HWND window) {
  if (SetTimer(window, k_modal_loop_timer, 10, nullptr) == 0) {
    k_events_log.error("unable to create timer: ", describe_last_error());
  }
}

void stop_modal_loop_timer(HWND window) {
  if (!KillTimer(window, k_modal_loop_timer)) k_events_log.error("unable to kill timer: ", describe_last_error());
}

Answer on_timer(WindowsWindowState& state, WPARAM id) {
  if (id == k_destroy_retry_timer) {
    if (state.kept_until_destroyed) destroy_when_dialogs_let_go(state.kept_until_destroyed);
    return handled();
  }
  if (id != k_modal_loop_timer) return not_handled();
  // The thread's own loop waits under Windows' modal one: its tasks run here.
  // A task may close this window; the state stays alive, and painting a
  // window that went does nothing.
  if (state.task_receiver) {
    while (std::optional<quirn::Runnable> task = state.task_receiver->pop()) task->run();
  }
  if (!IsWindow(state.hwnd)) return handled();
  return paint(state, false);
}

void refresh_border_offset(WindowsWindowState& state) {
  if (auto frame = window_frame_size(state.hwnd)) {
    state.border_offset = *frame;
  } else {
    k_events_log.error("unable to read the window frame: ", frame.error().message());
  }
}

Answer dpi_changed(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  const HWND window = state.hwnd;
  const bool was_maximized = !state.fullscreen && IsZoomed(window);
  const UINT dpi = LOWORD(wparam);
  // DPI 0 would make every logical size infinite; such a message is no
  // change of scale the window can follow.
  if (dpi == 0) return handled();
  state.scale_factor = static_cast<float>(dpi) / 96.0f;
  touchpad_scale_changed(state, state.scale_factor);
  refresh_border_offset(state);
  if (was_maximized) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return handled();
    const RECT work = info.rcWork;
    const int width = work.right - work.left;
    const int height = work.bottom - work.top;
    if (!SetWindowPos(window, nullptr, work.left, work.top, width, height,
                      SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER)) {
      k_events_log.error("unable to set maximized window position after dpi has changed: ", describe_last_error());
    }
    handle_resize(state, width, height, state.scale_factor, true);
    return handled();
  }
  const auto* suggested = reinterpret_cast<const RECT*>(lparam);
  if (suggested == nullptr || suggested->right < suggested->left || suggested->bottom < suggested->top) {
    k_events_log.error("unable to set window position after dpi has changed: no usable rectangle");
    return handled();
  }
  if (!SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                    suggested->bottom - suggested->top, SWP_NOACTIVATE | SWP_NOZORDER)) {
    k_events_log.error("unable to set window position after dpi has changed: ", describe_last_error());
  }
  return handled();
}

Answer min_max_info(const WindowsWindowState& state, LPARAM lparam) {
  if (!state.min_size) return not_handled();
  auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
  info->ptMinTrackSize.x = saturating_truncate(state.min_size->width * state.scale_factor) + state.border_offset.x;
  info->ptMinTrackSize.y = saturating_truncate(state.min_size->height * state.scale_factor) + state.border_offset.y;
  return handled();
}

// --- The own title bar ---

Answer create(WindowsWindowState& state) {
  if (!state.hide_title_bar) return not_handled();
  constexpr UINT k_refresh_frame = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                                   SWP_NOCOPYBITS | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING;
  static_assert(k_refresh_frame == 0x737);
  if (!SetWindowPos(state.hwnd, nullptr, 0, 0, 0, 0, k_refresh_frame)) {
    k_events_log.error("unable to refresh the window frame: ", describe_last_error());
  }
  return handled();
}

Answer nc_calc_size(const WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  if (!state.hide_title_bar || wparam != TRUE || state.fullscreen || lparam == 0) return not_handled();
  // The whole rectangle is content: the proposed rectangle stays as it is.
  if (state.whole_window_content) return handled(0);
  auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
  const LONG top = params->rgrc[0].top;
  const LRESULT answer = DefWindowProcW(state.hwnd, WM_NCCALCSIZE, wparam, lparam);
  params->rgrc[0].top = top;
  if (IsZoomed(state.hwnd)) {
    const UINT dpi = GetDpiForWindow(state.hwnd);
    params->rgrc[0].top += GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  }
  return handled(answer);
}

Answer window_control_hit(WindowsWindowState& state) {
  const auto area = run_slot(state.callbacks.hit_test_window_control);
  if (!area || !*area) return not_handled();
  const LRESULT caption_or_nothing = state.is_movable ? HTCAPTION : HTNOWHERE;
  switch (**area) {
    case quirn::WindowControlArea::Drag:
      return state.is_movable ? handled(HTCAPTION) : not_handled();
    case quirn::WindowControlArea::Close:
      return handled(HTCLOSE);
    case quirn::WindowControlArea::Maximize:
      return handled(state.is_resizable ? HTMAXBUTTON : caption_or_nothing);
    case quirn::WindowControlArea::Minimize:
      return handled(state.is_minimizable ? HTMINBUTTON : caption_or_nothing);
  }
  return not_handled();
}

Answer nc_hit_test(WindowsWindowState& state, LPARAM lparam) {
  if (state.fullscreen) return not_handled();
  // The callback may close the window: the state stays alive, but the window
  // may be gone, so its answer is all that is used of it then.
  const Answer control = window_control_hit(state);
  if (!state.hide_title_bar || !IsWindow(state.hwnd)) return control;
  const HWND window = state.hwnd;
  const UINT dpi = GetDpiForWindow(window);
  const int frame_x = GetSystemMetricsForDpi(SM_CXFRAME, dpi);
  const int frame_y = GetSystemMetricsForDpi(SM_CYFRAME, dpi);
  const int padding = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  POINT point{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
  if (!ScreenToClient(window, &point)) k_events_log.error("ScreenToClient failed: ", describe_last_error());
  if (!state.is_resizable || IsZoomed(window)) return control;
  if (state.whole_window_content) {
    // No system frame: the bands inside the edges resize, as the frame would.
    RECT client{};
    GetClientRect(window, &client);
    const int band_x = frame_x + padding;
    const int band_y = frame_y + padding;
    const bool left = point.x < band_x;
    const bool right = point.x >= client.right - band_x;
    const bool top = point.y < band_y;
    const bool bottom = point.y >= client.bottom - band_y;
    if (top) return handled(left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP);
    if (bottom) return handled(left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM);
    if (left) return handled(HTLEFT);
    if (right) return handled(HTRIGHT);
    return control;
  }
  if (point.y >= 0 && point.y <= frame_x + padding) {
    if (point.x <= 0) return handled(HTTOPLEFT);
    RECT rect{};
    if (!GetWindowRect(window, &rect)) k_events_log.error("GetWindowRect failed: ", describe_last_error());
    if (point.x >= (rect.right - rect.left - 1) - 2 * (frame_y + padding)) return handled(HTTOPRIGHT);
    return handled(HTTOP);
  }
  return control;
}

// --- Cursor, closing, settings ---

Answer set_cursor(const WindowsWindowState& state, LPARAM lparam) {
  const WORD hit = LOWORD(lparam);
  if ((hit >= HTLEFT && hit <= HTBOTTOMRIGHT) || !IsWindowEnabled(state.hwnd)) return not_handled();
  const bool shown = state.cursor == nullptr || state.cursor->is_shown();
  SetCursor(shown && state.current_cursor ? *state.current_cursor : nullptr);
  return handled();
}

Answer cursor_changed(WindowsWindowState& state, LPARAM lparam) {
  const bool had_cursor = state.current_cursor.has_value();
  const bool has_cursor = lparam != 0;
  if (has_cursor) {
    state.current_cursor = reinterpret_cast<HCURSOR>(lparam);
  } else {
    state.current_cursor.reset();
  }
  // One cursor for another shows at the next WM_SETCURSOR; showing or
  // hiding the pointer is done at once.
  if (had_cursor != has_cursor) SetCursor(reinterpret_cast<HCURSOR>(lparam));
  return handled();
}

Answer close(WindowsWindowState& state) {
  const auto may_close = run_slot(state.callbacks.should_close);
  if (may_close && !*may_close) return handled();
  return not_handled();
}

Answer destroy(WindowsWindowState& state) {
  revoke_window_drop_target(state);
  state.input.touchpad = nullptr;
  quirn::Callback<void()> closed = std::move(state.callbacks.close);
  state.callbacks.close = nullptr;
  if (state.disabled_owner != nullptr) {
    EnableWindow(state.disabled_owner, TRUE);
    SetForegroundWindow(state.disabled_owner);
  }
  // Off the frame clock's list before anything else runs on this thread;
  // the message window's notice below comes too late for the clock.
  if (const std::shared_ptr<WindowList> listed = state.listed_in.lock()) {
    listed->remove(reinterpret_cast<WindowHandle>(state.hwnd));
  }
  if (closed) closed();
  post_to_message_window(state, k_msg_close_one_window, reinterpret_cast<LPARAM>(state.hwnd), "window-closed");
  return handled();
}

Answer setting_change(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  if (wparam != 0) {
    refresh_border_offset(state);
    read_input_settings(state);
    return handled();
  }
  const auto* name = reinterpret_cast<const wchar_t*>(lparam);
  if (name == nullptr || *name == L'\0') return handled();
  // The name comes from whoever broadcast the message: bounded, not trusted.
  const std::wstring_view wide(name, wcsnlen(name, 256));
  const auto setting = from_wide(wide);
  if (!setting) {
    k_events_log.error("System settings changed: ", setting.error().message());
    return handled();
  }
  k_events_log.info("System settings changed: ", *setting);
  if (*setting != "ImmersiveColorSet") return handled();
  const auto appearance = system_appearance();
  if (!appearance) {
    k_events_log.error("unable to get system appearance when handling ImmersiveColorSet: ",
                       appearance.error().message());
    return not_handled();
  }
  if (*appearance == state.appearance) return handled();
  state.appearance = *appearance;
  if (!state.callbacks.appearance_changed) return not_handled();
  run_slot(state.callbacks.appearance_changed);
  // The callback may have closed the window; the state's composition stays.
  if (state.composition && IsWindow(state.hwnd)) set_window_dark_mode(*state.composition, state.hwnd, state.appearance);
  return handled();
}

Answer dispatch(const std::shared_ptr<WindowsWindowState>& held, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowsWindowState& state = *held;
  switch (message) {
    case WM_CREATE:
      return create(state);
    case WM_DESTROY:
      return destroy(state);
    case WM_MOVE:
      return move(state, lparam);
    case WM_SIZE:
      return size(held, wparam, lparam);
    case WM_ACTIVATE:
      return activation_changed(held, wparam);
    case WM_DISPLAYCHANGE:
      return display_change(state);
    case WM_ENTERSIZEMOVE:
    case WM_ENTERMENULOOP:
      start_modal_loop_timer(state.hwnd);
      return not_handled();
    case WM_EXITSIZEMOVE:
      // The loop ended with the pointer anywhere: it counts as gone until it moves.
      state.hovered = false;
      if (state.cursor) state.cursor->reset();
      run_slot(state.callbacks.hover, false);
      if (IsWindow(state.hwnd)) stop_modal_loop_timer(state.hwnd);
      return not_handled();
    case WM_EXITMENULOOP:
      stop_modal_loop_timer(state.hwnd);
      return not_handled();
    case WM_TIMER:
      return on_timer(state, wparam);
    case WM_PAINT:
      return paint(state, false);
    case WM_CLOSE:
      return close(state);
    case WM_SHOWWINDOW:
      queue_visibility_check(held);
      if (wparam == TRUE) paint(state, false);
      return not_handled();
    case WM_SETTINGCHANGE:
      return setting_change(state, wparam, lparam);
    case WM_SETCURSOR:
      return set_cursor(state, lparam);
    case WM_MOUSEACTIVATE:
      return handled(MA_ACTIVATE);
    case WM_GETMINMAXINFO:
      return min_max_info(state, lparam);
    case WM_INPUTLANGCHANGE:
      post_to_message_window(state, k_msg_keyboard_layout_changed, 0, "keyboard-layout");
      return handled();
    case WM_NCDESTROY:
      if (state.dialog_guard) state.dialog_guard->mark_closed();
      // The message's own reference keeps the state to the end of it.
      state.kept_until_destroyed = nullptr;
      return not_handled();
    case WM_NCCALCSIZE:
      return nc_calc_size(state, wparam, lparam);
    case WM_NCHITTEST:
      return nc_hit_test(state, lparam);
    case WM_DPICHANGED:
      return dpi_changed(state, wparam, lparam);
    default:
      break;
  }
  if (const auto input = handle_input_message(state, message, wparam, lparam)) {
    return *input ? handled(**input) : not_handled();
  }
  // The private messages count only with this platform's validation number.
  if (message == k_msg_cursor_changed || message == k_msg_force_redraw || message == k_msg_device_lost) {
    if (wparam != static_cast<WPARAM>(state.validation_number)) return not_handled();
    if (message == k_msg_cursor_changed) return cursor_changed(state, lparam);
    if (message == k_msg_force_redraw) return paint(state, true);
    if (lparam == 0) return not_handled();
    // The frame clock's new devices, valid during this call: the renderer is
    // rebuilt on them and every tile made again; the forced redraw that
    // follows draws again.
    const auto& devices = *reinterpret_cast<const DirectXDevices*>(lparam);
    if (state.renderer) {
      if (state.renderer_in_use) quirn::fatal("the window's renderer is already in use");
      state.renderer_in_use = true;
      state.renderer->handle_device_lost(devices);
      state.renderer_in_use = false;
    } else if (state.atlas) {
      reset_directx_atlas(*state.atlas, devices);
    }
    state.pending_forced_redraw = true;
    return handled();
  }
  return not_handled();
}

}  // namespace

void destroy_when_dialogs_let_go(const std::shared_ptr<WindowsWindowState>& held) {
  const std::shared_ptr<WindowsWindowState> state = held;  // the argument may be the state's own
  const HWND window = state->hwnd;
  if (window == nullptr || !IsWindow(window)) {
    state->kept_until_destroyed = nullptr;
    return;
  }
  // A dialog of the window still runs: it has seen the window closed and
  // ends soon, and is not waited for here, where its thread's messages to
  // this window would wait for us.
  if (state->dialog_guard && !state->dialog_guard->try_begin_turn()) {
    if (!state->kept_until_destroyed) {
      state->kept_until_destroyed = state;
      if (SetTimer(window, k_destroy_retry_timer, k_destroy_retry_interval_ms, nullptr) == 0) {
        k_window_log.error("unable to wait for the window's dialog: ", describe_last_error());
        state->kept_until_destroyed = nullptr;
        if (!DestroyWindow(window)) k_window_log.error("unable to destroy the window: ", describe_last_error());
      }
    }
    return;
  }
  if (state->dialog_guard) state->dialog_guard->end_turn();
  if (!DestroyWindow(window)) {
    k_window_log.error("unable to destroy the window: ", describe_last_error());
    state->kept_until_destroyed = nullptr;
  }
}

std::shared_ptr<WindowsWindowState> window_state_of(HWND window) {
  const StateCell* cell = cell_of(window);
  return cell == nullptr ? nullptr : cell->state.lock();
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) return handle_nccreate(window, wparam, lparam);
  StateCell* cell = cell_of(window);
  if (cell == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  LRESULT result = 0;
  {
    // Held for the whole message: a callback may drop the window object.
    std::shared_ptr<WindowsWindowState> state = cell->state.lock();
    const Answer answer = state ? dispatch(state, message, wparam, lparam) : not_handled();
    result = answer.handled ? answer.value : DefWindowProcW(window, message, wparam, lparam);
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete cell;
  }
  return result;
}

}  // namespace veska::windows_backend
