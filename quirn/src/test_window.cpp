/*
 * Drives an element tree with no real window. An input call builds a platform event and passes it
 * to the element context, which then says whether a new draw is needed. A draw calls the render
 * function afresh and lays the result out at the stored size and scale.
 */
#include "veska/quirn/test_window.hpp"

#include "veska/quirn/text_system.hpp"

namespace veska::quirn {

// m_cx's atlas is built from m_store, so m_store has to be declared before m_cx in the class. A
// null text_system selects the fixed-advance one.
TestWindow::TestWindow(Size size, float scale_factor, RenderFn render, std::shared_ptr<PlatformTextSystem> text_system)
    : m_size(size),
      m_scale(scale_factor),
      m_render(std::move(render)),
      m_store(std::make_shared<FakeAtlasTextureStore>()),
      m_cx(std::make_unique<ElementContext>(std::make_shared<TextureAtlas>(m_store),
                                            text_system ? std::move(text_system)
                                                        : std::make_shared<FixedAdvanceTextSystem>())) {
  // Recording goes on before the first draw, as text writes its dump line while painting and only
  // when recording.
  m_cx->set_recording(true);
  draw();
}

void TestWindow::draw() { m_cx->draw(m_render(*m_cx), m_size, m_scale); }

void TestWindow::resize(Size size, float scale_factor) {
  m_size = size;
  m_scale = scale_factor;
  draw();
}

void TestWindow::dispatch(const PlatformInput& input) {
  m_cx->dispatch(input);
  // A click is two dispatches, so the release may meet a tree redrawn after the press.
  if (m_cx->needs_redraw()) draw();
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

void TestWindow::click(Point at, MouseButton button) {
  mouse_down(at, button);
  mouse_up(at, button);
}

void TestWindow::scroll(Point at, ScrollDelta delta) { dispatch(ScrollWheelEvent{at, delta, {}}); }

void TestWindow::mouse_exit() { dispatch(MouseExitEvent{}); }

void TestWindow::drag_files_enter(Point at, std::vector<std::string> paths) {
  dispatch(FileDropEvent{FileDropEvent::Phase::Entered, at, std::move(paths)});
}

void TestWindow::drag_files_move(Point to) { dispatch(FileDropEvent{FileDropEvent::Phase::Pending, to, {}}); }

void TestWindow::drop_files(Point at) { dispatch(FileDropEvent{FileDropEvent::Phase::Submit, at, {}}); }

void TestWindow::drag_files_exit() { dispatch(FileDropEvent{FileDropEvent::Phase::Exited, {}, {}}); }

std::string TestWindow::dump() const {
  std::string out;
  for (const DumpLine& l : m_cx->dump_lines()) {
    // Two spaces a level: depth 3 indents by six.
    out.append(static_cast<std::size_t>(l.depth) * 2, ' ');
    out += l.text;
    out += '\n';
  }
  return out;
}

}  // namespace veska::quirn
