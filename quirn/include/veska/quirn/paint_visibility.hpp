#pragma once

/// `PaintVisibility`: whether what is painted under it shows, read when a
/// window's scene is drawn rather than when its views render. Flipping it (a
/// text caret's blink) redraws only those pixels, from the last frame's scene,
/// in the windows whose last frame painted under it: no view renders and
/// nothing is laid out again.
///
///   cx.paint_quad(caret, m_caret_visibility);            // while painting
///   m_caret_visibility.set_shown(!m_caret_visibility.shown());  // a blink
///
/// Copies share one visibility.

#include <memory>
#include <vector>

#include "veska/quirn/platform_window.hpp"

namespace veska::quirn {

class App;
class ElementContext;

class PaintVisibility {
 public:
  PaintVisibility() : m_state(std::make_shared<State>()) {}

  [[nodiscard]] bool shown() const { return m_state->shown; }
  /// Shows or hides what is painted under it; a change asks each window that
  /// painted under it in its last frame to draw those pixels again.
  void set_shown(bool shown);

 private:
  friend class ElementContext;
  struct State {
    bool shown = true;
    /// The app of the windows below (one app holds every window).
    std::weak_ptr<App> app;
    /// The windows whose frames painted under it; a window whose last frame
    /// no longer does is dropped at the next change.
    std::vector<WindowId> windows;
  };
  std::shared_ptr<State> m_state;
};

}  // namespace veska::quirn
