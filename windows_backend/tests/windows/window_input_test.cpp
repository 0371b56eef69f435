// Keyboard and mouse input of real UI windows under Wine: key messages taken
// before TranslateMessage, their names and typed text, modifier changes,
// characters reaching the input handler, click counting, moves, the wheel and
// the own caption buttons; and typing through the X server on German and
// Russian keyboard maps.

#include <windows.h>
#include <imm.h>
#include <ole2.h>
#include <shlobj.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "veska/windows_backend/message_window.hpp"
#include "veska/windows_backend/shared_resources.hpp"
#include "veska/windows_backend/windows_keyboard.hpp"
#include "windows/input/drop_target.hpp"
#include "windows/input/ime_input.hpp"
#include "windows/input/keyboard_input.hpp"
#include "windows/input/touchpad.hpp"
#include "windows/input/window_input.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;

/// A UI window of the real class with the procedure's state, and a record of
/// what reached its framework.
struct InputWindow {
  HWND hwnd = nullptr;
  std::shared_ptr<WindowsWindowState> state;
  std::vector<quirn::PlatformInput> events;
  /// Keys the framework takes (the event does not propagate).
  std::vector<std::string> bound_keys;
  bool take_pointer = true;

  InputWindow() = default;
  InputWindow(const InputWindow&) = delete;
  ~InputWindow() {
    state.reset();
    if (hwnd != nullptr && IsWindow(hwnd)) DestroyWindow(hwnd);
  }

  template <typename Event>
  std::vector<Event> of() const {
    std::vector<Event> found;
    for (const auto& event : events) {
      if (const auto* e = std::get_if<Event>(&event)) found.push_back(*e);
    }
    return found;
  }
};

/// The editor side: what was typed or composed into it.
class RecordingHandler final : public quirn::InputHandler {
 public:
  struct Mark {
    std::string text;
    std::optional<quirn::Utf16Range> selection;
    friend bool operator==(const Mark&, const Mark&) = default;
  };
  std::vector<std::string> inserted;
  std::vector<Mark> marked;
  /// What every call sees, in order: "insert:…", "mark:…".
  std::vector<std::string> calls;
  std::optional<quirn::Utf16Selection> selection;
  std::optional<quirn::Bounds> bounds;
  bool accepts = true;

  std::optional<quirn::Utf16Selection> selected_text_range() override { return selection; }
  std::optional<quirn::Utf16Range> marked_text_range() override { return std::nullopt; }
  std::optional<std::string> text_for_range(quirn::Utf16Range, quirn::Utf16Range*) override { return std::nullopt; }
  void replace_text_in_range(std::optional<quirn::Utf16Range>, std::string_view text) override {
    inserted.emplace_back(text);
    calls.push_back("insert:" + std::string(text));
  }
  void replace_and_mark_text_in_range(std::optional<quirn::Utf16Range>, std::string_view text,
                                      std::optional<quirn::Utf16Range> range) override {
    marked.push_back({std::string(text), range});
    calls.push_back("mark:" + std::string(text));
  }
  void unmark_text() override {}
  std::optional<quirn::Bounds> bounds_for_range(quirn::Utf16Range) override { return bounds; }
  std::size_t text_length() override { return 0; }
  bool accepts_text_input() override { return accepts; }
};

std::unique_ptr<InputWindow> open_input_window() {
  register_window_class(&window_procedure, nullptr);
  WindowCreationContext context;
  context.prototype.validation_number = 0x1234;
  context.prototype.cursor = std::make_shared<TypingCursor>();
  context.prototype.drawing = std::make_shared<bool>(false);
  auto window = std::make_unique<InputWindow>();
  window->hwnd = CreateWindowExW(0, k_ui_window_class.data(), L"input", WS_OVERLAPPEDWINDOW, 50, 50, 400, 300, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), &context);
  EXPECT_NE(window->hwnd, nullptr);
  if (context.result && *context.result) window->state = **context.result;
  if (!window->state) return window;
  InputWindow* record = window.get();
  window->state->callbacks.input = [record](const quirn::PlatformInput& event) {
    record->events.push_back(event);
    bool taken = record->take_pointer && quirn::is_pointer_event(event);
    if (const auto* key = std::get_if<quirn::KeyDownEvent>(&event)) {
      taken = std::ranges::find(record->bound_keys, key->key_press.key) != record->bound_keys.end();
    }
    return quirn::DispatchEventResult{.propagate = !taken, .default_prevented = false};
  };
  return window;
}

/// The keyboard as it is while the listed keys are down (and the toggles on).
void hold_keys(std::initializer_list<int> keys, std::initializer_list<int> toggled = {}) {
  BYTE state[256] = {};
  for (int key : keys) state[key] = 0x80;
  for (int key : toggled) state[key] |= 0x01;
  ASSERT_TRUE(SetKeyboardState(state));
}

LPARAM key_lparam(UINT virtual_key, bool repeat = false, bool up = false) {
  const UINT scan = MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC);
  std::uint32_t bits = 1U | (scan << 16);
  if (repeat || up) bits |= 1U << 30;
  if (up) bits |= 1U << 31;
  return static_cast<LPARAM>(bits);
}

