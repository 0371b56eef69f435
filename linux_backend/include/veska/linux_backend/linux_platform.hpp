#pragma once

/// quirn's platform on Linux: the interface thread's event loop, the
/// dispatcher, X11 windows drawn by the OpenGL renderer, pointer input and
/// the frame clock. Xlib owns the X connection's event queue. Without a
/// display (DISPLAY unset, or it cannot be opened) the platform runs
/// headless: the loop and the dispatcher work, windows cannot be opened.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "veska/linux_backend/desktop_services.hpp"
#include "veska/linux_backend/gl_renderer.hpp"
#include "veska/linux_backend/gpu_adapters.hpp"
#include "veska/linux_backend/linux_dispatcher.hpp"
#include "veska/quirn/gpu_adapter.hpp"
#include "veska/quirn/platform.hpp"

namespace veska::linux_backend {

/// The refresh interval used when the display does not say its own.
inline constexpr quirn::Duration k_default_frame_interval{16'666'000};

struct LinuxPlatformOptions {
  /// The text system windows shape with (the Linux one when absent).
  std::shared_ptr<quirn::PlatformTextSystem> text_system;
  /// The X display to open; $DISPLAY when absent.
  std::optional<std::string> display_name;
  /// Starts the user's programs (links, files); the real one when absent.
  Spawner spawner;
  /// The user's graphics adapter choice (automatic when absent). The
  /// display is opened on the chosen adapter's EGL device when EGL can place
  /// X11 windows there, unless DRI_PRIME was set before the start (the
  /// user's choice wins); a choice made while running re-creates the device
  /// at the next frame. The environment is never written.
  std::shared_ptr<quirn::GpuAdapterSelection> gpu_adapters;
  /// Where the adapters come from (EGL's devices when absent; tests give their own).
  EglAdapterFinder find_adapters;
  /// The dispatcher's clock, the platform's clock seam (the steady clock
  /// when absent; tests give their own).
  std::function<quirn::Instant()> clock;
  /// The bus of logind and power-profiles-daemon (the system bus when
  /// absent; tests give a private one).
  std::optional<std::string> power_bus_address;
};

class X11Window;

class LinuxPlatform final : public quirn::Platform {
 public:
  [[nodiscard]] static std::shared_ptr<LinuxPlatform> create(LinuxPlatformOptions options = {});
  ~LinuxPlatform() override;

  [[nodiscard]] quirn::BackgroundExecutor background_executor() const override;
  [[nodiscard]] quirn::ForegroundExecutor foreground_executor() const override;
  void run(std::move_only_function<void()> on_launch) override;
  void quit() override;
  void on_quit(std::move_only_function<bool()> callback) override;
  /// Starts the program (this one when none is given) in its restart-helper
  /// role, which waits for this process to end and starts the installed
  /// program again, then quits; a failed start is logged and the program
  /// keeps running.
  void restart(std::optional<std::string> program, std::vector<std::string> arguments) override;
  /// logind's sleep inhibitor for the guard's life.
  [[nodiscard]] std::expected<quirn::Guard, quirn::Error> begin_power_request(quirn::PowerRequestKind kind,
                                                                              std::string_view reason) override;
  /// On while power-profiles-daemon's active profile is "power-saver".
  [[nodiscard]] quirn::PowerSavingState power_saving_state() const override;
  /// The three run on the interface thread, from logind's PrepareForSleep
  /// and the active profile's changes, heard from the first one stored on.
  void on_power_saving_change(quirn::Callback<void()> callback) override;
  void on_system_suspend(quirn::Callback<void()> callback) override;
  void on_system_resume(quirn::Callback<void()> callback) override;
  [[nodiscard]] std::expected<std::unique_ptr<quirn::PlatformWindow>, quirn::Error> open_window(
      quirn::WindowId id, const quirn::WindowOptions& options) override;
  [[nodiscard]] std::shared_ptr<quirn::PlatformTextSystem> text_system() const override;
  /// Shows the style's cursor over every window: the cursor theme's cursor of
  /// that name, or the core cursor font's nearest shape when there is no theme.
  void set_cursor_style(quirn::CursorStyle style) override;
  /// An empty cursor over the window under the pointer until it moves or
  /// leaves, or the window loses the focus.
  void hide_cursor_until_mouse_moves() override;
  [[nodiscard]] bool is_cursor_shown() const override;
  /// The CLIPBOARD selection: text as UTF8_STRING and "text/plain;charset=utf-8",
  /// metadata in private targets with its text hash, pictures under their
  /// MIME types ("image/png"…; no conversion to PNG); reads take text, a
  /// PNG, JPEG, GIF or SVG picture and file URIs from text/uri-list.
  void write_to_clipboard(quirn::ClipboardContent content) override;
  [[nodiscard]] std::optional<quirn::ClipboardContent> read_from_clipboard() override;
  /// The large clipboard answers being sent in pieces. Test seam: for the
  /// tests of the piecewise transfer.
  [[nodiscard]] std::size_t clipboard_transfers() const;
  /// The XRandR monitors: id = the output's XID, uuid = the name-based (v5,
  /// DNS namespace) uuid of the output's name, visible bounds cut by the
  /// window manager's work area, refresh from the CRTC's mode.
  [[nodiscard]] std::vector<quirn::PlatformDisplay> displays() const override;
  [[nodiscard]] std::optional<quirn::PlatformDisplay> primary_display() const override;
  /// Where a window opened with `options` goes (logical pixels): the asked
  /// rectangle while its centre lies on a display, else the primary
  /// display's default bounds (a pop-up: clamped into its work area);
  /// without an origin, centred in the primary display's work area. None
  /// without displays: the window manager places it.
  [[nodiscard]] std::optional<quirn::Bounds> placement(const quirn::WindowOptions& options) const;

