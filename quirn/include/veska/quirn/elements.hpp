#pragma once

/// The built-in elements: `div` (a styled, interactive flex box with
/// children), `text`, `canvas` (a paint closure), and `deferred` (drawn after
/// the rest of the tree, on top).
///
///   div().id("send").flex().items_center().gap(6).px_(16).rounded(12)
///        .bg(rgb(0x2F6CA4)).hover([](StyleEdit& s) { s.bg(rgb(0x3475AE)); })
///        .on_click([](const ClickEvent&, ElementContext&) { … })
///        .child(text("Отправить"))

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::quirn {

/// How long the pointer rests on an element before its tooltip shows.
inline constexpr std::chrono::milliseconds k_tooltip_delay{500};
/// Where the tooltip's top-left corner goes from the pointer, and how far
/// inside the window it is kept.
inline constexpr Point k_tooltip_offset{0, 20};
inline constexpr float k_tooltip_margin = 8;
/// The deferred-drawing priority of tooltips: above menus and dialogs.
inline constexpr int k_tooltip_layer = 1'000'000;

struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
  /// A click made without the pointer (Enter or Space on the focused
  /// element, or an accessibility action) carries the element's bounds; the
  /// positions above are then its centre. None for a pointer click.
  std::optional<Bounds> element_bounds = std::nullopt;
};

using StyleOverride = std::function<void(StyleEdit&)>;
template <class E>
using Handler = std::function<void(const E&, ElementContext&)>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

class Div final : public Element, public StyleMethods<Div> {
 public:
  Div();
  ~Div() override;
  Div(Div&&) noexcept;
  Div& operator=(Div&&) noexcept;

  Style& style() { return m_style; }

  /// Gives the element an id, under which its state (pressed, hovered,
  /// scroll position) lives across frames; clicks, pressed styles, hover
  /// callbacks and scrolling need one.
  Div& id(ElementId id) &;
  Div&& id(ElementId id) && { return std::move(this->id(std::move(id))); }

  /// Adds a child; an empty optional or an empty AnyElement adds nothing. A
  /// named element is moved in explicitly (`child(std::move(row))`), so a
  /// name is never emptied behind the writer's back.
  template <class T>
  Div& child(T&& element) & {
    static_assert(!std::is_lvalue_reference_v<T>,
                  "child(name) would empty the named element: write child(std::move(name))");
    using V = std::remove_cvref_t<T>;
    // Most boxes hold a few children: one block for them, not one per growth.
    if (m_children.capacity() == 0) m_children.reserve(4);
    if constexpr (is_optional<V>::value) {
      if (element) m_children.emplace_back(std::move(*element));
    } else if constexpr (std::is_same_v<V, AnyElement>) {
      if (element) m_children.push_back(std::move(element));
    } else {
      m_children.emplace_back(std::move(element));
    }
    return *this;
  }
  template <class T>
  Div&& child(T&& element) && {
    return std::move(this->child(std::forward<T>(element)));
  }
  Div& children(std::vector<AnyElement> elements) &;
  Div&& children(std::vector<AnyElement> elements) && { return std::move(this->children(std::move(elements))); }
  /// After the pointer has rested `k_tooltip_delay` on the element (it
  /// needs an id), `builder` makes the tooltip, drawn on top near the
  /// pointer; it goes when the pointer leaves, on a press, or when the
  /// window is deactivated.
  Div& tooltip(std::function<AnyElement(ElementContext&)> builder) &;
  Div&& tooltip(std::function<AnyElement(ElementContext&)> builder) && { return std::move(this->tooltip(std::move(builder))); }
  /// Scrolls through `handle` instead of a position of its own (it needs
  /// overflow scrolling, but no id): others can then read and set it.
  Div& track_scroll(ScrollHandle handle) &;
  Div&& track_scroll(ScrollHandle handle) && { return std::move(this->track_scroll(std::move(handle))); }

  // Style overrides, applied in this order, so a later one wins.
  /// While the element holds the focus, however it came there.
  Div& focus(StyleOverride f) &;
  Div&& focus(StyleOverride f) && { return std::move(this->focus(std::move(f))); }
  /// While the element holds the focus and the last input that moved focus
  /// came from the keyboard (a press takes it away): the keyboard focus look.
  Div& focus_visible(StyleOverride f) &;
  Div&& focus_visible(StyleOverride f) && { return std::move(this->focus_visible(std::move(f))); }
  Div& hover(StyleOverride f) &;
  Div&& hover(StyleOverride f) && { return std::move(this->hover(std::move(f))); }
  Div& group_hover(std::string group, StyleOverride f) &;
  Div&& group_hover(std::string group, StyleOverride f) && { return std::move(this->group_hover(std::move(group), std::move(f))); }
  Div& active(StyleOverride f) &;
  Div&& active(StyleOverride f) && { return std::move(this->active(std::move(f))); }
  /// Applied while files dragged from outside are over the element.
  Div& drag_over(StyleOverride f) &;
  Div&& drag_over(StyleOverride f) && { return std::move(this->drag_over(std::move(f))); }
  /// Names this element's hitbox as a hover group for its descendants.
  Div& group(std::string name) &;
  Div&& group(std::string name) && { return std::move(this->group(std::move(name))); }

