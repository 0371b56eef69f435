/*
 * Builds the Windows side of the platform layer: it starts OLE, text, a message window and
 * executors, runs the main loop, switches between headless and windowed operation, and passes
 * shell, clipboard, cursor and power requests on. State lives in one Members object, and the
 * message window's shared state holds the callbacks and window list. create fills Members step by
 * step, run or set_windowing_mode adds the graphics devices and frame clock, and open_window needs
 * those devices. Results come back to the main thread through posted messages or the dispatcher.
 * Members' destructor undoes it all in a fixed order.
 */
#include "veska/windows_backend/windows_platform.hpp"

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <utility>

#include "directwrite/directwrite_gpu_state.hpp"
#include "directx/directx_renderer.hpp"
#include "logs.hpp"
#include "veska/windows_backend/shared_resources.hpp"
#include "veska/windows_backend/shell_services.hpp"
#include "veska/windows_backend/windows_dialogs.hpp"
#include "veska/windows_backend/windows_display.hpp"
#include "veska/windows_backend/windows_keyboard.hpp"
#include "veska/windows_backend/windows_window.hpp"
#include "veska/quirn/fatal.hpp"
#include "windows/clipboard.hpp"
#include "windows/platform/platform_members.hpp"
#include "windows/power_setting.hpp"
#include "windows/stored_callbacks.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_state.hpp"

// Not in mingw-w64's headers; kernel32 exports it since Windows 8.
extern "C" LONG WINAPI GetCurrentPackageFullName(UINT32* length, PWSTR name);

namespace veska::windows_backend {
namespace {

// What GetCurrentPackageFullName answers for a process without a package. It is an ordinary
// answer, so read_package_identity does not log it.
constexpr LONG k_appmodel_error_no_package = 15700;

// None means the session could not be read. Callers then leave the session out of their decision
// instead of failing.
std::optional<std::uint32_t> real_process_session() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  return session;
}

// A window station without WSF_VISIBLE, such as one a service runs in, cannot show windows to a
// user. A failed lookup counts as not visible, which leads run to start headless.
bool real_window_station_visible() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags{};
  if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Fills only the calls the caller left empty, so a test can replace one and keep the other real.
// Filling a complete query again changes nothing, which lets both create and
// check_can_show_windows do it.
SessionQuery with_real_calls(SessionQuery query) {
  if (!query.process_session) query.process_session = &real_process_session;
  if (!query.window_station_visible) query.window_station_visible = &real_window_station_visible;
  return query;
}

std::optional<std::string> environment_value(const wchar_t* name) {
  // With no buffer the call returns the size including the terminating null, or 0 when the
  // variable is not set. A variable set to "1" gives 2 here; the second call then returns 1,
  // without the null, and the resize drops the spare character.
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
  value.resize(length);
  auto text = from_wide(value);
  // Text that is not valid UTF-16 counts as unset.
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool read_package_identity() {
  UINT32 length = 0;
  // Asked with a zero length and no buffer, a packaged process answers that the buffer is too
  // small. That alone proves it has a name, so the name is never fetched. Unexpected answers are
  // logged and count as unpackaged.
  const LONG result = GetCurrentPackageFullName(&length, nullptr);
  if (result == ERROR_INSUFFICIENT_BUFFER) return true;
  if (result != k_appmodel_error_no_package) {
    k_platform_log.warn("failed to determine whether the process has package identity: ", static_cast<long long>(result));
  }
  return false;
}

std::int32_t real_set_process_app_id(const std::wstring& id) {
  return static_cast<std::int32_t>(SetCurrentProcessExplicitAppUserModelID(id.c_str()));
}

// On success the caller owns one COM reference, passed as a plain pointer.
// release_drop_target_helper gives it back, and COM must already be initialized on this thread.
std::expected<void*, PlatformError> create_drop_target_helper() {
  IDropTargetHelper* helper = nullptr;
  const HRESULT result =
      CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper,
                       reinterpret_cast<void**>(&helper));
  if (FAILED(result) || helper == nullptr) {
    return std::unexpected(PlatformError{"Error creating drop target helper.: " + describe_error(result)});
  }
  return helper;
}

// Icon resource 1 of the program; null (the error dropped) when it has none.
void* load_icon() {
  HMODULE module = GetModuleHandleW(nullptr);
  if (module == nullptr) return nullptr;
  // LR_SHARED leaves the handle with the system, so nothing here destroys it. Zero width and
  // height with LR_DEFAULTSIZE select the system's icon size.
  return LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE);
}

// Destroying the old callback may run destructors of whatever it captured. If one of those reaches
// back into the slot, it finds the new callback and not a half-replaced one.
template <typename Signature, typename Fn>
void store(std::move_only_function<Signature>& slot, Fn callback) {
  // The previous callback goes after the new one is in place.
  std::move_only_function<Signature> previous = std::exchange(slot, std::move(callback));
}

}  // namespace