/// Runs the thread's queue as the platform's loop does: each key press
/// offered to the filter first, the rest translated and dispatched.
void pump(const WindowList& windows) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (handle_key_message_before_dispatch(windows, message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

TEST(WindowInput, KeysAreNamedByTheUsTableAndTypeWhatTheLayoutTypes) {
  struct Row {
    const char* name;
    UINT key;
    std::initializer_list<int> held;
    std::initializer_list<int> toggled;
    std::optional<std::string> expected_key;  // none: no keystroke
    std::optional<std::string> key_char;
    bool shift;
    bool control;
    bool prefers_character;
    std::string us_key;
  };
  const Row rows[] = {
      {"a", 'A', {}, {}, "a", "a", false, false, false, "a"},
      {"Shift+a", 'A', {VK_SHIFT, VK_LSHIFT}, {}, "a", "A", true, false, false, "a"},
      {"Shift+1 names the shifted character", '1', {VK_SHIFT, VK_LSHIFT}, {}, "!", "!", false, false, false, "!"},
      {"1", '1', {}, {}, "1", "1", false, false, false, "1"},
      {"Ctrl+c types a control character", 'C', {VK_CONTROL, VK_LCONTROL}, {}, "c", std::nullopt, false, true, false,
       "c"},
      {"F1", VK_F1, {}, {}, "f1", std::nullopt, false, false, false, "f1"},
      {"F24", VK_F24, {}, {}, "f24", std::nullopt, false, false, false, "f24"},
      {"space types a blank", VK_SPACE, {}, {}, "space", " ", false, false, false, "space"},
      {"enter", VK_RETURN, {}, {}, "enter", std::nullopt, false, false, false, "enter"},
      {"Shift+Insert keeps Shift", VK_INSERT, {VK_SHIFT, VK_LSHIFT}, {}, "insert", std::nullopt, true, false, false,
       "insert"},
      {"numpad 5 with NumLock", VK_NUMPAD5, {}, {VK_NUMLOCK}, "5", "5", false, false, false, "5"},
      {"numpad 5 without NumLock is no key", VK_CLEAR, {}, {}, std::nullopt, std::nullopt, false, false, false, ""},
      {"numpad 7 without NumLock", VK_HOME, {}, {}, "home", std::nullopt, false, false, false, "home"},
      {"Shift+/", VK_OEM_2, {VK_SHIFT, VK_LSHIFT}, {}, "?", "?", false, false, false, "?"},
      {"browser back", VK_BROWSER_BACK, {}, {}, "back", std::nullopt, false, false, false, "back"},
      {"the IME's key is no keystroke", VK_PROCESSKEY, {}, {}, std::nullopt, std::nullopt, false, false, false, ""},
  };
  for (const Row& row : rows) {
    hold_keys(row.held, row.toggled);
    const auto parsed = parse_keystroke(static_cast<std::uint16_t>(row.key), static_cast<std::uint32_t>(key_lparam(row.key)),
                                        current_modifiers());
    if (!row.expected_key) {
      EXPECT_FALSE(parsed.has_value()) << row.name;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << row.name;
    EXPECT_EQ(parsed->press.key, *row.expected_key) << row.name;
    EXPECT_EQ(parsed->press.key_char, row.key_char) << row.name;
    EXPECT_EQ(parsed->press.modifiers.shift, row.shift) << row.name;
    EXPECT_EQ(parsed->press.modifiers.control, row.control) << row.name;
    EXPECT_EQ(parsed->prefers_character, row.prefers_character) << row.name;
    EXPECT_EQ(parsed->us_key, row.us_key) << row.name;
  }
  hold_keys({});
  EXPECT_EQ(key_to_unicode('1', MapVirtualKeyW('1', MAPVK_VK_TO_VSC)), "!");
  EXPECT_EQ(key_to_unicode(VK_ESCAPE, MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC)), std::nullopt);
  EXPECT_EQ(vk_to_char('A'), "a");
  EXPECT_EQ(vk_to_char(VK_F1), std::nullopt);
}

TEST(WindowInput, ABoundKeyNeverTypesAndAnUnboundOneTypesThroughTheHandler) {
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  WindowList windows;
  windows.add(window->hwnd);
  auto handler = std::make_shared<RecordingHandler>();
  window->state->input.input_handler = handler;
  window->bound_keys = {"b"};
  hold_keys({});
  for (UINT key : {'A', 'B'}) {
    PostMessageW(window->hwnd, WM_KEYDOWN, key, key_lparam(key));
    PostMessageW(window->hwnd, WM_KEYUP, key, key_lparam(key, false, true));
  }
  // A key held down repeats; the window of another platform is left alone.
  PostMessageW(window->hwnd, WM_KEYDOWN, 'C', key_lparam('C'));
  PostMessageW(window->hwnd, WM_KEYDOWN, 'C', key_lparam('C', true));
  pump(windows);
  EXPECT_EQ(handler->inserted, (std::vector<std::string>{"a", "c", "c"}));
  const auto presses = window->of<quirn::KeyDownEvent>();
  ASSERT_EQ(presses.size(), 4u);
  EXPECT_EQ(presses[0].key_press.key, "a");
  EXPECT_EQ(presses[1].key_press.key, "b");
  EXPECT_FALSE(presses[2].is_repeat);
  EXPECT_TRUE(presses[3].is_repeat);
  EXPECT_EQ(window->of<quirn::KeyUpEvent>().size(), 2u);

  // A window that is not the platform's takes the normal path.
  WindowList none;
  window->events.clear();
  PostMessageW(window->hwnd, WM_KEYDOWN, 'B', key_lparam('B'));
  pump(none);
  EXPECT_TRUE(window->of<quirn::KeyDownEvent>().empty());
  EXPECT_EQ(handler->inserted.back(), "b");
}

TEST(WindowInput, ModifierChangesAreReportedOnceAndAgainAfterActivation) {
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  WindowList windows;
  windows.add(window->hwnd);
  hold_keys({VK_SHIFT, VK_LSHIFT});
  // Shift pressed, then its auto-repeat: one change.
  PostMessageW(window->hwnd, WM_KEYDOWN, VK_SHIFT, key_lparam(VK_SHIFT));
  PostMessageW(window->hwnd, WM_KEYDOWN, VK_SHIFT, key_lparam(VK_SHIFT, true));
  pump(windows);
  auto changes = window->of<quirn::ModifiersChangedEvent>();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].modifiers.shift);
  EXPECT_FALSE(changes[0].caps_lock);

  hold_keys({VK_CAPITAL}, {VK_CAPITAL});
  PostMessageW(window->hwnd, WM_KEYDOWN, VK_CAPITAL, key_lparam(VK_CAPITAL));
  pump(windows);
  hold_keys({}, {VK_CAPITAL});
  EXPECT_EQ(SendMessageW(window->hwnd, WM_KEYUP, VK_SHIFT, key_lparam(VK_SHIFT, false, true)), 1);
  changes = window->of<quirn::ModifiersChangedEvent>();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_TRUE(changes[1].caps_lock);
  EXPECT_FALSE(changes[2].modifiers.shift);

  // Back from another window: the modifiers held are reported at once, and
  // the first Shift again although nothing changed since.
  window->events.clear();
  SendMessageW(window->hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  pump(windows);
  changes = window->of<quirn::ModifiersChangedEvent>();
  ASSERT_FALSE(changes.empty());
  EXPECT_TRUE(changes[0].caps_lock);
  window->events.clear();
  PostMessageW(window->hwnd, WM_KEYDOWN, VK_SHIFT, key_lparam(VK_SHIFT));
  pump(windows);
  EXPECT_EQ(window->of<quirn::ModifiersChangedEvent>().size(), 1u);
  hold_keys({});
}

TEST(WindowInput, CharactersReachTheHandlerWholeAndLoneSurrogatesNot) {
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  auto handler = std::make_shared<RecordingHandler>();
  window->state->input.input_handler = handler;
  struct Row {
    const char* name;
    std::vector<wchar_t> units;
    std::vector<LRESULT> answers;  // per unit; -1: default processing
  };
  const LRESULT def = DefWindowProcW(window->hwnd, WM_CHAR, 0xDC00, 0);
  const Row rows[] = {
      {"Cyrillic", {L'\x43f'}, {0}},
      {"a surrogate pair", {0xD83D, 0xDE00}, {def, 0}},
      {"a lone low surrogate", {0xDE00}, {def}},
      {"a high surrogate replaced by a letter", {0xD83D, L'x'}, {def, 0}},
      {"a control character", {0x08}, {def}},
      {"a C1 control", {0x85}, {def}},
  };
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.units.size(); ++i) {
      EXPECT_EQ(SendMessageW(window->hwnd, WM_CHAR, row.units[i], 1), row.answers[i]) << row.name << " " << i;
    }
  }
  EXPECT_EQ(handler->inserted, (std::vector<std::string>{"п", "😀", "x"}));
  // Without a handler the character is still consumed.
  window->state->input.input_handler = nullptr;
  EXPECT_EQ(SendMessageW(window->hwnd, WM_CHAR, L'q', 1), 0);
}

