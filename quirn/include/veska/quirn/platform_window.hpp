#pragma once

/// The window seam: what the framework needs of one native window. A platform
/// opens it (`Platform::open_window`); the framework's `Window` owns it, stores
/// its callbacks and hands it each finished frame's scene.
///
/// Every operation and every callback runs on the interface thread. A stored
/// callback replaces the previous one of its kind. The platform runs them the
/// take-and-restore way: it moves a callback out of its slot while calling it,
/// so a re-entrant message does not run it twice. A callback may close the
/// window and so destroy this object: the platform touches nothing of it
/// after such a callback returns.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/callback.hpp"
#include "veska/quirn/dialogs.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/input_handler.hpp"

namespace veska::quirn {

class Scene;
class SpriteAtlas;

struct WindowId {
  std::uint64_t value = 0;
  friend auto operator<=>(const WindowId&, const WindowId&) = default;
};

/// What kind of window to open. Pop-ups (banners) float above the others,
/// stay out of the task bar and never take the focus; dialogs belong to the
/// active window and keep it waiting; attached pop-ups are not supported by
/// every platform.
enum class WindowKind : std::uint8_t { Normal, PopUp, Dialog, AttachedPopup };

/// What lies behind a window's own drawing: nothing (opaque), the desktop
/// (transparent), the desktop blurred, or one of the system's two backdrop
/// materials. A platform without the material shows the window opaque or
/// merely transparent.
enum class WindowBackgroundAppearance : std::uint8_t { Opaque, Transparent, Blurred, MicaBackdrop, MicaAltBackdrop };

/// One size of a window's icon: `width` × `height` pixels, rows from the
/// top, each pixel 0xAARRGGBB with straight (not premultiplied) alpha.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;
};

/// What a window is opened with; sizes in logical pixels.
struct WindowOptions {
  std::string title;
  float width = 800.0f;
  float height = 600.0f;
  WindowKind kind = WindowKind::Normal;
  /// Where the window's top-left corner goes on the screen; the platform
  /// chooses when absent.
  std::optional<Point> origin{};
  /// The display the window opens on (`PlatformDisplay::id`) when the caller
  /// chose one: monitors at different scales can overlap in logical pixels,
  /// so the asked rectangle alone may lie on two of them. Absent, or no
  /// longer a display: the one under the asked rectangle's centre.
  std::optional<std::uint64_t> display{};
  /// The smallest content size the user can give the window; zero: no limit.
  Size min_size{};
  /// Opened maximised (its restored rectangle is the size and origin above).
  bool maximized = false;
  /// Shown when it opens; a hidden window waits for `set_visible`.
  bool show = true;
  /// Takes the keyboard focus when it is shown at opening.
  bool focus = true;
  /// The window draws its own title bar (window-control areas) and the
  /// platform shows none; the edges of a resizable one still resize it.
  bool hidden_title_bar = false;
  /// The user may change the window's size.
  bool resizable = true;
  /// A window that is ever to be seen through is opened so: on X11 only a
  /// window made with an alpha channel can show the desktop behind it.
  WindowBackgroundAppearance window_background = WindowBackgroundAppearance::Opaque;
  /// The application the window belongs to, by which the desktop groups its
  /// windows and finds its launcher entry: an id ("veska-desktop", X11's
  /// WM_CLASS instance) and a class name ("Veska"). Empty: the platform
  /// names the running program.
  std::string app_id{};
  std::string app_class{};
  /// What an opaque window shows where no frame has drawn: from the moment
  /// it appears until its first frame is presented, and in the part a resize
  /// uncovers before the next frame (8-bit RGB). It should be the colour the
  /// window's root view draws behind everything.
  std::uint32_t background_rgb = 0xFFFFFF;
  /// The window's own pictures for the task bar, the switcher and the title
  /// bar, in one or more sizes; the desktop picks the size it needs. Empty:
  /// the desktop's generic picture.
  std::vector<WindowIcon> icons{};
};

/// The error text of an attached pop-up on a platform without them.
inline constexpr std::string_view k_popups_not_supported = "popups are not supported on this platform";

