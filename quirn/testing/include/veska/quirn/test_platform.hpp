#pragma once

/// The headless test platform. Everything runs on the test's thread and only
/// when the test drives it: the main queue is drained by run_until_idle(),
/// background work runs there too (in order, after the interface work), and
/// time moves only when the runtime's test clock is advanced, the same clock
/// that drives the network side's timers in the test. Its windows are
/// headless: run_until_idle() also plays the frame clock, calling the frame
/// callback of every window that asked for a frame, and a test sends input
/// and window events through them as the operating system would.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/main_queue.hpp"
#include "veska/quirn/platform.hpp"
#include "veska/runtime/test_clock.hpp"

namespace veska::quirn {

class TestDispatcher final : public PlatformDispatcher {
 public:
  TestDispatcher(std::shared_ptr<runtime::TestClock> clock, MainQueue::Sender sender);

  [[nodiscard]] bool is_main_thread() const override;
  void dispatch(Runnable runnable, TaskPriority priority) override;
  void dispatch_on_main_thread(Runnable runnable, TaskPriority priority) override;
  void dispatch_after(Duration delay, Runnable runnable) override;
  void spawn_realtime(std::move_only_function<void()> work) override;
  [[nodiscard]] Instant now() const override;
  [[nodiscard]] Guard increase_timer_resolution() override;

  /// Takes the oldest background runnable, if any.
  Runnable pop_background();
  [[nodiscard]] int timer_resolution_requests() const;
  /// How many wakes of the interface thread were asked for.
  [[nodiscard]] std::uint64_t wakes() const;
  /// The platform is going: the background work and the runnables waiting
  /// for their timers are released unrun, and later ones are refused. They
  /// often own tasks that hold this dispatcher (and through it the clock that
  /// holds the timers): kept, they would keep each other alive for good.
  void shut_down();

 private:
  struct Shared {
    std::mutex mutex;
    bool shut_down = false;
    std::deque<Runnable> background;
    // The runnables whose timers are armed on the clock, by a number of ours;
    // the clock's wakers hold only that number.
    std::map<std::uint64_t, Runnable> timed;
    std::uint64_t next_timed = 0;
    int timer_requests = 0;
    std::uint64_t wakes = 0;
  };
  std::shared_ptr<runtime::TestClock> m_clock;
  MainQueue::Sender m_sender;
  std::thread::id m_main_thread;
  std::shared_ptr<Shared> m_shared;
};

/// A headless window: it keeps the callbacks the framework stores, counts the
/// scenes drawn into it, and lets a test play the operating system.
class TestPlatformWindow final : public PlatformWindow {
 public:
  TestPlatformWindow(WindowId id, const WindowOptions& options, std::shared_ptr<std::vector<TestPlatformWindow*>> registry,
                     std::shared_ptr<bool> cursor_shown = std::make_shared<bool>(true));
  ~TestPlatformWindow() override;

