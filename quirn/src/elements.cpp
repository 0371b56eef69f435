#include "veska/quirn/elements.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "veska/quirn/anchored.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/text.hpp"
#include "veska/quirn/window.hpp"
#include "main_thread_timer.hpp"

namespace veska::quirn {

namespace {

bool is_empty(const TextStyleRefinement& r) {
  return !r.color && !r.font_family && !r.font_size && !r.font_weight && !r.line_height && !r.italic &&
         !r.white_space && !r.text_align && !r.underline_color && !r.text_overflow && !r.line_clamp;
}

/// What a div remembers across frames under its id.
struct DivState {
  bool pressed = false;
  bool hovered = false;
  std::optional<MouseDownEvent> pending_click;
  /// A left press on an element with a drag listener, until its release.
  bool dragging = false;
  /// Last frame's hitbox, and the group hitboxes its group hover looks
  /// consulted: the next frame's layout asks whether the pointer is over
  /// them, so a look that changes the layout is laid out with it.
  std::optional<HitboxId> hitbox;
  std::vector<std::optional<HitboxId>> group_hitboxes;
  /// The focus slot of a focusable element that tracks no handle of its
  /// own, kept across frames so the focus and the tab order can find it.
  std::optional<FocusHandle> own_focus;
  /// The container's own scroll position, unless it tracks a given handle.
  ScrollHandle scroll;
  /// The tooltip: shown once the pointer has rested on the element; the
  /// generation cancels a rest timer that a move, leave or press outdated.
  struct {
    bool visible = false;
    Point pointer;
    std::uint64_t generation = 0;
  } tooltip;

  /// Hides the tooltip and cancels a pending rest.
  void hide_tooltip(ElementContext& cx) {
    if (tooltip.visible) cx.refresh();
    tooltip.visible = false;
    ++tooltip.generation;
  }
};

}  // namespace

struct Div::Interactivity {
  // Built and dropped with its div every frame, from the same blocks.
  static void* operator new(std::size_t size) { return detail::allocate_element_block(size); }
  static void operator delete(void* block, std::size_t size) noexcept { detail::free_element_block(block, size); }

  /// The looks and listeners, apart: a box that has only an id (each row of
  /// a list) builds and drops none of them every frame.
  struct Handlers {
    static void* operator new(std::size_t size) { return detail::allocate_element_block(size); }
    static void operator delete(void* block, std::size_t size) noexcept { detail::free_element_block(block, size); }

    StyleOverride focus_style;
    StyleOverride focus_visible_style;
    StyleOverride hover_style;
    std::vector<std::pair<std::string, StyleOverride>> group_hover_styles;
    StyleOverride active_style;
    StyleOverride drag_over_style;
    std::vector<ActionListener> actions;
    std::vector<KeyListener> key_listeners;

    std::vector<std::pair<MouseButton, Handler<MouseDownEvent>>> mouse_down;
    std::vector<std::pair<MouseButton, Handler<MouseUpEvent>>> mouse_up;
    std::vector<Handler<MouseDownEvent>> capture_mouse_down;
    std::vector<Handler<MouseDownEvent>> mouse_down_out;
    std::vector<Handler<MouseMoveEvent>> mouse_move;
    std::vector<Handler<MouseMoveEvent>> drag_move;
    std::vector<Handler<ScrollWheelEvent>> scroll_wheel;
    Handler<ClickEvent> click;
    std::function<void(bool, ElementContext&)> hover_changed;
    Handler<std::vector<std::string>> drop_files;
    std::vector<Div::AccessibilityProvider> accessibility_providers;
    std::vector<std::pair<AccessibilityAction, ElementContext::AccessibilityActionHandler>> accessibility_actions;
    std::function<AnyElement(ElementContext&)> tooltip;
  };
  std::unique_ptr<Handlers> handlers;
  /// The handlers to read: none set reads as empty ones.
  const Handlers& on() const {
    static const Handlers none;
    return handlers ? *handlers : none;
  }
  Handlers& set() { return handlers ? *handlers : *(handlers = std::make_unique<Handlers>()); }

  std::optional<ElementId> id;
  std::optional<std::string> group;
  std::string key_context;
  bool occlude = false;
  bool focusable = false;
  std::optional<FocusHandle> focus_handle;
  std::optional<WindowControlArea> control_area;

  /// Apart, as the layout style: most divs declare no node.
  std::unique_ptr<AccessibilityNode> accessibility;
  /// The click handler once the listeners hold it, so a client's click reaches it too.
  std::shared_ptr<Handler<ClickEvent>> shared_click;

