#pragma once

/// A thin driver of a headless window for tests: the window is opened through
/// the app like any other (on a `TestPlatform`), input goes in through the
/// platform window's input callback, and frames come from the test platform's
/// frame clock, so a test sees exactly the frames a notify or an event causes.
/// It dumps the laid-out tree as text and compares dumps with golden files.

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/scene_reference.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/window.hpp"

namespace veska::quirn {

class TestWindow {
 public:
  using RenderFn = std::function<AnyElement(ElementContext&)>;

  /// A window on a test platform and app of its own, whose root view renders
  /// `render`; drawn once. Text is measured by `text_system`, or with fixed
  /// advances when none is given.
  TestWindow(Size size, float scale_factor, RenderFn render, std::shared_ptr<PlatformTextSystem> text_system = nullptr);
  /// Drives an open window of `app`, whose platform must be a TestPlatform;
  /// runs until idle, so the first frame is drawn.
  TestWindow(std::shared_ptr<App> app, AnyWindowHandle handle);
  /// Opens a window with the root view `build_root_view(Window&, App&)` makes.
  template <class F>
  static TestWindow open(std::shared_ptr<App> app, WindowOptions options, F&& build_root_view);

  /// A forced frame: the window renders although nothing asked for it.
  void draw();
  /// Runs the platform until idle: queued work, then the frames asked for.
  void run_until_idle();
  void resize(Size size, float scale_factor);

  void mouse_down(Point at, MouseButton button = MouseButton::Left, int click_count = 1, Modifiers modifiers = {});
  void mouse_up(Point at, MouseButton button = MouseButton::Left, int click_count = 1, Modifiers modifiers = {});
  void mouse_move(Point to, std::optional<MouseButton> pressed = std::nullopt);
  /// A press and a release at the same place.
  void click(Point at, MouseButton button = MouseButton::Left);
  void scroll(Point at, ScrollDelta delta);
  void mouse_exit();
  void drag_files_enter(Point at, std::vector<std::string> paths);
  void drag_files_move(Point to);
  void drop_files(Point at);
  void drag_files_exit();
  /// Presses a key written as a binding writes it ("ctrl-shift-f11", "enter",
  /// "ф"); a character without ctrl, alt or super also types itself.
  /// `us_key` is the key's US-layout name (the key's own name when empty).
  DispatchEventResult keystroke(std::string_view keystroke, std::string_view us_key = {});
  /// Types `text` one character at a time, as key presses.
  void type_text(std::string_view text);
  /// Input-method composition through the frame's input handler: mark
  /// `text` (selection inside it, or the caret at its end), commit, cancel.
  void set_composition(std::string_view text, std::optional<Utf16Range> selection = std::nullopt);
  void commit_composition(std::string_view text);
  void cancel_composition();
  /// The focus of the window's last frame.
  [[nodiscard]] bool is_focused(const FocusHandle& handle) { return cx().is_focused(handle); }
  /// What the last key press did.
  [[nodiscard]] const KeyDispatchOutcome& last_key() { return cx().last_key_outcome(); }

  /// Sends the event through the platform window, then runs until idle.
  DispatchEventResult dispatch(const PlatformInput& input);

  /// The laid-out tree as text, two spaces of indent per level:
  /// `div#id x,y wxh bg=#RRGGBBAA opacity=0.5`, `text "…" x,y wxh color=…`.
  std::string dump() const;
  /// The window's accessibility tree as a screen reader sees it, one node per
  /// line in tree order (accessibility.hpp's `AccessibilityTree::dump`), with
  /// node ids renumbered #1, #2, … in tree order so dumps stay readable. The
  /// first call plays a screen reader asking for the window, which turns the
  /// tree on for this and every later frame.
  ///
  ///   TestWindow w({200, 100}, 1, [](ElementContext&) -> AnyElement {
  ///     return div().id("send").accessibility(AccessibilityRole::Button, "Отправить");
  ///   });
  ///   TestWindow::expect_golden("send_button_a11y", w.dump_accessibility());
  std::string dump_accessibility();
  /// Compares `dump` whole with the golden file `golden/<name>.txt` beside
  /// the calling test's source (a GoogleTest failure showing both). With the
  /// environment variable VESKA_UPDATE_GOLDEN=1 the file is rewritten instead.
  static void expect_golden(std::string_view name, const std::string& dump,
                            std::source_location where = std::source_location::current());

  ElementContext& cx() { return window().element_context(); }
  const Scene& scene() const { return window().scene(); }
  FakeAtlasTextureStore& textures() { return platform_window().textures(); }
  /// The last frame as pixels, drawn by the CPU reference of the renderers'
  /// shading rules: device-pixel size, opaque white background.
  [[nodiscard]] RgbaImage render_rgba(const TextShadingParams& params = {}) const;
  [[nodiscard]] Window& window() const;
  [[nodiscard]] App& app() const { return *m_app; }
  [[nodiscard]] TestPlatform& platform() const { return *m_platform; }
  [[nodiscard]] TestPlatformWindow& platform_window() const;
  /// Frames the window rendered.
  [[nodiscard]] std::uint64_t frame_count() const { return window().frame_count(); }

 private:
  std::shared_ptr<App> m_app;
  TestPlatform* m_platform = nullptr;
  AnyWindowHandle m_handle;
};

/// The dumps a test takes step by step, each under a `# label` line, so the
/// whole story is compared with one golden file at the end:
///
///   GoldenLog log;
///   log.add("at rest", w.dump());
///   w.mouse_move({10, 10});
///   log.add("hovered", w.dump());
///   TestWindow::expect_golden("button_hover", log.text());
class GoldenLog {
 public:
  void add(std::string_view label, const std::string& dump) {
    m_text.append("# ").append(label).append("\n").append(dump);
  }
  [[nodiscard]] const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

template <class F>
TestWindow TestWindow::open(std::shared_ptr<App> app, WindowOptions options, F&& build_root_view) {
  auto handle = app->open_window(std::move(options), std::forward<F>(build_root_view));
  if (!handle) fatal("the test platform could not open a window: ", handle.error().message());
  return TestWindow(std::move(app), *handle);
}

}  // namespace veska::quirn