TEST(WindowInput, ClicksCountBySystemTimeAndRectangle) {
  const auto start = std::chrono::steady_clock::now();
  ClickState clicks;
  clicks.double_click_time = 500ms;
  clicks.max_dx = 4;
  clicks.max_dy = 4;
  clicks.last_time = start - 10s;
  struct Row {
    const char* name;
    quirn::MouseButton button;
    int x, y;
    std::chrono::milliseconds at;
    std::uint32_t count;
  };
  using quirn::MouseButton;
  const Row rows[] = {
      {"first", MouseButton::Left, 10, 10, 0ms, 1},
      {"second within the time", MouseButton::Left, 10, 10, 100ms, 2},
      {"third", MouseButton::Left, 14, 6, 200ms, 3},
      {"another button", MouseButton::Right, 14, 6, 250ms, 1},
      {"back to the left button", MouseButton::Left, 14, 6, 300ms, 1},
      {"just outside the rectangle", MouseButton::Left, 19, 6, 350ms, 1},
      {"exactly at the rectangle's edge", MouseButton::Left, 15, 10, 400ms, 2},
      {"at the double-click time", MouseButton::Left, 15, 10, 900ms, 1},
      {"a clock that went back", MouseButton::Left, 15, 10, 800ms, 2},
      {"back and forward are different buttons", MouseButton::Back, 15, 10, 850ms, 1},
      {"", MouseButton::Forward, 15, 10, 900ms, 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(clicks.register_click(row.button, row.x, row.y, start + row.at), row.count) << row.name;
  }
}

TEST(WindowInput, PointerMessagesBecomePointerEvents) {
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  WindowsWindowState& state = *window->state;
  state.input.click_state.double_click_time = 10s;
  state.input.mouse_wheel_settings = {.wheel_scroll_chars = 3, .wheel_scroll_lines = 3};
  hold_keys({});
  const HWND hwnd = window->hwnd;
  // A press and a release twice: the release reports its press's count.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 30)), 0);
    EXPECT_EQ(SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(20, 30)), 0);
  }
  const auto downs = window->of<quirn::MouseDownEvent>();
  const auto ups = window->of<quirn::MouseUpEvent>();
  ASSERT_EQ(downs.size(), 2u);
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(downs[1].click_count, 2);
  EXPECT_EQ(ups[1].click_count, 2);
  EXPECT_EQ(downs[0].position, (quirn::Point{20, 30}));
  // The side buttons; an unknown X button gives nothing.
  EXPECT_EQ(SendMessageW(hwnd, WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON2), MAKELPARAM(1, 1)), 0);
  EXPECT_EQ(window->of<quirn::MouseDownEvent>().back().button, quirn::MouseButton::Forward);
  EXPECT_EQ(SendMessageW(hwnd, WM_XBUTTONDOWN, MAKEWPARAM(0, 3), MAKELPARAM(1, 1)), 1);
  EXPECT_EQ(window->of<quirn::MouseDownEvent>().size(), 3u);
  SendMessageW(hwnd, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON2), MAKELPARAM(1, 1));

  // Repeated moves at one place count once without a button, each with one.
  window->events.clear();
  bool hovered = false;
  state.callbacks.hover = [&hovered](bool now) { hovered = now; };
  for (int i = 0; i < 3; ++i) SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(40, 40));
  for (int i = 0; i < 2; ++i) SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40, 40));
  auto moves = window->of<quirn::MouseMoveEvent>();
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_FALSE(moves[0].pressed_button.has_value());
  EXPECT_EQ(moves[2].pressed_button, quirn::MouseButton::Left);
  EXPECT_TRUE(hovered);
  EXPECT_EQ(SendMessageW(hwnd, WM_MOUSELEAVE, 0, 0), 0);
  EXPECT_FALSE(hovered);

  // The wheel: lines down, Shift sideways, the tilt wheel negated.
  window->events.clear();
  POINT screen{40, 40};
  ClientToScreen(hwnd, &screen);
  const LPARAM at = MAKELPARAM(screen.x, screen.y);
  SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), at);
  hold_keys({VK_SHIFT, VK_LSHIFT});
  SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), at);
  hold_keys({});
  SendMessageW(hwnd, WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), at);
  SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), at);
  const auto wheels = window->of<quirn::ScrollWheelEvent>();
  ASSERT_EQ(wheels.size(), 4u);
  EXPECT_EQ(wheels[0].delta.delta, (quirn::Point{0, 3}));
  EXPECT_EQ(wheels[0].delta.unit, quirn::ScrollDelta::Unit::Lines);
  EXPECT_EQ(wheels[1].delta.delta, (quirn::Point{3, 0}));
  EXPECT_EQ(wheels[2].delta.delta, (quirn::Point{-3, 0}));
  EXPECT_EQ(wheels[3].delta.delta, (quirn::Point{0, -6}));
  EXPECT_EQ(wheels[0].position, (quirn::Point{40, 40}));
}

