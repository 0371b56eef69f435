/*
 * Shows a long list of rows of differing height while building only those near the viewport.
 * Heights learned by layout go into sum trees, which turn a pixel distance into a row and back,
 * with rows not yet laid out counted at an estimate. The scroll position is kept as a row plus an
 * offset into it, so that better estimates do not move what is on screen. ListState and List share
 * one State: the scrolling calls change it, prepaint places rows from it and settles the position,
 * and paint draws them and registers the wheel handler that starts the cycle again.
 */
#include "veska/quirn/list.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "veska/quirn/element_context.hpp"

namespace veska::quirn {

namespace {

// Rows never laid out count with the mean measured height, or this before any.
constexpr float k_first_estimate = 24;

// A Fenwick tree: prefix sums and point updates in O(log n), and the search
// for the row at a given distance from the start.
template <class T>
class SumTree {
 public:
  // Builds in O(n): each node is complete when reached and passes its sum to its parent. For 1, 2,
  // 3, 4 the nodes 1 to 4 become 1, 3, 3, 10.
  void build(const std::vector<T>& values) {
    m_tree.assign(values.size() + 1, T{});
    for (std::size_t i = 0; i < values.size(); ++i) {
      m_tree[i + 1] += values[i];
      // x & (~x + 1) keeps the lowest set bit: node 6 (binary 110) gives 2, so its parent is 8.
      const std::size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
      if (parent < m_tree.size()) m_tree[parent] += m_tree[i + 1];
    }
  }
  // The index counts from 0 but nodes count from 1; in a tree of four values, index 2 updates
  // nodes 3 and 4.
  void add(std::size_t index, T delta) {
    for (std::size_t i = index + 1; i < m_tree.size(); i += i & (~i + 1)) m_tree[i] += delta;
  }
  /// The sum of the first `count` values.
  T prefix(std::size_t count) const {
    T sum{};
    // Dropping the lowest set bit jumps to the range just before: prefix(3) is node 3 plus node 2.
    for (std::size_t i = count; i > 0; i -= i & (~i + 1)) sum += m_tree[i];
    return sum;
  }
  T total() const { return prefix(m_tree.size() - 1); }
  std::size_t size() const { return m_tree.size() - 1; }
  const std::vector<T>& nodes() const { return m_tree; }

 private:
  // Node 0 is a placeholder; it must exist even in an empty tree, or size() would wrap around.
  std::vector<T> m_tree{T{}};
};

}  // namespace

// Keep heights, both trees and the two running totals in step: change heights through set_height,
// or call rebuild afterwards.
struct ListState::State {
  std::size_t count = 0;
  ListAlignment alignment = ListAlignment::Top;
  float overdraw = 0;
  RenderItem render;
  ScrollHandler handler;

  // Row heights: negative for a row not measured (since the last remeasure).
  std::vector<float> heights;
  SumTree<double> measured;    // heights of measured rows (0 for the others)
  SumTree<double> unmeasured;  // 1 for each row never measured
  // Kept beside the tree so that estimate() needs no tree walk.
  double measured_total = 0;
  std::size_t measured_count = 0;

  /// None: a bottom-aligned list following its tail.
  std::optional<ListOffset> top;
  // Set by the wheel and the scrollbar, and handed to the scroll handler by the next prepaint that
  // places rows.
  bool user_scrolled = false;
  std::optional<float> drag_max;

  // The last frame.
  float width = -1;
  Bounds viewport;
  // Rows placed in ascending order, overdraw included. Cleared when indices shift, since the old
  // ones would name other rows.
  std::vector<std::pair<std::size_t, Bounds>> items;
  ListOffset shown_top;
  std::size_t first_visible = 0, visible_end = 0;
  bool reported = false;
  ListScrollEvent last_report;

  float estimate() const {
    return measured_count == 0 ? k_first_estimate : static_cast<float>(measured_total / static_cast<double>(measured_count));
  }
  float height_of(std::size_t ix) const { return heights[ix] < 0 ? estimate() : heights[ix]; }
  // With heights 30, unmeasured, 50 the estimate is 40, so row 2 starts at 30 + 1 * 40 = 70.
  double top_of(std::size_t ix) const { return measured.prefix(ix) + unmeasured.prefix(ix) * estimate(); }
  double total() const { return measured.total() + unmeasured.total() * estimate(); }

