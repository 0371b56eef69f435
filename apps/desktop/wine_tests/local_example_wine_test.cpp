// The local example end to end in the Windows program's own interface under
// Wine: the platform, the application and the launch step run here on the
// test's main thread as in veska-desktop.exe, and a driver thread is the
// user. It types and clicks through SendInput, so every key and press takes
// the system's input queue, the message loop's key pre-filter,
// TranslateMessage and the window procedure: "veska_demo" and Enter, the
// test letter opened with a click, its code typed into the code field, a
// click on Алексей's chat, "Hello from Wine" and "Привет" each sent with
// Enter. The copy and paste keys, pressed through the X server's keyboard by
// xdotool, carry a composer's text to the Wine clipboard and back, and a text
// another program put there is pasted. The main window's UI Automation
// tree, walked from the provider its WM_GETOBJECT hands out, names the chat
// list and the composer. A second
// session asks the main window for the framework's window operations
// (maximise, restore, a new size, full screen and back, close) and reads
// the results from Windows. A third clicks the title bar's maximise,
// restore, minimise and close buttons with the X server's own pointer,
// under a window manager (see the caption buttons' test). Two more start
// as veska-desktop.exe does, with the stored graphics-adapter choice in a
// settings folder of the test's own, and use the settings' graphics page.
//
// The driver reads the interface's state only through tasks run on the
// interface thread, waits on conditions with limits of tens of seconds and
// closes the main window at its end (also after a failure), so the loop
// ends and the thread is joined before the test returns. It runs alone in
// its CTest entry: another program's window taking the foreground would
// take the keys.

#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../../../windows_backend/tests/windows/log_records.hpp"
#include "directx/frame_clock.hpp"
#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/imaging/image.hpp"
#include "veska/platform/folders.hpp"
#include "veska/platform/gpu_choice.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/windows_backend/gpu_adapters.hpp"
#include "veska/windows_backend/windows_platform.hpp"
#include "windows/accessibility/uia_provider.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_state.hpp"

namespace veska::desktop::shell {
namespace {

using chat_preview::ChatPreview;
using chat_preview::account_preview::AccountForm;
using chat_preview::account_preview::FormInput;
using chat_preview::account_preview::model::Step;

constexpr auto k_limit = std::chrono::seconds(60);

/// The UI Automation core as a client would meet it: the root the window's
/// WM_GETOBJECT hands over is kept (Wine's core has no working client side).
class RootRecordingHost final : public windows_backend::UiaHost {
 public:
  ~RootRecordingHost() override {
    if (m_root) m_root->Release();
  }
  LRESULT return_raw_element_provider(HWND, WPARAM, LPARAM, IRawElementProviderSimple* provider) override {
    std::lock_guard lock(m_mutex);
    if (m_root) m_root->Release();
    m_root = provider;
    if (m_root) m_root->AddRef();
    return 0x5EED;
  }
  HRESULT host_provider_from_hwnd(HWND, IRawElementProviderSimple** provider) override {
    *provider = nullptr;
    return S_OK;
  }
  HRESULT raise_automation_event(IRawElementProviderSimple*, EVENTID) override { return S_OK; }
  HRESULT raise_structure_changed(IRawElementProviderSimple*, int, int*, int) override { return S_OK; }
  bool clients_listening() override { return true; }
  /// The root handed over last, with a reference for the caller.
  IRawElementProviderSimple* take_root() {
    std::lock_guard lock(m_mutex);
    if (m_root) m_root->AddRef();
    return m_root;
  }

 private:
  std::mutex m_mutex;
  IRawElementProviderSimple* m_root = nullptr;
};

std::string property_text(IRawElementProviderSimple* provider, PROPERTYID property) {
  VARIANT value;
  VariantInit(&value);
  if (FAILED(provider->GetPropertyValue(property, &value))) return "<gone>";
  std::string text;
  if (value.vt == VT_BSTR && value.bstrVal != nullptr) {
    text = windows_backend::from_wide(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal))).value_or("?");
  }
  if (value.vt == VT_I4) text = std::to_string(value.lVal);
  VariantClear(&value);
  return text;
}

/// The providers' tree from `fragment` down, one line per node: control
/// type, name, automation id and value (at most `budget` nodes).
void walk(IRawElementProviderFragment* fragment, int depth, int& budget, std::string& out) {
  if (--budget < 0) return;
  IRawElementProviderSimple* simple = nullptr;
  fragment->QueryInterface(__uuidof(IRawElementProviderSimple), reinterpret_cast<void**>(&simple));
  if (simple == nullptr) return;
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + property_text(simple, 30003) + " \"" +
         property_text(simple, 30005) + "\" #" + property_text(simple, 30011);
  if (const std::string value = property_text(simple, 30045); !value.empty()) out += " = \"" + value + "\"";
  out += "\n";
  simple->Release();
  IRawElementProviderFragment* child = nullptr;
  fragment->Navigate(NavigateDirection_FirstChild, &child);
  while (child != nullptr) {
    walk(child, depth + 1, budget, out);
    IRawElementProviderFragment* next = nullptr;
    child->Navigate(NavigateDirection_NextSibling, &next);
    child->Release();
    child = next;
  }
}

INPUT key_input(WORD virtual_key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

INPUT unicode_input(wchar_t unit, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wScan = unit;
  input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
  return input;
}

void send(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

/// Presses and releases a key, with the modifier keys `held` around it.
void press(WORD virtual_key, std::vector<WORD> held = {}) {
  std::vector<INPUT> inputs;
  for (WORD modifier : held) inputs.push_back(key_input(modifier, false));
  inputs.push_back(key_input(virtual_key, false));
  inputs.push_back(key_input(virtual_key, true));
  for (auto it = held.rbegin(); it != held.rend(); ++it) inputs.push_back(key_input(*it, true));
  send(std::move(inputs));
}

/// Latin letters, digits, spaces and "_" as keys of the US layout, the way
/// a keyboard types them (capitals with Shift).
void type_keys(std::string_view text) {
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') press(static_cast<WORD>(c - 'a' + 'A'));
    else if (c >= 'A' && c <= 'Z') press(static_cast<WORD>(c), {VK_SHIFT});
    else if (c >= '0' && c <= '9') press(static_cast<WORD>(c));
    else if (c == ' ') press(VK_SPACE);
    else if (c == '_') press(VK_OEM_MINUS, {VK_SHIFT});
  }
}

/// Any text as the characters an on-screen keyboard or a layout without
/// keys for them sends (VK_PACKET).
void type_characters(std::string_view text) {
  const std::wstring wide = windows_backend::to_wide(text);
  std::vector<INPUT> inputs;
  for (const wchar_t unit : wide) {
    inputs.push_back(unicode_input(unit, false));
    inputs.push_back(unicode_input(unit, true));
  }
  send(std::move(inputs));
}

/// The window another program opens the clipboard with: opened without
/// one, Wine would hand the clipboard the interface holds open over to this
/// thread.
struct ClipboardOwner {
  HWND hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ClipboardOwner() = default;
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;
  ~ClipboardOwner() {
    if (hwnd != nullptr) DestroyWindow(hwnd);
  }
};

std::optional<std::string> clipboard_text(HWND owner) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (OpenClipboard(owner)) {
      std::optional<std::string> text;
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
          const std::size_t size = GlobalSize(data) / sizeof(wchar_t);
          if (auto read = windows_backend::from_wide(std::wstring_view(units, wcsnlen(units, size)))) text = *read;
          GlobalUnlock(data);
        }
      }
      CloseClipboard();
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