TEST(WindowInput, TheOwnCloseButtonClosesWhenPressedAndReleasedOnIt) {
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  window->take_pointer = false;
  const HWND hwnd = window->hwnd;
  POINT screen{5, 5};
  ClientToScreen(hwnd, &screen);
  const LPARAM at = MAKELPARAM(screen.x, screen.y);
  auto close_posted = [hwnd] {
    MSG message;
    return PeekMessageW(&message, hwnd, WM_CLOSE, WM_CLOSE, PM_REMOVE) != 0;
  };
  // Released elsewhere: nothing, and the press is forgotten.
  EXPECT_EQ(SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCLOSE, at), 0);
  SendMessageW(hwnd, WM_NCLBUTTONUP, HTCAPTION, at);
  EXPECT_FALSE(close_posted());
  EXPECT_FALSE(window->state->input.pressed_caption_button.has_value());
  // Pressed and released on it: closed.
  EXPECT_EQ(SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCLOSE, at), 0);
  EXPECT_EQ(SendMessageW(hwnd, WM_NCLBUTTONUP, HTCLOSE, at), 0);
  EXPECT_TRUE(close_posted());
  // The framework saw both and left them alone.
  EXPECT_EQ(window->of<quirn::MouseDownEvent>().size(), 2u);
  EXPECT_EQ(window->of<quirn::MouseUpEvent>().size(), 2u);
  // A framework that takes the press: Windows' and our caption handling stay out.
  window->take_pointer = true;
  EXPECT_EQ(SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCLOSE, at), 0);
  EXPECT_FALSE(window->state->input.pressed_caption_button.has_value());
}


