/*
 * Runs the platform's unseen top-level window and the interface thread's message loop. Creation
 * sends a context through CreateWindowExW; the WM_NCCREATE step builds the dispatcher and the
 * shared state from it and leaves the result there for the creator to collect. The window itself
 * holds only a weak reference, locked anew for each message. System notices such as session end,
 * power and display changes are handled directly, while the program's own posted messages must
 * first show the validation number. Callbacks stored in the state do the actual work.
 */
#include "veska/windows_backend/message_window.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "veska/base/log.hpp"
#include "veska/base/verify.hpp"
#include "veska/windows_backend/dispatch_rules.hpp"
#include "veska/windows_backend/main_thread_wake.hpp"
#include "logs.hpp"
#include "windows/input/keyboard_input.hpp"
#include "windows/power_setting.hpp"
#include "windows/stored_callbacks.hpp"

namespace veska::windows_backend {
namespace {

// GWLP_USERDATA of the message window points at one of these; the window sees
// the state only while the platform object still holds it.
struct StateCell {
  std::weak_ptr<WindowsPlatformState> state;
};

void process_drained_message(WindowsPlatformState& state, const MSG& message) {
  // A key the framework takes is never translated into a character.
  if (state.windows && handle_key_message_before_dispatch(*state.windows, message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

// The message window's side of the wake protocol.
class MessageWindowWake final : public WakeChannel {
 public:
  explicit MessageWindowWake(WindowsPlatformState& state) : m_state(state) {}

  std::expected<void, Hresult> post_wake() override { return m_state.dispatcher->post_wake(); }

  // Lets painting and input through while main-thread tasks are being run, by the same path as the
  // main loop, so key messages are still offered to the framework first.
  void handle_paint_and_input() override {
    MSG message;
    // One paint at most: PM_REMOVE does not take a WM_PAINT off the queue while its window still
    // has an area to redraw, so a loop here might not end.
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT)) process_drained_message(m_state, message);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) process_drained_message(m_state, message);
  }

 private:
  WindowsPlatformState& m_state;
};

LRESULT handle_end_session(WindowsPlatformState& state, HWND window, WPARAM wparam, LPARAM lparam) {
  // Zero means that the session is not ending after all, so the quit callback must not run.
  if (wparam == 0) return DefWindowProcW(window, WM_ENDSESSION, wparam, lparam);
  const std::optional<bool> shut_down = run_stored(state.callbacks.quit);
  std::fflush(stderr);
  // Only a callback that returned true ends the process on the spot. False, or no result, posts
  // WM_QUIT and lets the message loop finish normally.
  if (shut_down.value_or(false)) ExitProcess(0);
  PostQuitMessage(0);
  return 0;
}

void handle_power_setting_change(WindowsPlatformState& state, LPARAM lparam) {
  const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lparam);
  // The payload's type depends on the setting, so both the GUID and the size are checked before
  // the bytes are read as a DWORD.
  if (setting == nullptr || !IsEqualGUID(setting->PowerSetting, k_guid_power_saving_status) ||
      setting->DataLength != sizeof(DWORD)) {
    return;
  }
  DWORD value = 0;
  std::memcpy(&value, setting->Data, sizeof(value));
  if (value != 0 && value != 1) return;
  const bool on = value == 1;
  const bool changed = on != state.battery_saver_on;
  // Stored before the callback runs, so a callback that asks sees the new value. A notice that
  // repeats the current value runs nothing.
  state.battery_saver_on = on;
  if (changed) run_stored(state.callbacks.power_saving_change);
}

LRESULT handle_power_broadcast(WindowsPlatformState& state, WPARAM wparam, LPARAM lparam) {
  switch (wparam) {
    case PBT_APMSUSPEND:
      run_stored(state.callbacks.system_suspend);
      break;
    case PBT_APMRESUMEAUTOMATIC:
      run_stored(state.callbacks.system_resume);
      break;
    case PBT_POWERSETTINGCHANGE:
      handle_power_setting_change(state, lparam);
      break;
    default:
      break;
  }
  // TRUE is the answer for every power event, including those not acted on.
  return 1;
}

// Runs inside CreateWindowExW. Returning 0 makes that call fail with a null window, so a failure
// leaves its reason in the context first; without a context there is nowhere to leave one. The
// sender and receiver are moved out, so a context serves one window.
LRESULT handle_nccreate(HWND window, WPARAM wparam, LPARAM lparam) {
  const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
  auto* context = static_cast<MessageWindowCreateContext*>(create->lpCreateParams);
  if (context == nullptr) return 0;

  auto fail = [&](std::string_view message) -> LRESULT {
    context->result = std::unexpected(PlatformError{std::string(message)});
    return 0;
  };

  if (!context->main_sender) return fail(k_missing_main_sender);
  quirn::MainQueue::Sender sender = std::move(*context->main_sender);
  // Moving from the value leaves the optional set; the reset marks the sender as used up.
  context->main_sender.reset();
  context->dispatcher = std::make_shared<WindowsDispatcher>(std::move(sender), GetCurrentThreadId(), window,
                                                            context->validation_number, context->system);

  std::shared_ptr<WindowsDispatcher> dispatcher = context->dispatcher;
  if (!dispatcher) return fail(k_missing_dispatcher);
  if (!context->main_receiver) return fail(k_missing_main_receiver);
  auto state = std::make_shared<WindowsPlatformState>(WindowsPlatformState{
      .validation_number = context->validation_number,
      .dispatcher = std::move(dispatcher),
      .main_receiver = std::move(*context->main_receiver),
      .callbacks = {},
      .dock_menu_actions = {},
      .battery_saver_on = false,
      .current_cursor = nullptr,
      .windows = std::make_shared<WindowList>(),
      .devices_recreated = {},
  });
  context->main_receiver.reset();

  // The window owns the cell until WM_NCDESTROY. The cell has to be made before the next line
  // moves the state into the context, or its weak reference would be empty.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new StateCell{state}));
  context->result = std::move(state);
  return DefWindowProcW(window, WM_NCCREATE, wparam, lparam);
}

LRESULT handle_message(WindowsPlatformState& state, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // Agrees to the session's end; the quit callback waits for WM_ENDSESSION, which tells
      // whether it really happens.
      return 1;
    case WM_ENDSESSION:
      return handle_end_session(state, window, wparam, lparam);
    case WM_DISPLAYCHANGE:
      // Posted, not run here, so the callback runs from the queue later and not while the system
      // is sending its notice.
      if (!PostMessageW(window, k_msg_displays_changed, static_cast<WPARAM>(state.validation_number), 0)) {
        k_platform_log.error("Failed to post the displays-changed message: ", to_string(hresult_from_win32(GetLastError())));
      }
      return 0;
    case WM_POWERBROADCAST:
      return handle_power_broadcast(state, wparam, lparam);
    default:
      break;
  }
  if (!is_message_window_custom_message(message)) return DefWindowProcW(window, message, wparam, lparam);

