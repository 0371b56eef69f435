#pragma once

/// The element layer's side of a window: what elements use while a frame is
/// built (layout, ids and state, offsets, clipping, opacity, inherited text,
/// hitboxes, listeners, deferred drawing, painting into the scene) and what
/// dispatches pointer input to the listeners of the last frame.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/dispatch_tree.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/input_handler.hpp"
#include "veska/quirn/key_dispatch.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/layout.hpp"
#include "veska/quirn/paint_visibility.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/scene.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/text.hpp"

namespace veska::quirn {

class App;
class Window;
class SpriteAtlas;
struct PathMesh;

struct HitboxId {
  std::uint32_t index = 0;
  friend bool operator==(HitboxId, HitboxId) = default;
};

enum class HitboxBehavior : std::uint8_t {
  /// Elements behind it are hovered too.
  Normal,
  /// Nothing behind it is hovered: overlays, menus and dialogs.
  BlockMouse,
};

struct Hitbox {
  HitboxId id;
  Bounds bounds;
};

/// A rounded, bordered box in logical pixels.
struct PaintQuad {
  Bounds bounds;
  Corners<float> corner_radii;
  Background background;
  Edges<float> border_widths;
  Hsla border_color;
  BorderStyle border_style = BorderStyle::Solid;
};

/// "x,y wxh", as text dumps write bounds.
std::string format_bounds(Bounds b);

/// One line of a laid-out tree's text dump.
struct DumpLine {
  int depth = 0;
  std::string text;
};

class ElementContext {
 public:
  ElementContext(std::shared_ptr<SpriteAtlas> atlas, std::shared_ptr<PlatformTextSystem> text_system);
  ~ElementContext();
  ElementContext(const ElementContext&) = delete;
  ElementContext& operator=(const ElementContext&) = delete;

  /// Builds one frame from `root`: layout, prepaint (then deferred
  /// elements by priority), hit testing, paint, batching. The previous
  /// frame's listeners and hitboxes are replaced.
  void draw(AnyElement root, Size viewport, float scale_factor);

  /// The application whose views this window renders, and the window.
  void set_window(App* app, Window* window) {
    m_app = app;
    m_window = window;
  }
  App* app() const { return m_app; }
  Window* window() const { return m_window; }
  /// Records that this frame rendered `view`, so notifying it redraws the window.
  void record_rendered_view(EntityId view);

  const Scene& scene() const { return m_scene; }
  /// The last frame is to be drawn whole, not only where it changed (a
  /// frame forced after the window's pixels were lost).
  void damage_whole_frame() { m_scene.damage_whole(); }
  float scale_factor() const { return m_scale; }
  Size viewport_size() const { return m_viewport; }
  SpriteAtlas& sprite_atlas() { return *m_atlas; }
  /// The window's text system: lines shaped in this frame or the last one
  /// are reused, so unchanged text is not shaped again.
  WindowTextSystem& text_system() { return m_text_system; }

  // --- Ids and per-element state -----------------------------------------

  /// Runs `f` with `id` pushed onto the id path.
  template <class F>
  decltype(auto) with_element_id(const ElementId& id, F&& f) {
    push_element_id(id);
    struct Pop {
      ElementContext* cx;
      ~Pop() { cx->pop_element_id(); }
    } pop{this};
    return f();
  }
  GlobalElementId current_global_id() const;

  /// The state of type `S` kept under `id`: created on first use, kept as
  /// long as the element is drawn every frame, dropped when a frame passes
  /// without it. Listeners may hold the pointer past the frame.
  template <class S>
  std::shared_ptr<S> element_state(GlobalElementId id) {
    std::shared_ptr<void>& slot = state_slot(id, &s_state_tag<S>);
    if (!slot) slot = std::make_shared<S>();
    return std::static_pointer_cast<S>(slot);
  }

  // --- Layout ----------------------------------------------------------------