  // Costs O(n); needed whenever the count changes, because tree nodes depend on row positions.
  void rebuild() {
    std::vector<double> sums(count), missing(count);
    measured_total = 0;
    measured_count = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (heights[i] < 0) {
        missing[i] = 1;
      } else {
        sums[i] = heights[i];
        measured_total += heights[i];
        ++measured_count;
      }
    }
    measured.build(sums);
    unmeasured.build(missing);
  }

  // Feeds only the difference into the tree: 30 becoming 34 adds 4. A first measurement also
  // shifts the estimate, and with it the assumed height of the rows still unmeasured. The old
  // height is read by both branches, so it is overwritten last.
  void set_height(std::size_t ix, float height) {
    if (heights[ix] < 0) {
      unmeasured.add(ix, -1);
      ++measured_count;
      measured_total += height;
      measured.add(ix, height);
    } else if (heights[ix] != height) {
      measured_total += height - heights[ix];
      measured.add(ix, height - heights[ix]);
    }
    heights[ix] = height;
  }

  /// Forgets every height: rows count with the mean of those measured anew.
  void forget_heights() {
    std::fill(heights.begin(), heights.end(), -1.0f);
    rebuild();
  }

  /// The row holding the point `distance` from the start (the last row past the end).
  std::size_t row_at(double distance) const {
    const double est = estimate();
    const auto& sums = measured.nodes();
    const auto& missing = unmeasured.nodes();
    std::size_t position = 0;
    double remaining = distance;
    // bit_floor(0) is 0, so an empty list skips the loop.
    for (std::size_t step = std::bit_floor(count); step > 0; step >>= 1) {
      const std::size_t next = position + step;
      if (next > count) continue;
      const double span = sums[next] + missing[next] * est;
      // With <=, a point exactly on a border belongs to the later row: distance 30 above also
      // gives row 2.
      if (span <= remaining) {
        position = next;
        remaining -= span;
      }
    }
    return std::min(position, count == 0 ? 0 : count - 1);
  }

  float viewport_height() const { return viewport.size.height; }
  // Partly estimated, so it can change as rows are measured. Zero when the content fits the
  // viewport.
  double max_scroll() const { return std::max(0.0, total() - viewport_height()); }
  double scroll_px() const {
    if (!top) return max_scroll();
    if (count == 0) return 0;
    // The stored row can equal the count after a splice removes the tail, hence the clamp.
    return top_of(std::min(top->item_ix, count - 1)) + top->offset_in_item;
  }
  void scroll_to_px(double px) {
    px = std::clamp(px, 0.0, max_scroll());
    // Coming within half a pixel of the end resumes following the tail; with a maximum of 1000,
    // 999.6 counts as the end.
    if (alignment == ListAlignment::Bottom && px >= max_scroll() - 0.5) {
      top.reset();
      return;
    }
    if (count == 0) {
      top = ListOffset{};
      return;
    }
    const std::size_t ix = row_at(px);
    // row_at and top_of add up in different orders, so rounding could otherwise give a slightly
    // negative offset.
    top = ListOffset{ix, static_cast<float>(std::max(0.0, px - top_of(ix)))};
  }
};

ListState::ListState(std::size_t count, ListAlignment alignment, float overdraw, RenderItem render)
    : m_state(std::make_shared<State>()) {
  // Alignment must be set before reset, which picks the starting position from it.
  m_state->alignment = alignment;
  m_state->overdraw = overdraw;
  m_state->render = std::move(render);
  reset(count);
}

std::size_t ListState::item_count() const { return m_state->count; }

// Drops heights and position but keeps the renderer, handler, width and last report.
void ListState::reset(std::size_t count) {
  State& s = *m_state;
  s.count = count;
  s.heights.assign(count, -1);
  s.rebuild();
  if (s.alignment == ListAlignment::Bottom) {
    s.top.reset();
  } else {
    s.top = ListOffset{};
  }
  s.items.clear();
}