  [[nodiscard]] Bounds bounds() const override { return {m_origin, m_size}; }
  [[nodiscard]] Size content_size() const override { return m_size; }
  [[nodiscard]] float scale_factor() const override { return m_scale; }
  [[nodiscard]] WindowAppearance appearance() const override { return m_appearance; }
  [[nodiscard]] bool is_active() const override { return m_active; }
  void set_title(std::string_view title) override { m_title = title; }
  void on_request_frame(Callback<void(RequestFrameOptions)> callback) override { m_request_frame = std::move(callback); }
  void on_input(Callback<DispatchEventResult(const PlatformInput&)> callback) override { m_input = std::move(callback); }
  void on_active_status_change(Callback<void(bool)> callback) override { m_active_change = std::move(callback); }
  void on_resize(Callback<void(Size, float)> callback) override { m_resize = std::move(callback); }
  void on_moved(Callback<void()> callback) override { m_moved = std::move(callback); }
  void on_visibility_change(Callback<void(bool)> callback) override;
  [[nodiscard]] WindowBounds window_bounds() const override { return {m_kind, m_restore}; }
  [[nodiscard]] bool is_hidden() const override { return !m_visible || m_minimized; }
  [[nodiscard]] std::uint64_t native_handle() const override { return 0x7E57'0000 + m_id.value; }
  void on_should_close(Callback<bool()> callback) override { m_should_close = std::move(callback); }
  void on_close(Callback<void()> callback) override { m_close = std::move(callback); }
  void on_hit_test_window_control(Callback<std::optional<WindowControlArea>()> callback) override {
    m_hit_test = std::move(callback);
  }
  void on_appearance_changed(Callback<void()> callback) override { m_appearance_changed = std::move(callback); }
  void draw(const Scene& scene) override;
  void request_next_frame() override { m_frame_requested = true; }
  [[nodiscard]] std::shared_ptr<SpriteAtlas> sprite_atlas() const override { return m_atlas; }
  void install_accessibility_handlers(AccessibilityHandlers handlers) override {
    m_accessibility.install(std::move(handlers), m_active);
  }
  void update_accessibility_tree(const AccessibilityUpdate& update) override { m_accessibility.update(update); }
  /// As a window manager does, activating a minimised window restores it.
  void activate() override {
    ++m_activations;
    if (m_minimized) simulate_minimized(false);
  }
  /// The last pointer position the window was given.
  [[nodiscard]] Point mouse_position() const override { return m_mouse; }
  [[nodiscard]] bool is_maximized() const override { return m_kind == WindowBoundsKind::Maximized; }
  [[nodiscard]] bool is_fullscreen() const override { return m_kind == WindowBoundsKind::Fullscreen; }
  /// None until a test says (`simulate_display`).
  [[nodiscard]] std::optional<std::uint64_t> display_id() const override { return m_display; }
  /// The window manager's answers, at once: the matching simulation runs.
  void minimize() override { simulate_minimized(true); }
  void zoom() override {
    simulate_window_kind(m_kind == WindowBoundsKind::Maximized ? WindowBoundsKind::Windowed
                                                                : WindowBoundsKind::Maximized);
  }
  void toggle_fullscreen() override {
    simulate_window_kind(m_kind == WindowBoundsKind::Fullscreen ? WindowBoundsKind::Windowed
                                                                 : WindowBoundsKind::Fullscreen);
  }
  /// Recorded, and the window manager's answer given at once.
  void resize(Size size) override {
    m_resize_requests.push_back(size);
    simulate_resize(size, m_scale);
  }

  void set_background_appearance(WindowBackgroundAppearance appearance) override { m_background = appearance; }
  [[nodiscard]] WindowBackgroundAppearance background_appearance() const override { return m_background; }
  /// Showing a minimised window restores it (mapping it again does).
  void set_visible(bool show, bool activate) override;
  void set_input_handler(std::shared_ptr<InputHandler> handler) override { m_input_handler = std::move(handler); }
  void update_ime_position(Bounds caret) override { m_ime_position = caret; }
  void start_window_move() override { ++m_moves; }
  void request_attention() override { ++m_attention_requests; }
  void notify_text_input_change(TextInputChange change) override { m_text_input_changes.push_back(change); }

  // --- The operating system's side ---

  /// Runs the frame callback (what a vertical blank or an expose does).
  void simulate_frame(bool force = false);
  DispatchEventResult simulate_input(const PlatformInput& input);
  void simulate_resize(Size size, float scale_factor);
  void simulate_active(bool active);
  /// The user moved the window (a windowed window's restored rectangle follows).
  void simulate_move(Point origin);
  /// The platform follows the window onto the display with the id `id`
  /// (none: it does not say which).
  void simulate_display(std::optional<std::uint64_t> id) { m_display = id; }
  /// The window manager maximised, restored or full-screened the window; its
  /// restored rectangle stays.
  void simulate_window_kind(WindowBoundsKind kind);
  /// The system switched between light and dark.
  void simulate_appearance(WindowAppearance appearance);
  /// The user minimised the window or brought it back.
  void simulate_minimized(bool minimized);
  /// A screen reader asks for the window (what it does first); false when
  /// the framework installed no accessibility handlers.
  bool simulate_accessibility_client() { return m_accessibility.client_request(); }
  /// The framework's text input, as an input method reaches it.
  [[nodiscard]] InputHandler* input_handler() const { return m_input_handler.get(); }
  /// Where the framework last placed the input method's window.
  [[nodiscard]] std::optional<Bounds> ime_position() const { return m_ime_position; }
  /// The editor's text and selection changes the window was told of, oldest
  /// first; taking them empties the list.
  [[nodiscard]] std::vector<TextInputChange> take_text_input_changes() { return std::exchange(m_text_input_changes, {}); }
  /// The adapter: its state and the tree as the client sees it.
  [[nodiscard]] AccessibilityAdapter& accessibility() { return m_accessibility; }
  /// The user closes the window: it closes when the should-close callback agrees.
  bool simulate_close();
  /// The window layer asks what the title-bar point under the pointer does.
  /// None too when the framework stored no callback.
  std::optional<WindowControlArea> simulate_hit_test();

  [[nodiscard]] WindowId id() const { return m_id; }
  [[nodiscard]] const std::string& title() const { return m_title; }
  /// What the window was opened with.
  [[nodiscard]] const WindowOptions& options() const { return m_options; }
  [[nodiscard]] bool visible() const { return m_visible; }
  /// How often the window was brought to the front with the focus.
  [[nodiscard]] int activations() const { return m_activations; }
  /// Whether a frame was asked for since the last frame callback.
  [[nodiscard]] bool frame_requested() const { return m_frame_requested; }
  /// How many scenes were drawn into the window.
  [[nodiscard]] std::uint64_t draw_count() const { return m_draws; }
  [[nodiscard]] const Scene* last_scene() const { return m_last_scene; }
  /// How many times the window was asked to start moving with the pointer.
  [[nodiscard]] int move_count() const { return m_moves; }
  /// How often the framework asked for the user's attention.
  [[nodiscard]] int attention_requests() const { return m_attention_requests; }
  [[nodiscard]] const std::vector<Size>& resize_requests() const { return m_resize_requests; }
  [[nodiscard]] FakeAtlasTextureStore& textures() const { return *m_store; }

 private:
  // The stored-callback rule: take it out, call it, put it back unless a new
  // one was stored meanwhile.
  template <class C, class... A>
  auto call(C& slot, A&&... args);
  void report_visibility();

  WindowId m_id;
  WindowOptions m_options;
  std::string m_title;
  int m_moves = 0;
  int m_attention_requests = 0;
  std::vector<Size> m_resize_requests;
  Size m_size;
  Point m_origin;
  std::optional<std::uint64_t> m_display;
  WindowBoundsKind m_kind = WindowBoundsKind::Windowed;
  Bounds m_restore;
  bool m_minimized = false;
  Point m_mouse;
  WindowAppearance m_appearance = WindowAppearance::Light;
  std::optional<bool> m_reported_hidden;
  bool m_visible = false;
  int m_activations = 0;
  WindowBackgroundAppearance m_background = WindowBackgroundAppearance::Opaque;
  float m_scale = 1;
  bool m_active = true;
  bool m_frame_requested = false;
  std::uint64_t m_draws = 0;
  const Scene* m_last_scene = nullptr;
  std::shared_ptr<FakeAtlasTextureStore> m_store;
  std::shared_ptr<SpriteAtlas> m_atlas;
  std::shared_ptr<std::vector<TestPlatformWindow*>> m_registry;
  std::shared_ptr<bool> m_cursor_shown;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  AccessibilityAdapter m_accessibility;
  std::shared_ptr<InputHandler> m_input_handler;
  std::optional<Bounds> m_ime_position;
  std::vector<TextInputChange> m_text_input_changes;
  Callback<void(RequestFrameOptions)> m_request_frame;
  Callback<DispatchEventResult(const PlatformInput&)> m_input;
  Callback<void(bool)> m_active_change;
  Callback<void(Size, float)> m_resize;
  Callback<void()> m_moved;
  Callback<void(bool)> m_visibility;
  Callback<bool()> m_should_close;
  Callback<void()> m_close;
  Callback<std::optional<WindowControlArea>()> m_hit_test;
  Callback<void()> m_appearance_changed;
};

class TestPlatform final : public Platform {
 public:
  explicit TestPlatform(std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create());
  /// Shuts the dispatcher down (see TestDispatcher::shut_down).
  ~TestPlatform() override;