enum class WindowAppearance : std::uint8_t { Light, VibrantLight, Dark, VibrantDark };

/// Passed to the frame callback. `force_render` is set after a graphics device
/// was recovered or a redraw was forced: the window draws although no view
/// changed.
struct RequestFrameOptions {
  bool force_render = false;
};

/// The answer of the input callback: whether the event went on to the
/// platform's default handling and whether a listener took its default action.
struct DispatchEventResult {
  bool propagate = true;
  bool default_prevented = false;
};

/// What a part of a window's own title bar does for the window layer: drag
/// the window, or stand for one of the three window buttons.
enum class WindowControlArea : std::uint8_t { Drag = 0, Close = 1, Maximize = 2, Minimize = 3 };

/// How a window lies on the screen: as itself, maximised or full screen.
enum class WindowBoundsKind : std::uint8_t { Windowed, Maximized, Fullscreen };

/// What a window reports for remembering where it goes next time: its kind
/// and the rectangle it returns to when it is neither maximised nor full
/// screen (content origin on the screen and content size, logical pixels).
struct WindowBounds {
  WindowBoundsKind kind = WindowBoundsKind::Windowed;
  Bounds restore_bounds;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;

  /// Origin on the screen and size, in logical pixels.
  [[nodiscard]] virtual Bounds bounds() const = 0;
  [[nodiscard]] virtual Size content_size() const = 0;
  /// Device pixels per logical pixel.
  [[nodiscard]] virtual float scale_factor() const = 0;
  [[nodiscard]] virtual WindowAppearance appearance() const = 0;
  [[nodiscard]] virtual bool is_active() const = 0;
  virtual void set_title(std::string_view title) = 0;

  /// Called when the window should draw: on the platform's frame clock, after
  /// it was exposed, or forced.
  virtual void on_request_frame(Callback<void(RequestFrameOptions)> callback) = 0;
  /// Every pointer event of the window.
  virtual void on_input(Callback<DispatchEventResult(const PlatformInput&)> callback) = 0;
  virtual void on_active_status_change(Callback<void(bool)> callback) = 0;
  /// The new content size in logical pixels and the scale factor.
  virtual void on_resize(Callback<void(Size, float)> callback) = 0;
  /// The window moved, or its `window_bounds` kind changed without a resize.
  virtual void on_moved(Callback<void()> callback) = 0;
  /// The window was hidden (minimised, unmapped) or shown again: the
  /// argument is the new hidden state. The platform starts watching when the
  /// callback is stored, so only later changes are reported.
  virtual void on_visibility_change(Callback<void(bool)> callback) { (void)callback; }
  /// Asked when the user closes the window; it closes only when this answers true.
  virtual void on_should_close(Callback<bool()> callback) = 0;
  /// Asked by a platform whose window layer decides itself what a point of
  /// the window's own title bar does (drag, or one of the window buttons):
  /// the answer is the control area under the pointer in the last frame,
  /// none outside them. A platform that moves the window on request
  /// (`start_window_move`) never asks.
  virtual void on_hit_test_window_control(Callback<std::optional<WindowControlArea>()> callback) { (void)callback; }
  /// The native window has gone.
  virtual void on_close(Callback<void()> callback) = 0;
  virtual void on_appearance_changed(Callback<void()> callback) = 0;

  /// Draws a finished frame (sizes in device pixels).
  virtual void draw(const Scene& scene) = 0;
  /// Asks for a frame callback soon. Only a hint: a platform whose frame clock
  /// calls every vertical blank does nothing here.
  virtual void request_next_frame() = 0;
  /// The atlas the window's renderer samples sprites from.
  [[nodiscard]] virtual std::shared_ptr<SpriteAtlas> sprite_atlas() const = 0;

  /// The window's accessibility adapter (accessibility.hpp): the framework
  /// installs its handlers once, when it creates its window, and hands over
  /// each frame's tree update while a client uses the window. A platform
  /// without an adapter drops both, so no client ever asks for a tree.
  virtual void install_accessibility_handlers(AccessibilityHandlers handlers) { (void)handlers; }
  virtual void update_accessibility_tree(const AccessibilityUpdate& update) { (void)update; }

