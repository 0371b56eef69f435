#include "veska/quirn/element_context.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>

// A sanitized build keeps the free element blocks poisoned; elsewhere (the
// Windows cross build has no sanitizer headers) the marks are nothing.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "veska/base/verify.hpp"
#include "veska/quirn/atlas.hpp"
#include "veska/quirn/path.hpp"
#include "veska/quirn/text.hpp"
#include "veska/quirn/window.hpp"

namespace veska::quirn {

namespace {

// Slots of the painted-glyph cache: a power of two.
constexpr std::size_t k_glyph_slots = 2048;

std::uint64_t mix_key(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

}  // namespace

namespace {

// A plain line's glyph sprites as last painted, with all they were placed
// from: the line's layout and rows, where, in which colour, clip, opacity
// and scale, and under which atlas generation (its tiles stay put within one).
struct PaintedLines {
  // Where and how a line's glyphs were placed.
  struct Placement {
    std::size_t row_limit = 0;
    Point origin;
    float line_height = 0;
    Hsla color;
    float opacity = 0;
    GpuBounds mask;
    float scale = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
  };
  // What a line is painted from, read in place from the line: asking costs
  // no copy of its rows or of its layout's owner.
  struct Probe {
    const LineLayout* layout = nullptr;
    const std::shared_ptr<const LineLayout>* owner = nullptr;
    std::span<const WrapBoundary> rows;
    Placement at;
  };
  struct Entry {
    std::uint64_t key = 0;
    const LineLayout* layout = nullptr;
    // Keeps the layout's memory from holding another line while the entry lives.
    std::weak_ptr<const LineLayout> owner;
    std::vector<WrapBoundary> rows;
    Placement at;
    std::vector<MonochromeSpriteInstance> sprites;
    GpuBounds run;
    // Where the scene kept the sprites in the last two frames (a renderer
    // that draws in part has the window alternate two scenes).
    Scene::SpriteRunPlace places[2];
    // The frame that last painted the entry.
    std::uint64_t frame = 0;

    void placed(const Scene::SpriteRunPlace& place) {
      places[1] = places[0];
      places[0] = place;
    }

    bool matches(const Probe& o) const {
      return layout == o.layout && !owner.owner_before(*o.owner) && !o.owner->owner_before(owner) && at == o.at &&
             std::ranges::equal(rows, o.rows);
    }
  };
  // This frame's entries and the last frame's, told apart by their frame,
  // in the order they were first painted, with an open-addressed index by
  // key: a window paints its lines in the same order frame after frame, so
  // finding them again reads the entries front to back, not a node each.
  std::vector<Entry> entries;
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t entry = 0;  // 1 + its index in `entries`; 0: free
  };
  std::vector<Slot> slots;  // a power of two of them, at most half taken
  int slot_shift = 64;
  std::size_t painted = 0;  // entries this frame painted
  std::uint64_t frame = 1;

  std::size_t slot_of(std::uint64_t key) const {
    return slot_shift >= 64 ? 0 : static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> slot_shift);
  }
  // Indexes the entries again in a table for `capacity` of them.
  void index(std::size_t capacity) {
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, capacity * 2));
    slots.assign(size, Slot{});
    slot_shift = 64 - std::countr_zero(size);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::size_t at = slot_of(entries[i].key);
      while (slots[at].entry != 0) at = (at + 1) & (slots.size() - 1);
      slots[at] = {entries[i].key, static_cast<std::uint32_t>(i + 1)};
    }
  }
  void paint(Entry& e) {
    if (e.frame != frame) ++painted;
    e.frame = frame;
  }

  // This frame's entry matching `probe`, taken over from the last frame's
  // when it was painted then, or null.
  Entry* find(std::uint64_t key, const Probe& probe) {
    if (slots.empty()) return nullptr;
    for (std::size_t at = slot_of(key);; at = (at + 1) & (slots.size() - 1)) {
      const Slot& slot = slots[at];
      if (slot.entry == 0) return nullptr;
      if (slot.key != key) continue;
      Entry& e = entries[slot.entry - 1];
      if (!e.matches(probe)) return nullptr;
      paint(e);
      return &e;
    }
  }
  Entry& store(std::uint64_t key, const Probe& probe, std::span<const MonochromeSpriteInstance> sprites, GpuBounds run) {
    if ((entries.size() + 1) * 2 > slots.size()) index(entries.size() + 1);
    std::size_t at = slot_of(key);
    while (slots[at].entry != 0 && slots[at].key != key) at = (at + 1) & (slots.size() - 1);
    if (slots[at].entry == 0) {
      entries.emplace_back();
      slots[at] = {key, static_cast<std::uint32_t>(entries.size())};
    }
    Entry& e = entries[slots[at].entry - 1];
    e.key = key;
    e.layout = probe.layout;
    e.owner = *probe.owner;
    e.rows.assign(probe.rows.begin(), probe.rows.end());
    e.at = probe.at;
    e.sprites.assign(sprites.begin(), sprites.end());
    e.run = run;
    e.places[0] = e.places[1] = {};
    paint(e);
    return e;
  }
  // Lines the frame did not paint belong to elements that are gone.
  void next_frame() {
    if (painted != entries.size()) {
      std::erase_if(entries, [&](const Entry& e) { return e.frame != frame; });
      index(entries.size());
    }
    painted = 0;
    ++frame;
  }
};

// Each window's painted lines, kept beside its context rather than in it
// and dropped with it. A context lives on one thread; its lines are kept there.
thread_local std::unordered_map<const ElementContext*, PaintedLines> t_painted_lines;

}  // namespace

ElementContext::ElementContext(std::shared_ptr<SpriteAtlas> atlas, std::shared_ptr<PlatformTextSystem> text_system)
    : m_atlas(std::move(atlas)), m_text_system(std::move(text_system)) {
  m_offsets.push_back({});
  m_masks.push_back({});
  m_opacity.push_back(1);
  m_text_styles.emplace_back();
}

ElementContext::~ElementContext() { t_painted_lines.erase(this); }

// --- Frames ----------------------------------------------------------------