  [[nodiscard]] BackgroundExecutor background_executor() const override;
  [[nodiscard]] ForegroundExecutor foreground_executor() const override;
  /// Calls on_launch, then runs until idle; runs the quit callback if quit was asked.
  void run(std::move_only_function<void()> on_launch) override;
  void quit() override;
  void on_quit(std::move_only_function<bool()> callback) override;
  [[nodiscard]] std::expected<std::unique_ptr<PlatformWindow>, Error> open_window(
      WindowId id, const WindowOptions& options) override;
  [[nodiscard]] std::shared_ptr<PlatformTextSystem> text_system() const override { return m_text_system; }
  /// The pointer's visibility, as the windows' pointer input shows it again.
  void hide_cursor_until_mouse_moves() override { *m_cursor_shown = false; }
  [[nodiscard]] bool is_cursor_shown() const override { return *m_cursor_shown; }
  /// The pointer's shape, as the windows last set it (the arrow at first).
  void set_cursor_style(CursorStyle style) override { m_cursor_style = style; }
  [[nodiscard]] CursorStyle cursor_style() const { return m_cursor_style; }
  /// A clipboard of this process only, empty at first.
  void write_to_clipboard(ClipboardContent content) override { m_clipboard = std::move(content); }
  [[nodiscard]] std::optional<ClipboardContent> read_from_clipboard() override { return m_clipboard; }
  /// Dialogs wait here until the test answers them through their sender
  /// (dropping it ends the receiver without a value); the owner is the
  /// active window the dialog was asked over, if any.
  struct PathPrompt {
    PathPromptOptions options;
    std::optional<WindowId> owner;
    runtime::Oneshot<PathsAnswer>::Sender answer;
  };
  struct NewPathPrompt {
    std::string directory;
    std::optional<std::string> suggested_name;
    std::optional<WindowId> owner;
    runtime::Oneshot<NewPathAnswer>::Sender answer;
  };
  [[nodiscard]] PathsReceiver prompt_for_paths(const PathPromptOptions& options) override;
  [[nodiscard]] NewPathReceiver prompt_for_new_path(const std::string& directory,
                                                    const std::optional<std::string>& suggested_name) override;
  /// The file dialogs asked for and not yet taken, oldest first.
  [[nodiscard]] std::deque<PathPrompt>& path_prompts() { return m_path_prompts; }
  [[nodiscard]] std::deque<NewPathPrompt>& new_path_prompts() { return m_new_path_prompts; }
  /// Links, files and folders handed to the user's programs, in order, as asked.
  void open_url(std::string_view url) override { m_opened_urls.emplace_back(url); }
  void open_with_system(std::string_view path) override { m_opened_paths.emplace_back(path); }
  void reveal_path(std::string_view path) override { m_revealed_paths.emplace_back(path); }
  [[nodiscard]] const std::vector<std::string>& opened_urls() const { return m_opened_urls; }
  [[nodiscard]] const std::vector<std::string>& opened_paths() const { return m_opened_paths; }
  [[nodiscard]] const std::vector<std::string>& revealed_paths() const { return m_revealed_paths; }

