/*
 * Drives one window of an app on the test platform as a user would, and reads the result back as
 * text or pixels. Input goes through the platform window's simulate_ methods or its input handler,
 * and the platform then runs until idle, so the effects have settled when a call returns. The
 * window is looked up by its handle at each use, so a closed one ends the test with a message and
 * leaves no stale pointer in play.
 */
#include "veska/quirn/test_window.hpp"

#include <algorithm>

#include <cmath>

#include "veska/quirn/text_system.hpp"

namespace veska::quirn {

namespace {

/// The root view of a window built from a render function.
struct RenderFnView {
  TestWindow::RenderFn render_fn;
  AnyElement render(ElementContext& cx, Context<RenderFnView>&) { return render_fn(cx); }
};

std::shared_ptr<App> app_on_test_platform(std::shared_ptr<PlatformTextSystem> text_system) {
  auto platform = std::make_shared<TestPlatform>();
  // Set before the app is created. A null text system leaves the platform's own fixed-advance one
  // in place.
  if (text_system) platform->set_text_system(std::move(text_system));
  return App::create(std::move(platform));
}

AnyWindowHandle open_render_fn_window(App& app, Size size, TestWindow::RenderFn render) {
  // Both lambdas capture by reference and the inner one moves render out, so this relies on
  // open_window running them once, before it returns.
  auto handle = app.open_window(WindowOptions{"", size.width, size.height}, [&](Window&, App& cx) {
    return cx.new_entity<RenderFnView>([&](Context<RenderFnView>&) { return RenderFnView{std::move(render)}; });
  });
  if (!handle) fatal("the test platform could not open a window: ", handle.error().message());
  return *handle;
}

}  // namespace

TestWindow::TestWindow(Size size, float scale_factor, RenderFn render, std::shared_ptr<PlatformTextSystem> text_system)
    : m_app(app_on_test_platform(std::move(text_system))) {
  m_platform = &static_cast<TestPlatform&>(m_app->platform());
  m_handle = open_render_fn_window(*m_app, size, std::move(render));
  // Recording starts before the queues are run, so the frame drawn at the end of construction can
  // be dumped.
  window().element_context().set_recording(true);
  // The window options above carry no scale factor, so it arrives with this resize.
  platform_window().simulate_resize(size, scale_factor);
  run_until_idle();
}

// This app comes from outside, so the platform's type is checked here, while the other constructor
// made the platform itself. The window keeps its size and scale.
TestWindow::TestWindow(std::shared_ptr<App> app, AnyWindowHandle handle)
    : m_app(std::move(app)), m_platform(dynamic_cast<TestPlatform*>(&m_app->platform())), m_handle(handle) {
  if (m_platform == nullptr) fatal("a test window needs an app on the test platform");
  window().element_context().set_recording(true);
  run_until_idle();
}

Window& TestWindow::window() const {
  Window* window = m_app->window(m_handle.id());
  if (window == nullptr) fatal("the test window has closed");
  return *window;
}

TestPlatformWindow& TestWindow::platform_window() const {
  TestPlatformWindow* window = m_platform->window(m_handle.id());
  if (window == nullptr) fatal("the test window has closed");
  return *window;
}

void TestWindow::draw() {
  // Runs the frame callback even if no frame was asked for, with the force option set.
  platform_window().simulate_frame(true);
  run_until_idle();
}

void TestWindow::run_until_idle() { m_platform->run_until_idle(); }

void TestWindow::resize(Size size, float scale_factor) {
  platform_window().simulate_resize(size, scale_factor);
  run_until_idle();
}

DispatchEventResult TestWindow::dispatch(const PlatformInput& input) {
  // The handler's own answer is kept, and work started by the event runs before it is returned.
  // The window is not looked up again, so the event may close it.
  DispatchEventResult result = platform_window().simulate_input(input);
  run_until_idle();
  return result;
}

// Presses a key without releasing it. The modifiers come from the parser, but the key is cut from
// the text as written.
DispatchEventResult TestWindow::keystroke(std::string_view text, std::string_view us_key) {
  auto parsed = Keystroke::parse(text);
  if (!parsed) fatal("a test keystroke does not parse: ", parsed.error().message());
  KeyDownEvent event;
  event.key_press.modifiers = parsed->modifiers;
  // The key as the test wrote it: "ctrl-М" presses a key the layout names "М".
  const std::size_t dash = text.size() > 1 ? text.rfind('-', text.size() - 2) : std::string_view::npos;
  // The search skips the last character, so that a dash can be the key itself: in "ctrl--" it
  // finds the dash at index 4 and the key is "-".
  event.key_press.key = std::string(dash == std::string_view::npos ? text : text.substr(dash + 1));
  const Modifiers& m = parsed->modifiers;
  const std::string& key = event.key_press.key;
  // Counts the bytes that start a UTF-8 character: "М" has two bytes but counts as 1, while
  // "enter" counts as 5 and types nothing.
  const bool one_character =
      std::count_if(key.begin(), key.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }) == 1;
  if (one_character && !m.control && !m.alt && !m.platform) event.key_press.key_char = key;
  // "space" has five letters and fails the test above, so its character is set here.
  if (parsed->key == "space" && !m.control && !m.alt && !m.platform) event.key_press.key_char = " ";
  event.us_key = us_key.empty() ? parsed->key : std::string(us_key);
  return dispatch(event);
}