void ElementContext::draw(AnyElement root, Size viewport, float scale_factor) {
  // Drawing replaces the listeners a dispatch is walking through.
  VESKA_VERIFY_MSG(!m_dispatching, "a window drew a frame while dispatching input");
  m_viewport = viewport;
  m_scale = scale_factor;
  if (m_pending_focus) {
    const std::optional<GlobalElementId> id = *m_pending_focus;
    m_pending_focus.reset();
    request_focus(id, std::exchange(m_pending_keyboard_focus, false));
  }
  // Focus that moved since the last frame (a press, a key, a view's
  // request) is found where the frame being replaced painted it, for the
  // fallback should this frame no longer paint it.
  if (m_focused != m_anchored_focus || std::exchange(m_focus_requested, false)) {
    m_anchored_focus = m_focused;
    note_focus_anchors(m_focused ? m_dispatch.focusable_node(*m_focused) : std::nullopt);
  }
  m_running_animations.clear();
  m_drawing = true;
  m_layout.clear();
  // The last frame's scene is kept to find what this one changes (the one
  // before it lends its lists' capacity) when its renderer asked about it,
  // which one drawing in part does. Else this frame is painted over it in
  // place: the frame's scene is megabytes for a long window, and a second
  // one alternating with it keeps neither in the caches.
  const bool diffed = m_scene.was_asked();
  if (diffed) std::swap(m_scene, m_previous_scene);
  m_scene.clear(viewport * scale_factor);
  m_switched.clear();
  m_hitboxes.clear();
  // What the pointer is over now, against the frame being replaced: the
  // hitboxes' indices stay meaningful until this frame's hit test.
  m_last_hovered.swap(m_hovered);
  m_hovered.clear();
  m_groups.clear();
  m_dispatch.clear();
  m_cursors.clear();
  m_control_areas.clear();
  m_focusables.clear();
  m_tab_stops.clear();
  m_input_handler.reset();
  m_deferred.clear();
  m_dump.clear();
  m_dump_depth = 0;
  m_id_stack.clear();
  m_offsets.assign(1, Point{});
  m_masks.assign(1, Bounds{{}, viewport});
  m_opacity.assign(1, 1.0f);
  m_text_styles.resize(1);
  m_a11y_actions.clear();
  m_a11y_building = m_a11y_root.has_value();
  if (m_a11y_building) {
    AccessibilityNode window = *m_a11y_root;
    window.bounds = AccessibleRect{0, 0, viewport.width * scale_factor, viewport.height * scale_factor};
    m_a11y.push(std::move(window));
  }

  LayoutId root_id = root.request_layout(*this);
  m_layout.compute_layout(root_id, {AvailableSpace::definite(viewport.width), AvailableSpace::definite(viewport.height)});
  root.prepaint(*this);

  // Deferred elements come after the tree, lowest priority first, each where
  // it was deferred but outside any clipping.
  std::stable_sort(m_deferred.begin(), m_deferred.end(),
                   [](const DeferredRecord& a, const DeferredRecord& b) { return a.priority < b.priority; });
  auto in_deferred_context = [&](DeferredRecord& d, auto&& f) {
    std::vector<std::uint64_t> ids = std::move(m_id_stack);
    m_id_stack = d.id_stack;
    m_text_styles.push_back(d.text_style);
    m_opacity.push_back(d.opacity);
    with_absolute_element_offset(d.offset, f);
    m_opacity.pop_back();
    m_text_styles.pop_back();
    m_id_stack = std::move(ids);
  };
  m_deferred_pass = true;
  // Deferring more while prepainting deferred elements appends to the list,
  // so index-based iteration picks those up too.
  for (std::size_t i = 0; i < m_deferred.size(); ++i) {
    in_deferred_context(m_deferred[i], [&] { m_deferred[i].element.prepaint(*this); });
  }

  hit_test();

  m_deferred_pass = false;
  root.paint(*this);
  m_deferred_pass = true;
  const std::size_t tree_stops = m_tab_stops.size();
  for (auto& d : m_deferred) {
    // One that keeps its place listens and takes focus below the node it stands in.
    std::optional<std::vector<DispatchNodeId>> open;
    if (d.place && d.place->marked) open = m_dispatch.reopen(d.place->dispatch);
    const bool a11y = m_a11y_building && m_a11y.has_open();
    d.tab_stops.begin = m_tab_stops.size();
    d.accessibility.begin = a11y ? m_a11y.current().children.size() : 0;
    d.dump.begin = m_dump.size();
    in_deferred_context(d, [&] { d.element.paint(*this); });
    d.tab_stops.end = m_tab_stops.size();
    d.accessibility.end = a11y ? m_a11y.current().children.size() : 0;
    d.dump.end = m_dump.size();
    if (open) m_dispatch.restore_stack(std::move(*open));
  }
  m_deferred_pass = false;
  place_deferred_tab_stops(tree_stops);
  place_deferred_dump();
  m_scene.finish();
  if (diffed) m_scene.note_damage_since(m_previous_scene);
  if (m_a11y_building) {
    m_a11y.pop();
    m_a11y_tree = m_a11y.finish();
    m_a11y_building = false;
    place_deferred_accessibility();
  } else {
    m_a11y_tree.reset();
  }

  // State and shaped lines not used this frame belong to elements that are gone.
  m_states.swap(m_next_states);
  m_next_states.clear();
  m_text_system.finish_frame();
  if (auto painted = t_painted_lines.find(this); painted != t_painted_lines.end()) painted->second.next_frame();
  m_drawing = false;
  // Focus asked for meanwhile, or fallen back to another element, shows in the next frame.
  const bool fell_back = keep_focus_on_screen();
  m_dirty = m_pending_focus.has_value() || fell_back;
}

void ElementContext::note_focus_anchors(std::optional<DispatchNodeId> node) {
  m_focus_anchors.clear();
  if (!node) return;
  const std::vector<DispatchNodeId> path = m_dispatch.path_to(*node);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const DispatchTree::Node& n = m_dispatch.node(*it);
    if (n.focus || n.element) m_focus_anchors.push_back({n.focus, n.element});
  }
}

std::optional<DispatchNodeId> ElementContext::painted_node(const FocusAnchor& anchor) const {
  std::optional<DispatchNodeId> node = anchor.focus ? m_dispatch.focusable_node(*anchor.focus) : std::nullopt;
  if (!node && anchor.element) node = m_dispatch.element_node(*anchor.element);
  return node;
}

bool ElementContext::keep_focus_on_screen() {
  // A view that asked for the focus meanwhile decides itself.
  if (m_pending_focus) return false;
  // Focus that fell back and that nobody has moved since follows what now
  // comes first where it fell (the room's invitation button drawn a frame
  // after the room itself).
  if (m_fallback_home) {
    const auto home = painted_node(*m_fallback_home);
    const std::optional<GlobalElementId> target = home ? focus_target_in(*home) : std::nullopt;
    if (!target) {
      m_fallback_home.reset();
    } else if (target != m_focused) {
      move_fallen_focus(target);
      return true;
    }
  }
  if (!m_focused) return false;
  if (const auto node = m_dispatch.focusable_node(*m_focused)) {
    note_focus_anchors(node);
    return false;
  }
  // An element focused before it was ever painted is waited for.
  if (m_focus_anchors.empty()) return false;
  // One still painted keeps the focus: under the handle it tracks now (a
  // button whose handle changed with the window's focus indicators), or, not
  // taking the focus now (a button disabled while its request runs), until
  // it takes it again.
  if (const std::optional<GlobalElementId>& element = m_focus_anchors.front().element) {
    if (const auto node = m_dispatch.element_node(*element)) {
      const std::optional<GlobalElementId> same = m_dispatch.node(*node).focus;
      if (!same) return false;
      m_focused = same;
      m_anchored_focus = same;
      note_focus_anchors(node);
      return true;
    }
  }
  std::optional<GlobalElementId> target;
  std::optional<FocusAnchor> home;
  for (const FocusAnchor& anchor : m_focus_anchors) {
    if (const auto node = painted_node(anchor)) target = focus_target_in(*node);
    if (target) {
      home = anchor;
      break;
    }
  }
  // The root element: the first node below the window's own.
  if (!target && m_dispatch.size() > 1) {
    target = focus_target_in(DispatchNodeId{1});
    const DispatchTree::Node& root = m_dispatch.node(DispatchNodeId{1});
    if (target && (root.focus || root.element)) home = FocusAnchor{root.focus, root.element};
  }
  m_fallback_home = home;
  move_fallen_focus(target);
  return true;
}

void ElementContext::move_fallen_focus(std::optional<GlobalElementId> target) {
  m_focused = target;
  m_anchored_focus = target;
  note_focus_anchors(target ? m_dispatch.focusable_node(*target) : std::nullopt);
}

std::optional<GlobalElementId> ElementContext::focus_target_in(DispatchNodeId node) const {
  if (const std::optional<GlobalElementId>& own = m_dispatch.node(node).focus) return own;
  // One pass over the nodes: a node comes after its parent, so what lies
  // inside `node` is known by the time a node is reached.
  std::vector<bool> inside(m_dispatch.size(), false);
  std::unordered_set<std::uint64_t> slots;
  for (std::uint32_t n = node.index; n < m_dispatch.size(); ++n) {
    const DispatchTree::Node& at = m_dispatch.node(DispatchNodeId{n});
    inside[n] = n == node.index || (at.parent && inside[at.parent->index]);
    if (inside[n] && at.focus) slots.insert(at.focus->hash);
  }
  std::vector<FocusableEntry> stops;
  for (const FocusableEntry& e : m_tab_stops) {
    if (slots.contains(focus_element_id(e.id).hash)) stops.push_back(e);
  }
  const std::vector<FocusId> order = tab_order(stops);
  if (order.empty()) return std::nullopt;
  return focus_element_id(order.front());
}