// Replaces rows begin to end (exclusive) with new_count unmeasured ones; other rows keep their
// heights. A list following its tail goes on doing so, which brings appended rows into view.
void ListState::splice(std::size_t begin, std::size_t end, std::size_t new_count) {
  State& s = *m_state;
  end = std::min(end, s.count);
  begin = std::min(begin, end);
  const auto b = static_cast<std::ptrdiff_t>(begin), e = static_cast<std::ptrdiff_t>(end);
  s.heights.erase(s.heights.begin() + b, s.heights.begin() + e);
  s.heights.insert(s.heights.begin() + b, new_count, -1.0f);
  s.count = s.heights.size();
  s.rebuild();
  if (s.top) {
    if (s.top->item_ix >= end) {
      // Keeps the same row on top: at row 10, replacing rows 2 to 5 with one row gives 10 + 1 - 3
      // = 8. Inserting at the top row itself also pushes it down, so the new rows land above the
      // viewport.
      s.top->item_ix = s.top->item_ix + new_count - (end - begin);
    } else if (s.top->item_ix >= begin) {
      // The top row itself was replaced, so its offset means nothing now.
      s.top = ListOffset{begin, 0};
    }
  }
  s.items.clear();
}

// The position stays on its row, though its pixel value changes with the estimates.
void ListState::remeasure() { m_state->forget_heights(); }

// Asks for the row at the viewport's top; near the end, prepaint pulls it down so that no gap is
// left below.
void ListState::scroll_to_item(std::size_t ix) {
  State& s = *m_state;
  s.top = ListOffset{std::min(ix, s.count == 0 ? 0 : s.count - 1), 0};
}

void ListState::scroll_to_end() {
  State& s = *m_state;
  if (s.alignment == ListAlignment::Bottom) {
    s.top.reset();
  } else {
    // A top-aligned list gets a plain position from the heights known now and does not follow rows
    // added later.
    s.scroll_to_px(s.max_scroll());
  }
}

void ListState::scroll_by(float pixels) { m_state->scroll_to_px(m_state->scroll_px() + pixels); }

// While following the tail there is no stored position, so the last frame's answers instead.
ListOffset ListState::logical_scroll_top() const { return m_state->top ? *m_state->top : m_state->shown_top; }

bool ListState::is_following_tail() const { return !m_state->top; }

void ListState::set_logical_scroll_top(ListOffset top) {
  State& s = *m_state;
  if (top.item_ix >= s.count) {
    scroll_to_end();
    return;
  }
  // The offset may exceed the row's height; prepaint settles it. Offset 80 into a 60-pixel row 3
  // becomes row 4, offset 20.
  s.top = ListOffset{top.item_ix, std::max(0.0f, top.offset_in_item)};
}

// Scrolls as little as possible for a row placed in the last frame; for others the distance is not
// known exactly, so the row goes to the top.
void ListState::scroll_to_reveal_item(std::size_t ix) {
  State& s = *m_state;
  if (const auto bounds = bounds_for_item(ix)) {
    const float viewport_top = s.viewport.origin.y;
    const float above = viewport_top - bounds->origin.y;
    const float below = bounds->origin.y + bounds->size.height - (viewport_top + s.viewport_height());
    if (above > 0) {
      scroll_by(-above);
    } else if (below > 0) {
      // A row taller than the viewport shows its top.
      scroll_by(std::min(below, -above));
    }
    return;
  }
  if (s.count == 0) return;
  const std::size_t last = s.count - 1;
  // The tail already shows the last row, and storing a position would end the following.
  if (ix >= last && !s.top) return;
  s.top = ListOffset{std::min(ix, last), 0};
}

bool ListState::shows_end() const {
  const State& s = *m_state;
  return !s.top || s.scroll_px() + 0.5 >= s.max_scroll();
}

void ListState::set_scroll_handler(ScrollHandler handler) { m_state->handler = std::move(handler); }

std::optional<Bounds> ListState::bounds_for_item(std::size_t ix) const {
  for (const auto& [index, bounds] : m_state->items) {
    if (index == ix) return bounds;
  }
  return std::nullopt;
}

Bounds ListState::viewport_bounds() const { return m_state->viewport; }

std::optional<std::pair<std::size_t, Bounds>> ListState::last_item_bounds() const {
  const State& s = *m_state;
  // Rows are in ascending order, so only the back entry can be the last row. It may lie in the
  // overdraw, outside the viewport.
  if (s.count == 0 || s.items.empty() || s.items.back().first != s.count - 1) return std::nullopt;
  return s.items.back();
}

float ListState::max_offset_for_scrollbar() const {
  // Frozen during a drag, so that rows measured meanwhile do not change the scrollbar's range
  // under the pointer.
  if (m_state->drag_max) return *m_state->drag_max;
  return static_cast<float>(m_state->max_scroll());
}