/// The bytes another program reads of a clipboard format; empty when the
/// format is missing or the clipboard could not be opened.
std::vector<std::uint8_t> clipboard_block(HWND owner, UINT format) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (OpenClipboard(owner)) {
      std::vector<std::uint8_t> bytes;
      if (HANDLE data = GetClipboardData(format)) {
        if (const auto* raw = static_cast<const std::uint8_t*>(GlobalLock(data))) {
          bytes.assign(raw, raw + GlobalSize(data));
          GlobalUnlock(data);
        }
      }
      CloseClipboard();
      return bytes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

/// Puts a text on the clipboard with the bare system calls, as another
/// program would.
bool put_foreign_text(HWND owner, std::wstring_view text) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (OpenClipboard(owner)) {
      EmptyClipboard();
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
      bool put = false;
      if (block != nullptr) {
        auto* units = static_cast<wchar_t*>(GlobalLock(block));
        std::copy(text.begin(), text.end(), units);
        units[text.size()] = L'\0';
        GlobalUnlock(block);
        put = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        if (!put) GlobalFree(block);
      }
      CloseClipboard();
      return put;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

/// The interface as the driver thread sees it: every read is a task on the
/// interface thread.
struct Interface {
  std::shared_ptr<quirn::App> app;
  quirn::Window* window = nullptr;
  HWND hwnd = nullptr;
  std::shared_ptr<RootRecordingHost> host = std::make_shared<RootRecordingHost>();

  /// Runs `read` on the interface thread and hands its answer back; none
  /// when the interface did not run it within the limit.
  template <class F>
  auto on_ui(F&& read) -> std::optional<decltype(read(std::declval<quirn::App&>()))> {
    using Result = decltype(read(std::declval<quirn::App&>()));
    auto promise = std::make_shared<std::promise<std::optional<Result>>>();
    auto answer = promise->get_future();
    app->foreground_executor().dispatcher()->dispatch_on_main_thread(
        quirn::Runnable::from_fn([this, promise, read = std::forward<F>(read)]() mutable {
          std::optional<Result> result;
          if (!app->is_borrowed()) app->update([&](quirn::App& cx) { result.emplace(read(cx)); });
          promise->set_value(std::move(result));
        }),
        quirn::TaskPriority::High);
    if (answer.wait_for(k_limit) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  /// Asks until `done` holds on the interface thread; false after the limit.
  template <class F>
  bool wait_for(F&& done) {
    const auto give_up = std::chrono::steady_clock::now() + k_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      auto answer = on_ui([&](quirn::App& cx) { return !window->is_dirty() && done(cx); });
      if (answer.value_or(false)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  const ChatPreview& root(quirn::App& cx) const {
    auto strong = cx.global<MainWindowShell>().root.upgrade();
    return cx.read(*strong);
  }
  const AccountForm* form(quirn::App& cx) const {
    const ChatPreview& view = root(cx);
    return view.account_form ? &cx.read(view.account_form) : nullptr;
  }
  std::string input_text(quirn::App& cx, FormInput which) const {
    const AccountForm* shown = form(cx);
    return shown == nullptr ? std::string() : cx.read(shown->input(which)).text();
  }
  bool input_focused(quirn::App& cx, FormInput which) const {
    const AccountForm* shown = form(cx);
    if (shown == nullptr) return false;
    const auto handle = cx.read(shown->input(which)).focus_handle();
    return handle && window->element_context().is_focused(*handle);
  }

  /// The last frame's bounds of `#id` in the window's logical pixels.
  std::optional<std::array<float, 4>> bounds_of(std::string_view id) const {
    const std::string needle = "#" + std::string(id) + " ";
    for (const auto& line : window->element_context().dump_lines()) {
      const std::size_t at = line.text.find(needle);
      if (at == std::string::npos) continue;
      std::array<float, 4> b{};
      if (std::sscanf(line.text.c_str() + at + needle.size(), "%f,%f %fx%f", &b[0], &b[1], &b[2], &b[3]) == 4) return b;
    }
    return std::nullopt;
  }
  /// The first text drawn inside `#id` in the last frame.
  std::string drawn_text(std::string_view id) const {
    const auto& lines = window->element_context().dump_lines();
    const std::string needle = "#" + std::string(id) + " ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.find(needle) == std::string::npos) continue;
      for (std::size_t j = i + 1; j < lines.size() && lines[j].depth > lines[i].depth; ++j) {
        if (lines[j].text.starts_with("text \"")) return lines[j].text.substr(6, lines[j].text.find('"', 6) - 6);
      }
    }
    return {};
  }

  /// The middle of `#id` as last drawn, on the screen.
  std::optional<POINT> point_of(std::string_view id) {
    auto place = on_ui([&](quirn::App&) -> std::optional<POINT> {
      auto b = bounds_of(id);
      if (!b) return std::nullopt;
      const float scale = window->scale_factor();
      POINT point{static_cast<LONG>(((*b)[0] + (*b)[2] / 2) * scale), static_cast<LONG>(((*b)[1] + (*b)[3] / 2) * scale)};
      ClientToScreen(hwnd, &point);
      return point;
    });
    return place ? *place : std::nullopt;
  }
  /// Moves the pointer there; a move the system has not taken within a
  /// moment (under Wine a process's first one can be lost) is sent again.
  static bool move_to(POINT point) {
    INPUT move{};
    move.type = INPUT_MOUSE;
    move.mi.dx = MulDiv(point.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    move.mi.dy = MulDiv(point.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    const auto give_up = std::chrono::steady_clock::now() + k_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      send({move});
      for (int look = 0; look < 10; ++look) {
        POINT now{};
        GetCursorPos(&now);
        if (now.x == point.x && now.y == point.y) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }
  static void left_button(bool down) {
    INPUT button{};
    button.type = INPUT_MOUSE;
    button.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    send({button});
  }

  /// Moves the pointer to the middle of `#id`, lets the hover frame draw,
  /// then presses and releases the left button there.
  bool click(std::string_view id) {
    const auto point = point_of(id);
    if (!point) return false;
    if (!move_to(*point)) return false;
    if (!wait_for([](quirn::App&) { return true; })) return false;
    left_button(true);
    left_button(false);
    return true;
  }

  /// The accessibility tree a client reads, walked from the provider the
  /// window's WM_GETOBJECT handed out.
  std::string accessibility_tree() {
    constexpr LPARAM k_uia_root_object_id = -25;
    SendMessageTimeoutW(hwnd, WM_GETOBJECT, 0, k_uia_root_object_id, SMTO_NORMAL, 30000, nullptr);
    IRawElementProviderSimple* top = host->take_root();
    if (top == nullptr) return "<no root>";
    std::string out;
    IRawElementProviderFragment* fragment = nullptr;
    top->QueryInterface(__uuidof(IRawElementProviderFragment), reinterpret_cast<void**>(&fragment));
    if (fragment != nullptr) {
      int budget = 4000;
      walk(fragment, 0, budget, out);
      fragment->Release();
    }
    top->Release();
    return out;
  }
};

/// What the user's session showed, checked on the test's thread afterwards.
struct Seen {
  std::vector<std::string> failures;
  std::string letter_code;
  std::vector<std::pair<std::string, bool>> sent;  // text, outgoing
  std::string composer_after_send;
  std::string tree;
  std::optional<std::string> copied;
  std::string pasted_back;
  std::string pasted_foreign;
  // A sent message's text copied from its menu, and pasted back.
  std::optional<std::string> message_copied;
  std::string message_pasted;
  // The profile's QR picture copied by its button, as another program reads
  // it: the PNG's size, and the bitmap's width and height.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> qr_png_size;
  std::optional<std::pair<std::int32_t, std::int32_t>> qr_dib_size;
  // The window's own title bar and operations: the window's rectangle at
  // each step, and the monitor's.
  RECT before_drag{}, dragged{}, opened{}, maximised_client{}, resized_client{}, windowed{}, restored{}, full_screen{},
      back{};
  MONITORINFO monitor{};
  bool closed = false;
};

RECT window_rect(HWND hwnd) {
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  return rect;
}

bool same(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

/// Polls a condition of the system's own (not the interface's) until it
/// holds; false after the limit.
template <class F>
bool system_shows(F&& done) {
  const auto give_up = std::chrono::steady_clock::now() + k_limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

/// Moves the X server's own pointer by `xdotool` (Wine starts the Linux
/// program as it is): a drag the window system's own moves see, where
/// injected moves never reach a window on the bare display. Wine hands out
/// no handle to wait on for a Linux program, so callers wait for what it did.
bool x_pointer(const std::wstring& arguments) {
  std::wstring command = L"xdotool " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\usr\\bin\\xdotool", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

/// Presses keys (xdotool's names) through the X server's keyboard with the
/// X focus on `window`'s own X window, as a user's keyboard does; false when
/// the window has no X window or xdotool cannot be started. Callers wait for
/// what the keys did.
bool x_keys(HWND window, std::wstring_view keys) {
  const auto x_window = reinterpret_cast<std::uintptr_t>(GetPropW(window, L"__wine_x11_whole_window"));
  if (x_window == 0) return false;
  return x_pointer(L"windowfocus --sync " + std::to_wstring(x_window) + L" key --delay 50 " + std::wstring(keys));
}

/// Signs in to the local example through its form, up to the chat screen;
/// false (with the failure noted) when a step did not come.
bool sign_in(Interface& ui, Seen& seen) {
  const auto fail = [&](std::string what) {
    seen.failures.push_back(std::move(what));
    return false;
  };
  // The window at the front takes the system's keys.
  SetForegroundWindow(ui.hwnd);
  if (!ui.wait_for([&](quirn::App& cx) {
        return ui.window->is_active() && ui.form(cx) != nullptr && ui.form(cx)->step == Step::SignIn &&
               ui.input_focused(cx, FormInput::DemoLogin);
      })) {
    return fail("the sign-in form with the focus in its login field did not come");
  }
  type_keys("veska_demo");
  if (!ui.wait_for([&](quirn::App& cx) { return ui.input_text(cx, FormInput::DemoLogin) == "veska_demo"; })) {
    return fail("the typed login did not reach the field: \"" +
                ui.on_ui([&](quirn::App& cx) { return ui.input_text(cx, FormInput::DemoLogin); }).value_or("?") + "\"");
  }
  press(VK_RETURN);
  if (!ui.wait_for([&](quirn::App& cx) {
        return ui.form(cx) != nullptr && ui.form(cx)->step == Step::SignInCode && ui.bounds_of("open-demo-mail");
      })) {
    return fail("Enter did not lead to the code step");
  }
  if (!ui.click("open-demo-mail")) return fail("no test letter button to click");
  if (!ui.wait_for([&](quirn::App&) { return ui.bounds_of("demo-letter").has_value(); })) {
    return fail("the click did not open the test letter");
  }
  const std::string letter = ui.on_ui([&](quirn::App&) { return ui.drawn_text("demo-letter"); }).value_or("");
  constexpr std::string_view k_prefix = "Код макета — ";
  if (!letter.starts_with(k_prefix)) return fail("the letter reads \"" + letter + "\"");
  seen.letter_code = letter.substr(k_prefix.size());
  if (!ui.click("account-mail-code")) return fail("no code field to click");
  if (!ui.wait_for([&](quirn::App& cx) { return ui.input_focused(cx, FormInput::AccountMailCode); })) {
    return fail("the click did not focus the code field");
  }
  type_keys(seen.letter_code);
  if (!ui.wait_for([&](quirn::App& cx) {
        return ui.form(cx) == nullptr && ui.root(cx).chats.size() > 1 && ui.bounds_of("chat-1").has_value();
      })) {
    return fail("the code did not sign in to the chat screen");
  }
  return true;
}

/// Types `text` through the X server's keyboard (xdotool's own choice of
/// keys and groups, as a user's layout switch) into `window`.
bool x_type(HWND window, std::string_view text) {
  const auto x_window = reinterpret_cast<std::uintptr_t>(GetPropW(window, L"__wine_x11_whole_window"));
  if (x_window == 0) return false;
  return x_pointer(L"windowfocus --sync " + std::to_wstring(x_window) + L" type --delay 80 \"" +
                   windows_backend::to_wide(text) + L"\"");
}

void drive(Interface& ui, Seen& seen) {
  const auto fail = [&](std::string what) { seen.failures.push_back(std::move(what)); };
  if (!sign_in(ui, seen)) return;

  // The chat with Алексей: its composer takes the focus on the click.
  constexpr std::size_t k_chat = 1;
  if (!ui.click("chat-1")) return fail("no chat to click");
  if (!ui.wait_for([&](quirn::App& cx) {
        const auto handle = cx.read(ui.root(cx).chats[k_chat].composer).focus_handle();
        return handle && ui.window->element_context().is_focused(*handle);
      })) {
    return fail("the click on the chat did not focus its composer");
  }
  const std::size_t before =
      ui.on_ui([&](quirn::App& cx) { return ui.root(cx).chats[k_chat].messages.size(); }).value_or(0);
  const auto composer_text = [&](quirn::App& cx) { return cx.read(ui.root(cx).chats[k_chat].composer).text(); };
  const auto send_line = [&](std::string_view text, bool keys) {
    if (keys) type_keys(text);
    else type_characters(text);
    if (!ui.wait_for([&](quirn::App& cx) { return composer_text(cx) == text; })) {
      fail("the composer holds \"" + ui.on_ui(composer_text).value_or("?") + "\", not \"" + std::string(text) + "\"");
      return false;
    }
    const std::size_t count = ui.on_ui([&](quirn::App& cx) { return ui.root(cx).chats[k_chat].messages.size(); }).value_or(0);
    press(VK_RETURN);
    if (!ui.wait_for([&](quirn::App& cx) { return ui.root(cx).chats[k_chat].messages.size() > count; })) {
      fail("Enter did not send \"" + std::string(text) + "\"");
      return false;
    }
    return true;
  };
  if (!send_line("Hello from Wine", true) || !send_line("Привет", false)) return;
  ui.on_ui([&](quirn::App& cx) {
    const auto& messages = ui.root(cx).chats[k_chat].messages;
    for (std::size_t i = before; i < messages.size(); ++i) seen.sent.emplace_back(messages[i].text, messages[i].outgoing);
    seen.composer_after_send = composer_text(cx);
    return true;
  });
  if (!ui.wait_for([](quirn::App&) { return true; })) return fail("no frame after the send");

  // What a screen reader would read: the main window's tree.
  seen.tree = ui.accessibility_tree();

  // Copy: the composer's text selected and copied goes to the Wine
  // clipboard; Delete empties the composer and paste brings it back. These
  // keys come from the X server's keyboard (xdotool), as a user's do.
  type_characters("Из буфера обмена");
  if (!ui.wait_for([&](quirn::App& cx) { return composer_text(cx) == "Из буфера обмена"; })) {
    return fail("the text to copy did not reach the composer");
  }
  const ClipboardOwner other;
  if (!x_keys(ui.hwnd, L"ctrl+a ctrl+c")) return fail("xdotool could not press the copy keys");
  const auto copy_deadline = std::chrono::steady_clock::now() + k_limit;
  while (std::chrono::steady_clock::now() < copy_deadline) {
    seen.copied = clipboard_text(other.hwnd);
    if (seen.copied == "Из буфера обмена") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!x_keys(ui.hwnd, L"Delete")) return fail("xdotool could not press Delete");
  if (!ui.wait_for([&](quirn::App& cx) { return composer_text(cx).empty(); })) return fail("Delete left the composer's text");
  if (!x_keys(ui.hwnd, L"ctrl+v")) return fail("xdotool could not press the paste keys");
  ui.wait_for([&](quirn::App& cx) { return !composer_text(cx).empty(); });
  seen.pasted_back = ui.on_ui(composer_text).value_or("?");

  // Another program's text pasted over the selection.
  if (!put_foreign_text(other.hwnd, L"Текст другой программы")) return fail("the clipboard could not be written");
  if (!x_keys(ui.hwnd, L"ctrl+a ctrl+v")) return fail("xdotool could not press the paste keys");
  ui.wait_for([&](quirn::App& cx) { return composer_text(cx) == "Текст другой программы"; });
  seen.pasted_foreign = ui.on_ui(composer_text).value_or("?");
}

/// The chat as a user's keyboard and pointer reach it, all through the X
/// server: the X pointer clicks Алексей's chat, xdotool types "Hello from
/// Wine" and then "Привет" (the display's map has a Russian group) and
/// presses Enter after each; the last message's text is copied from its
/// menu and pasted back with Ctrl+V, and the profile's QR picture is copied
/// by its button for another program.
void chat_through_the_x_server(Interface& ui, Seen& seen) {
  const auto fail = [&](std::string what) { seen.failures.push_back(std::move(what)); };
  if (!sign_in(ui, seen)) return;
  constexpr std::size_t k_chat = 1;
  const auto chat = ui.point_of("chat-1");
  if (!chat) return fail("no chat to click");
  if (!x_pointer(L"mousemove --sync " + std::to_wstring(chat->x) + L" " + std::to_wstring(chat->y) + L" click 1")) {
    return fail("xdotool could not be started");
  }
  if (!ui.wait_for([&](quirn::App& cx) {
        const auto handle = cx.read(ui.root(cx).chats[k_chat].composer).focus_handle();
        return handle && ui.window->element_context().is_focused(*handle);
      })) {
    return fail("the X pointer's click on the chat did not focus its composer");
  }
  const auto count_in = [&](quirn::App& cx) { return ui.root(cx).chats[k_chat].messages.size(); };
  const auto messages = [&] { return ui.on_ui(count_in).value_or(0); };
  const auto composer_text = [&](quirn::App& cx) { return cx.read(ui.root(cx).chats[k_chat].composer).text(); };
  const std::size_t before = messages();
  for (const std::string_view text : {std::string_view("Hello from Wine"), std::string_view("Привет")}) {
    if (!x_type(ui.hwnd, text)) return fail("xdotool could not type");
    if (!ui.wait_for([&](quirn::App& cx) { return composer_text(cx) == text; })) {
      return fail("the composer holds \"" + ui.on_ui(composer_text).value_or("?") + "\", not \"" + std::string(text) +
                  "\"");
    }
    const std::size_t count = messages();
    if (!x_keys(ui.hwnd, L"Return")) return fail("xdotool could not press Enter");
    if (!ui.wait_for([&](quirn::App& cx) { return count_in(cx) > count; })) {
      return fail("Enter did not send \"" + std::string(text) + "\"");
    }
  }
  std::uint64_t last = 0;
  ui.on_ui([&](quirn::App& cx) {
    const auto& list = ui.root(cx).chats[k_chat].messages;
    for (std::size_t i = before; i < list.size(); ++i) seen.sent.emplace_back(list[i].text, list[i].outgoing);
    if (!list.empty()) last = list.back().id;
    seen.composer_after_send = composer_text(cx);
    return true;
  });

  // The last message's text copied from its menu (the X pointer's right
  // click, then its row) goes to the Wine clipboard, and the paste key
  // brings it into the composer.
  const auto x_click = [&](std::string_view id, int button) {
    const auto point = ui.point_of(id);
    return point && x_pointer(L"mousemove --sync " + std::to_wstring(point->x) + L" " + std::to_wstring(point->y) +
                              L" click " + std::to_wstring(button));
  };
  if (!ui.wait_for([&](quirn::App&) { return ui.bounds_of("message-" + std::to_string(last)).has_value(); })) {
    return fail("the last message is not drawn");
  }
  if (!x_click("message-" + std::to_string(last), 3)) return fail("no message to open the menu of");
  if (!ui.wait_for([&](quirn::App&) { return ui.bounds_of("Копировать текст").has_value(); })) {
    return fail("the message's menu has no row to copy its text");
  }
  const ClipboardOwner other;
  if (!x_click("Копировать текст", 1)) return fail("the copy row could not be clicked");
  const auto copy_deadline = std::chrono::steady_clock::now() + k_limit;
  while (std::chrono::steady_clock::now() < copy_deadline) {
    seen.message_copied = clipboard_text(other.hwnd);
    if (seen.message_copied == "Привет") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!x_click("composer-1", 1)) return fail("the composer could not be clicked");
  if (!ui.wait_for([&](quirn::App& cx) {
        const auto handle = cx.read(ui.root(cx).chats[k_chat].composer).focus_handle();
        return !ui.bounds_of("Копировать текст") && handle && ui.window->element_context().is_focused(*handle);
      })) {
    return fail("the click on the composer did not focus it");
  }
  if (!x_keys(ui.hwnd, L"ctrl+v")) return fail("xdotool could not press the paste keys");
  ui.wait_for([&](quirn::App& cx) { return !composer_text(cx).empty(); });
  seen.message_pasted = ui.on_ui(composer_text).value_or("?");

  // A picture: the menu, «Мой профиль», the QR code and «Копировать QR»,
  // each clicked by the X pointer; another program then reads the picture.
  for (const std::string_view id : {"settings", "my-profile", "own-profile-qr", "copy-qr-image"}) {
    if (!ui.wait_for([&](quirn::App&) { return ui.bounds_of(id).has_value(); })) {
      return fail("no \"" + std::string(id) + "\" to click");
    }
    if (!x_click(id, 1)) return fail("\"" + std::string(id) + "\" could not be clicked");
  }
  const UINT png = RegisterClipboardFormatW(L"PNG");
  const auto picture_deadline = std::chrono::steady_clock::now() + k_limit;
  while (std::chrono::steady_clock::now() < picture_deadline && !seen.qr_png_size) {
    if (const auto bytes = clipboard_block(other.hwnd, png); !bytes.empty()) {
      seen.qr_png_size = imaging::read_size(bytes);
    }
    if (!seen.qr_png_size) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (const auto dib = clipboard_block(other.hwnd, CF_DIB); dib.size() >= 40) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::memcpy(&width, dib.data() + 4, 4);
    std::memcpy(&height, dib.data() + 8, 4);
    seen.qr_dib_size = std::pair(width, height);
  }
}

/// The window operations the framework asks of the Windows window, on the
/// program's main window: maximise (and restore), a new size, full screen
/// and back, and closing; each checked against what Windows reports.
void use_the_window(Interface& ui, Seen& seen) {
  const auto fail = [&](std::string what) { seen.failures.push_back(std::move(what)); };
  SetForegroundWindow(ui.hwnd);
  if (!ui.wait_for([&](quirn::App&) { return ui.window->is_active() && ui.bounds_of("window-drag").has_value(); })) {
    return fail("the main window with its title bar did not come");
  }
  // A drag on the own title bar by the X pointer moves the window by the
  // pointer's way, in ten steps.
  const RECT before_drag = window_rect(ui.hwnd);
  const auto grip = ui.point_of("window-drag");
  if (!grip) return fail("the title bar's drag area is not drawn");
  const auto at = [](LONG x, LONG y) { return std::to_wstring(x) + L" " + std::to_wstring(y); };
  const auto pointer_at = [](LONG x, LONG y) {
    return system_shows([&] {
      POINT now{};
      GetCursorPos(&now);
      return now.x == x && now.y == y;
    });
  };
  if (!x_pointer(L"mousemove --sync " + at(grip->x, grip->y))) return fail("xdotool could not be started");
  if (!pointer_at(grip->x, grip->y)) return fail("the X pointer did not reach the title bar");
  ui.wait_for([](quirn::App&) { return true; });
  std::wstring steps = L"mousedown 1";
  for (int step = 1; step <= 10; ++step) steps += L" mousemove --sync " + at(grip->x + 10 * step, grip->y + 8 * step);
  steps += L" mouseup 1";
  if (!x_pointer(steps)) return fail("xdotool could not be started");
  RECT expected = before_drag;
  OffsetRect(&expected, 100, 80);
  // Done when the pointer is at the end, the button is up and the window there.
  pointer_at(grip->x + 100, grip->y + 80);
  system_shows([&] {
    return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0 && same(expected, window_rect(ui.hwnd));
  });
  seen.before_drag = before_drag;
  seen.dragged = window_rect(ui.hwnd);

  seen.opened = window_rect(ui.hwnd);
  seen.monitor.cbSize = sizeof(MONITORINFO);
  GetMonitorInfoW(MonitorFromWindow(ui.hwnd, MONITOR_DEFAULTTONEAREST), &seen.monitor);
  const auto ask = [&](auto&& operation) {
    ui.on_ui([&](quirn::App&) {
      operation(*ui.window);
      return true;
    });
  };

  ask([](quirn::Window& window) { window.zoom(); });
  if (!system_shows([&] { return IsZoomed(ui.hwnd) != FALSE; }) ||
      !ui.wait_for([&](quirn::App&) { return ui.window->is_maximized(); })) {
    return fail("the window did not maximise");
  }
  GetClientRect(ui.hwnd, &seen.maximised_client);
  MapWindowPoints(ui.hwnd, nullptr, reinterpret_cast<POINT*>(&seen.maximised_client), 2);
  // Restored as the system's window menu does it (zoom only maximises).
  SendMessageTimeoutW(ui.hwnd, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_NORMAL, 30000, nullptr);
  if (!system_shows([&] { return IsZoomed(ui.hwnd) == FALSE; })) return fail("the window was not restored");
  system_shows([&] { return same(seen.opened, window_rect(ui.hwnd)); });
  seen.restored = window_rect(ui.hwnd);

  ask([](quirn::Window& window) { window.resize({900, 600}); });
  system_shows([&] {
    RECT client{};
    GetClientRect(ui.hwnd, &client);
    return client.right == 900 && client.bottom == 600;
  });
  GetClientRect(ui.hwnd, &seen.resized_client);
  seen.windowed = window_rect(ui.hwnd);
  ask([](quirn::Window& window) { window.toggle_fullscreen(); });
  if (!ui.wait_for([&](quirn::App&) { return ui.window->is_fullscreen(); })) return fail("no full screen");
  system_shows([&] { return same(seen.monitor.rcMonitor, window_rect(ui.hwnd)); });
  seen.full_screen = window_rect(ui.hwnd);
  ask([](quirn::Window& window) { window.toggle_fullscreen(); });
  if (!ui.wait_for([&](quirn::App&) { return !ui.window->is_fullscreen(); })) return fail("full screen did not end");
  system_shows([&] { return same(seen.windowed, window_rect(ui.hwnd)); });
  seen.back = window_rect(ui.hwnd);

  ui.on_ui([&](quirn::App& cx) {
    cx.close_window(ui.window->id());
    return true;
  });
  seen.closed = system_shows([&] { return IsWindow(ui.hwnd) == FALSE; });
}

/// How a session starts where it differs from a plain start: the platform's
/// options and the launch's captures, filled before the platform is made.
using StartSetup = std::function<void(windows_backend::WindowsPlatformOptions&, LaunchCaptures&)>;

/// Runs the program's interface on this thread with the account preview's
/// main window until `user` (on a thread of its own) has done its part; the
/// main window is then closed unless the user closed it.
void run_session(Interface& ui, Seen& seen, const std::function<void(Interface&, Seen&)>& user,
                 const StartSetup& setup = {}) {
  windows_backend::WindowsPlatformOptions options;
  LaunchCaptures captures;
  captures.arguments = {launcher::native_text("--preview-account")};
  if (setup) setup(options, captures);
  auto created = windows_backend::WindowsPlatform::create(std::move(options));
  if (!created) {
    seen.failures.push_back("no Windows platform: " + created.error().message);
    return;
  }
  std::shared_ptr<quirn::Platform> platform = std::move(*created);
  ui.app = quirn::App::create(platform);
  std::thread driver;
  ui.app->run([&](quirn::App& cx) {
    ShellSeams seams = default_seams();
    seams.read_saved_bounds = [] { return std::optional<std::string>(); };
    seams.save_window_bounds = [](const SavedWindowState&) {};
    on_app_launched(cx, std::move(captures), seams);
    if (cx.window_ids().size() != 1) {
      seen.failures.push_back("the launch opened no main window");
      cx.quit();
      return;
    }
    ui.window = cx.window(cx.window_ids().front());
    ui.window->element_context().set_recording(true);
    ui.hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(ui.window->platform_window().native_handle()));
    // The UI Automation core's side is the test's (see RootRecordingHost).
    if (auto state = windows_backend::window_state_of(ui.hwnd); state && state->input.accessibility) {
      std::lock_guard lock(state->input.accessibility->mutex);
      state->input.accessibility->host = ui.host;
    } else {
      seen.failures.push_back("the main window has no accessibility share");
    }
    driver = std::thread([&] {
      user(ui, seen);
      if (!IsWindow(ui.hwnd)) return;
      // The end of the session, also after a failure: the main window
      // closes and the application quits with it.
      const auto closed = ui.on_ui([&](quirn::App& app) {
        app.close_window(ui.window->id());
        app.quit();
        return true;
      });
      if (!closed) seen.failures.push_back("the interface thread did not close the window");
    });
  });
  if (driver.joinable()) driver.join();
  ui.window = nullptr;
  for (const std::string& failure : seen.failures) ADD_FAILURE() << failure;
}

TEST(LocalExampleOnWine, SignInSendCyrillicCopyPasteAndReadTheTree) {
  Interface ui;
  Seen seen;
  run_session(ui, seen, drive);

  EXPECT_EQ(seen.letter_code.size(), 6u) << seen.letter_code;
  ASSERT_EQ(seen.sent.size(), 2u);
  EXPECT_EQ(seen.sent[0], std::pair(std::string("Hello from Wine"), true));
  EXPECT_EQ(seen.sent[1], std::pair(std::string("Привет"), true));
  EXPECT_EQ(seen.composer_after_send, "") << "each send empties the composer";
  EXPECT_EQ(seen.copied, std::optional<std::string>("Из буфера обмена"));
  EXPECT_EQ(seen.pasted_back, "Из буфера обмена");
  EXPECT_EQ(seen.pasted_foreign, "Текст другой программы");
  // The tree names the chat list (a group of the chats' buttons) and the
  // composer (an edit field); the chat's title bar is read as a window pane.
  const auto has_line = [&](std::string_view line) { return seen.tree.find(line) != std::string::npos; };
  EXPECT_TRUE(has_line("\n    50026 \"Беседы\" #\n")) << seen.tree;
  EXPECT_TRUE(has_line("\n      50000 \"Алексей\" #\n")) << seen.tree;
  EXPECT_TRUE(has_line("\n    50004 \"Введите сообщение\" #composer-1")) << seen.tree;
  EXPECT_TRUE(has_line("\n      50000 \"Закрыть\" #window-close\n")) << seen.tree;
  // Each sent message is read as the user's own, with its text.
  const auto read_as_sent = [&](std::string_view text) {
    std::istringstream lines(seen.tree);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("50020 \"\" #message-") != std::string::npos && line.find(" = \"Вы в ") != std::string::npos &&
          line.ends_with(": " + std::string(text) + "\"")) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(read_as_sent("Hello from Wine")) << seen.tree;
  EXPECT_TRUE(read_as_sent("Привет")) << seen.tree;
}

TEST(LocalExampleOnWine, TheXServersKeyboardAndPointerSendTwoLinesAndCopyAMessageAndAPicture) {
  const char* keymap = std::getenv("VESKA_TEST_KEYMAP");
  if (keymap == nullptr || std::string_view(keymap) != "ru") {
    GTEST_SKIP() << "runs in the entry that gives the display a Russian group";
  }
  Interface ui;
  Seen seen;
  run_session(ui, seen, chat_through_the_x_server);
  ASSERT_EQ(seen.sent.size(), 2u);
  EXPECT_EQ(seen.sent[0], std::pair(std::string("Hello from Wine"), true));
  EXPECT_EQ(seen.sent[1], std::pair(std::string("Привет"), true));
  EXPECT_EQ(seen.composer_after_send, "");
  EXPECT_EQ(seen.message_copied, std::optional<std::string>("Привет"));
  EXPECT_EQ(seen.message_pasted, "Привет");
  // The QR picture: a square PNG, and the same square as a bitmap drawn
  // bottom row first.
  ASSERT_TRUE(seen.qr_png_size);
  EXPECT_GT(seen.qr_png_size->first, 20u);
  EXPECT_EQ(seen.qr_png_size->first, seen.qr_png_size->second);
  ASSERT_TRUE(seen.qr_dib_size);
  EXPECT_EQ(seen.qr_dib_size->first, static_cast<std::int32_t>(seen.qr_png_size->first));
  EXPECT_EQ(seen.qr_dib_size->second, static_cast<std::int32_t>(seen.qr_png_size->second));
}

}  // namespace
}  // namespace veska::desktop::shell

namespace veska::desktop::shell {
namespace {

std::string text_of(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " + std::to_string(rect.right - rect.left) + "x" +
         std::to_string(rect.bottom - rect.top);
}

std::string text_of(quirn::Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

/// What the caption buttons did: the window's rectangle and the view's size
/// at each step.
struct CaptionSeen {
  RECT opened{}, maximised{}, restored{};
  SIZE maximised_client{};
  MONITORINFO monitor{};
  quirn::Size opened_view{}, maximised_view{}, restored_view{};
  float scale = 1;
  bool minimised = false;
  bool closed_to_notification_area = false;
};

/// The title bar's buttons clicked by the X server's own pointer, each
/// effect waited for: maximise, the same button again to restore, minimise,
/// and, the window brought back, close, which with the program's icon in the
/// notification area only hides the window.
void click_the_caption_buttons(Interface& ui, Seen& seen, CaptionSeen& caption) {
  const auto fail = [&](std::string what) { seen.failures.push_back(std::move(what)); };
  SetForegroundWindow(ui.hwnd);
  if (!ui.wait_for([&](quirn::App&) { return ui.window->is_active() && ui.bounds_of("window-maximize").has_value(); })) {
    return fail("the main window with its caption buttons did not come");
  }
  const auto view = [&] { return ui.on_ui([&](quirn::App&) { return ui.window->viewport_size(); }).value_or(quirn::Size{}); };
  // The title bar spans the view: laid out again at the window's size when
  // its width matches.
  const auto laid_out_at = [&](LONG width_in_pixels) {
    return ui.wait_for([&](quirn::App&) {
      const auto bar = ui.bounds_of("window-titlebar");
      return bar && std::lround((*bar)[2] * ui.window->scale_factor()) == width_in_pixels;
    });
  };
  const auto client_width = [&] {
    RECT client{};
    GetClientRect(ui.hwnd, &client);
    return client.right;
  };
  caption.opened = window_rect(ui.hwnd);
  caption.monitor.cbSize = sizeof(MONITORINFO);
  GetMonitorInfoW(MonitorFromWindow(ui.hwnd, MONITOR_DEFAULTTONEAREST), &caption.monitor);
  caption.scale = ui.on_ui([&](quirn::App&) { return ui.window->scale_factor(); }).value_or(0);
  caption.opened_view = view();

  // Moves the X pointer onto `#id`, lets the hover frame draw, and clicks.
  const auto x_click = [&](std::string_view id) {
    const auto point = ui.point_of(id);
    if (!point) return false;
    const std::wstring at = std::to_wstring(point->x) + L" " + std::to_wstring(point->y);
    if (!x_pointer(L"mousemove --sync " + at)) return false;
    if (!system_shows([&] {
          POINT now{};
          GetCursorPos(&now);
          return now.x == point->x && now.y == point->y;
        })) {
      return false;
    }
    if (!ui.wait_for([](quirn::App&) { return true; })) return false;
    return x_pointer(L"click 1");
  };

  if (!x_click("window-maximize")) return fail("the X pointer could not click maximise");
  if (!system_shows([&] { return IsZoomed(ui.hwnd) != FALSE; })) return fail("the click did not maximise the window");
  system_shows([&] { return same(caption.monitor.rcWork, window_rect(ui.hwnd)); });
  if (!laid_out_at(client_width())) {
    const auto bar = ui.on_ui([&](quirn::App&) { return ui.bounds_of("window-titlebar"); }).value_or(std::nullopt);
    fail("the maximised view was not laid out again: " + std::to_string(view().width) + " wide, client " +
         std::to_string(client_width()) + ", bar " + (bar ? std::to_string((*bar)[2]) : std::string("none")) +
         ", window " + text_of(window_rect(ui.hwnd)));
  }
  caption.maximised = window_rect(ui.hwnd);
  RECT client{};
  GetClientRect(ui.hwnd, &client);
  caption.maximised_client = {client.right, client.bottom};
  caption.maximised_view = view();

  if (!x_click("window-maximize")) return fail("the X pointer could not click restore");
  if (!system_shows([&] { return IsZoomed(ui.hwnd) == FALSE; })) return fail("the click did not restore the window");
  system_shows([&] { return same(caption.opened, window_rect(ui.hwnd)); });
  if (!laid_out_at(client_width())) fail("the restored view was not laid out again");
  caption.restored = window_rect(ui.hwnd);
  caption.restored_view = view();

  if (!x_click("window-minimize")) return fail("the X pointer could not click minimise");
  // A minimised window draws no frames: the interface is asked directly.
  caption.minimised = system_shows([&] { return IsIconic(ui.hwnd) != FALSE; }) && system_shows([&] {
                        return ui.on_ui([&](quirn::App&) { return ui.window->is_hidden(); }).value_or(false);
                      });
  if (!caption.minimised) {
    const auto point = ui.point_of("window-minimize");
    POINT now{};
    GetCursorPos(&now);
    return fail("the click did not minimise the window: iconic " + std::to_string(IsIconic(ui.hwnd)) + ", hidden " +
                std::to_string(ui.on_ui([&](quirn::App&) { return ui.window->is_hidden(); }).value_or(false)) +
                ", button at " + (point ? std::to_string(point->x) + "," + std::to_string(point->y) : "none") +
                ", pointer at " + std::to_string(now.x) + "," + std::to_string(now.y) + ", window " +
                text_of(window_rect(ui.hwnd)));
  }

  // Back as the taskbar brings it, then closed by its own button.
  SendMessageTimeoutW(ui.hwnd, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_NORMAL, 30000, nullptr);
  SetForegroundWindow(ui.hwnd);
  if (!system_shows([&] { return IsIconic(ui.hwnd) == FALSE; }) ||
      !ui.wait_for([&](quirn::App&) { return !ui.window->is_hidden() && ui.bounds_of("window-close").has_value(); })) {
    return fail("the minimised window did not come back");
  }
  if (!x_click("window-close")) return fail("the X pointer could not click close");
  caption.closed_to_notification_area =
      system_shows([&] { return IsWindow(ui.hwnd) != FALSE && IsWindowVisible(ui.hwnd) == FALSE; });
}

TEST(LocalExampleOnWine, TheMainWindowDragsMaximisesResizesGoesFullScreenAndCloses) {
  Interface ui;
  Seen seen;
  run_session(ui, seen, use_the_window);
  RECT moved = seen.before_drag;
  OffsetRect(&moved, 100, 80);
  EXPECT_EQ(text_of(seen.dragged), text_of(moved)) << "a drag on the title bar moves the window by the pointer's way";
  EXPECT_EQ(text_of(seen.maximised_client), text_of(seen.monitor.rcWork)) << "maximised, the content fills the work area";
  EXPECT_EQ(text_of(seen.restored), text_of(seen.opened)) << "restored to where it was";
  EXPECT_EQ(text_of(seen.resized_client), "0,0 900x600") << "a new size is the content's";
  EXPECT_EQ(text_of(seen.full_screen), text_of(seen.monitor.rcMonitor)) << "full screen covers the monitor";
  EXPECT_EQ(text_of(seen.back), text_of(seen.windowed)) << "and gives the old bounds back";
  EXPECT_TRUE(seen.closed) << "closing destroys the window";
}

// Runs under a window manager (its CTest entry starts openbox): Wine asks
// the manager to maximise and minimise, and on a bare display the X window
// keeps its size.
TEST(LocalExampleOnWine, TheCaptionButtonsClickedByTheXPointerMaximiseRestoreMinimiseAndCloseToTheNotificationArea) {
  Interface ui;
  Seen seen;
  CaptionSeen caption;
  run_session(ui, seen, [&](Interface& in, Seen& out) { click_the_caption_buttons(in, out, caption); });
  // The manager keeps the whole X window on the screen (Windows would put
  // the frame beyond it), so the content is the frame's width inside.
  EXPECT_EQ(text_of(caption.maximised), text_of(caption.monitor.rcWork)) << "maximised, the window fills the work area";
  EXPECT_GT(caption.maximised_client.cx, caption.opened.right - caption.opened.left);
  EXPECT_NEAR(caption.maximised_view.width * caption.scale, caption.maximised_client.cx, 1) << "the view laid out again";
  EXPECT_NEAR(caption.maximised_view.height * caption.scale, caption.maximised_client.cy, 1) << "the view laid out again";
  EXPECT_EQ(text_of(caption.restored), text_of(caption.opened)) << "restored to where it was";
  EXPECT_EQ(text_of(caption.restored_view), text_of(caption.opened_view)) << "and the view to its old size";
  EXPECT_TRUE(caption.minimised) << "the minimise button minimises";
  EXPECT_TRUE(caption.closed_to_notification_area) << "the close button hides the window in the notification area";
}

}  // namespace
}  // namespace veska::desktop::shell

namespace veska::desktop::shell {
namespace {

namespace fs = std::filesystem;

/// LOCALAPPDATA pointed at a folder of the test's own while it lives, so
/// the stored adapter choice is this test's alone; put back and removed at
/// the end.
class OwnLocalSettings {
 public:
  OwnLocalSettings() {
    if (const wchar_t* before = _wgetenv(L"LOCALAPPDATA")) m_before = before;
    m_root = fs::temp_directory_path() / ("veska-graphics-choice-" + std::to_string(GetCurrentProcessId()));
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
    fs::create_directories(m_root);
    _wputenv_s(L"LOCALAPPDATA", m_root.wstring().c_str());
  }
  ~OwnLocalSettings() {
    _wputenv_s(L"LOCALAPPDATA", m_before ? m_before->c_str() : L"");
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  OwnLocalSettings(const OwnLocalSettings&) = delete;
  OwnLocalSettings& operator=(const OwnLocalSettings&) = delete;

 private:
  fs::path m_root;
  std::optional<std::wstring> m_before;
};

/// Every text drawn inside `#id` in the last frame, in order.
std::vector<std::string> texts_in(const quirn::Window& window, std::string_view id) {
  const auto& lines = window.element_context().dump_lines();
  const std::string needle = "#" + std::string(id) + " ";
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text.find(needle) == std::string::npos) continue;
    for (std::size_t j = i + 1; j < lines.size() && lines[j].depth > lines[i].depth; ++j) {
      if (lines[j].text.starts_with("text \"")) out.push_back(lines[j].text.substr(6, lines[j].text.find('"', 6) - 6));
    }
    break;
  }
  return out;
}

/// What the graphics page showed in one start.
struct GraphicsPageSeen {
  std::optional<std::string> preferred_at_start;
  std::string active;
  /// Each choice row's texts ("Автоматически", an adapter's name and "✓" on the chosen one).
  std::vector<std::vector<std::string>> rows;
  // The simulated removal: the window's frames before and after, whether
  // the renderer draws again, and the page's texts after.
  std::uint64_t frames_before_removal = 0;
  std::uint64_t frames_after_removal = 0;
  bool renderer_draws_after_removal = false;
  std::string active_after_removal;
  // The click on «Автоматически»: the stored choice afterwards and the rows left.
  bool clicked_automatic = false;
  std::optional<std::string> stored_after_click;
  std::size_t rows_after_click = 0;
};

/// The start as veska-desktop.exe makes it: the stored choice read from the
/// local settings, the renderer given it when it names a listed adapter,
/// and a device health the test can turn to "removed" once.
StartSetup graphics_start(std::shared_ptr<std::atomic<bool>> removal) {
  return [removal](windows_backend::WindowsPlatformOptions& options, LaunchCaptures& captures) {
    captures.graphics = read_graphics_startup();
    captures.graphics.selection = make_adapter_selection(captures.graphics, windows_backend::system_gpu_adapters());
    options.gpu_adapters = captures.graphics.selection;
    auto clock = std::make_shared<windows_backend::FrameClockSystem>();
    clock->device_health = [removal](const windows_backend::DirectXDevices& devices) -> HRESULT {
      if (removal->exchange(false)) return DXGI_ERROR_DEVICE_REMOVED;
      return devices.device ? devices.device->GetDeviceRemovedReason() : S_OK;
    };
    options.system.frame_clock = std::move(clock);
  };
}

/// Signs in and opens the settings' graphics page by clicks (the menu
/// button, «Настройки», the page's entry); false (with the
/// failure noted) when a step did not come.
bool open_the_graphics_page(Interface& ui, Seen& seen, GraphicsPageSeen& page) {
  const auto fail = [&](std::string what) {
    seen.failures.push_back(std::move(what));
    return false;
  };
  if (!sign_in(ui, seen)) return false;
  page.preferred_at_start = ui.on_ui([&](quirn::App& cx) {
                                return ui.root(cx).graphics_adapter_state.selection->status().preferred;
                              }).value_or(std::nullopt);
  if (!ui.click("settings")) return fail("no menu button to click");
  if (!ui.wait_for([&](quirn::App&) { return ui.bounds_of("settings-index").has_value(); })) {
    return fail("the click did not open the account menu");
  }
  if (!ui.click("settings-index")) return fail("no «Настройки» row to click");
  if (!ui.wait_for([&](quirn::App&) { return ui.bounds_of("settings-section-6").has_value(); })) {
    std::string shown;
    ui.on_ui([&](quirn::App&) {
      for (const auto& line : ui.window->element_context().dump_lines()) {
        if (line.text.find("#settings") != std::string::npos) shown += "\n" + line.text;
      }
      return true;
    });
    return fail("the click did not open the settings:" + shown);
  }
  if (!ui.click("settings-section-6")) return fail("no graphics page entry to click");
  if (!ui.wait_for([&](quirn::App&) {
        return ui.drawn_text("active-graphics-adapter").starts_with("Сейчас используется ");
      })) {
    return fail("the graphics page did not name the adapter in use: \"" +
                ui.on_ui([&](quirn::App&) { return ui.drawn_text("active-graphics-adapter"); }).value_or("?") + "\"");
  }
  ui.on_ui([&](quirn::App&) {
    page.active = ui.drawn_text("active-graphics-adapter");
    for (int row = 0; row < 8; ++row) {
      auto texts = texts_in(*ui.window, "gpu-option-" + std::to_string(row));
      if (texts.empty()) break;
      page.rows.push_back(std::move(texts));
    }
    return true;
  });
  return true;
}

/// The frame clock reads the device as removed once: the devices are made
/// again and the window, idle before, draws again on them.
void remove_the_device(Interface& ui, Seen& seen, GraphicsPageSeen& page, std::atomic<bool>& removal) {
  const auto fail = [&](std::string what) { seen.failures.push_back(std::move(what)); };
  const auto frames = [&] { return ui.on_ui([&](quirn::App&) { return ui.window->frame_count(); }).value_or(0); };
  // Idle first: nothing left to draw for a while (the pointer rests).
  std::uint64_t settled = frames();
  for (int look = 0; look < 100; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uint64_t now = frames();
    if (now == settled) break;
    settled = now;
  }
  page.frames_before_removal = settled;
  removal.store(true);
  if (!ui.wait_for([&](quirn::App&) { return !removal.load() && ui.window->frame_count() > settled; })) {
    return fail("the window did not draw again after the device was removed");
  }
  page.frames_after_removal = frames();
  page.renderer_draws_after_removal = ui.on_ui([&](quirn::App&) {
                                        auto state = windows_backend::window_state_of(ui.hwnd);
                                        return state && state->renderer && !state->renderer->skip_draws();
                                      }).value_or(false);
  page.active_after_removal = ui.on_ui([&](quirn::App&) { return ui.drawn_text("active-graphics-adapter"); }).value_or("");
}

// The stored adapter choice across two starts of the program's interface,
// made as veska-desktop.exe makes them: Wine's one adapter, stored as the
// choice of an earlier start, is read back and shown chosen on the
// settings' graphics page; a removed device is made again and the window
// redrawn; a click on «Автоматически» removes the stored choice, and the
// next start comes up automatic with no choice to offer (one adapter).
TEST(LocalExampleOnWine, TheGraphicsPageListsWinesAdapterAndAChoiceClickedThereOutlivesARestart) {
  const OwnLocalSettings settings;
  const std::optional<fs::path> folder = platform::local_app_data_dir();
  ASSERT_TRUE(folder.has_value());
  const std::vector<quirn::GpuAdapterInfo> adapters = windows_backend::system_gpu_adapters();
  ASSERT_EQ(adapters.size(), 1u) << "Wine lists one adapter";
  ASSERT_TRUE(adapters[0].identity.has_value());
  const std::string wine_adapter = *adapters[0].identity;
  ASSERT_FALSE(platform::save_gpu_choice(*folder, wine_adapter));

  windows_backend::Records records;
  auto removal = std::make_shared<std::atomic<bool>>(false);
  GraphicsPageSeen first;
  {
    Interface ui;
    Seen seen;
    run_session(
        ui, seen,
        [&](Interface& in, Seen& out) {
          if (!open_the_graphics_page(in, out, first)) return;
          remove_the_device(in, out, first, *removal);
          if (!out.failures.empty()) return;
          first.clicked_automatic = in.click("gpu-option-0");
          if (!in.wait_for([&](quirn::App& cx) {
                const quirn::GpuAdapterStatus status = in.root(cx).graphics_adapter_state.selection->status();
                return !status.preferred && !status.change_pending && !in.bounds_of("gpu-option-0").has_value();
              })) {
            out.failures.push_back("the click on «Автоматически» did not take");
          }
          first.rows_after_click = in.on_ui([&](quirn::App&) {
                                       return static_cast<std::size_t>(in.bounds_of("gpu-option-0").has_value() +
                                                                       in.bounds_of("gpu-option-1").has_value());
                                     }).value_or(99);
        },
        graphics_start(removal));
  }
  // The stored file is written off the interface thread: read once it went.
  const auto give_up = std::chrono::steady_clock::now() + k_limit;
  while (std::chrono::steady_clock::now() < give_up) {
    auto stored = platform::read_saved_gpu_choice(*folder);
    if (stored && !*stored) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (auto stored = platform::read_saved_gpu_choice(*folder)) first.stored_after_click = *stored;

  const std::string name = adapters[0].name;
  EXPECT_EQ(first.preferred_at_start, std::optional<std::string>(wine_adapter)) << "the stored choice read at the start";
  EXPECT_EQ(first.active, "Сейчас используется " + name);
  ASSERT_EQ(first.rows.size(), 2u) << "«Автоматически» and Wine's adapter";
  EXPECT_EQ(first.rows[0], std::vector<std::string>{"Автоматически"});
  EXPECT_EQ(first.rows[1], (std::vector<std::string>{name, "✓"})) << "the stored adapter shown chosen";
  EXPECT_GT(first.frames_after_removal, first.frames_before_removal);
  EXPECT_TRUE(first.renderer_draws_after_removal) << "the renderer draws on the new devices";
  EXPECT_EQ(first.active_after_removal, first.active);
  const auto logged = [&](log::Level level, std::string_view text) {
    return std::ranges::count_if(records.at(level), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_EQ(logged(log::Level::Error, "DirectX device lost detected: 0x887A0005"), 1);
  EXPECT_EQ(logged(log::Level::Info, "DirectX devices successfully recreated."), 2)
      << "once for the removal, once for the choice of automatic";
  EXPECT_TRUE(first.clicked_automatic);
  EXPECT_EQ(first.stored_after_click, std::nullopt) << "automatic stores nothing";
  EXPECT_EQ(first.rows_after_click, 0u) << "one adapter and no stored choice: nothing to choose";

  GraphicsPageSeen second;
  {
    Interface ui;
    Seen seen;
    run_session(
        ui, seen, [&](Interface& in, Seen& out) { open_the_graphics_page(in, out, second); }, graphics_start(removal));
  }
  EXPECT_EQ(second.preferred_at_start, std::nullopt) << "the restart reads the click's choice back: automatic";
  EXPECT_EQ(second.active, "Сейчас используется " + name);
  EXPECT_TRUE(second.rows.empty());
}

}  // namespace
}  // namespace veska::desktop::shell