void ElementContext::note_running_animation(std::function<void()> end) { m_running_animations.push_back(std::move(end)); }

bool ElementContext::end_running_animations() {
  if (m_running_animations.empty()) return false;
  for (const std::function<void()>& end : std::exchange(m_running_animations, {})) end();
  return true;
}

// --- Ids and state -----------------------------------------------------------

void ElementContext::push_element_id(const ElementId& id) {
  std::uint64_t parent = m_id_stack.empty() ? 0x5eed : m_id_stack.back();
  m_id_stack.push_back(mix_key(parent, id.hash()));
}

void ElementContext::pop_element_id() { m_id_stack.pop_back(); }

GlobalElementId ElementContext::current_global_id() const {
  return {m_id_stack.empty() ? 0 : m_id_stack.back()};
}

std::shared_ptr<void>& ElementContext::state_slot(GlobalElementId id, const void* type) {
  StateKey key{id.hash, type};
  // A key lives in one of the two maps at most: taking last frame's entry
  // moves it over whole (no allocation), and asking twice in a frame finds it
  // in this frame's map.
  if (auto prev = m_states.find(key); prev != m_states.end()) {
    return m_next_states.insert(m_states.extract(prev)).position->second;
  }
  return m_next_states[key];
}

// --- Layout ------------------------------------------------------------------

LayoutId ElementContext::request_layout(const Style& style, std::span<const LayoutId> children) {
  return m_layout.request_layout(style, children);
}

LayoutId ElementContext::request_measured_layout(const Style& style, MeasureFn measure, MeasuredWidth width,
                                                 std::uint64_t content_key) {
  return m_layout.request_measured_layout(style, std::move(measure), width, content_key);
}

Bounds ElementContext::layout_bounds(LayoutId id) const {
  return m_layout.layout_bounds(id).offset(element_offset());
}

void ElementContext::compute_layout(LayoutId id, AvailableSize available) { m_layout.compute_layout(id, available); }

void ElementContext::set_dispatch_element(GlobalElementId element) { m_dispatch.set_element(element); }

// --- Hitboxes ----------------------------------------------------------------

Hitbox ElementContext::insert_hitbox(Bounds bounds, HitboxBehavior behavior) {
  HitboxId id{static_cast<std::uint32_t>(m_hitboxes.size())};
  m_hitboxes.push_back({bounds.intersect(content_mask()), behavior});
  return {id, bounds};
}

void ElementContext::hit_test() {
  m_hovered.assign(m_hitboxes.size(), false);
  if (!m_mouse_inside) return;
  // Front to back: the last inserted hitbox is in front.
  for (std::size_t i = m_hitboxes.size(); i-- > 0;) {
    const HitboxRecord& h = m_hitboxes[i];
    if (!h.bounds.contains(m_mouse)) continue;
    m_hovered[i] = true;
    if (h.behavior == HitboxBehavior::BlockMouse) break;
  }
}

bool ElementContext::is_hovered(HitboxId id) const { return id.index < m_hovered.size() && m_hovered[id.index]; }

void ElementContext::push_group(const std::string& name, HitboxId id) { m_groups[name].push_back(id); }

void ElementContext::pop_group(const std::string& name) {
  auto it = m_groups.find(name);
  if (it != m_groups.end() && !it->second.empty()) it->second.pop_back();
}