/// What another program hands over in a drag: a file list or only text.
class DraggedData final : public IDataObject {
 public:
  explicit DraggedData(std::vector<std::wstring> files, bool with_files = true)
      : m_files(std::move(files)), m_with_files(with_files) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (id != IID_IUnknown && id != IID_IDataObject) return E_NOINTERFACE;
    *out = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_count; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    DROPFILES header{};
    header.pFiles = sizeof header;
    header.fWide = TRUE;
    std::wstring list;
    for (const auto& file : m_files) list += file + L'\0';
    list += L'\0';
    const std::size_t size = sizeof header + list.size() * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    auto* data = static_cast<std::uint8_t*>(GlobalLock(block));
    std::memcpy(data, &header, sizeof header);
    std::memcpy(data + sizeof header, list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    if (!m_with_files || format == nullptr || format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL)) {
      return DV_E_FORMATETC;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  std::vector<std::wstring> m_files;
  bool m_with_files;
  ULONG m_count = 1;
};

TEST(WindowInput, DraggedFilesReachTheFrameworkAsFileDrops) {
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  window->state->scale_factor = 2.0f;
  IDropTarget* target = make_window_drop_target(window->state, nullptr);
  POINT screen{200, 100};
  ClientToScreen(window->hwnd, &screen);
  const POINTL at{screen.x, screen.y};
  DWORD effect = 0;

  DraggedData files({L"C:\\один.txt", L"C:\\two.png"});
  EXPECT_EQ(target->DragEnter(&files, 0, at, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_EQ(target->DragOver(0, at, &effect), S_OK);
  EXPECT_EQ(target->Drop(&files, 0, at, &effect), S_OK);
  auto drops = window->of<quirn::FileDropEvent>();
  ASSERT_EQ(drops.size(), 3u);
  EXPECT_EQ(drops[0].phase, quirn::FileDropEvent::Phase::Entered);
  EXPECT_EQ(drops[0].paths, (std::vector<std::string>{"C:\\один.txt", "C:\\two.png"}));
  EXPECT_EQ(drops[0].position, (quirn::Point{100, 50}));
  EXPECT_EQ(drops[1].phase, quirn::FileDropEvent::Phase::Pending);
  EXPECT_EQ(drops[2].phase, quirn::FileDropEvent::Phase::Submit);
  EXPECT_EQ(drops[2].position, (quirn::Point{100, 50}));

  // Text alone: nothing to copy on entering, but the moves go on and the
  // copy is offered again over the window.
  window->events.clear();
  DraggedData text({}, false);
  EXPECT_EQ(target->DragEnter(&text, 0, at, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(target->DragOver(0, at, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_EQ(target->DragLeave(), S_OK);
  drops = window->of<quirn::FileDropEvent>();
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].phase, quirn::FileDropEvent::Phase::Pending);
  EXPECT_EQ(drops[1].phase, quirn::FileDropEvent::Phase::Exited);

  // An empty list still enters; a missing data object or effect is refused.
  window->events.clear();
  DraggedData none({});
  EXPECT_EQ(target->DragEnter(&none, 0, at, &effect), S_OK);
  ASSERT_EQ(window->of<quirn::FileDropEvent>().size(), 1u);
  EXPECT_TRUE(window->of<quirn::FileDropEvent>()[0].paths.empty());
  EXPECT_EQ(target->DragEnter(nullptr, 0, at, &effect), E_POINTER);
  EXPECT_EQ(target->Drop(nullptr, 0, at, &effect), E_POINTER);
  EXPECT_EQ(target->DragOver(0, at, nullptr), E_POINTER);

  // The window went first: the target answers and reports nothing.
  window->state.reset();
  DestroyWindow(std::exchange(window->hwnd, nullptr));
  EXPECT_EQ(target->DragEnter(&files, 0, at, &effect), S_OK);
  target->Release();
}

TEST(WindowInput, AWindowIsADropTargetUntilItIsDestroyed) {
  const HRESULT ole = OleInitialize(nullptr);
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  register_window_drop_target(window->state, nullptr);
  EXPECT_TRUE(window->state->input.drop_target_registered);
  IDropTarget* other = make_window_drop_target(window->state, nullptr);
  EXPECT_EQ(RegisterDragDrop(window->hwnd, other), DRAGDROP_E_ALREADYREGISTERED);
  DestroyWindow(window->hwnd);
  EXPECT_FALSE(window->state->input.drop_target_registered);
  other->Release();
  if (SUCCEEDED(ole)) OleUninitialize();
}

/// An input method's context as a test scripts it.
struct ScriptedIme {
  std::u16string composition;
  std::u16string result;
  long cursor = 0;
  std::vector<std::uint8_t> attributes;
  bool readable = true;
};

class ScriptedImeContext final : public ImeContext {
 public:
  explicit ScriptedImeContext(const ScriptedIme& script) : m_script(script) {}
  std::optional<std::u16string> string(DWORD kind) override {
    if (!m_script.readable) return std::nullopt;
    const std::u16string& text = kind == GCS_RESULTSTR ? m_script.result : m_script.composition;
    // The reads are bounded as imm32's are.
    return text.substr(0, k_ime_text_limit + 1);
  }
  long cursor_position() override { return m_script.cursor; }
  std::optional<std::vector<std::uint8_t>> attributes() override { return m_script.attributes; }

 private:
  const ScriptedIme& m_script;
};

TEST(WindowInput, InputMethodCompositionsAreMarkedCommittedAndCancelled) {
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  auto handler = std::make_shared<RecordingHandler>();
  window->state->input.input_handler = handler;
  ScriptedIme ime;
  window->state->input.ime_contexts = [&ime](HWND) { return std::make_unique<ScriptedImeContext>(ime); };
  const HWND hwnd = window->hwnd;
  using Mark = RecordingHandler::Mark;

  EXPECT_EQ(SendMessageW(hwnd, WM_IME_STARTCOMPOSITION, 0, 0), 0);
  // Typing: the caret beside unconverted input stays where the IME says.
  ime.composition = u"かな";
  ime.cursor = 1;
  ime.attributes = {ATTR_INPUT, ATTR_INPUT};
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPATTR), 0);
  // Converted text around the caret: the caret goes to the end.
  ime.composition = u"仮名";
  ime.attributes = {ATTR_TARGET_CONVERTED, ATTR_TARGET_CONVERTED};
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS), 0);
  // Without a caret position the editor places it.
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_COMPOSITION, 0, GCS_COMPSTR), 0);
  // A result and a new composition at once: committed first, then marked.
  ime.result = u"仮名";
  ime.composition = u"で";
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_COMPOSITION, 0, GCS_RESULTSTR | GCS_COMPSTR), 0);
  // Cancelled.
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_COMPOSITION, 0, 0), 0);
  EXPECT_EQ(handler->marked, (std::vector<Mark>{{"かな", quirn::Utf16Range{1, 1}},
                                                {"仮名", quirn::Utf16Range{2, 2}},
                                                {"仮名", std::nullopt},
                                                {"で", std::nullopt}}));
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"mark:かな", "mark:仮名", "mark:仮名", "insert:仮名", "mark:で",
                                                      "insert:"}));

  // A result ending inside a surrogate pair is cut before it; a composition
  // over 64 KiB is cut to it.
  handler->inserted.clear();
  handler->marked.clear();
  ime.result = std::u16string(u"ok") + char16_t(0xD83D);
  SendMessageW(hwnd, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  ime.composition = std::u16string(100'000, u'ж');
  SendMessageW(hwnd, WM_IME_COMPOSITION, 0, GCS_COMPSTR);
  EXPECT_EQ(handler->inserted, (std::vector<std::string>{"ok"}));
  ASSERT_EQ(handler->marked.size(), 1u);
  EXPECT_EQ(quirn::utf16_length(handler->marked[0].text), k_ime_text_limit);

  // Unreadable strings and a missing handler leave it to the system.
  const LRESULT system = DefWindowProcW(hwnd, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  ime.readable = false;
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_COMPOSITION, 0, GCS_RESULTSTR), system);
  ime.readable = true;
  window->state->input.input_handler = nullptr;
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_COMPOSITION, 0, GCS_COMPSTR), DefWindowProcW(hwnd, WM_IME_COMPOSITION, 0, GCS_COMPSTR));
}

