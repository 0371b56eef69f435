#include "veska/windows_backend/windows_window.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "logs.hpp"
#include "veska/windows_backend/close_request.hpp"
#include "veska/quirn/display.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/windows_backend/shared_resources.hpp"
#include "veska/windows_backend/system_appearance.hpp"
#include "veska/windows_backend/window_attention.hpp"
#include "veska/windows_backend/windows_dialogs.hpp"
#include "veska/windows_backend/windows_display.hpp"
#include "windows/accessibility/uia_provider.hpp"
#include "windows/input/drop_target.hpp"
#include "windows/input/ime_input.hpp"
#include "windows/input/keyboard_input.hpp"
#include "windows/input/touchpad.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_geometry.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

constexpr wchar_t k_non_rude_property[] = L"NonRudeHWND";

void set_non_rude_hwnd(HWND window, bool present) {
  const BOOL done = present ? SetPropW(window, k_non_rude_property, reinterpret_cast<HANDLE>(1))
                            : (RemovePropW(window, k_non_rude_property), TRUE);
  if (!done) k_window_log.error("unable to set the NonRudeHWND property: ", describe_last_error());
}

bool hidden_now(HWND window) { return !IsWindowVisible(window) || IsIconic(window); }

/// The normal rectangle of the placement as logical content bounds, and
/// whether the window is maximised.
std::pair<quirn::Bounds, bool> read_window_placement(const WindowsWindowState& state) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(state.hwnd, &placement)) {
    k_window_log.error("failed to get window placement: ", describe_last_error());
    placement = WINDOWPLACEMENT{};
  }
  const RECT& rect = placement.rcNormalPosition;
  const float scale = state.scale_factor;
  const POINT border = state.border_offset;
  const quirn::Bounds bounds{
      {static_cast<float>(rect.left + border.x / 2) / scale, static_cast<float>(rect.top + border.y / 2) / scale},
      {static_cast<float>(rect.right - rect.left - border.x) / scale,
       static_cast<float>(rect.bottom - rect.top - border.y) / scale}};
  return {bounds, placement.showCmd == SW_SHOWMAXIMIZED};
}

void toggle_fullscreen_now(WindowsWindowState& state) {
  const HWND window = state.hwnd;
  LONG target_style = 0;
  RECT target{};
  const bool entering = !state.fullscreen;
  if (entering) {
    state.fullscreen_restore_bounds = read_window_placement(state).first;
    SavedWindowStyle saved;
    saved.style = static_cast<LONG>(GetWindowLongPtrW(window, GWL_STYLE));
    if (!GetWindowRect(window, &saved.rect)) {
      k_window_log.error("failed to get window rect: ", describe_last_error());
      saved.rect = RECT{};
    }
    state.fullscreen = saved;
    target_style = static_cast<LONG>(static_cast<DWORD>(saved.style) & 0xFF30FFFFu);
    target = state.monitor_rect;
  } else {
    target_style = state.fullscreen->style;
    target = state.fullscreen->rect;
    state.fullscreen.reset();
  }
  set_non_rude_hwnd(window, !entering);
  SetWindowLongPtrW(window, GWL_STYLE, target_style);
  if (!SetWindowPos(window, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
                    SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER)) {
    k_window_log.error("unable to switch full screen: ", describe_last_error());
  }
}

void spawn_toggle_fullscreen(const std::shared_ptr<WindowsWindowState>& state) {
  queue_window_task(state, [state = state.get()] { toggle_fullscreen_now(*state); });
}