  // Any process can post to a top-level window; only messages that carry the
  // platform's validation number are acted on.
  if (static_cast<std::uint64_t>(wparam) != state.validation_number) {
    k_platform_log.error("Wrong validation number while processing message: ", message);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  switch (message) {
    case k_msg_main_thread_tasks: {
      // Gives the task run its means to post another wake and to let paint and input through. It
      // refers to the state, which the window procedure keeps alive for the whole message.
      MessageWindowWake wake(state);
      const std::shared_ptr<WindowsDispatcher> dispatcher = state.dispatcher;
      run_main_thread_tasks(state.main_receiver, [&dispatcher] { return dispatcher->now(); }, wake);
      break;
    }
    case k_msg_keyboard_layout_changed:
      run_stored(state.callbacks.keyboard_layout_change);
      break;
    case k_msg_displays_changed:
      run_stored(state.callbacks.displays_changed);
      break;
    case k_msg_dock_menu_action: {
      const auto index = static_cast<std::uint64_t>(lparam);
      // The cast makes a negative value a huge index, so one comparison covers both ends. With two
      // actions, 0 and 1 run, and 2 is logged and dropped.
      if (index >= state.dock_menu_actions.size()) {
        k_platform_log.error("Dock menu for index ", index, " not found");
        break;
      }
      // A copy: the callback may change the jump list while it runs.
      const quirn::AnyAction action = state.dock_menu_actions[index];
      run_stored(state.callbacks.app_menu_action, action);
      break;
    }
    case k_msg_close_one_window:
      // Only takes the handle off the list; the window is not destroyed here, and an unknown
      // handle changes nothing.
      state.windows->remove(reinterpret_cast<WindowHandle>(lparam));
      break;
    case k_msg_gpu_devices_recreated:
      if (state.devices_recreated) state.devices_recreated(reinterpret_cast<const void*>(lparam));
      break;
    default:
      break;
  }
  return 0;
}

LRESULT CALLBACK platform_message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) return handle_nccreate(window, wparam, lparam);

  auto* cell = reinterpret_cast<StateCell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE, or after a failed one, find no cell and get the
  // default handling.
  if (cell == nullptr) return DefWindowProcW(window, message, wparam, lparam);

  LRESULT result = 0;
  // The strong reference lasts for the whole message, so a callback that lets go of the platform
  // cannot destroy the state under its handler.
  if (std::shared_ptr<WindowsPlatformState> state = cell->state.lock()) {
    result = handle_message(*state, window, message, wparam, lparam);
  } else {
    result = DefWindowProcW(window, message, wparam, lparam);
  }
  // Done whether or not the state still exists, since the cell belongs to the window. The pointer
  // is cleared first, so a later message finds none.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete cell;
  }
  return result;
}

}  // namespace