  /// The layout reads `style` where it lies until the frame's layout is
  /// computed (it is not copied, which keeps a frame cheap): pass a style the
  /// element owns, never a local or a temporary.
  LayoutId request_layout(const Style& style, std::span<const LayoutId> children);
  /// `content_key` names what the measure reads (see `LayoutEngine`): a
  /// subtree of keyed leaves that did not change keeps last frame's layout.
  LayoutId request_measured_layout(const Style& style, MeasureFn measure,
                                   MeasuredWidth width = MeasuredWidth::FollowsSpace, std::uint64_t content_key = 0);
  /// Laid-out bounds in window coordinates (the element offset included).
  Bounds layout_bounds(LayoutId id) const;
  void compute_layout(LayoutId id, AvailableSize available);
  LayoutEngine& layout_engine() { return m_layout; }

  Point element_offset() const { return m_offsets.back(); }
  /// Moves the children prepainted inside `f` by `offset` (scrolling,
  /// anchored placement).
  template <class F>
  void with_element_offset(Point offset, F&& f) {
    m_offsets.push_back(m_offsets.back() + offset);
    f();
    m_offsets.pop_back();
  }
  template <class F>
  void with_absolute_element_offset(Point offset, F&& f) {
    m_offsets.push_back(offset);
    f();
    m_offsets.pop_back();
  }

  // --- Clipping, opacity, inherited text ------------------------------------

  Bounds content_mask() const { return m_masks.back(); }
  /// Clips what `f` paints (and hit testing of the hitboxes it inserts) to `mask`.
  template <class F>
  void with_content_mask(Bounds mask, F&& f) {
    m_masks.push_back(m_masks.back().intersect(mask));
    f();
    m_masks.pop_back();
  }
  float opacity() const { return m_opacity.back(); }
  template <class F>
  void with_opacity(float factor, F&& f) {
    m_opacity.push_back(m_opacity.back() * factor);
    f();
    m_opacity.pop_back();
  }
  const TextStyle& text_style() const { return m_text_styles.back(); }
  template <class F>
  void with_text_style(const TextStyleRefinement& r, F&& f) {
    TextStyle s = m_text_styles.back();
    s.refine(r);
    m_text_styles.push_back(std::move(s));
    f();
    m_text_styles.pop_back();
  }

  // --- Hitboxes, hover, groups ------------------------------------------------

  /// Registers an interactive area for this frame (prepaint), clipped by the
  /// current content mask.
  Hitbox insert_hitbox(Bounds bounds, HitboxBehavior behavior);
  /// True when the pointer is over the hitbox and nothing in front of it blocks it.
  bool is_hovered(HitboxId id) const;
  /// While a frame lays out (before its own hitboxes exist): whether the
  /// pointer is over the previous frame's hitbox `id`. An element keeps its
  /// last hitbox in its state and asks this, so a hover look that changes
  /// the layout is laid out in the frame that shows it.
  bool was_hovered(HitboxId id) const { return id.index < m_last_hovered.size() && m_last_hovered[id.index]; }
  std::optional<Point> mouse_position() const { return m_mouse_inside ? std::optional(m_mouse) : std::nullopt; }
  /// Group hover: an ancestor registers its hitbox under a name while its
  /// subtree prepaints and paints; descendants ask whether it is hovered.
  void push_group(const std::string& name, HitboxId id);
  void pop_group(const std::string& name);
  std::optional<HitboxId> group_hitbox(const std::string& name) const;

  // --- Listeners (registered while painting; they last one frame) ------------

  template <class E>
  using Listener = std::function<void(const E&, DispatchPhase, ElementContext&)>;

  /// A window-wide listener: it sees every event of its kind, wherever the
  /// pointer is (drag selection, releasing a press outside its element).
  template <class E>
  void on_mouse_event(Listener<E> listener) {
    add_listener(variant_index<E>(), [l = std::move(listener)](const PlatformInput& in, DispatchPhase p,
                                                               ElementContext& cx) { l(std::get<E>(in), p, cx); });
  }
  /// Runs `f` with a new dispatch node (child of the current one) current:
  /// the listeners, hitbox, key context and focus slot set inside belong to it.
  template <class F>
  void with_dispatch_node(F&& f) {
    m_dispatch.push_node();
    f();
    m_dispatch.pop_node();
  }
  /// The current dispatch node's element id, hitbox and key context.
  void set_dispatch_element(GlobalElementId element);
  void set_dispatch_hitbox(HitboxId hitbox) { m_dispatch.set_hitbox(hitbox.index); }
  void set_key_context(std::string context) { m_dispatch.set_key_context(std::move(context)); }
  /// The last frame's dispatch tree.
  /// Test seam: for the tests of the dispatch tree.
  const DispatchTree& dispatch_tree() const { return m_dispatch; }
  /// The path from the root to the frontmost node whose hitbox is under the
  /// pointer (just the root when there is none).
  /// Test seam: for the tests of hit testing.
  std::vector<DispatchNodeId> pointer_path() const;