/// Shows a hidden window maximised without activating it. Every show command
/// that maximises also activates, so the hidden window takes the state in its
/// style and the rectangle the system maximises to (its monitor's work area
/// with the frame outside it), and is then shown as it is. Under Wine with no
/// window manager, a move that also shows the window was answered by the X
/// server with a smaller size, which Wine took.
void show_maximized_inactive(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    k_window_log.error("failed to read the window's monitor: ", describe_last_error());
    return;
  }
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  // As the system frames a maximised window: a caption's border is not counted.
  const DWORD framed = (style & WS_CAPTION) == WS_CAPTION ? style & ~WS_BORDER : style;
  RECT frame{};
  AdjustWindowRectExForDpi(&frame, framed, FALSE, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)),
                           GetDpiForWindow(window));
  const RECT& work = monitor.rcWork;
  SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(style | WS_MAXIMIZE));
  if (!SetWindowPos(window, nullptr, work.left + frame.left, work.top + frame.top,
                    (work.right - work.left) + (frame.right - frame.left),
                    (work.bottom - work.top) + (frame.bottom - frame.top),
                    SWP_NOACTIVATE | SWP_NOZORDER | SWP_FRAMECHANGED)) {
    k_window_log.error("unable to maximise: ", describe_last_error());
  }
  ShowWindow(window, SW_SHOWNA);
}

/// A window created hidden shows at its first showing with the placement
/// computed when it opened, maximised or then full screen when that was
/// asked for meanwhile. Maximised in the same call that shows it, with the
/// opening's placement as the one it restores to: a maximise asked after
/// the showing met, on a loaded display under Wine, the X server's late
/// answer to the showing itself, which Wine took for a restore, and the
/// window stayed at its normal size. Shown without activation, it takes the
/// maximised state and rectangle while still hidden and then shows as it is.
void apply_pending_placement(const std::shared_ptr<WindowsWindowState>& state, UINT show_command) {
  if (state->pending_show == PendingShow::None) return;
  const PendingShow pending = std::exchange(state->pending_show, PendingShow::None);
  WINDOWPLACEMENT placement = state->pending_placement;
  const bool maximized = pending == PendingShow::Maximized;
  const bool inactive = maximized && show_command == SW_SHOWNOACTIVATE;
  placement.showCmd = inactive ? SW_HIDE : maximized ? SW_SHOWMAXIMIZED : show_command;
  if (!SetWindowPlacement(state->hwnd, &placement)) {
    k_window_log.error("failed to set window placement: ", describe_last_error());
  } else if (inactive) {
    show_maximized_inactive(state->hwnd);
  } else if (pending == PendingShow::Fullscreen) {
    spawn_toggle_fullscreen(state);
  }
}

void activate_now(const std::shared_ptr<WindowsWindowState>& state) {
  const HWND window = state->hwnd;
  apply_pending_placement(state, SW_SHOWNORMAL);
  if (IsIconic(window)) {
    ShowWindowAsync(window, SW_RESTORE);
  } else if (!IsWindowVisible(window)) {
    // Hidden after it was shown (closed to the notification area): it
    // comes back in the size it was hidden in, maximised or not.
    ShowWindow(window, SW_SHOW);
  }
  SetActiveWindow(window);
  SetFocus(window);
  // A synthetic Alt lets a background process take the foreground.
  INPUT keys[2]{};
  keys[0].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = VK_MENU;
  keys[1] = keys[0];
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
  SetForegroundWindow(window);
}

}  // namespace

WindowStyles window_styles(quirn::WindowKind kind, bool resizable, bool minimizable, bool direct_composition_disabled) {
  WindowStyles styles;
  if (kind == quirn::WindowKind::PopUp) {
    styles = {WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST};
  } else {
    styles.style = WS_SYSMENU;
    if (resizable) styles.style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    if (minimizable) styles.style |= WS_MINIMIZEBOX;
    if (kind == quirn::WindowKind::Dialog) {
      styles.style |= WS_POPUP | WS_CAPTION;
      styles.extended = WS_EX_DLGMODALFRAME;
    } else {
      styles.extended = WS_EX_APPWINDOW;
    }
  }
  if (!direct_composition_disabled) styles.extended |= WS_EX_NOREDIRECTIONBITMAP;
  return styles;
}