float ListState::scroll_px_offset_for_scrollbar() const { return static_cast<float>(m_state->scroll_px()); }

void ListState::set_offset_from_scrollbar(Point offset) {
  // The scrollbar passes the content's offset, negative when scrolled down: y = -120 means 120
  // pixels from the start.
  m_state->scroll_to_px(-offset.y);
  m_state->user_scrolled = true;
}

void ListState::scrollbar_drag_started() { m_state->drag_max = static_cast<float>(m_state->max_scroll()); }

void ListState::scrollbar_drag_ended() { m_state->drag_max.reset(); }

// --- The element ---------------------------------------------------------------

List::List(ListState state) : m_state(std::move(state)) {}

List list(ListState state) { return List(std::move(state)); }

LayoutId List::request_layout(ElementContext& cx) {
  // Rows take no part here; prepaint lays each out by itself once the width is known.
  m_layout = cx.request_layout(m_style, {});
  return m_layout;
}

void List::prepaint(Bounds bounds, ElementContext& cx) {
  State& s = *m_state.m_state;
  // A new width rewraps every row: measure them all again as they show.
  if (bounds.size.width != s.width) {
    // The width is negative before the first frame, when there is nothing to forget.
    if (s.width >= 0) s.forget_heights();
    s.width = bounds.size.width;
  }
  s.viewport = bounds;
  m_rows.clear();
  s.items.clear();
  m_hitbox = cx.insert_hitbox(bounds, HitboxBehavior::Normal);
  // A state made before its owner gave it a row renderer has nothing to
  // draw yet; its rows wait for the renderer instead of throwing.
  if (s.count == 0 || !s.render) {
    s.first_visible = s.visible_end = 0;
    return;
  }

  const float height = bounds.size.height;
  struct Placed {
    std::size_t index;
    AnyElement element;
    float top;  // relative to the viewport's top
    float height;
  };
  std::vector<Placed> placed;
  // Builds a row and lays it out at the list's width with free height, recording the result so
  // later sums use the real value.
  auto measure = [&](std::size_t ix) {
    AnyElement element = s.render(ix, cx);
    const Size size = element.layout_as_root(
        {AvailableSpace::definite(bounds.size.width), AvailableSpace::max_content()}, cx);
    s.set_height(ix, size.height);
    return std::pair{std::move(element), size.height};
  };
  // From the end upwards: a list following its tail, or one scrolled past its end.
  auto place_from_end = [&] {
    // The forward pass may have placed rows already; they are dropped and built again from the
    // end.
    placed.clear();
    float y = height;
    for (std::size_t ix = s.count; ix > 0 && y > -s.overdraw;) {
      --ix;
      auto [element, h] = measure(ix);
      y -= h;
      placed.push_back({ix, std::move(element), y, h});
    }
    // Back to ascending order, which last_item_bounds relies on.
    std::reverse(placed.begin(), placed.end());
    // A short list starts at the top unless it is bottom-aligned.
    if (placed.front().index == 0 && placed.front().top > 0 && s.alignment == ListAlignment::Top) {
      const float shift = placed.front().top;
      for (Placed& p : placed) p.top -= shift;
    }
  };

  bool from_end = !s.top.has_value();
  if (!from_end) {
    const std::size_t anchor = std::min(s.top->item_ix, s.count - 1);
    float y = -s.top->offset_in_item;
    for (std::size_t ix = anchor; ix < s.count && y < height + s.overdraw; ++ix) {
      auto [element, h] = measure(ix);
      placed.push_back({ix, std::move(element), y, h});
      y += h;
    }
    // The last row ends above the viewport's bottom although there is content above to fill the
    // gap. At row 0 with no offset the list is merely short and stays put.
    if (placed.back().index == s.count - 1 && y < height && (anchor > 0 || s.top->offset_in_item > 0)) {
      from_end = true;  // scrolled past the end: the content's end meets the viewport's
    } else {
      // Rows above the anchor, for the overdraw; measuring them moves nothing below.
      std::vector<Placed> above;
      // Starts from the anchor's own top and goes upwards, so real heights replacing estimates
      // leave the anchor where it is.
      float up = -s.top->offset_in_item;
      for (std::size_t ix = anchor; ix > 0 && up > -s.overdraw;) {
        --ix;
        auto [element, h] = measure(ix);
        up -= h;
        above.push_back({ix, std::move(element), up, h});
      }
      std::reverse(above.begin(), above.end());
      for (Placed& p : placed) above.push_back(std::move(p));
      placed = std::move(above);
    }
  }
  if (from_end) place_from_end();

  // The visible rows, and the logical position they show.
  s.first_visible = s.count;
  s.visible_end = 0;
  for (const Placed& p : placed) {
    if (p.top + p.height > 0 && p.top < height) {
      s.first_visible = std::min(s.first_visible, p.index);
      s.visible_end = std::max(s.visible_end, p.index + 1);
    }
  }
  if (s.first_visible == s.count) s.first_visible = s.visible_end = 0;
  for (const Placed& p : placed) {
    // A row starting at -20 gives offset 20; in a short bottom-aligned list the first row starts
    // below the viewport's top and gives 0.
    if (p.index == s.first_visible) s.shown_top = ListOffset{p.index, std::max(0.0f, -p.top)};
  }
  // Reaching the end makes a bottom-aligned list follow its tail again; otherwise the position is
  // rewritten to the first visible row.
  if (from_end && s.alignment == ListAlignment::Bottom) {
    s.top.reset();
  } else {
    s.top = s.shown_top;
  }

  cx.with_content_mask(bounds, [&] {
    for (Placed& p : placed) {
      p.element.prepaint_at({bounds.origin.x, bounds.origin.y + p.top}, cx);
      // The bounds must be read after prepaint_at and before the element is moved away below.
      s.items.emplace_back(p.index, p.element.bounds());
      m_rows.push_back({p.index, std::move(p.element)});
    }
  });

  const ListScrollEvent event{s.first_visible, s.visible_end, s.count, s.user_scrolled};
  const bool changed = !s.reported || event.first_visible != s.last_report.first_visible ||
                       event.visible_end != s.last_report.visible_end || event.count != s.last_report.count;
  // A user scroll is reported even if it moves a few pixels within the same rows; other frames
  // report only a changed range or count.
  if (s.handler && (changed || s.user_scrolled)) {
    // Recorded before the call, so the handler sees settled state and its own changes are not
    // overwritten.
    s.reported = true;
    s.last_report = event;
    s.user_scrolled = false;
    auto handler = s.handler;  // the handler may replace itself
    handler(event, cx);
  }
  // Also cleared without a handler, so one set later is not told of an old scroll.
  s.user_scrolled = false;
}