  /// The window's text input: the platform hands what an input method
  /// commits and composes to `handler`, the framework's, which passes it on
  /// to the input handler the focused element registered in the last frame.
  virtual void set_input_handler(std::shared_ptr<InputHandler> handler) { (void)handler; }
  /// The caret of the focused editor (window coordinates, logical pixels),
  /// after each frame that has one: the input method's window goes there.
  virtual void update_ime_position(Bounds caret) { (void)caret; }
  /// The focused editor's text or selection changed by something other than
  /// the input method's own calls (typing through key bindings, a caret
  /// move, a screen reader's selection): the platform's text services and
  /// accessibility clients read them again.
  virtual void notify_text_input_change(TextInputChange change) { (void)change; }

  // Window management; a platform without a window manager does nothing.
  /// The kind and restored rectangle (a platform without a window manager:
  /// windowed at `bounds()`).
  [[nodiscard]] virtual WindowBounds window_bounds() const { return {WindowBoundsKind::Windowed, bounds()}; }
  /// The same for the window's content alone, without the frame the window
  /// manager draws around it.
  [[nodiscard]] virtual WindowBounds inner_window_bounds() const { return window_bounds(); }
  /// Not shown, or minimised.
  [[nodiscard]] virtual bool is_hidden() const { return false; }
  /// The native window's id (the X11 window, the Win32 HWND); 0 without one.
  [[nodiscard]] virtual std::uint64_t native_handle() const { return 0; }
  [[nodiscard]] virtual bool is_maximized() const { return false; }
  [[nodiscard]] virtual bool is_fullscreen() const { return false; }
  /// The display the window is on (`PlatformDisplay::id`) as the platform
  /// itself follows it; none when it does not, and the window's bounds say.
  /// Monitors at different scales can overlap in logical pixels, so the
  /// bounds alone may lie on two of them.
  [[nodiscard]] virtual std::optional<std::uint64_t> display_id() const { return std::nullopt; }
  /// Where the pointer is now, in the window's logical pixels (outside it
  /// too); a platform without a pointer answers the origin.
  [[nodiscard]] virtual Point mouse_position() const { return {}; }
  /// The modifier keys held down now, read from the keyboard (not from the
  /// last event); none on a platform without a keyboard.
  [[nodiscard]] virtual Modifiers modifiers() const { return {}; }
  virtual void minimize() {}
  /// Gives the content `size` (logical pixels), keeping the position; the
  /// resize callback reports it once the window manager has applied it.
  virtual void resize(Size size) { (void)size; }
  /// Maximises the window, or restores it when it is maximised.
  virtual void zoom() {}
  virtual void toggle_fullscreen() {}
  /// Brings the window to the front and gives it the focus (restoring it
  /// when it is minimised).
  virtual void activate() {}
  /// Asks for the user's attention without taking the focus (the task bar
  /// entry flashes or is marked); nothing while the window is active.
  virtual void request_attention() {}
  /// Starts moving the window with the pointer, as a press on a drag area of
  /// the window's own title bar asks (the left button is down).
  virtual void start_window_move() {}
  /// What lies behind the window's drawing from the next frame on. Frames
  /// of a window that is not opaque start from full transparency.
  virtual void set_background_appearance(WindowBackgroundAppearance appearance) { (void)appearance; }
  [[nodiscard]] virtual WindowBackgroundAppearance background_appearance() const {
    return WindowBackgroundAppearance::Opaque;
  }
  /// Shows (with or without taking the focus) or hides the window; the
  /// banner window shows itself this way. Showing restores a minimised window.
  virtual void set_visible(bool show, bool activate) {
    (void)show;
    (void)activate;
  }
  /// Asks with the system's own prompt, owned by this window, for
  /// `Window::prompt`; none when the platform has no prompts of its own,
  /// and the framework draws its prompt window instead.
  [[nodiscard]] virtual std::optional<PromptReceiver> prompt(const PromptRequest& request) {
    (void)request;
    return std::nullopt;
  }
};

}  // namespace veska::quirn