std::expected<std::unique_ptr<WindowsWindow>, quirn::Error> open_windows_window(const WindowPlatformShare& share,
                                                                               quirn::WindowId id,
                                                                               const quirn::WindowOptions& options) {
  if (options.kind == quirn::WindowKind::AttachedPopup) {
    return std::unexpected(quirn::Error(std::string(quirn::k_popups_not_supported)));
  }
  register_window_class(&window_procedure, share.icon);

  WindowCreationContext context;
  WindowsWindowState& prototype = context.prototype;
  HWND owner = nullptr;
  if (options.kind == quirn::WindowKind::Dialog) {
    if (HWND active = GetActiveWindow(); active != nullptr) {
      EnableWindow(active, FALSE);
      owner = active;
    }
  }
  // Whatever fails from here gives the disabled owner back, and a window
  // made already goes again: nothing would ever reach it.
  HWND made = nullptr;
  auto fail = [owner, &made](quirn::Error error) -> std::expected<std::unique_ptr<WindowsWindow>, quirn::Error> {
    if (made != nullptr) DestroyWindow(made);
    if (owner != nullptr) EnableWindow(owner, TRUE);
    return std::unexpected(std::move(error));
  };
  prototype.disabled_owner = owner;
  prototype.hide_title_bar = options.hidden_title_bar;
  prototype.whole_window_content = options.hidden_title_bar && share.frame_drawn_by_host;
  prototype.is_movable = true;
  prototype.is_resizable = options.resizable;
  prototype.is_minimizable = options.kind != quirn::WindowKind::PopUp;
  prototype.validation_number = share.validation_number;
  prototype.message_window = static_cast<HWND>(share.message_window);
  prototype.listed_in = share.windows;
  prototype.dispatcher = share.dispatcher;
  prototype.cursor = share.cursor;
  prototype.drawing = share.drawing;
  if (share.devices != nullptr) {
    const auto* devices = static_cast<const DirectXDevices*>(share.devices);
    prototype.atlas = std::make_shared<DirectXAtlas>(make_directx_atlas(*devices));
    context.devices = devices;
    context.renderer_options.direct_composition_disabled = share.direct_composition_disabled;
    context.renderer_options.composition = share.direct_composition;
  }
  prototype.gpu_adapters = share.gpu_adapters;
  if (share.current_cursor != nullptr) prototype.current_cursor = static_cast<HCURSOR>(share.current_cursor);
  prototype.window_id = id;
  if (options.min_size.width > 0 || options.min_size.height > 0) prototype.min_size = options.min_size;

  if (share.monitors) prototype.monitors = share.monitors;
  // The display the caller chose (a saved main window's, the viewer's), as
  // on Linux: a monitor at a higher scale beside the primary overlaps it in
  // logical pixels, so the asked rectangle alone would often say the
  // primary. Without a choice, or one no longer connected, the display under
  // the asked rectangle's centre; with no origin, or none under it, the
  // primary.
  const std::vector<WindowsDisplay> all_displays = prototype.monitors->all();
  std::vector<quirn::PlatformDisplay> displays;
  displays.reserve(all_displays.size());
  for (const WindowsDisplay& each : all_displays) displays.push_back(each.to_platform());
  std::optional<WindowsDisplay> display;
  std::optional<quirn::Bounds> asked;
  if (options.origin) asked = quirn::Bounds{*options.origin, {options.width, options.height}};
  if (const quirn::PlatformDisplay* chosen = quirn::asked_display(displays, options.display, asked)) {
    display = all_displays[static_cast<std::size_t>(chosen - displays.data())];
  }
  const bool on_primary = !display;
  if (!display) display = prototype.monitors->primary();
  if (!display) return fail(quirn::Error(std::string(k_no_monitor)));
  store_display(prototype, *display);
  prototype.composition = share.composition ? share.composition : system_window_composition();
  prototype.task_receiver = share.task_receiver;
  prototype.appearance = system_appearance().value_or(quirn::WindowAppearance::Light);

  const WindowStyles styles =
      window_styles(options.kind, options.resizable, prototype.is_minimizable, share.direct_composition_disabled);
  const std::wstring title = to_wide(options.title);
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&window_procedure), &module);
  // A window for another monitor is made on it, so it starts at that
  // monitor's DPI and its placement there is no DPI change.
  const int created_x = on_primary ? CW_USEDEFAULT : display->physical_bounds[0];
  const int created_y = on_primary ? CW_USEDEFAULT : display->physical_bounds[1];
  const HWND window = CreateWindowExW(styles.extended, k_ui_window_class.data(), title.c_str(), styles.style,
                                      created_x, created_y, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, module,
                                      &context);
  if (!context.result) return fail(quirn::Error(describe_last_error()));
  if (!*context.result) return fail(context.result->error());
  std::shared_ptr<WindowsWindowState> state = std::move(**context.result);
  if (window == nullptr) return fail(quirn::Error(describe_last_error()));
  made = window;
  // The dialogs of the window are parented to it.
  state->dialog_guard = std::make_shared<DialogOwner>(reinterpret_cast<std::uintptr_t>(window));
  if (share.accepts_drops) {
    register_window_drop_target(state, static_cast<IDropTargetHelper*>(share.drop_target_helper));
    // Without Direct Manipulation the window still opens; only touchpad
    // gestures are missing then.
    if (auto touchpad = start_direct_manipulation(*state); !touchpad) k_window_log.warn(touchpad.error());
  }

  set_non_rude_hwnd(window, true);
  WindowComposition& composition = *state->composition;
  set_window_dark_mode(composition, window, state->appearance);
  if (options.kind == quirn::WindowKind::PopUp) apply_window_frame_style(composition, window);
  // A window opened to be seen through is so from its first frame.
  if (options.window_background != quirn::WindowBackgroundAppearance::Opaque) {
    state->background_appearance = options.window_background;
    apply_background_appearance(composition, window, options.window_background);
  }
  auto frame = window_frame_size(window);
  if (!frame) return fail(frame.error());
  state->border_offset = *frame;

  // The shared placement rule, on the chosen display.
  const quirn::PlatformDisplay target = display->to_platform();
  const quirn::Bounds requested{options.origin.value_or(quirn::Point{display->bounds.origin.x, display->bounds.origin.y}),
                                {options.width, options.height}};
  const bool clamp = options.kind == quirn::WindowKind::PopUp && !options.resizable;
  quirn::Bounds placed =
      options.origin ? quirn::initial_window_bounds(requested, target,
                                                    clamp ? quirn::PlacementFallback::ClampToWorkArea
                                                          : quirn::PlacementFallback::DefaultBounds)
                     : quirn::Bounds{};
  if (!options.origin) {
    // No origin asked for: the requested size centred on the work area.
    const quirn::Bounds& work = display->visible_bounds;
    const quirn::Size size{std::min(options.width, work.size.width), std::min(options.height, work.size.height)};
    placed = {{work.origin.x + (work.size.width - size.width) / 2, work.origin.y + (work.size.height - size.height) / 2},
              size};
  }
  const float scale = display->scale_factor;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) return fail(quirn::Error(describe_last_error()));
  placement.rcNormalPosition = outer_rect(saturating_round(placed.origin.x * scale),
                                          saturating_round(placed.origin.y * scale),
                                          saturating_round(placed.size.width * scale),
                                          saturating_round(placed.size.height * scale), state->border_offset);
  if (options.show && options.maximized) {
    // Shown at its restored place first, then maximised. Under Wine with no
    // window manager, a window maximised by the placement that first shows
    // it is shrunk back to its restored size by the X server's answer to
    // that mapping, while it still counts as maximised: its content then
    // sat in a corner of the display.
    placement.showCmd = options.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
    if (!SetWindowPlacement(window, &placement)) return fail(quirn::Error(describe_last_error()));
    ShowWindow(window, SW_MAXIMIZE);
  } else if (options.show) {
    placement.showCmd = options.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
    if (!SetWindowPlacement(window, &placement)) return fail(quirn::Error(describe_last_error()));
  } else {
    WINDOWPLACEMENT hidden = placement;
    hidden.showCmd = SW_HIDE;
    SetWindowPlacement(window, &hidden);
    state->pending_placement = placement;
    state->pending_placement.showCmd = SW_SHOWNORMAL;
    state->pending_show = options.maximized ? PendingShow::Maximized : PendingShow::Normal;
  }
  return std::make_unique<WindowsWindow>(std::move(state));
}