void List::paint(Bounds bounds, ElementContext& cx) {
  State& s = *m_state.m_state;
  auto rows = [&] {
    cx.with_content_mask(bounds, [&] {
      for (Row& row : m_rows) row.element.paint(cx);
    });
  };
  if (cx.recording()) {
    char line[160];
    if (s.top) {
      std::snprintf(line, sizeof line, "list %s rows=%zu..%zu/%zu top=%zu+%g", format_bounds(bounds).c_str(),
                    s.first_visible, s.visible_end, s.count, s.top->item_ix,
                    static_cast<double>(s.top->offset_in_item));
    } else {
      std::snprintf(line, sizeof line, "list %s rows=%zu..%zu/%zu top=tail", format_bounds(bounds).c_str(),
                    s.first_visible, s.visible_end, s.count);
    }
    cx.dump(line);
    // Rows are painted inside the dump, so their own entries follow the list's line.
    cx.dump_children(rows);
  } else {
    rows();
  }
  if (!m_hitbox) return;
  const HitboxId hit = m_hitbox->id;
  const float line_height = cx.text_style().line_height_px();
  // A weak pointer keeps the registered handler from extending the state's life.
  std::weak_ptr<State> weak = m_state.m_state;
  cx.on_mouse_event<ScrollWheelEvent>([weak, hit, line_height](const ScrollWheelEvent& e, DispatchPhase phase,
                                                                 ElementContext& cx) {
    const auto state = weak.lock();
    if (!state || phase != DispatchPhase::Bubble || !cx.is_hovered(hit)) return;
    const double before = state->scroll_px();
    // A wheel turned towards the user (positive y) shows earlier rows.
    state->scroll_to_px(before - e.delta.pixels(line_height).y);
    // At either end nothing moves and the event travels on, so an enclosing scroller can take it.
    if (state->scroll_px() != before) {
      state->user_scrolled = true;
      cx.stop_propagation();
      cx.refresh();
    }
  });
}

}  // namespace veska::quirn