TEST(WindowInput, TheInputMethodsWindowsGoToTheCaretAndTheImeFollowsTheFocusedElement) {
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  // 15 logical pixels high at scale 1.5: the point is 11 pixels below the top.
  EXPECT_EQ(ime_reference_point(quirn::Bounds{{10, 20}, {2, 15}}, 1.5f).x, 15);
  EXPECT_EQ(ime_reference_point(quirn::Bounds{{10, 20}, {2, 15}}, 1.5f).y, 30 + 11);
  auto handler = std::make_shared<RecordingHandler>();
  handler->selection = quirn::Utf16Selection{{3, 3}, false};
  handler->bounds = quirn::Bounds{{40, 50}, {1, 20}};
  window->state->input.input_handler = handler;
  SendMessageW(window->hwnd, WM_IME_STARTCOMPOSITION, 0, 0);
  HIMC context = ImmGetContext(window->hwnd);
  if (context != nullptr) {
    // Wine's imm32 keeps what it was told.
    CANDIDATEFORM candidate{};
    ASSERT_TRUE(ImmGetCandidateWindow(context, 0, &candidate));
    EXPECT_EQ(candidate.ptCurrentPos.x, 40);
    EXPECT_EQ(candidate.ptCurrentPos.y, 60);
    COMPOSITIONFORM composition{};
    ASSERT_TRUE(ImmGetCompositionWindow(context, &composition));
    EXPECT_EQ(composition.ptCurrentPos.x, 40);
    ImmReleaseContext(window->hwnd, context);
  }
  // After a frame whose focused element takes no text the IME is off; on again after one that does.
  window->state->callbacks.request_frame = [](quirn::RequestFrameOptions) {};
  handler->accepts = false;
  SendMessageW(window->hwnd, WM_PAINT, 0, 0);
  EXPECT_FALSE(window->state->input.ime_enabled);
  handler->accepts = true;
  SendMessageW(window->hwnd, WM_PAINT, 0, 0);
  EXPECT_TRUE(window->state->input.ime_enabled);
}