WindowsWindow::WindowsWindow(std::shared_ptr<WindowsWindowState> state) : m_state(std::move(state)) {}

WindowsWindow::~WindowsWindow() {
  // The close step: the window's dialogs see it closed, it disappears at
  // once, no visibility change is reported for it, and it is destroyed from
  // a task once no dialog of it holds it any more.
  if (m_state->dialog_guard) m_state->dialog_guard->mark_closed();
  // For a window of this thread the answer is whether it was visible, no
  // failure: a hidden window is left as it is.
  if (IsWindowVisible(m_state->hwnd)) ShowWindowAsync(m_state->hwnd, SW_HIDE);
  m_state->callbacks.visibility = nullptr;
  if (m_state->dispatcher) {
    queue_window_task(m_state, [held = m_state] { destroy_when_dialogs_let_go(held); });
  } else {
    destroy_when_dialogs_let_go(m_state);
  }
}

quirn::Bounds WindowsWindow::bounds() const { return {m_state->origin, m_state->logical_size}; }
quirn::Size WindowsWindow::content_size() const { return m_state->logical_size; }
float WindowsWindow::scale_factor() const { return m_state->scale_factor; }
quirn::WindowAppearance WindowsWindow::appearance() const { return m_state->appearance; }
bool WindowsWindow::is_active() const { return GetActiveWindow() == m_state->hwnd; }

