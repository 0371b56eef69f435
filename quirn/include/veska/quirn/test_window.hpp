#pragma once

/// A headless window for tests: renders a root element at a given size and
/// scale into a scene, takes synthetic pointer input (redrawing after each
/// event, as a real window would on the next frame), and dumps the laid-out
/// tree as text for assertions and golden files.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::quirn {

class TestWindow {
 public:
  using RenderFn = std::function<AnyElement(ElementContext&)>;

  /// Text is measured by `text_system`, or with fixed advances when none is given.
  TestWindow(Size size, float scale_factor, RenderFn render, std::shared_ptr<PlatformTextSystem> text_system = nullptr);

  void draw();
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
  void dispatch(const PlatformInput& input);

  /// The laid-out tree as text, two spaces of indent per level:
  /// `div#id x,y wxh bg=#RRGGBBAA opacity=0.5`, `text "…" x,y wxh color=…`.
  std::string dump() const;
  ElementContext& cx() { return *m_cx; }
  const Scene& scene() const { return m_cx->scene(); }
  FakeAtlasTextureStore& textures() { return *m_store; }

 private:
  Size m_size;
  float m_scale;
  RenderFn m_render;
  std::shared_ptr<FakeAtlasTextureStore> m_store;
  std::unique_ptr<ElementContext> m_cx;
};

}  // namespace veska::quirn
