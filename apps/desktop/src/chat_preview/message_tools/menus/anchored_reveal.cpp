// The pop-up reveal: a menu grows from the point where it was opened over
// 140 ms, its visible part clipped from 58 % of its size about the anchor to
// the whole menu.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/quirn/animation.hpp"

namespace veska::desktop::chat_preview {
namespace {

// The reveal begins at this share and not at zero, so a good part of the menu is visible from the
// first frame.
constexpr float k_reveal_start = 0.58F;
constexpr quirn::Duration k_reveal_time = std::chrono::milliseconds(140);

}  // namespace

// Fast at first and slow at the end: the remaining share falls with its cube. For t = 0.5 the rest
// is 0.5, its cube 0.125, and the result 0.58 + 0.42 × 0.875 = 0.9475. Input outside 0 to 1 is
// clamped, so the result stays between 0.58 and 1.
float reveal_progress(float t) {
  const float rest = 1.0F - std::clamp(t, 0.0F, 1.0F);
  return k_reveal_start + (1.0F - k_reveal_start) * (1.0F - rest * rest * rest);
}

quirn::Bounds reveal_clip(quirn::Bounds bounds, quirn::Point anchor, float progress) {
  // An anchor outside the menu is moved to its nearest edge; otherwise the clip could reach past
  // the menu on one side.
  const quirn::Point a{std::clamp(anchor.x, bounds.left(), bounds.right()),
                       std::clamp(anchor.y, bounds.top(), bounds.bottom())};
  // Each edge moves from the anchor to its final place. With edges at 100 and 300, the anchor at
  // 150 and progress 0.58, the clip runs from 121 to 237, which is 58 % of the width.
  const float left = a.x + (bounds.left() - a.x) * progress;
  const float top = a.y + (bounds.top() - a.y) * progress;
  const float right = a.x + (bounds.right() - a.x) * progress;
  const float bottom = a.y + (bounds.bottom() - a.y) * progress;
  return {{left, top}, {right - left, bottom - top}};
}

void AnchoredReveal::set_progress(float progress) { m_progress = progress; }

// The child is laid out at full size throughout; only the clip changes, so nothing in the menu
// shifts during the reveal.
quirn::LayoutId AnchoredReveal::request_layout(quirn::ElementContext& cx) { return m_child.request_layout(cx); }

template <class F>
void AnchoredReveal::clipped(quirn::Bounds bounds, quirn::ElementContext& cx, F&& f) {
  // Once complete, no mask is set, so drawing beyond the menu's bounds is not cut by it.
  if (m_progress >= 1.0F) {
    f();
    return;
  }
  cx.with_content_mask(reveal_clip(bounds, m_anchor, m_progress), std::forward<F>(f));
}

void AnchoredReveal::prepaint(quirn::Bounds bounds, quirn::ElementContext& cx) {
  clipped(bounds, cx, [&] { m_child.prepaint(cx); });
}

void AnchoredReveal::paint(quirn::Bounds bounds, quirn::ElementContext& cx) {
  clipped(bounds, cx, [&] { m_child.paint(cx); });
}

quirn::AnyElement with_appear_animation(const ChatPreview& view, const quirn::App& app, std::string id,
                                        quirn::AnyElement element, quirn::Point anchor, bool suppress) {
  // The synced preference and the system setting are read on every call.
  if (suppress || !view.animations_allowed(app)) return element;
  // The timing is linear because reveal_progress already bends it; an easing here would be applied
  // on top of that curve.
  return quirn::AnyElement(quirn::with_animation(AnchoredReveal(std::move(element), anchor), quirn::ElementId(std::move(id)),
                                                 quirn::Animation{k_reveal_time, quirn::linear, false},
                                                 [](AnchoredReveal reveal, float t) {
                                                   reveal.set_progress(reveal_progress(t));
                                                   return reveal;
                                                 }));
}

}  // namespace veska::desktop::chat_preview