void WindowsWindow::set_title(std::string_view title) {
  // The title is the application's text; a NUL would cut it short, so it
  // ends there as Windows reads it.
  const std::wstring wide = to_wide(title.substr(0, std::min(title.find('\0'), title.size())));
  if (!SetWindowTextW(m_state->hwnd, wide.c_str())) {
    k_window_log.error("Set title failed: ", describe_last_error());
  }
}

void WindowsWindow::on_request_frame(quirn::Callback<void(quirn::RequestFrameOptions)> callback) {
  m_state->callbacks.request_frame = std::move(callback);
}
void WindowsWindow::on_input(quirn::Callback<quirn::DispatchEventResult(const quirn::PlatformInput&)> callback) {
  m_state->callbacks.input = std::move(callback);
}
void WindowsWindow::on_active_status_change(quirn::Callback<void(bool)> callback) {
  m_state->callbacks.active_status = std::move(callback);
}
void WindowsWindow::on_resize(quirn::Callback<void(quirn::Size, float)> callback) {
  m_state->callbacks.resize = std::move(callback);
}
void WindowsWindow::on_moved(quirn::Callback<void()> callback) { m_state->callbacks.moved = std::move(callback); }
void WindowsWindow::on_visibility_change(quirn::Callback<void(bool)> callback) {
  m_state->callbacks.visibility = std::move(callback);
  m_state->last_hidden_state = hidden_now(m_state->hwnd);
}
void WindowsWindow::on_should_close(quirn::Callback<bool()> callback) {
  m_state->callbacks.should_close = std::move(callback);
}
void WindowsWindow::on_close(quirn::Callback<void()> callback) { m_state->callbacks.close = std::move(callback); }
void WindowsWindow::on_hit_test_window_control(
    quirn::Callback<std::optional<quirn::WindowControlArea>()> callback) {
  m_state->callbacks.hit_test_window_control = std::move(callback);
}
void WindowsWindow::on_appearance_changed(quirn::Callback<void()> callback) {
  m_state->callbacks.appearance_changed = std::move(callback);
}