// Sends one key press per code point and runs until idle after each: "мир" has six bytes and makes
// three events. A combining mark is a press of its own.
void TestWindow::type_text(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    KeyDownEvent event;
    event.key_press.key = std::string(text.substr(0, n));
    event.key_press.key_char = event.key_press.key;
    event.us_key = event.key_press.key;
    dispatch(event);
    text.remove_prefix(n);
  }
}

// Compositions come the way an input method's do: through the platform
// window's text input, which the framework routes to the focused editor.
void TestWindow::set_composition(std::string_view text, std::optional<Utf16Range> selection) {
  // Without an input handler the text is dropped. No range is named, so the handler chooses what
  // to replace.
  if (InputHandler* h = platform_window().input_handler()) h->replace_and_mark_text_in_range(std::nullopt, text, selection);
  run_until_idle();
}

void TestWindow::commit_composition(std::string_view text) {
  if (InputHandler* h = platform_window().input_handler()) h->replace_text_in_range(std::nullopt, text);
  run_until_idle();
}

// Cancelling is a commit of empty text, so the composition is replaced by nothing.
void TestWindow::cancel_composition() {
  if (InputHandler* h = platform_window().input_handler()) h->replace_text_in_range(std::nullopt, "");
  run_until_idle();
}

void TestWindow::mouse_down(Point at, MouseButton button, int click_count, Modifiers modifiers) {
  dispatch(MouseDownEvent{button, at, modifiers, click_count});
}

void TestWindow::mouse_up(Point at, MouseButton button, int click_count, Modifiers modifiers) {
  dispatch(MouseUpEvent{button, at, modifiers, click_count});
}

void TestWindow::mouse_move(Point to, std::optional<MouseButton> pressed) {
  dispatch(MouseMoveEvent{to, pressed, {}});
}

// The press settles completely before the release is sent. If the press closes the window, the
// release ends the test.
void TestWindow::click(Point at, MouseButton button) {
  mouse_down(at, button);
  mouse_up(at, button);
}

void TestWindow::scroll(Point at, ScrollDelta delta) { dispatch(ScrollWheelEvent{at, delta, {}}); }

void TestWindow::mouse_exit() { dispatch(MouseExitEvent{}); }

// Only this phase carries the paths. Moving and dropping send an empty list, so a drag must begin
// here.
void TestWindow::drag_files_enter(Point at, std::vector<std::string> paths) {
  dispatch(FileDropEvent{FileDropEvent::Phase::Entered, at, std::move(paths)});
}

void TestWindow::drag_files_move(Point to) { dispatch(FileDropEvent{FileDropEvent::Phase::Pending, to, {}}); }

void TestWindow::drop_files(Point at) { dispatch(FileDropEvent{FileDropEvent::Phase::Submit, at, {}}); }

void TestWindow::drag_files_exit() { dispatch(FileDropEvent{FileDropEvent::Phase::Exited, {}, {}}); }

// Draws the current scene on the CPU with the window's own textures, and does not ask for a new
// frame first.
RgbaImage TestWindow::render_rgba(const TextShadingParams& params) const {
  FakeAtlasTextureStore& store = platform_window().textures();
  auto textures = [&store](SpriteTextureId id) -> std::optional<ReferenceTexture> {
    const FakeAtlasTextureStore::Texture* t = store.texture(id);
    if (!t) return std::nullopt;
    return ReferenceTexture{t->width, t->height, t->pixels};
  };
  Size size = window().viewport_size();
  float scale = window().scale_factor();
  // Rounded up so that a partly covered last pixel is kept: a width of 101 at scale 1.25 is
  // 126.25, giving 127 pixels.
  auto width = static_cast<std::int32_t>(std::ceil(size.width * scale));
  auto height = static_cast<std::int32_t>(std::ceil(size.height * scale));
  return render_scene_reference(scene(), width, height, params, textures);
}

std::string TestWindow::dump_accessibility() {
  AccessibilityAdapter& adapter = platform_window().accessibility();
  if (!adapter.is_active()) {
    // The first call acts as an accessibility client connecting, since the adapter has no tree
    // before that. Later calls find it active and only read the tree.
    if (!platform_window().simulate_accessibility_client()) fatal("the test window has no accessibility handlers");
    run_until_idle();
  }
  return adapter.client_tree().dump(AccessibilityTree::Ids::Ordinal);
}

std::string TestWindow::dump() const {
  std::string out;
  for (const DumpLine& l : window().element_context().dump_lines()) {
    // Two spaces per level, so a line at depth 2 starts after four. The lines exist because both
    // constructors switch recording on.
    out.append(static_cast<std::size_t>(l.depth) * 2, ' ');
    out += l.text;
    out += '\n';
  }
  return out;
}

}  // namespace veska::quirn