  /// Stops the event from reaching the remaining listeners.
  void stop_propagation() { m_propagate = false; }
  /// Marks the default action as taken; for a press it also means no element takes focus.
  void prevent_default() { m_default_prevented = true; }
  bool default_prevented() const { return m_default_prevented; }
  bool propagation_stopped() const { return !m_propagate; }

  /// The pointer shows `style` while it is over the hitbox (the frontmost request wins).
  void set_cursor_style(CursorStyle style, HitboxId hitbox);
  CursorStyle cursor_style() const;
  /// Marks the hitbox as a window-control area this frame; the frontmost
  /// hovered one is the area under the pointer.
  void set_window_control_area(WindowControlArea area, HitboxId hitbox) { m_control_areas.emplace_back(hitbox, area); }
  [[nodiscard]] std::optional<WindowControlArea> window_control_area() const;

  // --- Focus (a press focuses the frontmost focusable element under it) ------
  //
  // Keys always have somewhere to go. A focused element that a frame no
  // longer paints (the button that opened the next screen, a dialog's button
  // that closed it) hands the focus to the nearest of its ancestors that the
  // frame still paints: to the ancestor itself when it takes the focus, else
  // to its first tab stop; failing all of them, to the root element or its
  // first tab stop. Until a key, a press or a request moves it, the fallen
  // focus follows that first stop as the view fills in. An element still
  // painted that only stopped taking the focus (a disabled button) keeps it.
  // With nothing focused, keys go to the root element.

  void register_focusable(GlobalElementId id, HitboxId hitbox);
  /// Focus asked for while a frame is drawn (a view focusing an input as it
  /// renders) applies from the next frame on, which is asked for: every
  /// element of one frame sees the same focus. Asked for outside a frame (an
  /// input event, an action), it applies at once.
  void focus(GlobalElementId id) { request_focus(id); }
  void blur() { request_focus(std::nullopt); }
  std::optional<GlobalElementId> focused() const { return m_focused; }
  bool is_focused(GlobalElementId id) const { return m_focused == id; }

  // --- Keyboard: focus handles, key listeners, actions, typed text ---------

  /// The current dispatch node stands for `handle`'s focus slot this frame,
  /// and is a tab stop by the handle's tab index and tab-stop flag.
  void track_focus(const FocusHandle& handle);
  void focus(const FocusHandle& handle);
  [[nodiscard]] bool is_focused(const FocusHandle& handle) const { return is_focused(focus_element_id(handle.id())); }
  /// Whether the focused element is the handle's element or inside it (how
  /// a dialog keeps Tab among its own stops).
  [[nodiscard]] bool contains_focused(const FocusHandle& handle) const;
  /// The handles whose elements hold the focus, from the root to the
  /// focused element, in the last frame (empty when no painted element has it).
  [[nodiscard]] std::vector<FocusId> focus_path() const;
  /// Moves the focus to the next (previous) tab stop of the last frame,
  /// going round; within `trap` only, when given and it contains the focus.
  void focus_next(const FocusHandle* trap = nullptr);
  void focus_previous(const FocusHandle* trap = nullptr);
  /// Moves the focus to the first (last) tab stop of the last frame; within
  /// `trap` only, when given and it contains the focus (Home and End in a menu).
  void focus_first(const FocusHandle* trap = nullptr);
  void focus_last(const FocusHandle* trap = nullptr);
  /// Focuses `handle` as a key moves the focus (an arrow in a list, a key
  /// that opens a dialog on its button): its focus-visible looks show, as
  /// after Tab. Asked for while a frame is drawn, it applies from the next.
  void focus_by_keyboard(const FocusHandle& handle);
  /// Whether the keyboard moved the focus last (focus rings show then).
  [[nodiscard]] bool keyboard_focus_last() const { return m_keyboard_focus; }