std::optional<HitboxId> ElementContext::group_hitbox(const std::string& name) const {
  auto it = m_groups.find(name);
  if (it == m_groups.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

// --- Listeners, cursor, focus --------------------------------------------------

void ElementContext::add_listener(std::uint8_t kind,
                                  std::function<void(const PlatformInput&, DispatchPhase, ElementContext&)> fn) {
  m_dispatch.add_listener(kind, std::move(fn));
}

void ElementContext::set_cursor_style(CursorStyle style, HitboxId hitbox) { m_cursors.emplace_back(hitbox, style); }

std::optional<WindowControlArea> ElementContext::window_control_area() const {
  for (auto it = m_control_areas.rbegin(); it != m_control_areas.rend(); ++it) {
    if (is_hovered(it->first)) return it->second;
  }
  return std::nullopt;
}

CursorStyle ElementContext::cursor_style() const {
  for (auto it = m_cursors.rbegin(); it != m_cursors.rend(); ++it) {
    if (is_hovered(it->first)) return it->second;
  }
  return CursorStyle::Arrow;
}

void ElementContext::register_focusable(GlobalElementId id, HitboxId hitbox) {
  m_focusables.emplace_back(id, hitbox);
  m_dispatch.set_focus(id);
}

std::vector<DispatchNodeId> ElementContext::pointer_path() const {
  for (std::size_t i = m_hovered.size(); i-- > 0;) {
    if (!m_hovered[i]) continue;
    if (auto node = m_dispatch.hitbox_node(static_cast<std::uint32_t>(i))) return m_dispatch.path_to(*node);
  }
  return {DispatchNodeId{0}};
}

std::size_t ElementContext::defer_draw(AnyElement element, int priority, bool keep_place) {
  const std::size_t sequence = m_deferred.size();
  std::optional<DeferredPlace> place;
  if (keep_place && !m_deferred_pass) place.emplace();
  m_deferred.push_back(DeferredRecord{std::move(element), element_offset(), priority, text_style(), m_id_stack,
                                      opacity(), sequence, place, {}, {}, {}});
  return sequence;
}

void ElementContext::place_deferred(std::size_t sequence) {
  if (m_deferred_pass) return;
  for (DeferredRecord& d : m_deferred) {
    if (d.sequence != sequence || !d.place) continue;
    d.place->marked = true;
    d.place->dispatch = m_dispatch.current();
    d.place->tab_stops = m_tab_stops.size();
    if (m_a11y_building && m_a11y.has_open()) {
      const AccessibilityNode& parent = m_a11y.current();
      d.place->accessibility = std::pair(parent.id, parent.children.size());
    }
    if (m_recording) d.place->dump = std::pair(m_dump.size(), m_dump_depth);
    return;
  }
}

namespace {

/// `items` with the runs that deferred elements added moved to where they
/// stand: each `(position, run)` goes before item `position` of the tree's
/// first `tree_count` items; runs not listed stay after them, in order.
template <class T>
std::vector<T> splice_runs(std::vector<T>& items, std::size_t tree_count,
                           std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> runs) {
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<bool> moved(items.size(), false);
  std::vector<T> out;
  out.reserve(items.size());
  std::size_t next = 0;
  for (const auto& [position, run] : runs) {
    for (; next < std::min(position, tree_count); ++next) out.push_back(std::move(items[next]));
    for (std::size_t i = run.first; i < run.second; ++i) {
      out.push_back(std::move(items[i]));
      moved[i] = true;
    }
  }
  for (; next < tree_count; ++next) out.push_back(std::move(items[next]));
  for (std::size_t i = tree_count; i < items.size(); ++i) {
    if (!moved[i]) out.push_back(std::move(items[i]));
  }
  return out;
}

}  // namespace

void ElementContext::place_deferred_tab_stops(std::size_t tree_stops) {
  std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> runs;
  std::vector<const DeferredRecord*> placed;
  for (const DeferredRecord& d : m_deferred) {
    if (d.place && d.place->marked && d.tab_stops.end > d.tab_stops.begin) placed.push_back(&d);
  }
  if (placed.empty()) return;
  // In the order they were deferred, not drawn.
  std::ranges::sort(placed, {}, &DeferredRecord::sequence);
  for (const DeferredRecord* d : placed) runs.push_back({d->place->tab_stops, {d->tab_stops.begin, d->tab_stops.end}});
  m_tab_stops = splice_runs(m_tab_stops, tree_stops, std::move(runs));
}

void ElementContext::place_deferred_dump() {
  std::vector<const DeferredRecord*> placed;
  std::size_t tree_lines = m_dump.size();
  for (const DeferredRecord& d : m_deferred) {
    tree_lines = std::min(tree_lines, d.dump.begin);
    if (d.place && d.place->dump && d.dump.end > d.dump.begin) placed.push_back(&d);
  }
  if (placed.empty()) return;
  std::ranges::sort(placed, {}, &DeferredRecord::sequence);
  std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> runs;
  for (const DeferredRecord* d : placed) {
    // Its lines go one level below the element it stands in.
    for (std::size_t i = d->dump.begin; i < d->dump.end; ++i) m_dump[i].depth += d->place->dump->second;
    runs.push_back({d->place->dump->first, {d->dump.begin, d->dump.end}});
  }
  m_dump = splice_runs(m_dump, tree_lines, std::move(runs));
}

void ElementContext::place_deferred_accessibility() {
  if (!m_a11y_tree) return;
  AccessibilityTree& tree = *m_a11y_tree;
  auto window = tree.nodes.find(tree.root);
  if (window == tree.nodes.end()) return;
  struct Move {
    std::uint64_t parent;
    std::size_t position;
    std::size_t sequence;
    std::vector<std::uint64_t> nodes;
  };
  std::vector<Move> moves;
  const std::vector<std::uint64_t>& top = window->second.children;
  for (const DeferredRecord& d : m_deferred) {
    if (!d.place || !d.place->accessibility || d.accessibility.end <= d.accessibility.begin) continue;
    if (d.accessibility.end > top.size() || !tree.nodes.contains(d.place->accessibility->first)) continue;
    moves.push_back({d.place->accessibility->first, d.place->accessibility->second, d.sequence,
                     std::vector<std::uint64_t>(top.begin() + static_cast<std::ptrdiff_t>(d.accessibility.begin),
                                                top.begin() + static_cast<std::ptrdiff_t>(d.accessibility.end))});
  }
  if (moves.empty()) return;
  for (const Move& m : moves) {
    std::erase_if(window->second.children, [&](std::uint64_t id) { return std::ranges::find(m.nodes, id) != m.nodes.end(); });
  }
  // Later places first, so the positions of earlier ones still hold; at one
  // place the first deferred goes in last, in front of the others.
  std::ranges::sort(moves, [](const Move& a, const Move& b) {
    return a.position != b.position ? a.position > b.position : a.sequence > b.sequence;
  });
  for (const Move& m : moves) {
    std::vector<std::uint64_t>& children = tree.nodes[m.parent].children;
    const auto at = children.begin() + static_cast<std::ptrdiff_t>(std::min(m.position, children.size()));
    children.insert(at, m.nodes.begin(), m.nodes.end());
  }
}

// --- Dispatch ----------------------------------------------------------------

void ElementContext::record_rendered_view(EntityId view) {
  if (m_window != nullptr) m_window->record_rendered_view(view);
}

void ElementContext::dispatch(const PlatformInput& input) {
  const std::vector<bool> hovered_before = m_hovered;
  const std::optional<GlobalElementId> focused_before = m_focused;
  const bool dragging_before = m_file_drag.has_value();
  // A key or a press acts where the focus is: fallen back, it stays there now.
  if (std::holds_alternative<KeyDownEvent>(input) || std::holds_alternative<MouseDownEvent>(input)) {
    m_fallback_home.reset();
  }
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, KeyDownEvent> || std::is_same_v<E, KeyUpEvent> ||
                      std::is_same_v<E, ModifiersChangedEvent>) {
          // Keys leave the pointer where it is.
        } else if constexpr (std::is_same_v<E, MouseExitEvent>) {
          m_mouse_inside = false;
        } else if constexpr (std::is_same_v<E, FileDropEvent>) {
          m_mouse = e.position;
          m_mouse_inside = e.phase != FileDropEvent::Phase::Exited;
          if (e.phase == FileDropEvent::Phase::Entered) m_file_drag = e.paths;
        } else {
          m_mouse = e.position;
          m_mouse_inside = true;
        }
      },
      input);
  // Hover follows the pointer against the last frame's hitboxes, before any
  // listener runs.
  hit_test();

  m_propagate = true;
  m_default_prevented = false;
  const auto kind = static_cast<std::uint8_t>(input.index());
  // Listeners are registered only while painting, and no frame is drawn
  // during a dispatch, so the list cannot change under these loops.
  m_dispatching = true;
  if (const auto* key = std::get_if<KeyDownEvent>(&input)) {
    dispatch_key_down(*key);
  } else {
    m_dispatch.dispatch(input, kind, *this, [this] { return m_propagate; });
  }

  m_dispatching = false;

  if (std::holds_alternative<MouseDownEvent>(input) && !m_default_prevented) {
    std::optional<GlobalElementId> target;
    for (auto it = m_focusables.rbegin(); it != m_focusables.rend(); ++it) {
      if (is_hovered(it->second)) {
        target = it->first;
        break;
      }
    }
    // A press moves the focus by pointer, even onto the element that holds
    // it already: the keyboard focus look goes.
    m_keyboard_focus = false;
    m_focused = target;
  }
  if (const auto* drop = std::get_if<FileDropEvent>(&input)) {
    if (drop->phase == FileDropEvent::Phase::Submit || drop->phase == FileDropEvent::Phase::Exited) {
      m_file_drag.reset();
    }
  }
  if (m_hovered != hovered_before || m_focused != focused_before || m_file_drag.has_value() != dragging_before) {
    m_dirty = true;
  }
}

// --- Accessibility -------------------------------------------------------------

bool ElementContext::open_accessibility_node(AccessibilityNode node, Bounds bounds) {
  // Without an id of its own the element would take its ancestor's node id.
  const std::uint64_t id = current_global_id().hash;
#ifndef NDEBUG
  VESKA_VERIFY_MSG(!m_id_stack.empty(), "an element without an id declared an accessibility node");
  VESKA_VERIFY_MSG(!m_a11y.contains(id), "two elements declared accessibility nodes with one id");
#endif
  if (m_id_stack.empty() || m_a11y.contains(id)) return false;
  node.id = id;
  if (!node.bounds) {
    const Bounds b = device(bounds);
    node.bounds = AccessibleRect{b.left(), b.top(), b.right(), b.bottom()};
  }
  const std::optional<GlobalElementId> focus_slot = m_dispatch.node(m_dispatch.current()).focus;
  const bool focused = node.states.focused || (focus_slot && focus_slot == m_focused);
  if (focus_slot && std::find(node.actions.begin(), node.actions.end(), AccessibilityAction::Focus) == node.actions.end()) {
    node.actions.push_back(AccessibilityAction::Focus);
  }
  m_a11y.push(std::move(node));
  if (focused) m_a11y.set_focus(id);
  if (focus_slot) {
    m_a11y_actions.push_back({id, AccessibilityAction::Focus,
                              [slot = *focus_slot](const AccessibilityActionRequest&, ElementContext& cx) {
                                if (cx.m_focused != slot) cx.m_dirty = true;
                                cx.m_focused = slot;
                                cx.m_fallback_home.reset();
                                cx.m_keyboard_focus = true;
                              }});
  }
  return true;
}

void ElementContext::on_accessibility_action(AccessibilityAction action, AccessibilityActionHandler handler) {
  if (!m_a11y_building || !m_a11y.has_open()) return;
  AccessibilityNode& node = m_a11y.current();
  if (std::find(node.actions.begin(), node.actions.end(), action) == node.actions.end()) node.actions.push_back(action);
  // A later handler for the same action replaces the built-in one.
  std::erase_if(m_a11y_actions, [&](const AccessibilityActionRecord& r) { return r.node == node.id && r.action == action; });
  m_a11y_actions.push_back({node.id, action, std::move(handler)});
}