void WindowsWindow::draw(const quirn::Scene& scene) {
  WindowsWindowState& state = *m_state;
  if (!state.renderer) return;
  if (state.renderer_in_use) quirn::fatal("the window's renderer is already in use");
  if (state.renderer->skip_draws()) return;
  state.renderer_in_use = true;
  const bool transparent = state.background_appearance != quirn::WindowBackgroundAppearance::Opaque;
  if (auto drawn = state.renderer->draw(scene, transparent); !drawn) {
    k_window_log.error("failed to draw the frame: ", drawn.error().message());
  } else if (auto shown = state.renderer->present(); !shown) {
    k_window_log.error(shown.error().message());
  }
  state.renderer_in_use = false;
}

std::shared_ptr<quirn::SpriteAtlas> WindowsWindow::sprite_atlas() const {
  return m_state->atlas ? m_state->atlas->atlas : nullptr;
}

quirn::WindowBounds WindowsWindow::window_bounds() const {
  if (m_state->fullscreen) return {quirn::WindowBoundsKind::Fullscreen, m_state->fullscreen_restore_bounds};
  const auto [restore, maximized] = read_window_placement(*m_state);
  return {maximized ? quirn::WindowBoundsKind::Maximized : quirn::WindowBoundsKind::Windowed, restore};
}

quirn::WindowBounds WindowsWindow::inner_window_bounds() const { return window_bounds(); }

bool WindowsWindow::is_hidden() const { return hidden_now(m_state->hwnd); }
std::uint64_t WindowsWindow::native_handle() const { return reinterpret_cast<std::uintptr_t>(m_state->hwnd); }
std::optional<quirn::PromptReceiver> WindowsWindow::prompt(const quirn::PromptRequest& request) {
  return windows_backend::prompt(m_state->dialog_guard, request);
}

bool WindowsWindow::is_maximized() const { return !m_state->fullscreen && IsZoomed(m_state->hwnd); }
bool WindowsWindow::is_fullscreen() const { return m_state->fullscreen.has_value(); }
std::optional<std::uint64_t> WindowsWindow::display_id() const {
  // A display's id is its monitor handle.
  if (m_state->monitor == nullptr) return std::nullopt;
  return reinterpret_cast<std::uintptr_t>(m_state->monitor);
}

quirn::Point WindowsWindow::mouse_position() const {
  POINT point{0, 0};
  if (!GetCursorPos(&point)) {
    k_window_log.error("unable to get cursor position: ", describe_last_error());
    point = POINT{0, 0};
  }
  const POINT screen = point;
  if (!ScreenToClient(m_state->hwnd, &point)) {
    k_window_log.error("ScreenToClient failed: ", describe_last_error());
    point = screen;
  }
  return {static_cast<float>(point.x) / m_state->scale_factor, static_cast<float>(point.y) / m_state->scale_factor};
}

quirn::Modifiers WindowsWindow::modifiers() const { return current_modifiers(); }

void WindowsWindow::set_input_handler(std::shared_ptr<quirn::InputHandler> handler) {
  m_state->input.input_handler = std::move(handler);
}

void WindowsWindow::install_accessibility_handlers(quirn::AccessibilityHandlers handlers) {
  WindowInputState& input = m_state->input;
  if (!input.accessibility) {
    input.accessibility = std::make_shared<AccessibilityShare>();
    input.accessibility->host = input.uia_host ? input.uia_host : system_uia_host();
  }
  std::lock_guard lock(input.accessibility->mutex);
  input.accessibility->hwnd = m_state->hwnd;
  input.accessibility->scale = m_state->scale_factor;
  input.accessibility->adapter.install(std::move(handlers), GetActiveWindow() == m_state->hwnd);
}

void WindowsWindow::update_accessibility_tree(const quirn::AccessibilityUpdate& update) {
  const auto& share = m_state->input.accessibility;
  if (!share) return;
  {
    std::lock_guard lock(share->mutex);
    share->scale = m_state->scale_factor;
  }
  update_accessibility(share, update);
}

