#pragma once

/// Element animations: an element with an id is rebuilt each frame by a
/// frame function from its progress t (0..1, eased):
///
///   with_animation(div().child(…), "settings-modal-in", Animation{150ms, ease_out_cubic},
///                  [](Div d, float t) {
///                    d.top(8 * (1 - t)).opacity(0.2f + 0.8f * t);
///                    return d;
///                  })
///
/// An animation starts when its id appears in a frame, starts again when the
/// id reappears after a frame without it, asks for frames (on the
/// dispatcher's clock) while it runs, and ends at t = 1 (a repeating one
/// never ends). A press in the window ends every running one that does not
/// repeat before the press is hit-tested: it lands on what the animations
/// bring in where they bring it, not where it passes (the account menu
/// sliding back in). While the app's `AnimationSuppression` global says so,
/// every animation is at its end at once.

#include <chrono>
#include <functional>
#include <utility>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"

namespace veska::quirn {

/// How often a running animation asks for a frame.
inline constexpr Duration k_animation_frame_interval = std::chrono::milliseconds(16);

float linear(float t);
/// 1 − (1 − t)³.
float ease_out_cubic(float t);

struct Animation {
  Duration duration{};
  std::function<float(float)> easing = linear;
  bool repeat = false;
};

/// The app-wide switch that finishes every animation at once (reduced motion).
struct AnimationSuppression {
  bool suppressed = false;
};

/// The eased progress of the animation of the element whose id is on top of
/// the id path; asks for the next frame while it runs.
float animation_progress(ElementContext& cx, const Animation& animation);

template <class E>
class AnimationElement final : public Element {
 public:
  using Frame = std::function<E(E, float)>;
  AnimationElement(E element, ElementId id, Animation animation, Frame frame)
      : m_element(std::move(element)), m_id(std::move(id)), m_animation(std::move(animation)), m_frame(std::move(frame)) {}

  LayoutId request_layout(ElementContext& cx) override {
    LayoutId layout = 0;
    cx.with_element_id(m_id, [&] {
      const float t = animation_progress(cx, m_animation);
      m_rendered = AnyElement(m_frame(std::move(m_element), t));
      layout = m_rendered.request_layout(cx);
    });
    return layout;
  }
  void prepaint(Bounds, ElementContext& cx) override {
    cx.with_element_id(m_id, [&] { m_rendered.prepaint(cx); });
  }
  void paint(Bounds, ElementContext& cx) override {
    cx.with_element_id(m_id, [&] { m_rendered.paint(cx); });
  }

 private:
  E m_element;
  ElementId m_id;
  Animation m_animation;
  Frame m_frame;
  AnyElement m_rendered;
};

/// Takes the element builder over (builders are moved from, like children).
template <class E, class F>
AnimationElement<std::remove_cvref_t<E>> with_animation(E&& element, ElementId id, Animation animation, F&& frame) {
  using V = std::remove_cvref_t<E>;
  return AnimationElement<V>(V(std::move(element)), std::move(id), std::move(animation),
                             typename AnimationElement<V>::Frame(std::forward<F>(frame)));
}

}  // namespace veska::quirn
