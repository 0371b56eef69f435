#pragma once

/// One UI window on Windows: the framework's `PlatformWindow` over the
/// window's shared state, which the window object owns. Dropping the object
/// hides the window at once and destroys it from a task on the interface
/// thread, after any dialog of the window has let go of it. Windows only;
/// interface thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/gpu_adapter.hpp"
#include "veska/quirn/main_queue.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/windows_backend/typing_cursor.hpp"

namespace veska::windows_backend {

struct WindowsWindowState;
class WindowComposition;
class DirectComposition;
class MonitorSource;
struct WindowList;

inline constexpr std::string_view k_no_monitor = "failed to find any monitor";

/// What a new window shares with its platform.
struct WindowPlatformShare {
  std::uint64_t validation_number = 0;
  /// The platform's message window (HWND), told when a window is destroyed.
  void* message_window = nullptr;
  /// The platform's list of open windows, which the frame clock invalidates:
  /// a window leaves it the moment it is destroyed.
  std::weak_ptr<WindowList> windows;
  std::shared_ptr<quirn::PlatformDispatcher> dispatcher;
  /// The interface thread's task queue, which a window runs itself while
  /// Windows holds the thread in a modal move, size or menu loop.
  std::optional<quirn::MainQueue::Receiver> task_receiver;
  std::shared_ptr<TypingCursor> cursor;
  /// Set while any window draws.
  std::shared_ptr<bool> drawing;
  /// The platform's current cursor (HCURSOR).
  void* current_cursor = nullptr;
  /// The class icon of the first window (HICON).
  void* icon = nullptr;
  bool direct_composition_disabled = false;
  /// The platform's GPU devices (a DirectXDevices), which the window's sprite
  /// atlas is made on; none: the window has no atlas.
  const void* devices = nullptr;
  /// Told when a window's renderer cannot follow its size: new devices are made.
  std::shared_ptr<quirn::GpuAdapterSelection> gpu_adapters;
  /// Where windows present unless direct composition is disabled; empty: the system's.
  std::shared_ptr<DirectComposition> direct_composition;
  /// The compositor windows ask for their look; empty: the system's.
  std::shared_ptr<WindowComposition> composition;
  /// Where windows find their monitors; empty: the system's.
  std::shared_ptr<MonitorSource> monitors;
  /// OLE runs on the thread: each window registers its drop target, with
  /// the shell's drag-image helper (IDropTargetHelper) when there is one.
  bool accepts_drops = false;
  void* drop_target_helper = nullptr;
  /// The host draws the windows' frames and captions itself (Wine's
  /// decorated mode): a window with its own title bar then has no system
  /// frame, so its title bar stays whole (`wine_decorates_windows`).
  bool frame_drawn_by_host = false;
};

class WindowsWindow final : public quirn::PlatformWindow {
 public:
  explicit WindowsWindow(std::shared_ptr<WindowsWindowState> state);
  WindowsWindow(const WindowsWindow&) = delete;
  WindowsWindow& operator=(const WindowsWindow&) = delete;
  ~WindowsWindow() override;

  [[nodiscard]] quirn::Bounds bounds() const override;
  [[nodiscard]] quirn::Size content_size() const override;
  [[nodiscard]] float scale_factor() const override;
  [[nodiscard]] quirn::WindowAppearance appearance() const override;
  [[nodiscard]] bool is_active() const override;
  /// The title as the window's text; a failure is logged.
  void set_title(std::string_view title) override;

  void on_request_frame(quirn::Callback<void(quirn::RequestFrameOptions)> callback) override;
  void on_input(quirn::Callback<quirn::DispatchEventResult(const quirn::PlatformInput&)> callback) override;
  void on_active_status_change(quirn::Callback<void(bool)> callback) override;
  void on_resize(quirn::Callback<void(quirn::Size, float)> callback) override;
  void on_moved(quirn::Callback<void()> callback) override;
  /// Starts watching: only changes from the hidden state now are reported.
  void on_visibility_change(quirn::Callback<void(bool)> callback) override;
  void on_should_close(quirn::Callback<bool()> callback) override;
  void on_close(quirn::Callback<void()> callback) override;
  /// Asked by WM_NCHITTEST over the window's own title bar.
  void on_hit_test_window_control(
      quirn::Callback<std::optional<quirn::WindowControlArea>()> callback) override;
  void on_appearance_changed(quirn::Callback<void()> callback) override;