bool ElementContext::perform_accessibility_action(const AccessibilityActionRequest& request) {
  for (const AccessibilityActionRecord& r : m_a11y_actions) {
    if (r.node != request.target || r.action != request.action) continue;
    // A copy: the handler may refresh the window, which rebuilds the list later.
    AccessibilityActionHandler handler = r.handler;
    handler(request, *this);
    return true;
  }
  return false;
}

// --- Keyboard ----------------------------------------------------------------

void ElementContext::track_focus(const FocusHandle& handle) {
  m_dispatch.set_focus(focus_element_id(handle.id()));
  m_tab_stops.push_back({handle.id(), handle.get_tab_index(), handle.is_tab_stop()});
}

void ElementContext::focus(const FocusHandle& handle) { request_focus(focus_element_id(handle.id())); }

void ElementContext::focus_by_keyboard(const FocusHandle& handle) {
  request_focus(focus_element_id(handle.id()), true);
}

void ElementContext::request_focus(std::optional<GlobalElementId> id, bool keyboard) {
  if (m_drawing) {
    m_pending_focus = id;
    m_pending_keyboard_focus = keyboard;
    return;
  }
  // Asked for again, an element the frame no longer paints is waited for
  // like one never painted.
  m_focus_requested = true;
  m_fallback_home.reset();
  // Focusing the element that holds the focus again keeps its look, unless
  // a key asks for the keyboard's.
  if (m_focused != id || (keyboard && !m_keyboard_focus)) {
    m_dirty = true;
    m_keyboard_focus = keyboard;
  }
  m_focused = id;
}

bool ElementContext::contains_focused(const FocusHandle& handle) const {
  if (!m_focused) return false;
  const auto node = m_dispatch.focusable_node(*m_focused);
  if (!node) return false;
  const GlobalElementId id = focus_element_id(handle.id());
  for (DispatchNodeId n : m_dispatch.path_to(*node)) {
    if (m_dispatch.node(n).focus == id) return true;
  }
  return false;
}

std::vector<FocusId> ElementContext::focus_path() const {
  std::vector<FocusId> path;
  if (!m_focused) return path;
  const auto node = m_dispatch.focusable_node(*m_focused);
  if (!node) return path;
  for (DispatchNodeId n : m_dispatch.path_to(*node)) {
    const std::optional<GlobalElementId> slot = m_dispatch.node(n).focus;
    if (!slot) continue;
    // Every tracked handle of the frame is among its tab entries, stops or not.
    for (const FocusableEntry& e : m_tab_stops) {
      if (focus_element_id(e.id) == *slot) {
        path.push_back(e.id);
        break;
      }
    }
  }
  return path;
}

void ElementContext::move_focus(const FocusHandle* trap, bool forward, bool from_edge) {
  m_fallback_home.reset();
  std::vector<FocusableEntry> stops;
  const bool trapped = trap != nullptr && contains_focused(*trap);
  for (const FocusableEntry& e : m_tab_stops) {
    if (trapped) {
      // Only the stops painted inside the trap's element take part.
      const auto node = m_dispatch.focusable_node(focus_element_id(e.id));
      if (!node) continue;
      const GlobalElementId trap_id = focus_element_id(trap->id());
      bool inside = false;
      for (DispatchNodeId n : m_dispatch.path_to(*node)) inside = inside || m_dispatch.node(n).focus == trap_id;
      if (!inside || e.id == trap->id()) continue;
    }
    stops.push_back(e);
  }
  const std::vector<FocusId> order = tab_order(stops);
  std::optional<FocusId> current;
  for (FocusId id : order) {
    if (!from_edge && m_focused == focus_element_id(id)) current = id;
  }
  if (const auto next = next_tab_stop(order, current, forward)) {
    m_focused = focus_element_id(*next);
    m_keyboard_focus = true;
    m_dirty = true;
  }
}

void ElementContext::focus_next(const FocusHandle* trap) { move_focus(trap, true); }
void ElementContext::focus_previous(const FocusHandle* trap) { move_focus(trap, false); }
void ElementContext::focus_first(const FocusHandle* trap) { move_focus(trap, true, true); }
void ElementContext::focus_last(const FocusHandle* trap) { move_focus(trap, false, true); }

std::vector<KeyDispatchLevel> ElementContext::focus_levels() const {
  std::optional<DispatchNodeId> target;
  if (m_focused) target = m_dispatch.focusable_node(*m_focused);
  std::vector<KeyDispatchLevel> levels;
  // With nothing focused on this frame, keys go to the root element (the
  // first node below the window's own): its key context and listeners.
  if (!target && m_dispatch.size() > 1) target = DispatchNodeId{1};
  for (DispatchNodeId n : m_dispatch.path_to(target.value_or(DispatchNodeId{0}))) {
    const DispatchTree::Node& node = m_dispatch.node(n);
    KeyDispatchLevel level;
    if (!node.key_context.empty()) {
      auto context = KeyContext::parse(node.key_context);
      if (!context) fatal("an element's key context does not parse: ", context.error().message());
      level.context = std::move(*context);
    }
    level.key_listeners = node.key_listeners;
    level.action_listeners = node.action_listeners;
    levels.push_back(std::move(level));
  }
  return levels;
}

void ElementContext::dispatch_key_down(const KeyDownEvent& event) {
  static const Keymap k_no_bindings;
  const Keymap& keymap = m_app != nullptr ? m_app->keymap() : k_no_bindings;
  const std::vector<KeyDispatchLevel> levels = focus_levels();
  // The handler may be replaced by a frame drawn from a listener's update;
  // it lives until this dispatch ends.
  const std::shared_ptr<InputHandler> handler = m_input_handler;
  m_last_key = quirn::dispatch_key_down(event, levels, keymap, handler.get(), this);
  if (m_last_key.handled()) m_propagate = false;
}

bool ElementContext::dispatch_action(const AnyAction& action) {
  const std::vector<KeyDispatchLevel> levels = focus_levels();
  return quirn::dispatch_action(action, levels, this);
}

// --- Painting ------------------------------------------------------------------

GpuBounds ElementContext::device_mask() const { return GpuBounds::from(device(content_mask())); }

void ElementContext::paint_quad(const PaintQuad& q) {
  if (std::optional<QuadInstance> inst = quad_instance(q)) m_scene.insert_quad(*inst);
}

void ElementContext::paint_quad(const PaintQuad& q, const PaintVisibility& visibility) {
  const std::optional<QuadInstance> inst = quad_instance(q);
  if (!inst) return;
  const std::shared_ptr<PaintVisibility::State>& state = visibility.m_state;
  if (!m_scene.insert_switchable_quad(*inst, state->shown)) return;
  m_switched.push_back(state);
  // The visibility learns the window, so that a change asks it to draw again.
  if (m_app == nullptr || m_window == nullptr) return;
  if (state->app.expired()) state->app = m_app->weak_from_this();
  const WindowId id = m_window->id();
  if (std::find(state->windows.begin(), state->windows.end(), id) == state->windows.end()) {
    state->windows.push_back(id);
  }
}

bool ElementContext::painted_under(const PaintVisibility& visibility) const {
  return std::find(m_switched.begin(), m_switched.end(), visibility.m_state) != m_switched.end();
}

bool ElementContext::repaint_visibilities() {
  for (std::size_t i = 0; i < m_switched.size(); ++i) m_scene.switch_quad(i, m_switched[i]->shown);
  return m_scene.note_switched();
}

