#pragma once

// What a UI window keeps for its keyboard, mouse and text input: the click
// series, the wheel settings, the modifiers last reported, a high surrogate
// waiting for its pair, the caption button pressed, and the focused editor's
// input handler. Interface thread only.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "veska/quirn/geometry.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/input_handler.hpp"
#include "windows/input/ime_input.hpp"

namespace veska::windows_backend {

struct AccessibilityShare;
struct DirectManipulation;
class UiaHost;

/// Counts presses into single, double and further clicks by the system's
/// double-click time and rectangle (physical client pixels).
struct ClickState {
  std::chrono::steady_clock::time_point last_time = std::chrono::steady_clock::now();
  std::chrono::milliseconds double_click_time{500};
  std::int32_t last_x = 0;
  std::int32_t last_y = 0;
  std::uint32_t count = 0;
  std::int32_t max_dx = 4;
  std::int32_t max_dy = 4;
  quirn::MouseButton last_button = quirn::MouseButton::Left;

  /// Reads the double-click time and rectangle of the system now.
  void read_system_settings();
  /// The count of this press: the next of the series when it is the same
  /// button, sooner than the double-click time and inside the rectangle.
  std::uint32_t register_click(quirn::MouseButton button, std::int32_t x, std::int32_t y,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
};

/// How far a wheel notch scrolls: characters sideways, lines down.
struct MouseWheelSettings {
  std::uint32_t wheel_scroll_chars = 3;
  std::uint32_t wheel_scroll_lines = 3;

  /// Reads both from the system now; one that cannot be read stays as it was.
  void read_system_settings();
};

struct WindowInputState {
  ClickState click_state;
  MouseWheelSettings mouse_wheel_settings;
  /// The pointer's last reported position (logical pixels), to drop the
  /// repeated moves Windows sends at the same place.
  std::optional<quirn::Point> last_move_position;
  /// The caption button (HTMINBUTTON, HTMAXBUTTON, HTCLOSE) the left button
  /// went down on, when the framework left the press alone.
  std::optional<LRESULT> pressed_caption_button;
  /// The modifiers and Caps Lock last reported; none: unknown, so the next
  /// change is reported whatever it is.
  std::optional<quirn::Modifiers> last_modifiers;
  std::optional<bool> last_caps_lock;
  /// A high surrogate WM_CHAR brought, waiting for its low half.
  std::optional<wchar_t> pending_high_surrogate;
  /// The framework's input handler: typed text and compositions go to it.
  std::shared_ptr<quirn::InputHandler> input_handler;
  /// Whether the window has the input method associated now.
  bool ime_enabled = true;
  /// Where the input method's context is read; empty: imm32.
  ImeContextSource ime_contexts;
  /// Whether OLE holds the window's drop target (revoked at WM_DESTROY).
  bool drop_target_registered = false;
  /// The UI Automation side, made when the framework installs its handlers,
  /// and the core it talks to (empty: the system's).
  std::shared_ptr<AccessibilityShare> accessibility;
  std::shared_ptr<UiaHost> uia_host;
  /// The touchpad's viewport and handler; none where Direct Manipulation
  /// could not be set up.
  std::shared_ptr<DirectManipulation> touchpad;
};

}  // namespace veska::windows_backend