  std::shared_ptr<DivState> state;  // this frame's, when the div has an id
  /// Where a div without an id keeps the hitboxes its looks consulted,
  /// under the id of its place (its other state needs an id of its own).
  std::shared_ptr<DivState> place_state;
  DivState* look_state() const { return state ? state.get() : place_state.get(); }
  std::optional<ScrollHandle> tracked_scroll;
  /// This frame's scroll state: the tracked handle's, else the div's own.
  std::shared_ptr<ScrollHandle::State> scroll;
  /// The looks the layout was requested with, and their style when any
  /// applied: the layout engine reads it until the frame is laid out.
  std::uint32_t layout_looks = 0;
  /// Apart, so the interactivity of a div without looks in force stays
  /// small enough for the allocator's fast path.
  std::unique_ptr<Style> layout_style;
};

namespace {

// One bit per look, in the order they refine the style: focus, hover, each
// group hover, pressed, drag-over. Group hovers take the bits from
// k_group_look up, one per `group_hover` call.
constexpr std::uint32_t k_focus_look = 1u << 0;
constexpr std::uint32_t k_hover_look = 1u << 1;
constexpr std::uint32_t k_pressed_look = 1u << 2;
constexpr std::uint32_t k_drag_over_look = 1u << 3;
constexpr std::uint32_t k_focus_visible_look = 1u << 4;
constexpr std::size_t k_group_look = 5;
constexpr std::size_t k_max_group_looks = 32 - k_group_look;  // 27

// An id for a div without one, from its place: the current id path and the
// number its layout node takes in the frame. It names the same box from
// frame to frame while the elements laid out before it stay, which is all
// that state carrying last frame's hitboxes needs. Salted, so a place never
// takes the id an element id gives.
GlobalElementId place_id(ElementContext& cx) {
  std::uint64_t h = cx.current_global_id().hash ^ 0x9a3c'e5b1'7d20'4f68ULL;
  h ^= cx.layout_engine().node_count() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return {h * 0xff51afd7ed558ccdULL};
}

}  // namespace

Div::Div() = default;
Div::~Div() = default;
Div::Div(Div&&) noexcept = default;
Div& Div::operator=(Div&&) noexcept = default;

Div div() { return Div(); }

#define VESKA_DIV_I (m_i ? *m_i : *(m_i = std::make_unique<Interactivity>()))
#define VESKA_DIV_H (VESKA_DIV_I.set())

Div& Div::tooltip(std::function<AnyElement(ElementContext&)> builder) & {
  VESKA_DIV_H.tooltip = std::move(builder);
  return *this;
}

Div& Div::track_scroll(ScrollHandle handle) & {
  VESKA_DIV_I.tracked_scroll = std::move(handle);
  return *this;
}

Div& Div::id(ElementId id) & {
  VESKA_DIV_I.id = std::move(id);
  return *this;
}

Div& Div::children(std::vector<AnyElement> elements) & {
  for (auto& e : elements) m_children.push_back(std::move(e));
  return *this;
}

Div& Div::focus(StyleOverride f) & {
  VESKA_DIV_H.focus_style = std::move(f);
  return *this;
}
Div& Div::focus_visible(StyleOverride f) & {
  VESKA_DIV_H.focus_visible_style = std::move(f);
  return *this;
}
Div& Div::hover(StyleOverride f) & {
  VESKA_DIV_H.hover_style = std::move(f);
  return *this;
}
Div& Div::group_hover(std::string group, StyleOverride f) & {
  if (VESKA_DIV_H.group_hover_styles.size() >= k_max_group_looks) fatal("a div has more than 27 group hover looks");
  VESKA_DIV_H.group_hover_styles.emplace_back(std::move(group), std::move(f));
  return *this;
}
Div& Div::active(StyleOverride f) & {
  VESKA_DIV_H.active_style = std::move(f);
  return *this;
}
Div& Div::drag_over(StyleOverride f) & {
  VESKA_DIV_H.drag_over_style = std::move(f);
  return *this;
}
Div& Div::group(std::string name) & {
  VESKA_DIV_I.group = std::move(name);
  return *this;
}
Div& Div::key_context(std::string context) & {
  VESKA_DIV_I.key_context = std::move(context);
  return *this;
}
Div& Div::window_control_area(WindowControlArea area) & {
  VESKA_DIV_I.control_area = area;
  return *this;
}
Div& Div::occlude() & {
  VESKA_DIV_I.occlude = true;
  return *this;
}
Div& Div::track_focus(const FocusHandle& handle) & {
  VESKA_DIV_I.focus_handle = handle;
  return *this;
}

Div& Div::add_action_listener(ActionListener listener) {
  VESKA_DIV_H.actions.push_back(std::move(listener));
  return *this;
}

Div& Div::on_key_down(std::function<void(const KeyDownEvent&, KeyEventControl&)> handler, DispatchPhase phase) & {
  VESKA_DIV_H.key_listeners.push_back({phase, std::move(handler)});
  return *this;
}

Div& Div::focusable() & {
  VESKA_DIV_I.focusable = true;
  return *this;
}
Div& Div::on_mouse_down(MouseButton button, Handler<MouseDownEvent> h) & {
  VESKA_DIV_H.mouse_down.emplace_back(button, std::move(h));
  return *this;
}
Div& Div::on_mouse_up(MouseButton button, Handler<MouseUpEvent> h) & {
  VESKA_DIV_H.mouse_up.emplace_back(button, std::move(h));
  return *this;
}
Div& Div::capture_any_mouse_down(Handler<MouseDownEvent> h) & {
  VESKA_DIV_H.capture_mouse_down.push_back(std::move(h));
  return *this;
}
Div& Div::on_mouse_down_out(Handler<MouseDownEvent> h) & {
  VESKA_DIV_H.mouse_down_out.push_back(std::move(h));
  return *this;
}
Div& Div::on_mouse_move(Handler<MouseMoveEvent> h) & {
  VESKA_DIV_H.mouse_move.push_back(std::move(h));
  return *this;
}
Div& Div::on_drag_move(Handler<MouseMoveEvent> h) & {
  VESKA_DIV_H.drag_move.push_back(std::move(h));
  return *this;
}
Div& Div::on_scroll_wheel(Handler<ScrollWheelEvent> h) & {
  VESKA_DIV_H.scroll_wheel.push_back(std::move(h));
  return *this;
}
Div& Div::on_click(Handler<ClickEvent> h) & {
  VESKA_DIV_H.click = std::move(h);
  return *this;
}
Div& Div::on_hover(std::function<void(bool, ElementContext&)> h) & {
  VESKA_DIV_H.hover_changed = std::move(h);
  return *this;
}
Div& Div::on_drop_files(Handler<std::vector<std::string>> h) & {
  VESKA_DIV_H.drop_files = std::move(h);
  return *this;
}

Div& Div::accessibility(AccessibilityNode node) & {
  VESKA_DIV_I.accessibility = std::make_unique<AccessibilityNode>(std::move(node));
  return *this;
}
Div& Div::accessibility(AccessibilityRole role, std::optional<std::string> name) & {
  AccessibilityNode node;
  node.role = role;
  node.name = std::move(name);
  return accessibility(std::move(node));
}
Div& Div::accessibility_provider(AccessibilityProvider provider) & {
  VESKA_DIV_H.accessibility_providers.push_back(std::move(provider));
  return *this;
}
Div& Div::on_accessibility_action(AccessibilityAction action, ElementContext::AccessibilityActionHandler handler) & {
  VESKA_DIV_H.accessibility_actions.emplace_back(action, std::move(handler));
  return *this;
}

#undef VESKA_DIV_H
#undef VESKA_DIV_I

template <class F>
void Div::in_scope(ElementContext& cx, const Style& style, F&& f) {
  auto with_text = [&] {
    if (is_empty(style.text)) {
      f();
    } else {
      cx.with_text_style(style.text, f);
    }
  };
  if (m_i && m_i->id) {
    cx.with_element_id(*m_i->id, with_text);
  } else {
    with_text();
  }
}

bool Div::needs_hitbox() const {
  if (m_style.cursor || m_style.overflow_y == Overflow::Scroll || m_style.overflow_x == Overflow::Scroll) return true;
  if (!m_i) return false;
  if (m_i->group || m_i->occlude || m_i->focusable || m_i->focus_handle || m_i->control_area) return true;
  const Interactivity::Handlers* h = m_i->handlers.get();
  return h != nullptr &&
         (h->hover_style || h->active_style || !h->group_hover_styles.empty() || h->drag_over_style ||
          !h->mouse_down.empty() || !h->mouse_up.empty() || !h->capture_mouse_down.empty() || !h->mouse_down_out.empty() ||
          !h->mouse_move.empty() || !h->drag_move.empty() || !h->scroll_wheel.empty() || h->click || h->hover_changed ||
          h->drop_files || h->tooltip);
}

const ElementId* Div::element_id() const { return m_i && m_i->id ? &*m_i->id : nullptr; }

// Debug builds stop at two mistakes that otherwise show only as state that
// never sticks: an interactive element without an id (its pressed, hovered
// or focused state has nowhere to live), and two siblings with one id (they
// would share that state).
void Div::check_interactive_ids() const {
#ifndef NDEBUG
  if (m_i && !m_i->id) {
    const char* needs = m_i->on().click            ? "on_click"
                        : m_i->on().active_style   ? "active"
                        : m_i->on().hover_changed  ? "on_hover"
                        : m_i->focusable      ? "focusable"
                        : m_i->on().tooltip        ? "tooltip"
                        : m_i->accessibility  ? "accessibility"
                        : !m_i->on().drag_move.empty() ? "on_drag_move"
                                              : nullptr;
    if (needs != nullptr) fatal("an interactive element has no id: a div with ", needs);
  }
  if (m_children.size() > 1) {
    std::vector<std::uint64_t> seen;
    for (const AnyElement& child : m_children) {
      const ElementId* id = child.get() != nullptr ? child.get()->element_id() : nullptr;
      if (id == nullptr) continue;
      if (std::find(seen.begin(), seen.end(), id->hash()) != seen.end()) {
        fatal("two sibling elements have the same id: ", id->to_string());
      }
      seen.push_back(id->hash());
    }
  }
#endif
}

bool Div::has_looks() const {
  const Interactivity::Handlers* h = m_i ? m_i->handlers.get() : nullptr;
  return h != nullptr && (h->focus_style || h->focus_visible_style || h->hover_style || !h->group_hover_styles.empty() ||
                          h->active_style || h->drag_over_style);
}

// The looks that apply now. `id` is the div's global id; `hovered` and
// `group_hovered(i)` say whether the pointer is over the div and over the
// hitbox of its i-th group hover.
template <class GroupHovered>
std::uint32_t Div::looks(ElementContext& cx, GlobalElementId id, bool hovered, GroupHovered&& group_hovered) const {
  const Interactivity& in = *m_i;
  std::uint32_t on = 0;
  if (in.on().focus_style || in.on().focus_visible_style) {
    // An element that tracks a handle (its own or one given) is focused
    // through the handle's slot; a bare id only through itself.
    const bool focused = in.focus_handle ? cx.is_focused(*in.focus_handle) : in.id && cx.is_focused(id);
    if (focused && in.on().focus_style) on |= k_focus_look;
    if (focused && in.on().focus_visible_style && cx.keyboard_focus_last()) on |= k_focus_visible_look;
  }
  if (in.on().hover_style && hovered) on |= k_hover_look;
  for (std::size_t i = 0; i < in.on().group_hover_styles.size(); ++i) {
    if (group_hovered(i)) on |= 1u << (k_group_look + i);
  }
  if (in.on().active_style && in.state && in.state->pressed) on |= k_pressed_look;
  if (in.on().drag_over_style && hovered && cx.active_file_drag()) on |= k_drag_over_look;
  return on;
}

// The base style refined by the looks in `on`: focus, then hover, group
// hover, pressed and drag-over, each over the ones before.
Style Div::refined(std::uint32_t on) const {
  Style style = m_style;
  StyleEdit edit(style);
  const Interactivity& in = *m_i;
  if (on & k_focus_look) in.on().focus_style(edit);
  if (on & k_focus_visible_look) in.on().focus_visible_style(edit);
  if (on & k_hover_look) in.on().hover_style(edit);
  for (std::size_t i = 0; i < in.on().group_hover_styles.size(); ++i) {
    if (on & (1u << (k_group_look + i))) in.on().group_hover_styles[i].second(edit);
  }
  if (on & k_pressed_look) in.on().active_style(edit);
  if (on & k_drag_over_look) in.on().drag_over_style(edit);
  return style;
}

LayoutId Div::request_layout(ElementContext& cx) {
  check_interactive_ids();
  const Style* style = &m_style;
  // This frame's hitboxes come after the layout; the pointer is tested
  // against the last frame's, which is what it moved over.
  auto layout_looks = [&](GlobalElementId id, const DivState& last) {
    m_i->layout_looks = looks(cx, id, last.hitbox && cx.was_hovered(*last.hitbox), [&](std::size_t i) {
      return i < last.group_hitboxes.size() && last.group_hitboxes[i] && cx.was_hovered(*last.group_hitboxes[i]);
    });
    if (m_i->layout_looks != 0) style = (m_i->layout_style = std::make_unique<Style>(refined(m_i->layout_looks))).get();
  };
  if (m_i) {
    m_i->layout_looks = 0;
    m_i->layout_style.reset();
  }
  if (m_i && m_i->id) {
    cx.with_element_id(*m_i->id, [&] {
      const GlobalElementId id = cx.current_global_id();
      m_i->state = cx.element_state<DivState>(id);
      // A focusable element without a handle of its own takes the one its
      // state keeps, so Tab reaches it like any tracked handle.
      if (m_i->focusable && !m_i->focus_handle && cx.app() != nullptr) {
        if (!m_i->state->own_focus) m_i->state->own_focus.emplace(cx.app()->focus_handle());
        m_i->focus_handle = *m_i->state->own_focus;
      }
      if (has_looks()) layout_looks(id, *m_i->state);
    });
  } else if (has_looks()) {
    // Without an id the box is known by its place, so a look that changes
    // the layout is laid out in the frame that shows it all the same.
    m_i->place_state = cx.element_state<DivState>(place_id(cx));
    layout_looks(cx.current_global_id(), *m_i->place_state);
  }
  in_scope(cx, *style, [&] {
    LayoutId small[8];
    std::vector<LayoutId> big;
    std::span<LayoutId> ids;
    if (m_children.size() <= 8) {
      for (std::size_t i = 0; i < m_children.size(); ++i) small[i] = m_children[i].request_layout(cx);
      ids = std::span<LayoutId>(small, m_children.size());
    } else {
      big.reserve(m_children.size());
      for (auto& c : m_children) big.push_back(c.request_layout(cx));
      ids = big;
    }
    m_layout = cx.request_layout(*style, ids);
  });
  return m_layout;
}

void Div::prepaint(Bounds bounds, ElementContext& cx) {
  in_scope(cx, m_i && m_i->layout_style ? *m_i->layout_style : m_style, [&] {
    if (m_i && m_i->id && !m_i->state) m_i->state = cx.element_state<DivState>(cx.current_global_id());
    if (needs_hitbox()) {
      m_hitbox = cx.insert_hitbox(bounds, m_i && m_i->occlude ? HitboxBehavior::BlockMouse : HitboxBehavior::Normal);
    }
    if (DivState* state = m_i ? m_i->look_state() : nullptr) {
      state->hitbox = m_hitbox ? std::optional(m_hitbox->id) : std::nullopt;
    }
    if (m_i && m_i->group && m_hitbox) cx.push_group(*m_i->group, m_hitbox->id);
    if (m_i && m_i->on().tooltip && m_i->state && m_i->state->tooltip.visible) {
      // An inactive window shows no tooltip; it does not come back by itself.
      if (cx.window() != nullptr && !cx.window()->is_active()) {
        m_i->state->hide_tooltip(cx);
      } else {
        AnyElement tip(anchored().position(m_i->state->tooltip.pointer + k_tooltip_offset).margin(k_tooltip_margin)
                           .child(m_i->on().tooltip(cx)));
        tip.layout_as_root({AvailableSpace::max_content(), AvailableSpace::max_content()}, cx);
        cx.defer_draw(std::move(tip), k_tooltip_layer);
      }
    }

    Point scroll;
    bool scrolls = m_style.overflow_y == Overflow::Scroll || m_style.overflow_x == Overflow::Scroll;
    if (scrolls && m_i) {
      if (m_i->tracked_scroll) {
        m_i->scroll = m_i->tracked_scroll->state();
      } else if (m_i->state) {
        m_i->scroll = m_i->state->scroll.state();
      }
    }
    if (m_i && m_i->scroll) {
      ScrollHandle::State& handle = *m_i->scroll;
      Size content = cx.layout_engine().content_size(m_layout);
      handle.bounds = bounds;
      handle.max_offset = {std::max(0.0f, content.width - bounds.size.width),
                           std::max(0.0f, content.height - bounds.size.height)};
      Point& off = handle.offset;
      if (handle.reveal && *handle.reveal < m_children.size()) {
        // Just enough to show the child whole, its start first.
        const Bounds child = cx.layout_bounds(m_children[*handle.reveal].layout_id());
        const float top = child.top() - bounds.top(), left = child.left() - bounds.left();
        if (top + off.y + child.size.height > bounds.size.height) off.y = bounds.size.height - top - child.size.height;
        if (top + off.y < 0) off.y = -top;
        if (left + off.x + child.size.width > bounds.size.width) off.x = bounds.size.width - left - child.size.width;
        if (left + off.x < 0) off.x = -left;
      }
      handle.reveal.reset();
      // Keep the position inside the content, which may have shrunk since.
      off.x = m_style.overflow_x == Overflow::Scroll ? std::clamp(off.x, -handle.max_offset.width, 0.0f) : 0.0f;
      off.y = m_style.overflow_y == Overflow::Scroll ? std::clamp(off.y, -handle.max_offset.height, 0.0f) : 0.0f;
      scroll = off;
    }
    auto children = [&] {
      cx.with_element_offset(scroll, [&] {
        for (auto& c : m_children) c.prepaint(cx);
      });
      if (m_i && m_i->scroll) {
        m_i->scroll->children.clear();
        for (auto& c : m_children) m_i->scroll->children.push_back(c.bounds());
      }
    };
    if (m_style.overflow_x != Overflow::Visible || m_style.overflow_y != Overflow::Visible) {
      cx.with_content_mask(bounds, children);
    } else {
      children();
    }
    if (m_i && m_i->group && m_hitbox) cx.pop_group(*m_i->group);
  });
}

void Div::paint(Bounds bounds, ElementContext& cx) {
  // The style to paint with: the base style refined by the looks that
  // apply now, against this frame's hitboxes. Most boxes paint their own
  // style; one whose looks are those it was laid out with paints that.
  std::optional<Style> refined_now;
  const Style* style = &m_style;
  bool hovered = m_hitbox && cx.is_hovered(m_hitbox->id);
  if (has_looks()) {
    GlobalElementId id;
    if (m_i->id) cx.with_element_id(*m_i->id, [&] { id = cx.current_global_id(); });
    DivState* state = m_i->look_state();
    if (state) state->group_hitboxes.assign(m_i->on().group_hover_styles.size(), std::nullopt);
    const std::uint32_t on = looks(cx, id, hovered, [&](std::size_t i) {
      const std::optional<HitboxId> h = cx.group_hitbox(m_i->on().group_hover_styles[i].first);
      if (state) state->group_hitboxes[i] = h;
      return h && cx.is_hovered(*h);
    });
    if (on == m_i->layout_looks && m_i->layout_style) {
      style = &*m_i->layout_style;
    } else if (on != 0) {
      style = &refined_now.emplace(refined(on));
    }
  }
  const Style& s = *style;

  auto body = [&] {
    if (cx.recording()) {
      // Built by appending: g++ 12 warns falsely about `"literal" + string` at -O3.
      std::string line = "div";
      if (m_i && m_i->id) line.append("#").append(m_i->id->to_string());
      line.append(" ").append(format_bounds(bounds));
      if (s.background && !s.background->is_transparent()) line.append(" bg=").append(s.background->solid.to_hex());
      if (s.has_border()) line.append(" border=").append(s.border_color.to_hex());
      if (cx.opacity() != 1) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " opacity=%g", static_cast<double>(cx.opacity()));
        line += buf;
      }
      if (m_i && m_i->scroll && !(m_i->scroll->offset == Point{})) {
        char buf[48];
        std::snprintf(buf, sizeof buf, " scroll=%g,%g", static_cast<double>(m_i->scroll->offset.x),
                      static_cast<double>(m_i->scroll->offset.y));
        line += buf;
      }
      cx.dump(std::move(line));
    }
    if (!s.box_shadows.empty()) cx.paint_shadows(bounds, s.corner_radii, s.box_shadows);
    bool has_bg = s.background && !s.background->is_transparent();
    if (has_bg || s.has_border()) {
      PaintQuad q;
      q.bounds = bounds;
      q.corner_radii = s.corner_radii;
      if (has_bg) q.background = *s.background;
      q.border_widths = s.border_widths;
      q.border_color = s.border_color;
      q.border_style = s.border_style;
      cx.paint_quad(q);
    }
    // The box's node in the dispatch tree holds its hitbox, key context,
    // focus slot and listeners; its children's nodes hang below it.
    cx.with_dispatch_node([&] {
      if (m_i && m_i->id) cx.set_dispatch_element(cx.current_global_id());
      if (m_hitbox) {
        cx.set_dispatch_hitbox(m_hitbox->id);
        if (s.cursor) cx.set_cursor_style(*s.cursor, m_hitbox->id);
        if (m_i && m_i->control_area) cx.set_window_control_area(*m_i->control_area, m_hitbox->id);
        if (m_i) register_listeners(cx);
      }
      if (m_i && !m_i->key_context.empty()) cx.set_key_context(m_i->key_context);
      if (m_i) {
        if (m_i->focus_handle) cx.track_focus(*m_i->focus_handle);
        for (const KeyListener& l : m_i->on().key_listeners) cx.on_key_down(l);
        if (m_i->shared_click && m_i->focus_handle) add_keyboard_click(cx, bounds);
        for (const ActionListener& l : m_i->on().actions) cx.on_action(l);
      }
      if (m_i && m_i->group && m_hitbox) cx.push_group(*m_i->group, m_hitbox->id);
      auto children = [&] {
        cx.dump_children([&] {
          for (auto& c : m_children) c.paint(cx);
        });
      };
      const bool clips = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
      auto clipped_children = [&] {
        if (clips) {
          cx.with_content_mask(bounds, children);
        } else {
          children();
        }
      };
      if (m_i && m_i->accessibility && cx.accessibility_enabled()) {
        AccessibilityNode node = std::move(*m_i->accessibility);
        node.clips_children = node.clips_children || clips;
        cx.with_accessibility_node(std::move(node), bounds, [&] {
          if (m_i->shared_click) {
            const Point center = bounds.center();
            cx.on_accessibility_action(
                AccessibilityAction::Click,
                [click = m_i->shared_click, center, bounds](const AccessibilityActionRequest&, ElementContext& cx) {
                  if (*click) {
                    (*click)(ClickEvent{MouseDownEvent{MouseButton::Left, center, {}, 1},
                                        MouseUpEvent{MouseButton::Left, center, {}, 1}, bounds},
                             cx);
                  }
                });
          }
          if (m_i->handlers) {
            for (auto& [action, handler] : m_i->handlers->accessibility_actions) {
              cx.on_accessibility_action(action, std::move(handler));
            }
          }
          if (AccessibilityTreeBuilder* builder = cx.accessibility_builder()) {
            for (const AccessibilityProvider& provider : m_i->on().accessibility_providers) provider(*builder, bounds, cx);
          }
          clipped_children();
        });
      } else {
        clipped_children();
      }
      if (m_i && m_i->group && m_hitbox) cx.pop_group(*m_i->group);
    });
  };
  auto with_text = [&] {
    if (is_empty(s.text)) {
      body();
    } else {
      cx.with_text_style(s.text, body);
    }
  };
  auto with_opacity = [&] {
    if (s.opacity != 1) {
      cx.with_opacity(s.opacity, with_text);
    } else {
      with_text();
    }
  };
  if (m_i && m_i->id) {
    cx.with_element_id(*m_i->id, with_opacity);
  } else {
    with_opacity();
  }
}