namespace {

/// Device-pixel corner radii of a box, each capped at half the box's
/// smaller side: a pill asks for an oversized radius ("as round as it
/// gets"), and a radius past the half would leave the rounded-box distance
/// outside the whole box, so nothing would be drawn.
GpuCorners capped_corners(Corners<float> radii, float scale, const GpuBounds& device_bounds) {
  const float cap = std::max(0.0f, std::min(device_bounds.width, device_bounds.height) / 2);
  auto one = [&](float r) { return std::clamp(r * scale, 0.0f, cap); };
  return {one(radii.top_left), one(radii.top_right), one(radii.bottom_right), one(radii.bottom_left)};
}

}  // namespace

std::optional<QuadInstance> ElementContext::quad_instance(const PaintQuad& q) const {
  QuadInstance inst;
  inst.bounds = GpuBounds::from(device(q.bounds));
  inst.content_mask = device_mask();
  // Most boxes of a long list lie outside the window; the scene would drop them.
  if (!Scene::is_visible(inst.bounds, inst.content_mask)) return std::nullopt;
  float o = opacity();
  inst.border_style = static_cast<std::uint32_t>(q.border_style);
  inst.background = GpuBackground::from(q.background.fade(o));
  inst.border_color = GpuColor::from(q.border_color.fade(o));
  inst.corner_radii = capped_corners(q.corner_radii, m_scale, inst.bounds);
  inst.border_widths = {q.border_widths.top * m_scale, q.border_widths.right * m_scale,
                        q.border_widths.bottom * m_scale, q.border_widths.left * m_scale};
  return inst;
}

void ElementContext::paint_shadows(Bounds bounds, Corners<float> radii, std::span<const BoxShadow> shadows) {
  for (const BoxShadow& s : shadows) {
    ShadowInstance inst;
    inst.blur_radius = s.blur_radius * m_scale;
    Bounds shadow_bounds = bounds.offset(s.offset).dilate(s.inset ? -s.spread_radius : s.spread_radius);
    inst.bounds = GpuBounds::from(device(shadow_bounds));
    inst.corner_radii = capped_corners(radii, m_scale, inst.bounds);
    inst.content_mask = device_mask();
    inst.color = GpuColor::from(s.color.fade(opacity()));
    inst.element_bounds = GpuBounds::from(device(bounds));
    inst.element_corner_radii = capped_corners(radii, m_scale, inst.element_bounds);
    inst.inset = s.inset ? 1 : 0;
    m_scene.insert_shadow(inst);
  }
}

void ElementContext::paint_underline(Point origin, float width, float thickness, Hsla color, bool wavy) {
  UnderlineInstance u;
  float height = wavy ? thickness * 3 : thickness;
  u.bounds = GpuBounds::from(device(Bounds{origin, {width, height}}));
  u.content_mask = device_mask();
  u.color = GpuColor::from(color.fade(opacity()));
  u.thickness = thickness * m_scale;
  u.wavy = wavy ? 1 : 0;
  m_scene.insert_underline(u);
}

void ElementContext::paint_path(const PathMesh& mesh, const Background& brush) {
  ScenePath p;
  p.bounds = GpuBounds::from(device(mesh.bounds));
  p.content_mask = device_mask();
  p.color = GpuBackground::from(brush.fade(opacity()));
  p.vertices.reserve(mesh.vertices.size());
  for (PathVertex v : mesh.vertices) {
    v.xy_position[0] *= m_scale;
    v.xy_position[1] *= m_scale;
    p.vertices.push_back(v);
  }
  m_scene.insert_path(std::move(p));
}

namespace {

// A byte range's horizontal extent within one row of a line: from the first
// glyph at or after its start to the first glyph at or after its end (the
// row's end when none), in unwrapped-line x.
struct RowGlyphs {
  const LineLayout& layout;
  std::size_t row_start;  // byte index
  std::size_t row_end;
  float row_start_x;
  float row_end_x;

  std::pair<float, float> extent(std::size_t start, std::size_t end) const {
    float x0 = row_end_x;
    float x1 = row_end_x;
    bool found_start = false;
    for (const ShapedRun& run : layout.runs) {
      for (const ShapedGlyph& g : run.glyphs) {
        if (g.index < row_start || g.index >= row_end) continue;
        if (!found_start && g.index >= start) {
          x0 = g.position.x;
          found_start = true;
        }
        if (g.index >= end) {
          x1 = g.position.x;
          return {x0, x1};
        }
      }
    }
    return {x0, x1};
  }
};

}  // namespace

std::size_t ElementContext::GlyphKeyHash::operator()(const GlyphKey& k) const {
  std::uint32_t size_bits, scale_bits;
  std::memcpy(&size_bits, &k.font_size, sizeof size_bits);
  std::memcpy(&scale_bits, &k.scale_factor, sizeof scale_bits);
  std::uint64_t h = (static_cast<std::uint64_t>(k.font_id) << 32 | k.glyph_id) * 0x9e3779b97f4a7c15ULL;
  h = mix_key(h, static_cast<std::uint64_t>(size_bits) << 32 | scale_bits);
  return static_cast<std::size_t>(mix_key(h, static_cast<std::uint64_t>(k.subpixel_x) << 16 | k.subpixel_y << 8 |
                                             static_cast<unsigned>(k.is_emoji) << 1 | static_cast<unsigned>(k.subpixel_rendering)));
}