  /// The identity the program gave itself, if any.
  void set_app_identity(std::string_view id, std::string_view display_name) override {
    m_app_identity.emplace(std::string(id), std::string(display_name));
  }
  [[nodiscard]] const std::optional<std::pair<std::string, std::string>>& app_identity() const { return m_app_identity; }
  /// The dock menu as last given; a chosen entry runs as the system's menu
  /// would run it: the action of the action item at `index` (counting action
  /// items only) through the app-menu-action callback, as a main-queue task.
  void set_dock_menu(std::vector<MenuItem> items, const Keymap& keymap) override;
  void perform_dock_menu_action(std::size_t index) override;
  void on_app_menu_action(Callback<void(AnyAction)> callback) override { m_app_menu_action = std::move(callback); }
  [[nodiscard]] const std::vector<MenuItem>& dock_menu() const { return m_dock_menu; }

  /// The displays this platform reports (none at first); the first is the primary.
  [[nodiscard]] std::vector<PlatformDisplay> displays() const override { return m_displays; }
  void set_displays(std::vector<PlatformDisplay> displays) { m_displays = std::move(displays); }
  /// The window the system calls active: the one a test names, none at first.
  [[nodiscard]] std::optional<WindowId> active_window() const override { return m_active_window; }
  void set_active_window(std::optional<WindowId> id) { m_active_window = id; }
  /// The text system of windows opened from now on.
  void set_text_system(std::shared_ptr<PlatformTextSystem> text_system) { m_text_system = std::move(text_system); }