  /// A key listener of the current dispatch node (the focus path's key
  /// dispatch: capture from the root, then bindings, then bubble).
  void on_key_down(KeyListener listener) { m_dispatch.add_key_listener(std::move(listener)); }
  /// An action listener of the current dispatch node; several run in order.
  void on_action(ActionListener listener) { m_dispatch.add_action_listener(std::move(listener)); }
  template <ActionValue A>
  void on_action(std::function<void(const A&, ActionEvent&)> handler, DispatchPhase phase = DispatchPhase::Bubble) {
    on_action(action_listener<A>(std::move(handler), phase));
  }
  /// Sends an action along the focus path; true when a listener consumed it.
  bool dispatch_action(const AnyAction& action);
  /// The focused editor registers its input handler while it paints, with
  /// its bounds; it holds for this frame.
  void set_input_handler(std::shared_ptr<InputHandler> handler, Bounds bounds) {
    m_input_handler = std::move(handler);
    m_input_bounds = bounds;
  }
  [[nodiscard]] InputHandler* input_handler() const { return m_input_handler.get(); }
  [[nodiscard]] std::optional<Bounds> input_handler_bounds() const {
    return m_input_handler ? std::optional(m_input_bounds) : std::nullopt;
  }
  /// What the last key press did.
  /// Test seam: for the tests of key dispatch.
  [[nodiscard]] const KeyDispatchOutcome& last_key_outcome() const { return m_last_key; }

  // --- Accessibility ----------------------------------------------------------
  //
  // While a client (a screen reader) uses the window, each frame builds an
  // accessibility tree as elements paint: an element declares its node with
  // `with_accessibility_node`, inside its own id scope (the node id is the
  // element's global id), and the nodes its children declare meanwhile become
  // the node's children. Nodes of deferred elements (menus, tooltips) hang
  // below the window's node. Without a client nothing is built and the calls
  // below only paint the children.

  /// Whether this frame builds the accessibility tree.
  [[nodiscard]] bool accessibility_enabled() const { return m_a11y_building; }
  /// Declares the painted element's node: `node` gets the element's id and,
  /// unless it has them, `bounds` (device pixels), the focused state from the
  /// window's focus and the focus action when its dispatch node is focusable;
  /// then `children` paints. An element without an id declares nothing (debug
  /// builds stop), and so does a second node with the same id.
  template <class F>
  void with_accessibility_node(AccessibilityNode node, Bounds bounds, F&& children) {
    const bool open = m_a11y_building && open_accessibility_node(std::move(node), bounds);
    children();
    if (open) m_a11y.pop();
  }
  /// The tree being built, for node providers (an editor's text runs, a
  /// message's links): `current()` is the innermost declared node. Null when
  /// no tree is built this frame.
  [[nodiscard]] AccessibilityTreeBuilder* accessibility_builder() { return m_a11y_building ? &m_a11y : nullptr; }
  /// What the element whose node is innermost does for a client's action
  /// request (the focus action of a focusable node is built in).
  using AccessibilityActionHandler = std::function<void(const AccessibilityActionRequest&, ElementContext&)>;
  void on_accessibility_action(AccessibilityAction action, AccessibilityActionHandler handler);
  /// Builds the tree in the frames drawn from now on, under `window_node`
  /// (its id is the tree's root), or stops building it.
  void set_accessibility_root(std::optional<AccessibilityNode> window_node) { m_a11y_root = std::move(window_node); }
  /// The last frame's tree, if it built one.
  [[nodiscard]] const std::optional<AccessibilityTree>& accessibility_tree() const { return m_a11y_tree; }
  /// Runs a client's action request against the last frame's nodes; false
  /// when the target node has no handler for it.
  bool perform_accessibility_action(const AccessibilityActionRequest& request);

  // --- External file drags ----------------------------------------------------