// Two independent conditions: the session asked for must be the process's own, and the window
// station must be visible. A process in session 1 asked for session 2 is refused with both numbers
// in the message. Plain Windowed mode, or a session that cannot be read, skips the first test and
// leaves the decision to the second.
std::expected<void, quirn::Error> check_can_show_windows(quirn::WindowingMode mode, const SessionQuery& query) {
  const SessionQuery session = with_real_calls(query);
  if (const std::optional<std::uint32_t> current = session.process_session()) {
    if (mode.kind == quirn::WindowingMode::Kind::WindowedInSession && *current != mode.session) {
      return std::unexpected(quirn::Error("windows can only be shown in this process's session (" +
                                          std::to_string(*current) + "), not session " +
                                          std::to_string(mode.session)));
    }
  }
  if (!session.window_station_visible()) {
    return std::unexpected(quirn::Error(std::string(k_window_station_not_interactive)));
  }
  return {};
}

// Exact and case-sensitive: "true" and "1" disable it, while "TRUE", "yes", an empty value and an
// unset variable do not.
bool disables_direct_composition(std::optional<std::string_view> value) {
  return value && (*value == "true" || *value == "1");
}

// --- Release, in order ---

void stop_frame_clock(WindowsPlatform::Members& m) {
  k_platform_log.debug("release: frame clock");
  m.frame_clock.reset();
}

// Like the other release steps, this logs before it checks, so the log shows the whole order even
// for steps with nothing to release. The handle is cleared even when unregistering fails, so a
// second call does nothing.
void unregister_suspend_resume(WindowsPlatform::Members& m) {
  k_platform_log.debug("release: suspend and resume notifications");
  if (m.suspend_resume_registration == nullptr) return;
  if (!UnregisterSuspendResumeNotification(static_cast<HPOWERNOTIFY>(m.suspend_resume_registration))) {
    k_platform_log.error("Unregistering suspend and resume notifications: ", describe_last_error());
  }
  m.suspend_resume_registration = nullptr;
}

void unregister_power_setting(WindowsPlatform::Members& m) {
  k_platform_log.debug("release: power setting notifications");
  if (m.power_setting_registration == nullptr) return;
  if (!UnregisterPowerSettingNotification(static_cast<HPOWERNOTIFY>(m.power_setting_registration))) {
    k_platform_log.error("Unregistering power setting notifications: ", describe_last_error());
  }
  m.power_setting_registration = nullptr;
}

void release_drop_target_helper(WindowsPlatform::Members& m) {
  // Before OLE goes: a COM object released after its apartment ended may
  // call into a library that is no longer there.
  k_platform_log.debug("release: drop target helper");
  if (m.drop_target_helper == nullptr) return;
  // Gives back the single reference taken by create_drop_target_helper. Clearing the pointer
  // afterwards keeps a repeated call from releasing it twice.
  static_cast<IDropTargetHelper*>(m.drop_target_helper)->Release();
  m.drop_target_helper = nullptr;
}

// Only the native window goes here. The state and dispatcher in message_window stay alive until
// the members themselves are destroyed.
void destroy_platform_window(WindowsPlatform::Members& m) {
  k_platform_log.debug("release: message window");
  if (m.message_window.window == nullptr) return;
  destroy_message_window(m.message_window.window);
  m.message_window.window = nullptr;
}

// The flag pairs this call with exactly one successful OleInitialize. OLE counts initializations
// per thread, so the members have to be destroyed on the thread that ran create.
void uninitialize_ole(WindowsPlatform::Members& m) {
  k_platform_log.debug("release: OLE");
  if (!m.ole_initialized) return;
  OleUninitialize();
  m.ole_initialized = false;
}

// Also runs for a half-built object when a step in create fails, which is why each step tolerates
// members that were never set. The order matters: users of the message window stop before the
// window is destroyed, and COM objects are released before OLE ends.
WindowsPlatform::Members::~Members() {
  // Clicks after this are dropped, and the toasts' runtime objects go while
  // COM is still up.
  if (activations) activations->close();
  shown_toasts.clear();
  toast_notifier.reset();
  // The clock was given the message window's handle, the window list and the devices, so it stops
  // before any of them is taken apart.
  stop_frame_clock(*this);
  // This callback captures a raw pointer to these members. The state is shared and can outlive
  // them, so the pointer must not stay reachable through it.
  if (message_window.state) message_window.state->devices_recreated = nullptr;
  // Both registrations name the message window as their receiver, so they are withdrawn while its
  // handle is still valid.
  unregister_suspend_resume(*this);
  unregister_power_setting(*this);
  release_drop_target_helper(*this);
  destroy_platform_window(*this);
  uninitialize_ole(*this);
  // Then the rest, in member order reversed: the executors and the state
  // (its callbacks first, the dispatcher last).
}