  /// Names the key context its dispatch node carries (keymaps match on it).
  Div& key_context(std::string context) &;
  Div&& key_context(std::string context) && { return std::move(this->key_context(std::move(context))); }
  /// Nothing behind this element is hovered or receives pointer input through it.
  Div& occlude() &;
  Div&& occlude() && { return std::move(this->occlude()); }
  /// Marks the element as a window-control area of the window's own title
  /// bar: a left press on a drag area moves the window; the button areas
  /// act through their own click handlers.
  Div& window_control_area(WindowControlArea area) &;
  Div&& window_control_area(WindowControlArea area) && { return std::move(this->window_control_area(area)); }
  /// A press on it takes focus, and Tab stops on it (tab index 0): the
  /// element keeps a focus handle of its own in its element state while it
  /// is drawn (it needs an id). An element that tracks a handle uses that.
  Div& focusable() &;
  Div&& focusable() && { return std::move(this->focusable()); }
  /// The element stands for `handle`'s focus slot: a press on it focuses it,
  /// it is a tab stop by the handle's tab index, and its key context and
  /// listeners are on the focus path while it or a descendant is focused.
  Div& track_focus(const FocusHandle& handle) &;
  Div&& track_focus(const FocusHandle& handle) && { return std::move(this->track_focus(handle)); }
  /// Runs `handler` for actions of type `A` dispatched along the focus path
  /// through this element; several listeners run in the order added.
  template <ActionValue A>
  Div& on_action(std::function<void(const A&, ActionEvent&)> handler, DispatchPhase phase = DispatchPhase::Bubble) & {
    return add_action_listener(action_listener<A>(std::move(handler), phase));
  }
  template <ActionValue A>
  Div&& on_action(std::function<void(const A&, ActionEvent&)> handler, DispatchPhase phase = DispatchPhase::Bubble) && {
    return std::move(add_action_listener(action_listener<A>(std::move(handler), phase)));
  }
  /// A key listener on the focus path (capture before the bindings, bubble after).
  Div& on_key_down(std::function<void(const KeyDownEvent&, KeyEventControl&)> handler,
                   DispatchPhase phase = DispatchPhase::Bubble) &;
  Div&& on_key_down(std::function<void(const KeyDownEvent&, KeyEventControl&)> handler,
                    DispatchPhase phase = DispatchPhase::Bubble) && {
    return std::move(this->on_key_down(std::move(handler), phase));
  }

  /// Declares the element's accessibility node (it needs an id; the node id
  /// is its global id): role, name, value, states, actions. The element's
  /// bounds, its focus and clipping are filled in; a click handler answers a
  /// client's click, a focus slot its focus request. The nodes of its
  /// descendants become the node's children.
  ///
  ///   div().id("send").on_click(send).accessibility(AccessibilityRole::Button, "Отправить")
  ///   div().id("composer").accessibility(composer_node)  // a node filled by the widget
  Div& accessibility(AccessibilityNode node) &;
  Div&& accessibility(AccessibilityNode node) && { return std::move(this->accessibility(std::move(node))); }
  /// A node of just a role and a name.
  Div& accessibility(AccessibilityRole role, std::optional<std::string> name = std::nullopt) &;
  Div&& accessibility(AccessibilityRole role, std::optional<std::string> name = std::nullopt) && {
    return std::move(this->accessibility(role, std::move(name)));
  }
  /// Adds nodes below the element's declared node while the tree is built,
  /// before its children's (an editor's text runs, a message's links);
  /// `builder.current()` is the element's node; `bounds` are the element's
  /// (logical pixels; nodes take device pixels: times `cx.scale_factor()`).
  using AccessibilityProvider = std::function<void(AccessibilityTreeBuilder& builder, Bounds bounds, ElementContext& cx)>;
  Div& accessibility_provider(AccessibilityProvider provider) &;
  Div&& accessibility_provider(AccessibilityProvider provider) && {
    return std::move(this->accessibility_provider(std::move(provider)));
  }
  /// What the element does for a client's action request on its node.
  Div& on_accessibility_action(AccessibilityAction action, ElementContext::AccessibilityActionHandler handler) &;
  Div&& on_accessibility_action(AccessibilityAction action, ElementContext::AccessibilityActionHandler handler) && {
    return std::move(this->on_accessibility_action(action, std::move(handler)));
  }