  /// The files being dragged over the window, if a drag is in progress.
  const std::vector<std::string>* active_file_drag() const { return m_file_drag ? &*m_file_drag : nullptr; }

  // --- Deferred drawing -------------------------------------------------------

  /// Prepaints and paints `element` after the rest of the tree, at the
  /// current element offset, unclipped; higher priorities come later, so they
  /// are drawn on top (menus, tooltips, overlays). Its nodes hang below the
  /// window's, and its tab stops come after the tree's, unless `keep_place`:
  /// then it is only drawn and hit on top, and stays where it was deferred in
  /// the dispatch tree (key contexts, focus containment), the tab order, the
  /// accessibility tree and the dump, once `place_deferred` marks that place
  /// while the tree paints. Elements deferred by deferred ones keep no place.
  /// Returns the number that names the deferral for `place_deferred`.
  std::size_t defer_draw(AnyElement element, int priority, bool keep_place = false);
  /// Marks where deferral `sequence` stands among the painted nodes and lines.
  void place_deferred(std::size_t sequence);

  // --- Painting (logical pixels in, device pixels into the scene) ------------

  void paint_quad(const PaintQuad& quad);
  /// Paints `quad` showing while `visibility` does: a change of the
  /// visibility alone is drawn from this frame's scene (`repaint_visibilities`).
  void paint_quad(const PaintQuad& quad, const PaintVisibility& visibility);
  /// Whether the last frame painted under `visibility`.
  [[nodiscard]] bool painted_under(const PaintVisibility& visibility) const;
  /// Brings the last frame's scene up to date with the visibilities it was
  /// painted under, as a new frame whose damage is what they changed; false
  /// when none changed (the scene stays as it was).
  bool repaint_visibilities();
  void paint_shadows(Bounds bounds, Corners<float> radii, std::span<const BoxShadow> shadows);
  void paint_underline(Point origin, float width, float thickness, Hsla color, bool wavy);
  void paint_path(const PathMesh& mesh, const Background& brush);
  /// Paints a wrapped line with its first row's top-left at `origin`: the
  /// run backgrounds of every row first, then the glyphs (colour glyphs as
  /// polychrome sprites), underlines and strike-throughs. `decorations`
  /// (the line's own when empty) say how each run is painted; `rows` limits
  /// the rows painted; `color`, when given, replaces every run's colour;
  /// `row_shifts`, when given, moves each row right by its entry, which is
  /// how aligned text places its rows.
  void paint_line(Point origin, const WrappedLine& line, float line_height,
                  std::span<const DecorationRun> decorations = {}, std::size_t rows = SIZE_MAX,
                  std::optional<Hsla> color = std::nullopt, std::span<const float> row_shifts = {});
  void paint_sprite(Bounds bounds, const SpriteTile& tile, Hsla color);
  void paint_image(Bounds bounds, Corners<float> radii, const SpriteTile& tile, bool grayscale);

  // --- Animations --------------------------------------------------------------

  /// An animation still running in the frame being drawn leaves how to end
  /// it (animation.hpp); a repeating one leaves nothing.
  void note_running_animation(std::function<void()> end);
  /// Puts the last frame's running animations at their end; false when none ran.
  bool end_running_animations();

  // --- Dispatch ---------------------------------------------------------------

  /// Sends one input event through the listeners of the last frame.
  void dispatch(const PlatformInput& input);
  /// Set by a dispatch that changed what the window shows (hover, focus, a
  /// file drag) and by `refresh`; cleared by `draw`.
  bool needs_redraw() const { return m_dirty; }
  void refresh() { m_dirty = true; }

  // --- Text dumps -------------------------------------------------------------

  /// Test seam: tests record the painted primitives; the program never does.
  void set_recording(bool on) { m_recording = on; }
  bool recording() const { return m_recording; }
  /// Adds a line for the element being painted; `f` paints its children one level deeper.
  void dump(std::string line);
  template <class F>
  void dump_children(F&& f) {
    ++m_dump_depth;
    f();
    --m_dump_depth;
  }
  const std::vector<DumpLine>& dump_lines() const { return m_dump; }

 private:
  template <class S>
  static inline const char s_state_tag = 0;