// --- Construction ---

std::expected<std::shared_ptr<WindowsPlatform>, PlatformError> WindowsPlatform::new_with_defaults(Headless headless) {
  WindowsPlatformOptions options;
  options.headless = headless;
  options.gpu_adapters = std::make_shared<quirn::GpuAdapterSelection>();
  return create(std::move(options));
}

// Calls missing from the options are replaced by the system's own, then the resources are acquired
// in dependency order: OLE, text system, message window, executors. Both modes go through these
// steps; headless only skips what serves visible windows.
std::expected<std::shared_ptr<WindowsPlatform>, PlatformError> WindowsPlatform::create(
    WindowsPlatformOptions options) {
  // Every step's result goes into the members at once, so a failing step
  // releases what the ones before it made, in the release order.
  auto m = std::make_unique<Members>();
  m->headless = options.headless;
  m->system = std::move(options.system);
  m->system.session = with_real_calls(std::move(m->system.session));
  if (!m->system.power_requests) m->system.power_requests = system_power_requests();
  if (!m->system.set_process_app_id) m->system.set_process_app_id = &real_set_process_app_id;
  if (!m->system.destination_list) m->system.destination_list = system_destination_list();
  m->toast_center = m->system.toast_center ? m->system.toast_center : system_toast_center();
  if (!m->system.adapters) m->system.adapters = system_adapter_source();
  if (!m->system.composition) m->system.composition = system_direct_composition();
  m->gpu_adapters = std::move(options.gpu_adapters);
  // The selection is a shared object: the device creation, the frame clock and the windows all
  // receive this same one, so it must not be null.
  if (!m->gpu_adapters) m->gpu_adapters = std::make_shared<quirn::GpuAdapterSelection>();

  // S_FALSE, for a thread that was already initialized, is a success too and needs its own
  // OleUninitialize. FAILED lets it through and the flag below records it.
  const HRESULT ole = OleInitialize(nullptr);
  if (FAILED(ole)) return std::unexpected(PlatformError{"unable to initialize Windows OLE: " + describe_error(ole)});
  m->ole_initialized = true;

  auto text_system = DirectWriteTextSystem::create();
  if (!text_system) return std::unexpected(PlatformError{text_system.error().message()});
  m->text_system = std::move(*text_system);

  auto window = create_platform_message_window(m->system.dispatcher);
  if (!window) return std::unexpected(window.error());
  m->message_window = std::move(*window);
  // The frame clock's new devices replace the windowed services, if any.
  m->message_window.state->devices_recreated = [members = m.get()](const void* record) {
    // A platform that has gone headless ignores the new devices. The record must point to a
    // DirectXDevices.
    if (!members->windowed_services) return;
    // Assigned in place: the pointer that open_window hands out refers to this same object and not
    // to a copy.
    members->windowed_services = *static_cast<const DirectXDevices*>(record);
    // The colour glyph layers follow the devices.
    const DirectXDevices& devices = *members->windowed_services;
    // Glyph resources made on the old device cannot be used with the new one. If rebuilding fails,
    // the failure is logged and the new devices stay in place.
    if (auto rebuilt = create_gpu_state(*members->text_system, devices.device.Get(), devices.device_context.Get());
        !rebuilt) {
      k_platform_log.error("Device lost: " + rebuilt.error().message());
    }
  };

  m->direct_composition_disabled =
      disables_direct_composition(environment_value(L"TOVRA_DISABLE_DIRECT_COMPOSITION"));
  // Executors and notification activations share the message window's dispatcher, so they can only
  // be made once that window exists.
  m->background.emplace(m->message_window.dispatcher);
  m->foreground.emplace(m->message_window.dispatcher);
  m->activations = std::make_shared<NotificationActivations>(m->message_window.dispatcher);

  // Drop images, the program icon and a starting cursor matter only to visible windows. A platform
  // created headless never gets them, and set_windowing_mode refuses to turn it windowed.
  if (m->headless == Headless::No) {
    auto helper = create_drop_target_helper();
    if (!helper) return std::unexpected(helper.error());
    m->drop_target_helper = *helper;
    m->icon = load_icon();
    m->message_window.state->current_cursor = system_cursor(32512);  // IDC_ARROW
  }
  m->has_package_identity = read_package_identity();
  return std::shared_ptr<WindowsPlatform>(new WindowsPlatform(std::move(m)));
}

WindowsPlatform::WindowsPlatform(std::unique_ptr<Members> members) : m(std::move(members)) {}

// Defaulted here, where Members is a complete type, as unique_ptr needs in order to delete it. The
// release work is in the destructor of Members.
WindowsPlatform::~WindowsPlatform() = default;