/// The viewport's content as a test moves it.
class MovedContent final : public IDirectManipulationContent {
 public:
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  void set(float scale, float x, float y) {
    matrix[0] = scale;
    matrix[3] = scale;
    matrix[4] = x;
    matrix[5] = y;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetContentRect(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetContentRect(const RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetViewport(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTag(REFIID, void**, UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTag(IUnknown*, UINT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputTransform(float*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContentTransform(float* out, DWORD count) override {
    for (DWORD i = 0; i < count && i < 6; ++i) out[i] = matrix[i];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SyncContentTransform(const float*, DWORD) override { return E_NOTIMPL; }
};

TEST(WindowInput, TouchpadPansAndPinchesBecomeScrollsAndPinchesWithTheirPhases) {
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  auto touchpad = std::make_shared<DirectManipulation>();
  *touchpad->scale = 1.5f;
  touchpad->handler = make_direct_manipulation_handler(touchpad->scale, touchpad->queue, window->hwnd);
  window->state->input.touchpad = touchpad;
  IDirectManipulationViewportEventHandler* handler = touchpad->handler;
  MovedContent content;
  using quirn::TouchPhase;

  // A pan: 30 physical pixels at 150 % are 20 logical ones; a repeat of the
  // same transform and a scale of 0 change nothing; the viewport at rest ends it.
  content.set(1, -30, 0);
  EXPECT_EQ(handler->OnContentUpdated(nullptr, &content), S_OK);
  content.set(1, -60, -15);
  handler->OnContentUpdated(nullptr, &content);
  handler->OnContentUpdated(nullptr, &content);
  content.set(0, 5, 5);
  handler->OnContentUpdated(nullptr, &content);
  handler->OnViewportStatusChanged(nullptr, DIRECTMANIPULATION_READY, DIRECTMANIPULATION_RUNNING);
  // Nothing reaches the framework until the window paints.
  EXPECT_TRUE(window->of<quirn::ScrollWheelEvent>().empty());
  window->state->callbacks.request_frame = [](quirn::RequestFrameOptions) {};
  SendMessageW(window->hwnd, WM_PAINT, 0, 0);
  auto scrolls = window->of<quirn::ScrollWheelEvent>();
  ASSERT_EQ(scrolls.size(), 3u);
  EXPECT_EQ(scrolls[0].phase, TouchPhase::Started);
  EXPECT_EQ(scrolls[0].delta.unit, quirn::ScrollDelta::Unit::Pixels);
  EXPECT_EQ(scrolls[0].delta.delta, (quirn::Point{-20, 0}));
  EXPECT_EQ(scrolls[1].phase, TouchPhase::Moved);
  EXPECT_EQ(scrolls[1].delta.delta, (quirn::Point{-20, -10}));
  EXPECT_EQ(scrolls[2].phase, TouchPhase::Ended);
  EXPECT_TRUE(touchpad->queue->empty());

  // A pan that turns into a pinch, ended mid-pinch by a new touch while it glides.
  window->events.clear();
  content.set(1, 15, 0);
  handler->OnContentUpdated(nullptr, &content);
  content.set(1.1f, 15, 0);
  handler->OnContentUpdated(nullptr, &content);
  content.set(1.21f, 15, 0);
  handler->OnContentUpdated(nullptr, &content);
  handler->OnViewportStatusChanged(nullptr, DIRECTMANIPULATION_INERTIA, DIRECTMANIPULATION_RUNNING);
  handler->OnViewportStatusChanged(nullptr, DIRECTMANIPULATION_RUNNING, DIRECTMANIPULATION_INERTIA);
  SendMessageW(window->hwnd, WM_PAINT, 0, 0);
  scrolls = window->of<quirn::ScrollWheelEvent>();
  const auto pinches = window->of<quirn::PinchEvent>();
  ASSERT_EQ(scrolls.size(), 2u);
  EXPECT_EQ(scrolls[0].phase, TouchPhase::Started);
  EXPECT_EQ(scrolls[1].phase, TouchPhase::Ended);
  ASSERT_EQ(pinches.size(), 4u);
  EXPECT_EQ(pinches[0].phase, TouchPhase::Started);
  EXPECT_EQ(pinches[0].delta, 0.0f);
  EXPECT_NEAR(pinches[1].delta, 0.1f, 1e-4);
  EXPECT_NEAR(pinches[2].delta, 0.1f, 1e-4);
  EXPECT_EQ(pinches[3].phase, TouchPhase::Ended);
  // The kinds come in order: the pan ends before the pinch starts.
  std::vector<int> order;
  for (const auto& event : window->events) order.push_back(static_cast<int>(event.index()));
  EXPECT_EQ(order, (std::vector<int>{3, 3, 9, 9, 9, 9}));
  EXPECT_EQ(handler->OnContentUpdated(nullptr, nullptr), E_POINTER);
}

TEST(WindowInput, DirectManipulationIsSetUpOrNamesTheStepThatFailed) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto window = open_input_window();
  ASSERT_TRUE(window->state);
  const auto started = start_direct_manipulation(*window->state);
  if (started) {
    ASSERT_TRUE(window->state->input.touchpad);
    EXPECT_NE(window->state->input.touchpad->viewport, nullptr);
    // A mouse pointer is never the viewport's.
    SendMessageW(window->hwnd, 0x0250, 1, 0);
  } else {
    EXPECT_EQ(started.error().rfind("initializing Direct Manipulation: ", 0), 0u) << started.error();
    EXPECT_FALSE(window->state->input.touchpad);
  }
  DestroyWindow(std::exchange(window->hwnd, nullptr));
  EXPECT_FALSE(window->state->input.touchpad);
  if (SUCCEEDED(com)) CoUninitialize();
}

// Typing on the X display's own keyboard map: Wine reads the layout from the
// X keymap (and its name from the locale), so these run only in the entries
// that set both (with-keymap.sh), which name the map in VESKA_TEST_KEYMAP.

bool keymap_is(std::string_view name) {
  const char* keymap = std::getenv("VESKA_TEST_KEYMAP");
  return keymap != nullptr && name == keymap;
}

/// Starts xdotool (Wine runs the Linux program as it is); Wine hands out no
/// handle to wait on, so callers wait for what it typed.
bool xdotool(std::wstring arguments) {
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

/// A shown UI window with an editor, typed into by X key events of the
/// display's keyboard map.
struct TypedWindow {
  std::unique_ptr<InputWindow> window = open_input_window();
  WindowList windows;
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();

  TypedWindow() {
    if (!window->state) return;
    windows.add(window->hwnd);
    window->state->input.input_handler = handler;
    SetWindowTextW(window->hwnd, L"veska keymap typing");
    ShowWindow(window->hwnd, SW_SHOW);
    SetForegroundWindow(window->hwnd);
    pump(windows);
  }

  void run_queue_for(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      pump(windows);
    }
  }

  /// Presses `keys` (xdotool's key names) with the X focus on the window and
  /// runs its queue until `inserted` texts have reached the editor; false
  /// when they have not within 15 s.
  bool type(const std::wstring& keys, std::size_t inserted) {
    if (!xdotool(L"search --sync --name \"^veska keymap typing$\" windowfocus --sync key --delay 60 " + keys)) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (handler->inserted.size() < inserted) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      run_queue_for(20ms);
    }
    run_queue_for(300ms);  // the releases after the last character
    return true;
  }

  std::vector<quirn::KeyDownEvent> presses() const { return window->of<quirn::KeyDownEvent>(); }
};

/// Lists the layout's display name where Wine's prefix has none, for as long
/// as the object lives.
class ListedLayoutName {
 public:
  ListedLayoutName(const std::wstring& id, const wchar_t* name)
      : m_key(L"System\\CurrentControlSet\\Control\\Keyboard Layouts\\" + id) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS) {
      RegCloseKey(opened);
      return;
    }
    m_added = RegSetKeyValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), L"Layout Text", REG_SZ, name,
                              static_cast<DWORD>((std::wcslen(name) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ListedLayoutName(const ListedLayoutName&) = delete;
  ListedLayoutName& operator=(const ListedLayoutName&) = delete;
  ~ListedLayoutName() {
    if (m_added) RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_key.c_str());
  }

 private:
  std::wstring m_key;
  bool m_added = false;
};

/// True for a press the framework must not take for a shortcut: it typed a
/// character that needs AltGr, so either no shortcut modifier is down (Wine
/// reports AltGr as no key of its own) or it prefers its character (Windows
/// reports AltGr as Ctrl+Alt).
bool types_rather_than_binds(const quirn::KeyDownEvent& press) {
  const bool shortcut = press.key_press.modifiers.control || press.key_press.modifiers.alt;
  return !shortcut || press.prefers_character;
}

std::optional<quirn::KeyDownEvent> press_typing(const std::vector<quirn::KeyDownEvent>& presses,
                                                std::string_view character) {
  for (const auto& press : presses) {
    if (press.key_press.key_char == character) return press;
  }
  return std::nullopt;
}

TEST(KeyboardOnTheDisplaysKeymap, GermanAltGrAndDeadKeysTypeTheirCharactersAndBindingsFollowTheLayout) {
  if (!keymap_is("de")) GTEST_SKIP() << "runs in the entry that sets the German keymap";
  const ListedLayoutName listed(L"00000407", L"German");
  EXPECT_EQ(keyboard_layout(), (quirn::KeyboardLayout{"00000407", "German"}));

  TypedWindow typing;
  ASSERT_TRUE(typing.window->state);
  // AltGr (the German map's right Alt) with E and Q, a dead circumflex then
  // e, Shift+7 (the German slash) and the key right of the full stop.
  ASSERT_TRUE(typing.type(L"ISO_Level3_Shift+e ISO_Level3_Shift+q dead_circumflex e shift+7 minus", 5))
      << "typed so far: " << ::testing::PrintToString(typing.handler->inserted);
  EXPECT_EQ(typing.handler->inserted, (std::vector<std::string>{"€", "@", "ê", "/", "-"}));

  const auto presses = typing.presses();
  for (const auto& [character, us_key] : {std::pair{"€", "e"}, std::pair{"@", "q"}}) {
    const auto press = press_typing(presses, character);
    ASSERT_TRUE(press) << character;
    EXPECT_EQ(press->us_key, us_key) << character;
    EXPECT_TRUE(types_rather_than_binds(*press)) << character;
  }
  // The dead key alone types nothing; whatever the system reports of it
  // prefers its character over a binding.
  for (const auto& press : presses) {
    if (press.key_press.key == "^" || press.key_press.key_char == "^") {
      EXPECT_TRUE(press.prefers_character);
    }
  }
  // Shift+7 is named by the character it types, Shift taken into the name.
  const auto slash = press_typing(presses, "/");
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->key_press.key, "/");
  EXPECT_FALSE(slash->key_press.modifiers.shift);
  EXPECT_EQ(slash->us_key, "&");

  // A binding written for the US slash goes to the key at its place, which
  // types the German minus; the one for "!" stays Shift and 1.
  const auto mapper = keyboard_mapper();
  const auto minus = press_typing(presses, "-");
  ASSERT_TRUE(minus);
  const quirn::MappedKeystroke us_slash =
      mapper->map_key_equivalent(quirn::KeyPress{{.control = true}, "/", std::nullopt}, quirn::KeyTable::Us);
  EXPECT_EQ(us_slash.inner.key, minus->key_press.key);
  EXPECT_EQ(us_slash.display_key, "-");
  EXPECT_TRUE(us_slash.inner.modifiers.control);
  const quirn::MappedKeystroke bang =
      mapper->map_key_equivalent(quirn::KeyPress{{.control = true}, "!", std::nullopt}, quirn::KeyTable::Us);
  EXPECT_EQ(bang.inner.key, "!");
  EXPECT_TRUE(bang.display_modifiers.shift);
  EXPECT_EQ(bang.display_key, "1");
  // By the layout's own characters "ß" is a key of its own, unshifted.
  const quirn::MappedKeystroke sharp = mapper->map_key_equivalent(
      quirn::KeyPress{{.control = true}, "ß", std::nullopt}, quirn::KeyTable::ActiveLayout);
  EXPECT_EQ(sharp.inner.key, "ß");
  EXPECT_FALSE(sharp.display_modifiers.shift);
}

TEST(KeyboardOnTheDisplaysKeymap, RussianLettersTypeCyrillicShortcutsKeepTheirKeysAndTheMapperFollows) {
  if (!keymap_is("ru")) GTEST_SKIP() << "runs in the entry that sets the Russian keymap";
  const ListedLayoutName listed(L"00000419", L"Russian");
  const ListedLayoutName us(L"00000409", L"US");
  ASSERT_NE(LoadKeyboardLayoutW(L"00000419", KLF_ACTIVATE), nullptr);
  EXPECT_EQ(keyboard_layout(), (quirn::KeyboardLayout{"00000419", "Russian"}));

  TypedWindow typing;
  ASSERT_TRUE(typing.window->state);
  ASSERT_TRUE(typing.type(L"Cyrillic_pe Cyrillic_ve shift+Cyrillic_ze ctrl+Cyrillic_es Cyrillic_ie", 4))
      << "typed so far: " << ::testing::PrintToString(typing.handler->inserted);
  // Ctrl+С is a shortcut and types nothing.
  EXPECT_EQ(typing.handler->inserted, (std::vector<std::string>{"п", "в", "З", "е"}));
  const auto presses = typing.presses();
  std::vector<std::string> chars;
  std::vector<std::string> us_keys;
  for (const auto& press : presses) {
    chars.push_back(press.key_press.key_char.value_or("-"));
    us_keys.push_back(press.us_key);
  }
  EXPECT_EQ(chars, (std::vector<std::string>{"п", "в", "З", "-", "е"}));
  // The US names of the keys the letters are on: Ctrl+С reaches a Ctrl+C binding.
  EXPECT_EQ(us_keys, (std::vector<std::string>{"g", "d", "p", "c", "t"}));
  ASSERT_EQ(presses.size(), 5u);
  EXPECT_TRUE(presses[2].key_press.modifiers.shift);
  EXPECT_TRUE(presses[3].key_press.modifiers.control);

  // With Russian letters last typed the mapper reads the Russian keys: the
  // US slash's key types the full stop, with Shift the comma, and Shift+3
  // the numero sign.
  const auto mapper = keyboard_mapper();
  const auto keys = layout_keys();
  EXPECT_EQ(keys[0].unshifted, "ё");
  EXPECT_EQ(keys[17].shifted, "№");
  const quirn::MappedKeystroke slash =
      mapper->map_key_equivalent(quirn::KeyPress{{.control = true}, "/", std::nullopt}, quirn::KeyTable::Us);
  EXPECT_EQ(slash.inner.key, ".");
  EXPECT_EQ(slash.display_key, ".");
  const quirn::MappedKeystroke question =
      mapper->map_key_equivalent(quirn::KeyPress{{.control = true}, "?", std::nullopt}, quirn::KeyTable::Us);
  EXPECT_EQ(question.inner.key, ",");
  EXPECT_TRUE(question.display_modifiers.shift);
  EXPECT_EQ(question.display_key, ".");
  const quirn::MappedKeystroke hash =
      mapper->map_key_equivalent(quirn::KeyPress{{.control = true}, "#", std::nullopt}, quirn::KeyTable::Us);
  EXPECT_EQ(hash.inner.key, "№");
  EXPECT_EQ(hash.display_key, "3");

  // The US layout asked for by its name: on Windows it becomes the active
  // one; Wine answers the locale's layout whatever is asked for.
  ASSERT_NE(LoadKeyboardLayoutW(L"00000409", KLF_ACTIVATE), nullptr);
  const quirn::KeyboardLayout after = keyboard_layout();
  EXPECT_TRUE(after == (quirn::KeyboardLayout{"00000409", "US"}) ||
              after == (quirn::KeyboardLayout{"00000419", "Russian"}))
      << after.id << " " << after.name;
}

}  // namespace
}  // namespace veska::windows_backend