  /// The open headless window, or null.
  [[nodiscard]] TestPlatformWindow* window(WindowId id) const;

  /// Drains the main queue (slice after slice) and the background work, and
  /// runs the frame callback of each window that asked for a frame, until
  /// none of them has anything left. Time does not move.
  void run_until_idle();
  /// Advances the test clock, then runs until idle.
  void advance_clock(Duration by);
  /// How long, in real time, `run_until` waits for its condition.
  static constexpr std::chrono::seconds k_run_until_limit{10};
  /// Runs until `done` holds, waiting for work that other threads, such as
  /// runtime workers, put into the main queue. Gives up after `limit` of real
  /// time by throwing `veska::testing::WaitGaveUp`: GoogleTest reports the
  /// test as failed with the text, where a wait without a limit would hang
  /// until the test runner's own limit.
  void run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = k_run_until_limit);

  [[nodiscard]] runtime::TestClock& clock() const { return *m_clock; }
  [[nodiscard]] const std::shared_ptr<runtime::TestClock>& shared_clock() const { return m_clock; }
  [[nodiscard]] TestDispatcher& dispatcher() const { return *m_dispatcher; }
  [[nodiscard]] const std::shared_ptr<TestDispatcher>& shared_dispatcher() const { return m_dispatcher; }
  [[nodiscard]] bool quit_requested() const { return m_quit_requested; }
  /// Slices that ended because the 10 ms budget was spent.
  [[nodiscard]] std::uint64_t budget_slices() const { return m_budget_slices; }

 private:
  TestPlatform(std::shared_ptr<runtime::TestClock> clock, MainQueue::Ends queue);

  std::shared_ptr<runtime::TestClock> m_clock;
  MainQueue::Receiver m_receiver;
  std::shared_ptr<TestDispatcher> m_dispatcher;
  std::move_only_function<bool()> m_on_quit;
  std::shared_ptr<PlatformTextSystem> m_text_system;
  std::shared_ptr<std::vector<TestPlatformWindow*>> m_windows;
  std::shared_ptr<bool> m_cursor_shown = std::make_shared<bool>(true);
  CursorStyle m_cursor_style = CursorStyle::Arrow;
  std::optional<ClipboardContent> m_clipboard;
  std::vector<PlatformDisplay> m_displays;
  std::optional<WindowId> m_active_window;
  std::deque<PathPrompt> m_path_prompts;
  std::deque<NewPathPrompt> m_new_path_prompts;
  std::vector<std::string> m_opened_urls;
  std::vector<std::string> m_opened_paths;
  std::vector<std::string> m_revealed_paths;
  std::optional<std::pair<std::string, std::string>> m_app_identity;
  std::vector<MenuItem> m_dock_menu;
  Callback<void(AnyAction)> m_app_menu_action;
  bool m_quit_requested = false;
  std::uint64_t m_budget_slices = 0;
};

}  // namespace veska::quirn