quirn::BackgroundExecutor WindowsPlatform::background_executor() const { return *m->background; }
quirn::ForegroundExecutor WindowsPlatform::foreground_executor() const { return *m->foreground; }
std::shared_ptr<quirn::PlatformTextSystem> WindowsPlatform::text_system() const { return m->text_system; }
WindowHandle WindowsPlatform::message_window() const { return m->message_window.window; }
const std::shared_ptr<WindowsPlatformState>& WindowsPlatform::state() const { return m->message_window.state; }
bool WindowsPlatform::direct_composition_disabled() const { return m->direct_composition_disabled; }
bool WindowsPlatform::has_package_identity() const { return m->has_package_identity; }

// --- The run loop and the windowing modes ---

namespace {

// Shared by run and set_windowing_mode. Devices and glyph state are made first and stored only
// once both succeed, so after a failure windowed_services is still empty and the platform still
// reports itself headless.
std::expected<void, quirn::Error> start_windowed_services(WindowsPlatform::Members& m) {
  auto devices = create_directx_devices(*m.gpu_adapters, *m.system.adapters);
  if (!devices) return std::unexpected(with_context("Creating DirectX devices", devices.error()));
  if (auto gpu = create_gpu_state(*m.text_system, devices->device.Get(), devices->device_context.Get()); !gpu) {
    return std::unexpected(gpu.error());
  }
  // A system without DirectComposition (Wine's answers E_NOTIMPL) would fail
  // every window's renderer: present through the windows' own swap chains.
  if (!m.direct_composition_disabled) {
    // Only E_NOTIMPL switches composition off; any other answer leaves the setting alone. Once
    // set, the flag stays set, so later switches to windowed mode skip this question.
    if (const HRESULT hr = m.system.composition->check_available(*devices->dxgi_factory.Get(), *devices->device.Get());
        hr == E_NOTIMPL) {
      m.direct_composition_disabled = true;
      k_platform_log.info("DirectComposition is not implemented here (", describe_error(hr),
                          "): windows present through their own swap chains");
    }
  }
  // Stored before the clock starts, because devices_recreated drops a replacement record while
  // there are no windowed services.
  m.windowed_services = std::move(*devices);
  const std::shared_ptr<WindowsPlatformState>& state = m.message_window.state;
  FrameClockContext clock;
  clock.devices = *m.windowed_services;
  clock.selection = m.gpu_adapters;
  clock.adapters = m.system.adapters;
  clock.windows = state->windows;
  clock.message_window = static_cast<HWND>(m.message_window.window);
  clock.validation_number = state->validation_number;
  if (m.system.frame_clock) clock.system = *m.system.frame_clock;
  // An existing clock is ended before the new one starts. Assigning alone would start the second
  // while the first was still there.
  m.frame_clock.reset();
  m.frame_clock = FrameClock::start(std::move(clock));
  return {};
}

}  // namespace

// Picks the mode, starts the graphics if windows are possible, calls on_launch and then blocks in
// the message loop until it ends. The stored quit callback runs afterwards and its result is
// ignored.
void WindowsPlatform::run(std::move_only_function<void()> on_launch) {
  if (m->headless == Headless::No) {
    quirn::WindowingMode mode{quirn::WindowingMode::Kind::Windowed, 0};
    // The exchange uses up the mode set beforehand. Without one, the process's own session is
    // chosen, or plain Windowed when that cannot be read.
    if (std::optional<quirn::WindowingMode> chosen = std::exchange(m->initial_mode, std::nullopt)) {
      mode = *chosen;
    } else if (const std::optional<std::uint32_t> session = m->system.session.process_session()) {
      mode = {quirn::WindowingMode::Kind::WindowedInSession, *session};
    }
    if (mode.kind != quirn::WindowingMode::Kind::Headless) {
      // The two failures differ in weight: a place where windows cannot be shown only means
      // starting headless, while a DirectX failure where they can be shown ends the program.
      if (auto allowed = check_can_show_windows(mode, m->system.session); !allowed) {
        k_platform_log.info("starting headless: ", allowed.error().message());
      } else if (auto started = start_windowed_services(*m); !started) {
        quirn::fatal("failed to initialize DirectX: ", started.error().message());
      }
    }
  }
  on_launch();
  // Frees what the launch callback captured now; otherwise it would live as long as the message
  // loop.
  on_launch = nullptr;
  // The state outlives the loop: the platform holds it.
  const std::shared_ptr<WindowsPlatformState> state = m->message_window.state;
  run_message_loop(*state);
  (void)run_stored(state->callbacks.quit);
}