  template <class E, std::size_t I = 0>
  static constexpr std::uint8_t variant_index() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, PlatformInput>, E>) {
      return I;
    } else {
      return variant_index<E, I + 1>();
    }
  }

  void push_element_id(const ElementId& id);
  void pop_element_id();
  std::shared_ptr<void>& state_slot(GlobalElementId id, const void* type);
  void add_listener(std::uint8_t kind, std::function<void(const PlatformInput&, DispatchPhase, ElementContext&)> fn);
  void hit_test();
  bool open_accessibility_node(AccessibilityNode node, Bounds bounds);
  void request_focus(std::optional<GlobalElementId> id, bool keyboard = false);
  void dispatch_key_down(const KeyDownEvent& event);
  [[nodiscard]] std::vector<KeyDispatchLevel> focus_levels() const;
  /// An element of one frame as the next finds it: by its focus slot, else its id.
  struct FocusAnchor {
    std::optional<GlobalElementId> focus;
    std::optional<GlobalElementId> element;
  };
  /// The node of this frame that `anchor` names, if painted.
  [[nodiscard]] std::optional<DispatchNodeId> painted_node(const FocusAnchor& anchor) const;
  /// Where the focus goes when it falls back to `node`: its own slot, else
  /// its first tab stop in tab order; none when it holds neither.
  [[nodiscard]] std::optional<GlobalElementId> focus_target_in(DispatchNodeId node) const;
  /// After a frame that no longer paints the focused element: the fallback
  /// above; true when the focus moved.
  bool keep_focus_on_screen();
  /// Where the focused element stands in this frame's tree (`node`, none: not painted).
  void note_focus_anchors(std::optional<DispatchNodeId> node);
  /// The focus after a fallback to `target` (none: nothing holds it).
  void move_fallen_focus(std::optional<GlobalElementId> target);
  /// `from_edge`: the first (last) stop whatever holds the focus now.
  void move_focus(const FocusHandle* trap, bool forward, bool from_edge = false);
  Bounds device(Bounds b) const { return b.scale(m_scale); }
  /// The scene record of `quad` as painted here, none when it lies outside the content mask.
  std::optional<QuadInstance> quad_instance(const PaintQuad& quad) const;
  GpuBounds device_mask() const;

  struct StateKey {
    std::uint64_t id;
    const void* type;
    friend bool operator==(const StateKey&, const StateKey&) = default;
  };
  struct StateKeyHash {
    std::size_t operator()(const StateKey& k) const {
      return static_cast<std::size_t>(k.id ^ (reinterpret_cast<std::uintptr_t>(k.type) * 0x9e3779b97f4a7c15ULL));
    }
  };
  struct HitboxRecord {
    Bounds bounds;  // clipped by its content mask
    HitboxBehavior behavior;
  };
  /// Where a deferred element that keeps its place stands in the trees.
  struct DeferredPlace {
    /// Set when its place paints; one whose place was not painted keeps none.
    bool marked = false;
    DispatchNodeId dispatch;
    /// The tree's tab stops before it.
    std::size_t tab_stops = 0;
    /// The accessibility node it paints in and that node's children before it.
    std::optional<std::pair<std::uint64_t, std::size_t>> accessibility;
    /// The dump lines before it, and their depth.
    std::optional<std::pair<std::size_t, int>> dump;
  };
  /// The tab stops, window-level accessibility nodes or dump lines a deferred element added.
  struct Added {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  struct DeferredRecord {
    AnyElement element;
    Point offset;
    int priority;
    TextStyle text_style;
    std::vector<std::uint64_t> id_stack;
    float opacity;
    std::size_t sequence = 0;
    std::optional<DeferredPlace> place;
    Added tab_stops;
    Added accessibility;
    Added dump;
  };
  void place_deferred_tab_stops(std::size_t tree_stops);
  void place_deferred_dump();
  void place_deferred_accessibility();

  App* m_app = nullptr;
  Window* m_window = nullptr;
  std::shared_ptr<SpriteAtlas> m_atlas;
  WindowTextSystem m_text_system;
  struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const;
  };
  std::unordered_map<GlyphKey, RasterBounds, GlyphKeyHash> m_raster_bounds;
  /// The glyphs painted lately, each with its raster bounds and atlas tile,
  /// by a hash of the key: a text painted again every frame finds its
  /// glyphs without the two map lookups. A slot counts while the atlas's
  /// generation is the one it was filled under.
  struct GlyphSlot {
    GlyphKey key;
    std::uint64_t generation = 0;
    RasterBounds bounds;
    std::optional<SpriteTile> tile;
  };
  std::vector<GlyphSlot> m_glyph_slots;
  LayoutEngine m_layout;
  Scene m_scene;
  /// The visibility of each of the scene's switchable quads, by number.
  std::vector<std::shared_ptr<PaintVisibility::State>> m_switched;
  /// The scene of the frame before, against which `m_scene`'s damage is noted.
  Scene m_previous_scene;
  Size m_viewport;
  float m_scale = 1;

  std::vector<std::uint64_t> m_id_stack;
  std::unordered_map<StateKey, std::shared_ptr<void>, StateKeyHash> m_states;
  std::unordered_map<StateKey, std::shared_ptr<void>, StateKeyHash> m_next_states;

  std::vector<Point> m_offsets;
  std::vector<Bounds> m_masks;
  std::vector<float> m_opacity;
  std::vector<TextStyle> m_text_styles;

  std::vector<HitboxRecord> m_hitboxes;
  std::vector<bool> m_hovered;
  std::vector<bool> m_last_hovered;
  std::unordered_map<std::string, std::vector<HitboxId>> m_groups;
  DispatchTree m_dispatch;
  std::vector<std::pair<HitboxId, CursorStyle>> m_cursors;
  std::vector<std::pair<HitboxId, WindowControlArea>> m_control_areas;
  std::vector<std::pair<GlobalElementId, HitboxId>> m_focusables;
  // A deque, so deferring from a deferred element's prepaint moves nothing.
  std::deque<DeferredRecord> m_deferred;
  /// Set while the deferred elements prepaint and paint.
  bool m_deferred_pass = false;
  std::vector<MonochromeSpriteInstance> m_glyph_run;

  Point m_mouse;
  bool m_mouse_inside = false;
  bool m_propagate = true;
  bool m_default_prevented = false;
  bool m_dirty = true;
  bool m_dispatching = false;
  std::optional<GlobalElementId> m_focused;
  bool m_drawing = false;
  /// Focus asked for during the frame being drawn (empty inside: a blur).
  std::optional<std::optional<GlobalElementId>> m_pending_focus;
  bool m_pending_keyboard_focus = false;
  std::optional<std::vector<std::string>> m_file_drag;
  std::vector<FocusableEntry> m_tab_stops;  // paint order
  /// The focused element's slot and element ids and those of its ancestors,
  /// innermost first, in the last frame that painted it focusable (empty
  /// when none did); `m_anchored_focus` is the focus they were taken for.
  std::vector<FocusAnchor> m_focus_anchors;
  std::optional<GlobalElementId> m_anchored_focus;
  /// The ancestor the focus last fell back to, until a key, a press or a
  /// request moves the focus: each frame gives the focus to its first stop.
  std::optional<FocusAnchor> m_fallback_home;
  /// A view asked for the focus since the last frame (the anchors are taken again).
  bool m_focus_requested = false;
  std::vector<std::function<void()>> m_running_animations;
  std::shared_ptr<InputHandler> m_input_handler;
  Bounds m_input_bounds;
  KeyDispatchOutcome m_last_key;
  bool m_keyboard_focus = false;

  std::optional<AccessibilityNode> m_a11y_root;
  AccessibilityTreeBuilder m_a11y;
  bool m_a11y_building = false;
  std::optional<AccessibilityTree> m_a11y_tree;
  struct AccessibilityActionRecord {
    std::uint64_t node;
    AccessibilityAction action;
    AccessibilityActionHandler handler;
  };
  std::vector<AccessibilityActionRecord> m_a11y_actions;

  bool m_recording = false;
  int m_dump_depth = 0;
  std::vector<DumpLine> m_dump;
};

}  // namespace veska::quirn