void ElementContext::paint_line(Point origin, const WrappedLine& line, float line_height,
                                std::span<const DecorationRun> decorations, std::size_t rows,
                                std::optional<Hsla> color, std::span<const float> row_shifts) {
  const LineLayout& layout = line.layout();
  if (decorations.empty()) decorations = line.unwrapped.decorations;
  rows = std::min(rows, line.row_count());
  // A line of nothing but glyphs whose rows all lie above or below the
  // mask (most lines of a long list) paints nothing: each row's box, as the
  // glyphs below test it, misses the mask.
  if (rows > 0) {
    const Bounds& mask = m_masks.back();
    const float last_top = origin.y + static_cast<float>(rows - 1) * line_height;
    const auto plain_glyphs = [](const DecorationRun& d) { return !d.background && !d.underline && !d.strikethrough; };
    if ((origin.y >= mask.bottom() || last_top + line_height <= mask.top()) &&
        std::ranges::all_of(decorations, plain_glyphs)) {
      return;
    }
  }
  const float half_leading = (line_height - (layout.ascent + layout.descent)) / 2;

  // Reused across calls: most lines paint one or two rows, every frame.
  thread_local std::vector<RowGlyphs> row_glyphs;
  row_glyphs.clear();
  for (std::size_t r = 0; r < rows; ++r) {
    bool last = r + 1 == line.row_count();
    row_glyphs.push_back({layout, line.row_start_index(r), last ? SIZE_MAX : line.row_start_index(r + 1),
                          line.row_start_x(r), last ? layout.width : line.row_start_x(r + 1)});
  }
  auto row_origin = [&](std::size_t r) {
    const float shift = r < row_shifts.size() ? row_shifts[r] : 0.0f;
    return Point{origin.x + shift - row_glyphs[r].row_start_x, origin.y + static_cast<float>(r) * line_height};
  };

  // Backgrounds go under every glyph of the line, so a neighbour's glyph
  // reaching into a highlighted run stays visible.
  std::size_t run_start = 0;
  for (const DecorationRun& d : decorations) {
    if (d.background) {
      for (std::size_t r = 0; r < rows; ++r) {
        auto [x0, x1] = row_glyphs[r].extent(run_start, run_start + d.len);
        if (x1 <= x0) continue;
        Point o = row_origin(r);
        PaintQuad q;
        q.bounds = {{o.x + x0, o.y}, {x1 - x0, line_height}};
        q.background = solid_background(*d.background);
        paint_quad(q);
      }
    }
    run_start += d.len;
  }

  // Underlines and strike-throughs at the font's metrics, over the glyphs.
  auto decorate = [&] {
    std::size_t run_start = 0;
    for (const DecorationRun& d : decorations) {
      if (d.underline || d.strikethrough) {
        FontId font = layout.runs.empty() ? 0 : layout.runs.front().font_id;
        const FontMetrics& m = m_text_system.metrics(font);
        float em = layout.font_size / static_cast<float>(m.units_per_em);
        for (std::size_t r = 0; r < rows; ++r) {
          auto [x0, x1] = row_glyphs[r].extent(run_start, run_start + d.len);
          if (x1 <= x0) continue;
          Point o = row_origin(r);
          float baseline = o.y + half_leading + layout.ascent;
          if (d.underline) {
            float y = baseline - m.underline_position * em;
            paint_underline({o.x + x0, y}, x1 - x0, d.underline->thickness,
                            d.underline->color.value_or(color.value_or(d.color)), d.underline->wavy);
          }
          if (d.strikethrough) {
            float y = baseline - m.x_height * em / 2 - d.strikethrough->thickness / 2;
            paint_underline({o.x + x0, y}, x1 - x0, d.strikethrough->thickness,
                            d.strikethrough->color.value_or(color.value_or(d.color)), false);
          }
        }
      }
      run_start += d.len;
    }
  };

  // Glyphs, each in its run's colour.
  const GpuBounds mask = device_mask();
  // Read once: a tile freed meanwhile would be as stale without the slots.
  const std::uint64_t generation = m_atlas->generation();
  // A line in one colour painted as it was last time takes its sprites
  // from then. (Its decorations only colour glyphs when no colour is given.)
  PaintedLines::Probe probe;
  std::uint64_t probe_key = 0;
  // Rows moved by alignment are not what the remembered sprites hold.
  const bool reusable = color.has_value() && generation != 0 && row_shifts.empty();
  PaintedLines* painted_lines = nullptr;
  if (reusable) {
    painted_lines = &t_painted_lines[this];
    probe.layout = &layout;
    probe.owner = &line.unwrapped.layout;
    probe.rows = line.wrap_boundaries;
    probe.at = {rows, origin, line_height, *color, opacity(), mask, m_scale, generation};
    probe_key = mix_key(mix_key(reinterpret_cast<std::uintptr_t>(&layout), std::bit_cast<std::uint32_t>(origin.x)),
                    std::bit_cast<std::uint32_t>(origin.y));
    if (PaintedLines::Entry* painted = painted_lines->find(probe_key, probe)) {
      if (!painted->sprites.empty()) {
        painted->placed(
            m_scene.insert_monochrome_sprite_run(painted->sprites, painted->run, painted->at.mask, painted->places));
      }
      decorate();
      return;
    }
  }
  bool any_emoji = false;
  if (generation != 0 && m_glyph_slots.empty()) m_glyph_slots.resize(k_glyph_slots);
  m_glyph_run.clear();
  std::size_t deco_ix = 0;
  std::size_t deco_start = 0;
  auto decoration_for = [&](std::size_t index) -> const DecorationRun* {
    if (decorations.empty()) return nullptr;
    if (index < deco_start) {
      deco_ix = 0;
      deco_start = 0;
    }
    while (deco_ix + 1 < decorations.size() && index >= deco_start + decorations[deco_ix].len) {
      deco_start += decorations[deco_ix].len;
      ++deco_ix;
    }
    return &decorations[deco_ix];
  };
  // What every glyph of a row shares is worked out once per row.
  struct RowPaint {
    float origin_x;
    float baseline;
    bool visible;
  };
  thread_local std::vector<RowPaint> row_paint;
  row_paint.resize(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    Point o = row_origin(r);
    Bounds row_box{{o.x + row_glyphs[r].row_start_x, o.y},
                   {row_glyphs[r].row_end_x - row_glyphs[r].row_start_x, line_height}};
    row_paint[r] = {o.x, o.y + half_leading + layout.ascent, !row_box.intersect(content_mask()).is_empty()};
  }
  std::size_t row = 0;
  const std::size_t end_index = rows < line.row_count() ? line.row_start_index(rows) : SIZE_MAX;
  for (std::size_t run_ix = 0; run_ix < layout.runs.size(); ++run_ix) {
    const ShapedRun& run = layout.runs[run_ix];
    SpriteAtlasKey atlas_key{GlyphKey{run.font_id, 0, layout.font_size, 0, 0, m_scale, false, false}};
    GlyphKey& key = std::get<GlyphKey>(atlas_key.value);
    const AtlasBuild rasterize = [&]() -> std::expected<std::optional<AtlasImage>, AtlasError> {
      auto image = m_text_system.platform().rasterize_glyph(key, m_raster_bounds[key]);
      if (!image) return std::optional<AtlasImage>();
      return std::optional<AtlasImage>(std::move(*image));
    };
    for (const ShapedGlyph& g : run.glyphs) {
      if (g.index >= end_index) continue;
      while (row + 1 < rows && g.index >= row_glyphs[row + 1].row_start) ++row;
      if (g.index < row_glyphs[row].row_start || !row_paint[row].visible) continue;
      const RowPaint& rp = row_paint[row];
      float device_x = (rp.origin_x + g.position.x) * m_scale;
      float whole_x = std::floor(device_x);
      key.glyph_id = g.id;
      key.is_emoji = g.is_emoji;
      // Colour glyphs are bitmaps and sit on whole pixels; outlines get one
      // of four quarter-pixel variants.
      key.subpixel_x =
          g.is_emoji ? 0 : static_cast<std::uint8_t>(std::min(3.0f, std::floor((device_x - whole_x) * 4)));
      GlyphSlot* slot = nullptr;
      if (generation != 0) {
        const std::uint32_t h = (key.glyph_id * 0x9E3779B1u) ^ (key.font_id * 0x85EBCA77u) ^ key.subpixel_x;
        slot = &m_glyph_slots[(h ^ (h >> 15)) & (k_glyph_slots - 1)];
      }
      RasterBounds rb;
      SpriteTile tile;
      if (slot != nullptr && slot->generation == generation && slot->key == key) {
        if (!slot->tile) continue;
        rb = slot->bounds;
        tile = *slot->tile;
      } else {
        auto bounds_it = m_raster_bounds.find(key);
        if (bounds_it == m_raster_bounds.end()) {
          auto raster = m_text_system.platform().glyph_raster_bounds(key);
          bounds_it = m_raster_bounds.emplace(key, raster ? *raster : RasterBounds{}).first;
        }
        rb = bounds_it->second;
        if (rb.width <= 0 || rb.height <= 0) {
          if (slot != nullptr) *slot = {key, generation, rb, std::nullopt};
          continue;
        }
        auto found = m_atlas->get_or_insert_with(atlas_key, rasterize);
        if (!found || !*found) continue;
        tile = **found;
        if (slot != nullptr) *slot = {key, generation, rb, tile};
      }
      GpuBounds at{whole_x + static_cast<float>(rb.x),
                   std::round((rp.baseline + g.position.y) * m_scale) + static_cast<float>(rb.y),
                   static_cast<float>(tile.width), static_cast<float>(tile.height)};
      if (g.is_emoji) {
        any_emoji = true;
        PolychromeSpriteInstance s;
        s.tile = tile;
        s.opacity = opacity();
        s.bounds = at;
        s.content_mask = mask;
        m_scene.insert_polychrome_sprite(s);
        continue;
      }
      const DecorationRun* d = decoration_for(g.index);
      MonochromeSpriteInstance s;
      s.tile = tile;
      s.bounds = at;
      s.content_mask = mask;
      s.color = GpuColor::from((color ? *color : d ? d->color : black()).fade(opacity()));
      m_glyph_run.push_back(s);
    }
  }
  GpuBounds run_bounds;
  Scene::SpriteRunPlace place;
  if (!m_glyph_run.empty()) {
    // The run's box is the union of its glyphs, which may reach outside the rows.
    Bounds run = m_glyph_run.front().bounds.to_bounds();
    for (const auto& g : m_glyph_run) run = run.union_with(g.bounds.to_bounds());
    run_bounds = GpuBounds::from(run);
    place = m_scene.insert_monochrome_sprite_run(m_glyph_run, run_bounds);
  }
  if (reusable && !any_emoji) painted_lines->store(probe_key, probe, m_glyph_run, run_bounds).placed(place);
  decorate();
}