void WindowsPlatform::quit() {
  // PostQuitMessage ends the loop of the thread that calls it, so it has to run on the main
  // thread. quit can therefore be called from elsewhere, and it returns before the loop has ended.
  m->message_window.dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([] { PostQuitMessage(0); }),
                                                        quirn::TaskPriority::Low);
}

void WindowsPlatform::on_quit(std::move_only_function<bool()> callback) {
  store(m->message_window.state->callbacks.quit, std::move(callback));
}

// Read once, at the start of run. Set after that point it has no effect on the current mode;
// set_windowing_mode does that.
void WindowsPlatform::set_initial_windowing_mode(quirn::WindowingMode mode) { m->initial_mode = mode; }

// Asking for the state the platform is already in is an error in both directions. When windowed,
// that holds whichever session the new mode names.
std::expected<void, quirn::Error> WindowsPlatform::set_windowing_mode(quirn::WindowingMode mode) {
  if (m->headless == Headless::Yes) return std::unexpected(quirn::Error(std::string(quirn::k_created_headless)));
  if (mode.kind == quirn::WindowingMode::Kind::Headless) {
    if (!m->windowed_services) return std::unexpected(quirn::Error(std::string(quirn::k_already_headless)));
    // Taken down in reverse of the start: the clock that uses the devices, then the glyph state
    // made on them, then the devices. Open windows are not touched here.
    stop_frame_clock(*m);
    drop_gpu_state(*m->text_system);
    m->windowed_services.reset();
    return {};
  }
  if (m->windowed_services) return std::unexpected(quirn::Error(std::string(quirn::k_already_windowed)));
  if (auto allowed = check_can_show_windows(mode, m->system.session); !allowed) return allowed;
  return start_windowed_services(*m);
}

// Derived from whether the devices exist, not from a stored mode. After run fell back to headless,
// this therefore says Headless whatever was asked for.
quirn::WindowingMode WindowsPlatform::windowing_mode() const {
  if (!m->windowed_services) return {quirn::WindowingMode::Kind::Headless, 0};
  // The process's session now, not the one asked for at the start.
  if (const std::optional<std::uint32_t> session = m->system.session.process_session()) {
    return {quirn::WindowingMode::Kind::WindowedInSession, *session};
  }
  return {quirn::WindowingMode::Kind::Windowed, 0};
}

// Gathers what the new window shares with the platform, opens it and then lists it. Values such as
// the cursor and the composition flag are read at this moment.
std::expected<std::unique_ptr<quirn::PlatformWindow>, quirn::Error> WindowsPlatform::open_window(
    quirn::WindowId id, const quirn::WindowOptions& options) {
  if (!m->windowed_services) return std::unexpected(quirn::Error(std::string(k_cannot_open_while_headless)));
  WindowPlatformShare share;
  share.validation_number = m->message_window.state->validation_number;
  share.message_window = m->message_window.window;
  share.windows = m->message_window.state->windows;
  share.dispatcher = m->message_window.dispatcher;
  share.task_receiver = m->message_window.state->main_receiver;
  share.cursor = m->cursor;
  share.drawing = m->drawing;
  share.current_cursor = m->message_window.state->current_cursor;
  share.icon = m->icon;
  share.direct_composition_disabled = m->direct_composition_disabled;
  share.direct_composition = m->system.composition;
  share.accepts_drops = m->ole_initialized;
  share.drop_target_helper = m->drop_target_helper;
  share.frame_drawn_by_host = wine_decorates_windows();
  // Points into the optional, so it is valid only while the windowed services exist. The check at
  // the top guarantees that for this call.
  share.devices = &*m->windowed_services;
  share.gpu_adapters = m->gpu_adapters;
  auto window = open_windows_window(share, id, options);
  if (!window) return std::unexpected(window.error());
  // Added only after the window opened. This list decides which windows receive cursor changes and
  // which active window counts as the platform's own, for dialogs and active_window.
  m->message_window.state->windows->add(reinterpret_cast<WindowHandle>((*window)->native_handle()));
  return std::unique_ptr<quirn::PlatformWindow>(std::move(*window));
}