void WindowsWindow::update_ime_position(quirn::Bounds caret) {
  if (m_state->hwnd == nullptr || !IsWindow(m_state->hwnd)) return;
  const POINT point = ime_reference_point(caret, m_state->scale_factor);
  place_ime_windows(m_state->hwnd, point.x, point.y);
}

void WindowsWindow::minimize() {
  // A task, as zoom: the new size must not reach the framework inside the
  // call that asked for it (a title-bar click is still being handled then).
  const HWND window = m_state->hwnd;
  queue_window_task(m_state, [window] {
    if (!ShowWindowAsync(window, SW_MINIMIZE)) k_window_log.error("unable to minimise: ", describe_last_error());
  });
}

void WindowsWindow::resize(quirn::Size size) {
  const float scale = m_state->scale_factor;
  const RECT rect = outer_rect(saturating_round(m_state->origin.x * scale), saturating_round(m_state->origin.y * scale),
                               saturating_round(size.width * scale), saturating_round(size.height * scale),
                               m_state->border_offset);
  const HWND window = m_state->hwnd;
  queue_window_task(m_state, [window, rect] {
    if (!SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      k_window_log.error("unable to set window content size: ", describe_last_error());
    }
  });
}

void WindowsWindow::zoom() {
  if (IsWindowVisible(m_state->hwnd)) {
    // After the current call: ShowWindowAsync on the window's own thread may
    // resize at once, and a size that arrives while the framework is still
    // handling the title-bar click that asked for it is thrown away.
    queue_window_task(m_state, [state = m_state.get()] {
      // A maximised window is restored, as the own title bar's restore
      // button (which asks for zoom) and the other platforms expect.
      const bool restore = !state->fullscreen && IsZoomed(state->hwnd);
      if (!ShowWindowAsync(state->hwnd, restore ? SW_RESTORE : SW_MAXIMIZE)) {
        k_window_log.error(restore ? "unable to restore: " : "unable to maximise: ", describe_last_error());
      }
    });
  } else if (m_state->pending_show != PendingShow::None) {
    m_state->pending_show = PendingShow::Maximized;
  }
}

void WindowsWindow::toggle_fullscreen() {
  if (IsWindowVisible(m_state->hwnd)) {
    spawn_toggle_fullscreen(m_state);
  } else if (m_state->pending_show != PendingShow::None) {
    m_state->pending_show = PendingShow::Fullscreen;
  }
}

void WindowsWindow::activate() {
  queue_window_task(m_state, [state = m_state] { activate_now(state); });
}

void WindowsWindow::request_attention() {
  if (GetActiveWindow() == m_state->hwnd) return;
  const std::uint64_t handle = native_handle();
  queue_window_task(m_state, [handle] { (void)windows_backend::request_attention(handle); });
}

void WindowsWindow::set_background_appearance(quirn::WindowBackgroundAppearance appearance) {
  m_state->background_appearance = appearance;
  if (m_state->composition) apply_background_appearance(*m_state->composition, m_state->hwnd, appearance);
}

quirn::WindowBackgroundAppearance WindowsWindow::background_appearance() const {
  return m_state->background_appearance;
}

void WindowsWindow::set_visible(bool show, bool activate) {
  if (!show) {
    ShowWindowAsync(m_state->hwnd, SW_HIDE);
    return;
  }
  if (activate) {
    this->activate();
    return;
  }
  if (m_state->pending_show != PendingShow::None) {
    apply_pending_placement(m_state, SW_SHOWNOACTIVATE);
    return;
  }
  ShowWindowAsync(m_state->hwnd, IsIconic(m_state->hwnd) ? SW_SHOWNOACTIVATE : SW_SHOWNA);
}

bool request_close(quirn::PlatformWindow& window) {
  const auto* windows = dynamic_cast<const WindowsWindow*>(&window);
  if (windows == nullptr) return false;
  const HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(windows->native_handle()));
  return hwnd != nullptr && IsWindow(hwnd) && PostMessageW(hwnd, WM_CLOSE, 0, 0) != FALSE;
}

}  // namespace veska::windows_backend