void WindowList::add(WindowHandle window) {
  std::unique_lock guard(lock);
  windows.push_back(window);
}

void WindowList::remove(WindowHandle window) {
  std::unique_lock guard(lock);
  std::erase(windows, window);
}

bool WindowList::contains(WindowHandle window) const {
  std::shared_lock guard(lock);
  return std::ranges::find(windows, window) != windows.end();
}

// A copy, so the caller can walk it without the lock while windows come and go; a handle in it may
// be off the list by then.
std::vector<WindowHandle> WindowList::snapshot() const {
  std::shared_lock guard(lock);
  return windows;
}

// Setting a callback to null destroys it with everything it captured. Doing so one by one fixes
// the order here, whatever order the members are declared in.
void PlatformCallbacks::release_in_order() {
  open_urls = nullptr;
  quit = nullptr;
  reopen = nullptr;
  app_menu_action = nullptr;
  will_open_app_menu = nullptr;
  validate_app_menu_command = nullptr;
  keyboard_layout_change = nullptr;
  system_suspend = nullptr;
  system_resume = nullptr;
  power_saving_change = nullptr;
  displays_changed = nullptr;
}

// Ends at WM_QUIT, such as the one handle_end_session posts. Without a window filter it serves
// every window of the calling thread.
void run_message_loop(WindowsPlatformState& state) {
  MSG message;
  // 0 is WM_QUIT; -1 (an invalid window filter) cannot happen without a filter.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) process_drained_message(state, message);
}

void register_platform_window_class() {
  WNDCLASSW window_class{};
  window_class.style = 0;
  window_class.lpfnWndProc = &platform_message_window_proc;
  window_class.lpszClassName = k_platform_window_class.data();
  // A second registration in the same process fails because the name is taken, and the first one
  // goes on serving.
  RegisterClassW(&window_class);
}

std::expected<PlatformMessageWindow, PlatformError> create_message_window(MessageWindowCreateContext& context) {
  // No parent makes this a top-level window, which a message-only window is not; only the former
  // receives system broadcasts. WS_EX_TOOLWINDOW keeps it off the taskbar.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, k_platform_window_class.data(), nullptr, 0, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, &context);
  // Read at once, before another call can replace the thread's last error.
  const Hresult create_error = window == nullptr ? hresult_from_win32(GetLastError()) : Hresult{};

  // The context is asked before the handle: a failure in WM_NCCREATE also gives a null window, and
  // its own message says more than the system's code.
  if (!context.result) return std::unexpected(PlatformError{std::string(k_create_window_did_not_run)});
  if (!*context.result) return std::unexpected(context.result->error());
  std::shared_ptr<WindowsPlatformState> state = std::move(**context.result);
  context.result.reset();

  std::shared_ptr<WindowsDispatcher> dispatcher = std::exchange(context.dispatcher, nullptr);
  if (!dispatcher) return std::unexpected(PlatformError{std::string(k_create_window_did_not_run)});
  if (window == nullptr) return std::unexpected(PlatformError{to_string(create_error)});
  return PlatformMessageWindow{window, std::move(state), std::move(dispatcher)};
}

std::expected<PlatformMessageWindow, PlatformError> create_platform_message_window(DispatcherSystem system) {
  auto [sender, receiver] = quirn::MainQueue::create();
  MessageWindowCreateContext context;
  context.validation_number = draw_validation_number();
  context.main_sender = std::move(sender);
  context.main_receiver = std::move(receiver);
  context.system = std::move(system);
  register_platform_window_class();
  auto created = create_message_window(context);
  if (!created) return created;
  SYSTEM_POWER_STATUS power{};
  // Sets the starting value without running the callback; later power notices are compared with
  // it. A failed query is only logged and leaves it false.
  if (GetSystemPowerStatus(&power)) {
    // The fourth byte is SystemStatusFlag since Windows 10 (mingw still calls it Reserved1).
    created->state->battery_saver_on = power.Reserved1 == 1;
  } else {
    k_platform_log.warn("Failed to query Windows battery saver status: ", to_string(hresult_from_win32(GetLastError())));
  }
  return created;
}

std::uint64_t draw_validation_number() {
  // Any process may post to a top-level window, so the number must not be
  // guessable: it comes from the system's cryptographic generator.
  std::uint64_t number = 0;
  // With this flag the algorithm handle has to be null. NTSTATUS reports failure by a negative
  // value, hence the sign test below.
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&number), sizeof(number),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  VESKA_VERIFY_MSG(status >= 0, "the system random generator failed");
  return number;
}

// Has to run on the thread that created the window. It brings the WM_NCDESTROY that frees the
// cell; a failure is only logged.
void destroy_message_window(WindowHandle window) {
  if (!DestroyWindow(window)) {
    k_platform_log.error("Destroying platform window: ", to_string(hresult_from_win32(GetLastError())));
  }
}

}  // namespace veska::windows_backend