  Div& on_mouse_down(MouseButton button, Handler<MouseDownEvent> h) &;
  Div&& on_mouse_down(MouseButton button, Handler<MouseDownEvent> h) && { return std::move(this->on_mouse_down(button, std::move(h))); }
  Div& on_mouse_up(MouseButton button, Handler<MouseUpEvent> h) &;
  Div&& on_mouse_up(MouseButton button, Handler<MouseUpEvent> h) && { return std::move(this->on_mouse_up(button, std::move(h))); }
  /// Runs in the capture phase, before any element in front sees the press.
  Div& capture_any_mouse_down(Handler<MouseDownEvent> h) &;
  Div&& capture_any_mouse_down(Handler<MouseDownEvent> h) && { return std::move(this->capture_any_mouse_down(std::move(h))); }
  /// A press of any button anywhere outside the element (a menu's close).
  Div& on_mouse_down_out(Handler<MouseDownEvent> h) &;
  Div&& on_mouse_down_out(Handler<MouseDownEvent> h) && { return std::move(this->on_mouse_down_out(std::move(h))); }
  Div& on_mouse_move(Handler<MouseMoveEvent> h) &;
  Div&& on_mouse_move(Handler<MouseMoveEvent> h) && { return std::move(this->on_mouse_move(std::move(h))); }
  /// A left press on the element starts a drag: from then on every move
  /// reaches `h`, wherever the pointer is and whatever lies in front, until
  /// the left button is released (a slider's thumb pulled past the track's
  /// ends keeps following). It needs an id, where the drag is remembered.
  Div& on_drag_move(Handler<MouseMoveEvent> h) &;
  Div&& on_drag_move(Handler<MouseMoveEvent> h) && { return std::move(this->on_drag_move(std::move(h))); }
  Div& on_scroll_wheel(Handler<ScrollWheelEvent> h) &;
  Div&& on_scroll_wheel(Handler<ScrollWheelEvent> h) && { return std::move(this->on_scroll_wheel(std::move(h))); }
  /// A press and a release of the left button over the element.
  Div& on_click(Handler<ClickEvent> h) &;
  Div&& on_click(Handler<ClickEvent> h) && { return std::move(this->on_click(std::move(h))); }
  /// Called with true when the pointer enters, false when it leaves.
  Div& on_hover(std::function<void(bool, ElementContext&)> h) &;
  Div&& on_hover(std::function<void(bool, ElementContext&)> h) && { return std::move(this->on_hover(h)); }
  Div& on_drop_files(Handler<std::vector<std::string>> h) &;
  Div&& on_drop_files(Handler<std::vector<std::string>> h) && { return std::move(this->on_drop_files(std::move(h))); }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(Bounds bounds, ElementContext& cx) override;
  void paint(Bounds bounds, ElementContext& cx) override;
  const ElementId* element_id() const override;

 private:
  Div& add_action_listener(ActionListener listener);
  struct Interactivity;
  void check_interactive_ids() const;
  template <class F>
  void in_scope(ElementContext& cx, const Style& style, F&& f);
  bool needs_hitbox() const;
  bool has_looks() const;
  template <class GroupHovered>
  std::uint32_t looks(ElementContext& cx, GlobalElementId id, bool hovered, GroupHovered&& group_hovered) const;
  Style refined(std::uint32_t looks) const;
  void register_listeners(ElementContext& cx);
  void add_keyboard_click(ElementContext& cx, Bounds bounds);

  Style m_style;
  std::vector<AnyElement, detail::ElementAllocator<AnyElement>> m_children;
  std::unique_ptr<Interactivity> m_i;  // absent for plain layout boxes
  LayoutId m_layout = 0;
  std::optional<Hitbox> m_hitbox;
};

Div div();

/// An element whose drawing is a closure; it lays out like a div with no children.
class Canvas final : public Element, public StyleMethods<Canvas> {
 public:
  using PaintFn = std::function<void(Bounds, ElementContext&)>;
  explicit Canvas(PaintFn paint, PaintFn prepaint = {});
  Style& style() { return m_style; }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(Bounds bounds, ElementContext& cx) override;
  void paint(Bounds bounds, ElementContext& cx) override;

 private:
  Style m_style;
  PaintFn m_paint;
  PaintFn m_prepaint;
};

Canvas canvas(Canvas::PaintFn paint, Canvas::PaintFn prepaint = {});

/// Draws its child after the rest of the window, on top; among deferred
/// elements a higher priority is drawn later.
class Deferred final : public Element {
 public:
  explicit Deferred(AnyElement child) : m_child(std::move(child)) {}
  Deferred& with_priority(int priority) & {
    m_priority = priority;
    return *this;
  }
  Deferred&& with_priority(int priority) && { return std::move(this->with_priority(priority)); }
  /// Only drawn and hit on top: for keys, focus, Tab, accessibility and the
  /// dump the child stays where it stands (a menu that opens inside a dialog
  /// over the dialog's later rows). See `ElementContext::defer_draw`.
  Deferred& in_place() & {
    m_keep_place = true;
    return *this;
  }
  Deferred&& in_place() && { return std::move(this->in_place()); }

  LayoutId request_layout(ElementContext& cx) override { return m_child.request_layout(cx); }
  void prepaint(Bounds bounds, ElementContext& cx) override;
  void paint(Bounds bounds, ElementContext& cx) override;

 private:
  AnyElement m_child;
  int m_priority = 0;
  bool m_keep_place = false;
  std::size_t m_sequence = 0;
};

inline Deferred deferred(AnyElement child) { return Deferred(std::move(child)); }

}  // namespace veska::quirn