void ElementContext::paint_sprite(Bounds bounds, const SpriteTile& tile, Hsla color) {
  MonochromeSpriteInstance s;
  s.tile = tile;
  // Whole device pixels, one per texel: at a fractional place the sampler
  // blends in the neighbouring tile's edge of the atlas, which shows as a
  // faint dash beside an icon (layouts centre icons on half pixels).
  Bounds placed = device(bounds);
  placed.origin = {std::round(placed.origin.x), std::round(placed.origin.y)};
  placed.size = {static_cast<float>(tile.width), static_cast<float>(tile.height)};
  s.bounds = GpuBounds::from(placed);
  s.content_mask = device_mask();
  s.color = GpuColor::from(color.fade(opacity()));
  m_scene.insert_monochrome_sprite(s);
}

void ElementContext::paint_image(Bounds bounds, Corners<float> radii, const SpriteTile& tile, bool grayscale) {
  PolychromeSpriteInstance s;
  s.tile = tile;
  s.grayscale = grayscale ? 1 : 0;
  s.opacity = opacity();
  s.bounds = GpuBounds::from(device(bounds));
  s.content_mask = device_mask();
  s.corner_radii = capped_corners(radii, m_scale, s.bounds);
  m_scene.insert_polychrome_sprite(s);
}

std::string format_bounds(Bounds b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%g,%g %gx%g", static_cast<double>(b.origin.x), static_cast<double>(b.origin.y),
                static_cast<double>(b.size.width), static_cast<double>(b.size.height));
  return buf;
}

void ElementContext::dump(std::string line) {
  if (m_recording) m_dump.push_back({m_dump_depth, std::move(line)});
}

// --- Element memory --------------------------------------------------------------

#if defined(_WIN32)

// The Windows toolchain's thread-local objects are torn down at thread exit
// in an order that lets a late element drop read a list already gone, so
// element memory comes straight from the allocator there.
void* detail::allocate_element_block(std::size_t size) { return ::operator new(size); }

void detail::free_element_block(void* block, std::size_t /*size*/) noexcept { ::operator delete(block); }

#else

namespace {

// Blocks come in steps of 64 bytes up to 2 KiB (a div, a text, a child
// list of a few); each thread keeps those freed on it for the next frame,
// up to a bound, so a window whose tree shrank gives the memory back.
constexpr std::size_t k_block_step = 64;
constexpr std::size_t k_largest_block = 2048;
constexpr std::size_t k_block_sizes = k_largest_block / k_block_step;
constexpr std::size_t k_kept_bytes = std::size_t{16} << 20;

#if defined(__SANITIZE_ADDRESS__)

// A sanitized build lists the free blocks outside them, so that a kept
// block stays poisoned whole and an element used after its frame is found.
struct FreeBlocks {
  std::vector<void*> blocks;
  bool empty() const { return blocks.empty(); }
  void* pop() {
    void* block = blocks.back();
    blocks.pop_back();
    return block;
  }
  bool push(void* block) noexcept {
    try {
      blocks.push_back(block);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  template <class F>
  void drain(F&& f) {
    for (void* block : blocks) f(block);
    blocks.clear();
  }
};

#else

// Elsewhere each free block holds the link to the next one: taking and
// giving back a block touches only the block and the list's head.
struct FreeBlocks {
  struct Link {
    Link* next;
  };
  Link* head = nullptr;
  bool empty() const { return head == nullptr; }
  void* pop() {
    Link* block = head;
    head = block->next;
    return block;
  }
  bool push(void* block) noexcept {
    head = ::new (block) Link{head};
    return true;
  }
  template <class F>
  void drain(F&& f) {
    while (head != nullptr) f(pop());
  }
};

#endif

struct ElementBlocks {
  FreeBlocks free[k_block_sizes];
  std::size_t kept = 0;
  ~ElementBlocks();
};

// Set once the thread's lists are gone (an element dropped by a thread's
// last destructors goes to the allocator): trivially destroyed, so it can
// be read at any time.
thread_local bool t_element_blocks_gone = false;
thread_local ElementBlocks t_element_blocks;

ElementBlocks::~ElementBlocks() {
  t_element_blocks_gone = true;
  for (std::size_t i = 0; i < k_block_sizes; ++i) {
    free[i].drain([i](void* block) {
      ASAN_UNPOISON_MEMORY_REGION(block, (i + 1) * k_block_step);
      ::operator delete(block);
    });
  }
}

}  // namespace

void* detail::allocate_element_block(std::size_t size) {
  if (size == 0 || size > k_largest_block || t_element_blocks_gone) return ::operator new(size);
  const std::size_t index = (size - 1) / k_block_step;
  const std::size_t block_size = (index + 1) * k_block_step;
  ElementBlocks& blocks = t_element_blocks;
  FreeBlocks& free = blocks.free[index];
  if (free.empty()) return ::operator new(block_size);
  void* block = free.pop();
  blocks.kept -= block_size;
  ASAN_UNPOISON_MEMORY_REGION(block, block_size);
  return block;
}

void detail::free_element_block(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  const std::size_t index = size == 0 ? 0 : (size - 1) / k_block_step;
  const std::size_t block_size = (index + 1) * k_block_step;
  if (size == 0 || size > k_largest_block || t_element_blocks_gone ||
      t_element_blocks.kept + block_size > k_kept_bytes) {
    ::operator delete(block);
    return;
  }
  ElementBlocks& blocks = t_element_blocks;
  if (!blocks.free[index].push(block)) {
    ::operator delete(block);
    return;
  }
  blocks.kept += block_size;
  ASAN_POISON_MEMORY_REGION(block, block_size);
}

#endif  // _WIN32

// --- AnyElement ----------------------------------------------------------------

LayoutId AnyElement::request_layout(ElementContext& cx) {
  VESKA_VERIFY(m_element);
  m_layout = m_element->request_layout(cx);
  m_laid_out = true;
  return m_layout;
}

void AnyElement::prepaint(ElementContext& cx) {
  // An element that is not displayed neither takes input nor draws.
  m_hidden = cx.layout_engine().is_hidden(m_layout);
  if (m_hidden) return;
  m_bounds = cx.layout_bounds(m_layout);
  m_element->prepaint(m_bounds, cx);
}

void AnyElement::paint(ElementContext& cx) {
  if (!m_hidden) m_element->paint(m_bounds, cx);
}

Size AnyElement::layout_as_root(AvailableSize available, ElementContext& cx) {
  if (!m_laid_out) request_layout(cx);
  cx.compute_layout(m_layout, available);
  return cx.layout_engine().layout_bounds(m_layout).size;
}

void AnyElement::prepaint_at(Point origin, ElementContext& cx) {
  cx.with_absolute_element_offset(origin, [&] {
    m_bounds = cx.layout_bounds(m_layout);
    m_element->prepaint(m_bounds, cx);
  });
}

// --- ElementId -------------------------------------------------------------------

std::string ElementId::to_string() const {
  if (!m_has_number) return m_name;
  if (m_name.empty()) return std::to_string(m_number);
  std::string s = m_name;
  s.append("-").append(std::to_string(m_number));
  return s;
}

std::uint64_t ElementId::compute_hash() const {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : m_name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  if (m_has_number) h = mix_key(h, static_cast<std::uint64_t>(m_number) + 1);
  return h;
}

}  // namespace veska::quirn