// A truncated name fills the buffer, so only a length below the buffer size is a complete one. A
// path of 300 characters returns 260 at first, the buffer doubles to 520, and the second call
// returns 300.
std::expected<std::string, quirn::Error> WindowsPlatform::app_path() const {
  std::wstring path(MAX_PATH, L'\0');
  // Long paths: grow until the name fits (GetModuleFileNameW truncates silently).
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::unexpected(quirn::Error(describe_last_error()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    // Doubling from 260 passes this limit at 33280, so that size is still tried once before giving
    // up.
    if (path.size() >= 32768) return std::unexpected(quirn::Error("the program's path is too long"));
    path.resize(path.size() * 2);
  }
  return from_wide(path);
}

namespace {

/// The owner of a dialog the platform opens: the interface thread's active
/// window when it is one of this platform's, else none (a dialog of its own).
std::shared_ptr<DialogOwner> active_dialog_owner(const WindowsPlatformState& state) {
  // GetActiveWindow looks only at the calling thread's windows, so from a thread other than the
  // interface thread this would find no owner.
  const HWND active = GetActiveWindow();
  // Checked before asking for the window state, so window_state_of is never given a handle that
  // does not belong to this platform.
  if (active == nullptr || !state.windows->contains(active)) return nullptr;
  const std::shared_ptr<WindowsWindowState> window = window_state_of(active);
  return window ? window->dialog_guard : nullptr;
}

}  // namespace

std::optional<quirn::WindowId> WindowsPlatform::active_window() const {
  // A native dialog, another process's window or none: no window of ours.
  const HWND active = GetActiveWindow();
  if (active == nullptr || !m->message_window.state->windows->contains(active)) return std::nullopt;
  const std::shared_ptr<WindowsWindowState> window = window_state_of(active);
  if (!window) return std::nullopt;
  return window->window_id;
}

// The owner is looked up now, on the calling thread, because the active window may change once the
// dialog is being opened.
quirn::PathsReceiver WindowsPlatform::prompt_for_paths(const quirn::PathPromptOptions& options) {
  return windows_backend::prompt_for_paths(active_dialog_owner(*m->message_window.state), options);
}

quirn::NewPathReceiver WindowsPlatform::prompt_for_new_path(const std::string& directory,
                                                            const std::optional<std::string>& suggested_name) {
  return windows_backend::prompt_for_new_path(active_dialog_owner(*m->message_window.state), directory,
                                              suggested_name);
}

void WindowsPlatform::open_url(std::string_view url) {
  // Runs on the pool, so a slow shell does not hold up the caller. The text is copied because the
  // view may no longer be valid when the task runs. The outcome is dropped.
  m->background->spawn_detached([url = std::string(url)] { (void)windows_backend::open_url(url, system_shell_open()); });
}

void WindowsPlatform::open_with_system(std::string_view path) {
  m->background->spawn_detached(
      [path = std::string(path)] { (void)windows_backend::open_with_system(path, system_shell_open()); });
}

void WindowsPlatform::reveal_path(std::string_view path) {
  m->background->spawn_detached([path = std::string(path)] { (void)windows_backend::reveal_path(path); });
}

std::optional<std::string> WindowsPlatform::downloads_folder() const { return windows_backend::downloads_folder(); }

// --- The program's identity ---

void WindowsPlatform::set_app_identity(std::string_view id, std::string_view display_name) {
  // A packaged program's identity is its package's.
  if (m->has_package_identity) return;
  // The identity below is kept even when this call fails; the failure is only logged.
  const HRESULT result = m->system.set_process_app_id(to_wide(id));
  if (FAILED(result)) k_platform_log.warn("failed to set the process AppUserModelID: ", describe_error(result));
  m->app_identity.emplace(std::string(id), std::string(display_name));
}

std::optional<std::pair<std::string, std::string>> WindowsPlatform::app_identity() const { return m->app_identity; }

// --- The dock menu and the jump list ---

namespace {

// Tasks and actions are built side by side, so position i in one belongs to position i in the
// other. An item that cannot be converted is left out of both: if the second of three fails, the
// third takes index 1 in each.
void store_dock_menu(WindowsPlatform::Members& m, WindowsPlatformState& state, std::vector<quirn::MenuItem> items) {
  std::vector<JumpListTask> tasks;
  std::vector<quirn::AnyAction> actions;
  for (const quirn::MenuItem& item : items) {
    auto converted = dock_menu_to_jump_list_tasks(item);
    if (!converted) {
      k_platform_log.error(converted.error().message());
      continue;
    }
    tasks.push_back(std::move(converted->task));
    actions.push_back(std::move(converted->action));
  }
  m.jump_list_tasks = std::move(tasks);
  // The old actions go after the new ones are in place.
  std::vector<quirn::AnyAction> previous = std::exchange(state.dock_menu_actions, std::move(actions));
}

/// One write of the whole list on the pool thread: the removed entries, or
/// none (the failure logged).
std::vector<quirn::RecentFolderEntry> write_stored_jump_list(
    const DestinationListFactory& make_list, const std::vector<JumpListTask>& tasks,
    const std::shared_ptr<const std::vector<quirn::RecentFolderEntry>>& entries) {
  // Works only on what it is given and touches no members, which is what lets it run on the pool
  // while the main thread changes the menu again.
  auto list = make_list();
  if (!list) {
    k_platform_log.error("Writing the jump list: ", describe_error(static_cast<HRESULT>(list.error())));
    return {};
  }
  auto removed = write_jump_list(**list, *entries, tasks);
  if (!removed) {
    k_platform_log.error("Writing the jump list: ", describe_error(static_cast<HRESULT>(removed.error())));
    return {};
  }
  return std::move(*removed);
}

}  // namespace

// Replaces only the tasks. The folders are written again as they were last stored, because a write
// covers the whole list.
void WindowsPlatform::set_dock_menu(std::vector<quirn::MenuItem> items, const quirn::Keymap& keymap) {
  (void)keymap;
  store_dock_menu(*m, *m->message_window.state, std::move(items));
  m->background->spawn_detached(
      [make_list = m->system.destination_list, tasks = m->jump_list_tasks, entries = m->recent_folders] {
        (void)write_stored_jump_list(make_list, tasks, entries);
      });
}

// Replaces both tasks and folders, and delivers the removed entries once the write is done. A
// failed write delivers an empty list, the same as when nothing was removed.
quirn::RemovedEntriesReceiver WindowsPlatform::update_jump_list(std::vector<quirn::MenuItem> items,
                                                                std::vector<quirn::RecentFolderEntry> entries) {
  store_dock_menu(*m, *m->message_window.state, std::move(items));
  // A new immutable vector takes the old one's place. A write still running keeps the one it
  // captured, so no lock is needed.
  m->recent_folders = std::make_shared<const std::vector<quirn::RecentFolderEntry>>(std::move(entries));
  auto [sender, receiver] = runtime::Oneshot<std::vector<quirn::RecentFolderEntry>>::channel();
  m->background->spawn_detached([make_list = m->system.destination_list, tasks = m->jump_list_tasks,
                                 entries = m->recent_folders, sender = std::move(sender)]() mutable {
    sender.send(write_stored_jump_list(make_list, tasks, entries));
  });
  // A structured binding is not moved implicitly on return, so the move has to be written out.
  return std::move(receiver);
}

void WindowsPlatform::perform_dock_menu_action(std::size_t index) {
  const std::shared_ptr<WindowsPlatformState>& state = m->message_window.state;
  // Goes through the message queue, so this returns before the action is performed. The index
  // counts the converted items, and the validation number travels with it to mark the message as
  // this platform's.
  if (!PostMessageW(static_cast<HWND>(m->message_window.window), k_msg_dock_menu_action,
                    static_cast<WPARAM>(state->validation_number), static_cast<LPARAM>(index))) {
    k_platform_log.error("Posting the dock menu action: ", describe_last_error());
  }
}

void WindowsPlatform::on_app_menu_action(quirn::Callback<void(quirn::AnyAction)> callback) {
  // The wrapper adapts the callback to the slot's signature, which passes the action by reference.
  store(m->message_window.state->callbacks.app_menu_action,
        [callback = std::move(callback)](const quirn::AnyAction& action) { callback(action); });
}

// --- Stored callbacks ---

void WindowsPlatform::on_open_urls(quirn::Callback<void(std::vector<std::string>)> callback) {
  store(m->message_window.state->callbacks.open_urls,
        [callback = std::move(callback)](std::vector<std::string> urls) { callback(std::move(urls)); });
}

void WindowsPlatform::on_reopen(quirn::Callback<void()> callback) {
  store(m->message_window.state->callbacks.reopen, [callback = std::move(callback)] { callback(); });
}

void WindowsPlatform::on_keyboard_layout_change(quirn::Callback<void()> callback) {
  store(m->message_window.state->callbacks.keyboard_layout_change, [callback = std::move(callback)] { callback(); });
}

quirn::KeyboardLayout WindowsPlatform::keyboard_layout() const { return windows_backend::keyboard_layout(); }

std::shared_ptr<const quirn::KeyboardMapper> WindowsPlatform::keyboard_mapper() const {
  return windows_backend::keyboard_mapper();
}

void WindowsPlatform::write_to_clipboard(quirn::ClipboardContent content) { write_clipboard(content); }

std::optional<quirn::ClipboardContent> WindowsPlatform::read_from_clipboard() { return read_clipboard(); }
// Null while headless, when no adapter has been chosen.
std::optional<AdapterDriverInfo> WindowsPlatform::gpu_specs() const {
  // Every window renders on the platform's one device set.
  return adapter_driver_info(m->windowed_services ? m->windowed_services->adapter.Get() : nullptr);
}

std::expected<std::optional<quirn::ClipboardContent>, quirn::Error> WindowsPlatform::read_clipboard_entry() {
  return read_clipboard();
}

std::uint32_t system_cursor_id(quirn::CursorStyle style) {
  // By the style's value: the arrow for every style the system has no cursor of.
  constexpr std::uint32_t arrow = 32512, beam = 32513, cross = 32515, hand = 32649, we = 32644, ns = 32645,
                          nwse = 32642, nesw = 32643, no = 32648;
  // The position is the style's numeric value, so this table must follow the order of CursorStyle.
  // Value 5 gives the hand, 13 the nesw cursor, and 19 or more falls back to the arrow.
  constexpr std::uint32_t by_style[] = {arrow, beam, cross, arrow, arrow, hand, we, we, we, ns,
                                        ns,    ns,   nwse,  nesw,  we,    ns,   beam, no, hand};
  const auto index = static_cast<std::size_t>(style);
  return index < std::size(by_style) ? by_style[index] : arrow;
}

// Tells the open windows by posted message and records the cursor for windows opened later, which
// take it from the state in open_window.
void WindowsPlatform::set_cursor_style(quirn::CursorStyle style) {
  void* cursor = system_cursor(system_cursor_id(style));
  WindowsPlatformState& state = *m->message_window.state;
  // An unchanged cursor is not posted again. Null is excepted: it is sent each time, even when the
  // state already holds null.
  if (state.current_cursor == cursor && cursor != nullptr) return;
  for (WindowHandle window : state.windows->snapshot()) {
    // A failed post is logged and the loop goes on, so one window that has just closed does not
    // keep the others from changing.
    if (!PostMessageW(window, WM_USER + 1, static_cast<WPARAM>(state.validation_number),
                      reinterpret_cast<LPARAM>(cursor))) {
      k_platform_log.error("failed to post the cursor change: ", describe_last_error());
    }
  }
  state.current_cursor = cursor;
}

void WindowsPlatform::hide_cursor_until_mouse_moves() {
  std::vector<std::uint64_t> windows;
  // Works on a snapshot, so the list may change meanwhile without disturbing the loop.
  for (WindowHandle window : m->message_window.state->windows->snapshot()) {
    windows.push_back(reinterpret_cast<std::uintptr_t>(window));
  }
  m->cursor->hide_until_mouse_moves(windows);
}

bool WindowsPlatform::is_cursor_shown() const { return m->cursor->is_shown(); }

std::vector<quirn::PlatformDisplay> WindowsPlatform::displays() const {
  std::vector<quirn::PlatformDisplay> all;
  for (const WindowsDisplay& display : all_displays()) all.push_back(display.to_platform());
  return all;
}

std::optional<quirn::PlatformDisplay> WindowsPlatform::primary_display() const {
  if (auto display = primary_monitor_display()) return display->to_platform();
  return std::nullopt;
}

void WindowsPlatform::on_displays_changed(quirn::Callback<void()> callback) {
  store(m->message_window.state->callbacks.displays_changed, [callback = std::move(callback)] { callback(); });
}

void WindowsPlatform::on_system_suspend(quirn::Callback<void()> callback) {
  // PBT_APMSUSPEND reaches every top-level window; no registration is needed.
  store(m->message_window.state->callbacks.system_suspend, [callback = std::move(callback)] { callback(); });
}

// The callback is stored first, so it is in place when the first notification arrives. The
// registration is made once and kept: later calls only replace the callback, and the handle stays
// until the members are destroyed.
void WindowsPlatform::on_system_resume(quirn::Callback<void()> callback) {
  store(m->message_window.state->callbacks.system_resume, [callback = std::move(callback)] { callback(); });
  if (m->suspend_resume_registration != nullptr) return;
  HPOWERNOTIFY registration = RegisterSuspendResumeNotification(m->message_window.window, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (registration == nullptr || registration == INVALID_HANDLE_VALUE) {
    // The next call tries again.
    k_platform_log.error("Registering for suspend and resume notifications: ", describe_last_error());
    return;
  }
  m->suspend_resume_registration = registration;
}

// Follows the same pattern as on_system_resume, with its own registration for the battery saver
// setting. If registering fails, the handle stays null and a later call tries again, while the
// stored callback remains.
void WindowsPlatform::on_power_saving_change(quirn::Callback<void()> callback) {
  store(m->message_window.state->callbacks.power_saving_change, [callback = std::move(callback)] { callback(); });
  if (m->power_setting_registration != nullptr) return;
  HPOWERNOTIFY registration =
      RegisterPowerSettingNotification(m->message_window.window, &k_guid_power_saving_status, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (registration == nullptr || registration == INVALID_HANDLE_VALUE) {
    k_platform_log.error("Registering for power setting notifications: ", describe_last_error());
    return;
  }
  m->power_setting_registration = registration;
}

// Reads the flag kept in the shared state and does not query the system, so it is cheap but only
// as recent as the last update of that flag.
quirn::PowerSavingState WindowsPlatform::power_saving_state() const {
  return m->message_window.state->battery_saver_on ? quirn::PowerSavingState::On : quirn::PowerSavingState::Off;
}

}  // namespace veska::windows_backend