// Enter or Space without modifiers on the focused element itself counts as a
// click on it, at its centre, with its bounds. It runs after the element's own key listeners,
// so one that handles these keys itself keeps them.
void Div::add_keyboard_click(ElementContext& cx, Bounds bounds) {
  cx.on_key_down(KeyListener{
      DispatchPhase::Bubble,
      [click = m_i->shared_click, handle = *m_i->focus_handle, bounds](const KeyDownEvent& event,
                                                                         KeyEventControl& control) {
        const std::string& key = event.key_press.key;
        ElementContext* ecx = control.element_context();
        if ((key != "enter" && key != "space") || event.is_repeat || event.key_press.modifiers != Modifiers{} ||
            ecx == nullptr || !ecx->is_focused(handle) || !*click) {
          return;
        }
        control.stop_propagation();
        const Point center = bounds.center();
        (*click)(ClickEvent{MouseDownEvent{MouseButton::Left, center, {}, 1},
                            MouseUpEvent{MouseButton::Left, center, {}, 1}, bounds},
                 *ecx);
      }});
}

void Div::register_listeners(ElementContext& cx) {
  const HitboxId hit = m_hitbox->id;
  Interactivity& in = *m_i;
  if (in.focusable && in.id && !in.focus_handle) cx.register_focusable(cx.current_global_id(), hit);
  if (in.focus_handle) cx.register_focusable(focus_element_id(in.focus_handle->id()), hit);
  // A box with a hitbox but no handlers (a cursor, a scroll container) walks empty ones.
  Interactivity::Handlers none;
  Interactivity::Handlers* hs = in.handlers ? in.handlers.get() : &none;

  for (auto& h : hs->capture_mouse_down) {
    cx.on_mouse_event<MouseDownEvent>([hit, h = std::move(h)](const MouseDownEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p == DispatchPhase::Capture && cx.is_hovered(hit)) h(e, cx);
    });
  }
  for (auto& h : hs->mouse_down_out) {
    cx.on_mouse_event<MouseDownEvent>([hit, h = std::move(h)](const MouseDownEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p == DispatchPhase::Capture && !cx.is_hovered(hit)) h(e, cx);
    });
  }
  for (auto& [button, h] : hs->mouse_down) {
    cx.on_mouse_event<MouseDownEvent>(
        [hit, b = button, h = std::move(h)](const MouseDownEvent& e, DispatchPhase p, ElementContext& cx) {
          if (p == DispatchPhase::Bubble && e.button == b && cx.is_hovered(hit)) h(e, cx);
        });
  }
  for (auto& [button, h] : hs->mouse_up) {
    cx.on_mouse_event<MouseUpEvent>(
        [hit, b = button, h = std::move(h)](const MouseUpEvent& e, DispatchPhase p, ElementContext& cx) {
          if (p == DispatchPhase::Bubble && e.button == b && cx.is_hovered(hit)) h(e, cx);
        });
  }
  for (auto& h : hs->mouse_move) {
    cx.on_mouse_event<MouseMoveEvent>([hit, h = std::move(h)](const MouseMoveEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p == DispatchPhase::Bubble && cx.is_hovered(hit)) h(e, cx);
    });
  }
  if (in.state && !hs->drag_move.empty()) {
    std::shared_ptr<DivState> drag = in.state;
    // Capture phase throughout: an element in front that stops a move or a
    // release must not strand the drag.
    cx.on_mouse_event<MouseDownEvent>([hit, drag](const MouseDownEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p == DispatchPhase::Capture && e.button == MouseButton::Left && cx.is_hovered(hit)) drag->dragging = true;
    });
    cx.on_mouse_event<MouseUpEvent>([drag](const MouseUpEvent& e, DispatchPhase p, ElementContext&) {
      if (p == DispatchPhase::Capture && e.button == MouseButton::Left) drag->dragging = false;
    });
    auto handlers = std::make_shared<std::vector<Handler<MouseMoveEvent>>>(std::move(hs->drag_move));
    cx.on_mouse_event<MouseMoveEvent>([drag, handlers](const MouseMoveEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p != DispatchPhase::Capture || !drag->dragging) return;
      // A release the window never saw (outside it, or while it lost the
      // pointer) shows as a move without the button: the drag is over.
      if (e.pressed_button != MouseButton::Left) {
        drag->dragging = false;
        return;
      }
      for (auto& h : *handlers) h(e, cx);
    });
  }
  for (auto& h : hs->scroll_wheel) {
    cx.on_mouse_event<ScrollWheelEvent>([hit, h = std::move(h)](const ScrollWheelEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p == DispatchPhase::Bubble && cx.is_hovered(hit)) h(e, cx);
    });
  }
  std::shared_ptr<DivState> state = in.state;
  if (state && (hs->click || hs->active_style)) {
    auto click = std::make_shared<Handler<ClickEvent>>(std::move(hs->click));
    in.shared_click = click;
    cx.on_mouse_event<MouseDownEvent>([hit, state](const MouseDownEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p == DispatchPhase::Bubble && e.button == MouseButton::Left && cx.is_hovered(hit)) {
        state->pending_click = e;
        state->pressed = true;
        cx.refresh();
      }
    });
    // Window-wide, so a release outside the element still ends the press.
    cx.on_mouse_event<MouseUpEvent>([hit, state, click](const MouseUpEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p != DispatchPhase::Capture || e.button != MouseButton::Left || !state->pending_click) return;
      MouseDownEvent down = *state->pending_click;
      state->pending_click.reset();
      state->pressed = false;
      cx.refresh();
      if (*click && cx.is_hovered(hit)) (*click)(ClickEvent{down, e}, cx);
    });
  }
  if (state && hs->hover_changed) {
    auto changed = std::make_shared<std::function<void(bool, ElementContext&)>>(std::move(hs->hover_changed));
    auto update = [hit, state, changed](ElementContext& cx) {
      bool now = cx.is_hovered(hit);
      if (now == state->hovered) return;
      state->hovered = now;
      (*changed)(now, cx);
    };
    cx.on_mouse_event<MouseMoveEvent>([update](const MouseMoveEvent&, DispatchPhase p, ElementContext& cx) {
      if (p == DispatchPhase::Bubble) update(cx);
    });
    cx.on_mouse_event<MouseExitEvent>([update](const MouseExitEvent&, DispatchPhase p, ElementContext& cx) {
      if (p == DispatchPhase::Bubble) update(cx);
    });
  }
  if (in.scroll) {
    auto scroll = in.scroll;
    bool scroll_x = m_style.overflow_x == Overflow::Scroll;
    bool scroll_y = m_style.overflow_y == Overflow::Scroll;
    // A wheel line is the container's own line height.
    float line = cx.text_style().line_height_px();
    cx.on_mouse_event<ScrollWheelEvent>([=](const ScrollWheelEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p != DispatchPhase::Bubble || !cx.is_hovered(hit)) return;
      Point d = e.delta.pixels(line);
      Point before = scroll->offset;
      Point& off = scroll->offset;
      if (scroll_x) off.x = std::clamp(off.x + d.x, -scroll->max_offset.width, 0.0f);
      if (scroll_y) off.y = std::clamp(off.y + d.y, -scroll->max_offset.height, 0.0f);
      // The innermost container that can still move takes the turn.
      if (!(off == before)) {
        cx.stop_propagation();
        cx.refresh();
      }
    });
  }
  if (state && hs->tooltip) {
    App* app = cx.app();
    Window* window = cx.window();
    std::weak_ptr<App> weak_app = app != nullptr ? app->weak_from_this() : std::weak_ptr<App>();
    const std::optional<WindowId> window_id = window != nullptr ? std::optional(window->id()) : std::nullopt;
    std::weak_ptr<DivState> weak_state = state;
    cx.on_mouse_event<MouseMoveEvent>([=](const MouseMoveEvent& e, DispatchPhase p, ElementContext& cx) {
      if (p != DispatchPhase::Bubble) return;
      if (!cx.is_hovered(hit)) {
        state->hide_tooltip(cx);
        return;
      }
      if (state->tooltip.visible || app == nullptr || !window_id) return;
      // Every move restarts the rest.
      const std::uint64_t generation = ++state->tooltip.generation;
      state->tooltip.pointer = e.position;
      detail::dispatch_on_main_thread_after(
          app->foreground_executor().dispatcher(), k_tooltip_delay, [weak_app, weak_state, window_id, generation] {
            const auto live = weak_app.lock();
            const auto rested = weak_state.lock();
            if (!live || !rested || rested->tooltip.generation != generation) return;
            if (Window* target = live->window(*window_id)) {
              rested->tooltip.visible = true;
              target->refresh();
            }
          });
    });
    cx.on_mouse_event<MouseDownEvent>([state](const MouseDownEvent&, DispatchPhase p, ElementContext& cx) {
      if (p == DispatchPhase::Capture) state->hide_tooltip(cx);
    });
    cx.on_mouse_event<MouseExitEvent>([state](const MouseExitEvent&, DispatchPhase p, ElementContext& cx) {
      if (p == DispatchPhase::Capture) state->hide_tooltip(cx);
    });
  }
  if (hs->drop_files) {
    cx.on_mouse_event<FileDropEvent>(
        [hit, h = std::move(hs->drop_files)](const FileDropEvent& e, DispatchPhase p, ElementContext& cx) {
          if (p != DispatchPhase::Bubble || e.phase != FileDropEvent::Phase::Submit || !cx.is_hovered(hit)) return;
          if (const auto* paths = cx.active_file_drag()) h(*paths, cx);
        });
  }
}

// --- Canvas and deferred -------------------------------------------------------

Canvas::Canvas(PaintFn paint, PaintFn prepaint) : m_paint(std::move(paint)), m_prepaint(std::move(prepaint)) {}

Canvas canvas(Canvas::PaintFn paint, Canvas::PaintFn prepaint) { return Canvas(std::move(paint), std::move(prepaint)); }

LayoutId Canvas::request_layout(ElementContext& cx) { return cx.request_layout(m_style, {}); }

void Canvas::prepaint(Bounds bounds, ElementContext& cx) {
  if (m_prepaint) m_prepaint(bounds, cx);
}

void Canvas::paint(Bounds bounds, ElementContext& cx) {
  if (cx.recording()) cx.dump(std::string("canvas ").append(format_bounds(bounds)));
  if (m_paint) m_paint(bounds, cx);
}

void Deferred::prepaint(Bounds, ElementContext& cx) {
  m_sequence = cx.defer_draw(std::move(m_child), m_priority, m_keep_place);
}

void Deferred::paint(Bounds, ElementContext& cx) {
  if (m_keep_place) cx.place_deferred(m_sequence);
}

}  // namespace veska::quirn