  /// Draws the frame with the window's renderer and presents it; a failure
  /// is logged and the frame dropped. Nothing is drawn after new devices
  /// until a forced frame.
  void draw(const quirn::Scene& scene) override;
  /// Frames are paced by the frame clock.
  void request_next_frame() override {}
  /// The window's atlas on the platform's devices, made again on new ones.
  [[nodiscard]] std::shared_ptr<quirn::SpriteAtlas> sprite_atlas() const override;

  /// Full screen with the bounds from before it, else the placement's
  /// restored rectangle, maximised or not.
  [[nodiscard]] quirn::WindowBounds window_bounds() const override;
  /// The same as `window_bounds`.
  [[nodiscard]] quirn::WindowBounds inner_window_bounds() const override;
  [[nodiscard]] bool is_hidden() const override;
  [[nodiscard]] std::uint64_t native_handle() const override;
  [[nodiscard]] bool is_maximized() const override;
  [[nodiscard]] bool is_fullscreen() const override;
  /// The monitor the window was made on, then the one the system puts it on
  /// after a move off it or a configuration change.
  [[nodiscard]] std::optional<std::uint64_t> display_id() const override;
  [[nodiscard]] quirn::Point mouse_position() const override;
  /// The keys held down now (GetKeyState); the function key is never reported.
  [[nodiscard]] quirn::Modifiers modifiers() const override;
  /// Typed characters and input-method text go to `handler`.
  void set_input_handler(std::shared_ptr<quirn::InputHandler> handler) override;
  /// UI Automation clients read the framework's tree through WM_GETOBJECT.
  void install_accessibility_handlers(quirn::AccessibilityHandlers handlers) override;
  void update_accessibility_tree(const quirn::AccessibilityUpdate& update) override;
  /// The input method's composition and candidate windows go to the caret.
  void update_ime_position(quirn::Bounds caret) override;
  void minimize() override;
  /// The content size becomes `size` at the same position, from a task.
  void resize(quirn::Size size) override;
  /// Maximises a visible window; one created hidden opens maximised at its
  /// first activation.
  void zoom() override;
  void toggle_fullscreen() override;
  /// From a task: a hidden window's pending placement first, then restored,
  /// activated and brought to the foreground.
  void activate() override;
  /// The caption and task bar button flash once, unless the window is active.
  void request_attention() override;
  /// The accent policy or the system backdrop, as far as the Windows build has them.
  void set_background_appearance(quirn::WindowBackgroundAppearance appearance) override;
  [[nodiscard]] quirn::WindowBackgroundAppearance background_appearance() const override;
  void set_visible(bool show, bool activate) override;
  /// A task dialog owned by the window, which takes no input meanwhile;
  /// it closes without an answer when the window closes.
  [[nodiscard]] std::optional<quirn::PromptReceiver> prompt(const quirn::PromptRequest& request) override;

  [[nodiscard]] const std::shared_ptr<WindowsWindowState>& state() const { return m_state; }

 private:
  std::shared_ptr<WindowsWindowState> m_state;
};

/// Opens a window of class "Quirn::Window" with the options' kind, title bar
/// and placement on the primary display: "popups are not supported on this
/// platform" for an attached pop-up, "failed to find any monitor" without a
/// display, the Windows error when the window cannot be made.
[[nodiscard]] std::expected<std::unique_ptr<WindowsWindow>, quirn::Error> open_windows_window(
    const WindowPlatformShare& share, quirn::WindowId id, const quirn::WindowOptions& options);

/// The window styles of a kind: (style, extended style).
struct WindowStyles {
  std::uint32_t style = 0;
  std::uint32_t extended = 0;
  friend bool operator==(const WindowStyles&, const WindowStyles&) = default;
};
[[nodiscard]] WindowStyles window_styles(quirn::WindowKind kind, bool resizable, bool minimizable,
                                         bool direct_composition_disabled);

}  // namespace veska::windows_backend