  /// The active layout from XKB: the id from the server's rule names ("us",
  /// "us(intl)"), xkbcommon's name of it; "unknown" when unreadable.
  [[nodiscard]] quirn::KeyboardLayout keyboard_layout() const override;
  /// A mapper of what the active layout types on the 24 mapped keys.
  [[nodiscard]] std::shared_ptr<const quirn::KeyboardMapper> keyboard_mapper() const override;
  /// Called when the server reports another active layout or a new keymap.
  void on_keyboard_layout_change(quirn::Callback<void()> callback) override;
  /// File dialogs through the desktop portal's FileChooser on the
  /// `veska-portal` thread, owned by the active window ("x11:" and its id).
  [[nodiscard]] quirn::PathsReceiver prompt_for_paths(const quirn::PathPromptOptions& options) override;
  [[nodiscard]] quirn::NewPathReceiver prompt_for_new_path(const std::string& directory,
                                                           const std::optional<std::string>& suggested_name) override;
  /// `xdg-open` with the link as its one argument, http and https only;
  /// anything else is logged and dropped.
  void open_url(std::string_view url) override;
  /// The portal's OpenURI (else `xdg-open`), on a pool thread.
  void open_with_system(std::string_view path) override;
  /// FileManager1.ShowItems (else the folder opened), on a pool thread.
  void reveal_path(std::string_view path) override;
  [[nodiscard]] std::expected<std::string, quirn::Error> app_path() const override;
  [[nodiscard]] std::optional<std::string> downloads_folder() const override;

  /// XRandR's screen, CRTC and output changes and the window manager's new
  /// work area, one call per batch of X events.
  void on_displays_changed(quirn::Callback<void()> callback) override;
  [[nodiscard]] std::optional<quirn::WindowId> active_window() const override;
  void on_reopen(quirn::Callback<void()> callback) override;
  /// A platform that opened its display may go headless (new windows are
  /// refused, open ones stay) and back; `WindowedInSession` is `Windowed`
  /// here, as X has no login sessions.
  void set_initial_windowing_mode(quirn::WindowingMode mode) override;
  [[nodiscard]] std::expected<void, quirn::Error> set_windowing_mode(quirn::WindowingMode mode) override;
  [[nodiscard]] quirn::WindowingMode windowing_mode() const override;
  /// Moves and sizes our window `native` (its X11 id) to `bounds`, logical
  /// pixels rounded half away from zero to the screen's, without raising or
  /// focusing it; nothing for a window that is not ours.
  void place_window(std::uint64_t native, quirn::Bounds bounds);
  /// True when the platform has no display.
  [[nodiscard]] bool is_headless() const;
  /// Why it is headless (empty when it is not).
  [[nodiscard]] const std::string& headless_reason() const;
  /// Handles one round of the loop (for tests that drive the platform step
  /// by step); the frame clock runs during it, so the round ends by the next
  /// tick at the latest, whether or not a window waits for a frame.
  bool run_once();
  /// Rounds of the loop until `done` holds.
  /// Test seam: for the tests, which drive the loop themselves; the program runs it through run().
  void run_until(const std::function<bool()>& done);
  [[nodiscard]] LinuxDispatcher& dispatcher() const;
  /// The X connection (`Display*`), or null when headless.
  [[nodiscard]] void* x_display() const;
  [[nodiscard]] const std::shared_ptr<GlDevice>& gl_device() const;
  /// Test seam: for the tests of the adapter choice.
  [[nodiscard]] const std::shared_ptr<quirn::GpuAdapterSelection>& gpu_adapter_selection() const;

  struct State;

 private:
  explicit LinuxPlatform(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

/// The native window id (X11 XID) and renderer of a platform window this
/// platform opened, for tests that look at the screen.
struct X11WindowInfo {
  unsigned long xid = 0;
  GlRenderer* renderer = nullptr;
};
/// Test seam: for the window tests, which look at the X window itself.
[[nodiscard]] std::optional<X11WindowInfo> x11_window_info(quirn::PlatformWindow& window);

/// The version 5 (SHA-1, name-based) uuid of `name` in the DNS namespace.
[[nodiscard]] std::array<std::uint8_t, 16> dns_name_uuid(std::string_view name);

/// The cursor theme's name for a style ("pointer", "ew-resize"…).
/// Test seam: for the tests of the style-to-theme mapping.
[[nodiscard]] const char* cursor_name(quirn::CursorStyle style);

}  // namespace veska::linux_backend
