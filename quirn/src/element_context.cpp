#include "veska/quirn/element_context.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include "veska/base/verify.hpp"
#include "veska/quirn/atlas.hpp"
#include "veska/quirn/path.hpp"
#include "veska/quirn/text.hpp"

namespace veska::quirn {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

}  // namespace

ElementContext::ElementContext(std::shared_ptr<SpriteAtlas> atlas, std::shared_ptr<TextSystem> text_system)
    : m_atlas(std::move(atlas)), m_text_system(std::move(text_system)) {
  m_offsets.push_back({});
  m_masks.push_back({});
  m_opacity.push_back(1);
  m_text_styles.emplace_back();
}

ElementContext::~ElementContext() = default;

// --- Frames ----------------------------------------------------------------

void ElementContext::draw(AnyElement root, Size viewport, float scale_factor) {
  // Drawing replaces the listeners a dispatch is walking through.
  VESKA_VERIFY_MSG(!m_dispatching, "a window drew a frame while dispatching input");
  m_viewport = viewport;
  m_scale = scale_factor;
  m_layout.clear();
  m_scene.clear(viewport * scale_factor);
  m_hitboxes.clear();
  m_hovered.clear();
  m_groups.clear();
  m_listeners.clear();
  m_cursors.clear();
  m_focusables.clear();
  m_deferred.clear();
  m_dump.clear();
  m_dump_depth = 0;
  m_id_stack.clear();
  m_offsets.assign(1, Point{});
  m_masks.assign(1, Bounds{{}, viewport});
  m_opacity.assign(1, 1.0f);
  m_text_styles.resize(1);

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
  // Deferring more while prepainting deferred elements appends to the list,
  // so index-based iteration picks those up too.
  for (std::size_t i = 0; i < m_deferred.size(); ++i) {
    in_deferred_context(m_deferred[i], [&] { m_deferred[i].element.prepaint(*this); });
  }

  hit_test();

  root.paint(*this);
  for (auto& d : m_deferred) {
    in_deferred_context(d, [&] { d.element.paint(*this); });
  }
  m_scene.finish();

  // State and shaped lines not used this frame belong to elements that are gone.
  m_states.swap(m_next_states);
  m_next_states.clear();
  m_lines.swap(m_next_lines);
  m_next_lines.clear();
  m_dirty = false;
}

// --- Ids and state -----------------------------------------------------------

void ElementContext::push_element_id(const ElementId& id) {
  std::uint64_t parent = m_id_stack.empty() ? 0x5eed : m_id_stack.back();
  m_id_stack.push_back(mix(parent, id.hash()));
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

std::shared_ptr<const ShapedLine> ElementContext::shape_line(std::string_view text, const TextStyle& style) {
  // Every text element asks once a frame, so the key is hashed a word at a
  // time rather than a byte at a time.
  std::uint64_t h = std::hash<std::string_view>{}(text);
  h = mix(h, std::hash<std::string_view>{}(style.font_family));
  std::uint32_t size_bits;
  std::memcpy(&size_bits, &style.font_size, sizeof size_bits);
  h = mix(h, size_bits);
  h = mix(h, static_cast<std::uint64_t>(style.font_weight) * 2 + (style.italic ? 1 : 0));
  auto matches = [&](const LineEntry& e) {
    return e.text == text && e.family == style.font_family && e.size == style.font_size &&
           e.weight == style.font_weight && e.italic == style.italic;
  };
  if (auto it = m_next_lines.find(h); it != m_next_lines.end() && matches(it->second)) return it->second.line;
  if (auto it = m_lines.find(h); it != m_lines.end() && matches(it->second)) {
    auto line = it->second.line;
    m_next_lines[h] = std::move(it->second);
    m_lines.erase(it);
    return line;
  }
  auto line = std::make_shared<const ShapedLine>(m_text_system->shape_line(text, style));
  // A colliding hash simply replaces the older entry.
  m_next_lines[h] = LineEntry{std::string(text), style.font_family, style.font_size, style.font_weight, style.italic, line};
  return line;
}

// --- Layout ------------------------------------------------------------------

LayoutId ElementContext::request_layout(const Style& style, std::span<const LayoutId> children) {
  return m_layout.request_layout(style, children);
}

LayoutId ElementContext::request_measured_layout(const Style& style, MeasureFn measure) {
  return m_layout.request_measured_layout(style, std::move(measure));
}

Bounds ElementContext::layout_bounds(LayoutId id) const {
  return m_layout.layout_bounds(id).offset(element_offset());
}

void ElementContext::compute_layout(LayoutId id, AvailableSize available) { m_layout.compute_layout(id, available); }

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
  m_listeners.push_back({kind, std::move(fn)});
}

void ElementContext::set_cursor_style(CursorStyle style, HitboxId hitbox) { m_cursors.emplace_back(hitbox, style); }

CursorStyle ElementContext::cursor_style() const {
  for (auto it = m_cursors.rbegin(); it != m_cursors.rend(); ++it) {
    if (is_hovered(it->first)) return it->second;
  }
  return CursorStyle::Arrow;
}

void ElementContext::register_focusable(GlobalElementId id, HitboxId hitbox) { m_focusables.emplace_back(id, hitbox); }

void ElementContext::defer_draw(AnyElement element, int priority) {
  m_deferred.push_back({std::move(element), element_offset(), priority, text_style(), m_id_stack, opacity()});
}

// --- Dispatch ----------------------------------------------------------------

void ElementContext::dispatch(const PlatformInput& input) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MouseExitEvent>) {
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
  for (std::size_t i = 0; i < m_listeners.size() && m_propagate; ++i) {
    if (m_listeners[i].kind == kind) m_listeners[i].fn(input, DispatchPhase::Capture, *this);
  }
  for (std::size_t i = m_listeners.size(); i-- > 0 && m_propagate;) {
    if (m_listeners[i].kind == kind) m_listeners[i].fn(input, DispatchPhase::Bubble, *this);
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
    m_focused = target;
  }
  if (const auto* drop = std::get_if<FileDropEvent>(&input)) {
    if (drop->phase == FileDropEvent::Phase::Submit || drop->phase == FileDropEvent::Phase::Exited) {
      m_file_drag.reset();
    }
  }
  m_dirty = true;
}

// --- Painting ------------------------------------------------------------------

GpuBounds ElementContext::device_mask() const { return GpuBounds::from(device(content_mask())); }

void ElementContext::paint_quad(const PaintQuad& q) {
  QuadInstance inst;
  inst.bounds = GpuBounds::from(device(q.bounds));
  inst.content_mask = device_mask();
  // Most boxes of a long list lie outside the window; the scene would drop them.
  if (!Scene::is_visible(inst.bounds, inst.content_mask)) return;
  float o = opacity();
  inst.border_style = static_cast<std::uint32_t>(q.border_style);
  inst.background = GpuBackground::from(q.background.fade(o));
  inst.border_color = GpuColor::from(q.border_color.fade(o));
  inst.corner_radii = {q.corner_radii.top_left * m_scale, q.corner_radii.top_right * m_scale,
                       q.corner_radii.bottom_right * m_scale, q.corner_radii.bottom_left * m_scale};
  inst.border_widths = {q.border_widths.top * m_scale, q.border_widths.right * m_scale,
                        q.border_widths.bottom * m_scale, q.border_widths.left * m_scale};
  m_scene.insert_quad(inst);
}

void ElementContext::paint_shadows(Bounds bounds, Corners<float> radii, std::span<const BoxShadow> shadows) {
  GpuCorners r{radii.top_left * m_scale, radii.top_right * m_scale, radii.bottom_right * m_scale,
               radii.bottom_left * m_scale};
  for (const BoxShadow& s : shadows) {
    ShadowInstance inst;
    inst.blur_radius = s.blur_radius * m_scale;
    Bounds shadow_bounds = bounds.offset(s.offset).dilate(s.inset ? -s.spread_radius : s.spread_radius);
    inst.bounds = GpuBounds::from(device(shadow_bounds));
    inst.corner_radii = r;
    inst.content_mask = device_mask();
    inst.color = GpuColor::from(s.color.fade(opacity()));
    inst.element_bounds = GpuBounds::from(device(bounds));
    inst.element_corner_radii = r;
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

void ElementContext::paint_glyphs(Point origin, const ShapedLine& line, std::size_t first, std::size_t end,
                                  float line_height, Hsla color) {
  if (first >= end) return;
  float row_x = line.glyphs[first].x;
  // Rows wholly outside the clip draw nothing; skip their atlas lookups.
  Bounds row{origin, {(end < line.glyphs.size() ? line.glyphs[end].x : line.width) - row_x, line_height}};
  if (row.intersect(content_mask()).is_empty()) return;
  TextStyle style;
  style.font_size = line.font_size;
  float baseline = origin.y + (line_height - line.font_size) / 2 + m_text_system->ascent(style);
  // What every glyph of the run shares is worked out once.
  const GpuColor run_color = GpuColor::from(color.fade(opacity()));
  const GpuBounds mask = device_mask();
  GlyphKey key{line.font_id, 0, line.font_size, 0, 0, m_scale, false, false};
  const AtlasBuild rasterize = [&] { return m_text_system->rasterize_glyph(key); };
  m_glyph_run.clear();
  for (std::size_t i = first; i < end; ++i) {
    const ShapedGlyph& g = line.glyphs[i];
    key.glyph_id = g.glyph_id;
    auto tile = m_atlas->get_or_insert_with(SpriteAtlasKey{key}, rasterize);
    if (!tile || !*tile) continue;
    Point off = m_text_system->glyph_offset(key);
    Point at{origin.x + g.x - row_x + off.x, baseline + off.y};
    MonochromeSpriteInstance s;
    s.tile = **tile;
    s.bounds = GpuBounds{std::round(at.x * m_scale), std::round(at.y * m_scale), static_cast<float>(s.tile.width),
                         static_cast<float>(s.tile.height)};
    s.content_mask = mask;
    s.color = run_color;
    m_glyph_run.push_back(s);
  }
  if (m_glyph_run.empty()) return;
  // The run's box is the union of its glyphs, which may reach outside the row.
  Bounds run = m_glyph_run.front().bounds.to_bounds();
  for (const auto& g : m_glyph_run) run = run.union_with(g.bounds.to_bounds());
  m_scene.insert_monochrome_sprite_run(m_glyph_run, GpuBounds::from(run));
}

void ElementContext::paint_sprite(Bounds bounds, const SpriteTile& tile, Hsla color) {
  MonochromeSpriteInstance s;
  s.tile = tile;
  s.bounds = GpuBounds::from(device(bounds));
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
  s.corner_radii = {radii.top_left * m_scale, radii.top_right * m_scale, radii.bottom_right * m_scale,
                    radii.bottom_left * m_scale};
  m_scene.insert_polychrome_sprite(s);
}

void ElementContext::dump(std::string line) {
  if (m_recording) m_dump.push_back({m_dump_depth, std::move(line)});
}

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
  if (m_has_number) h = mix(h, static_cast<std::uint64_t>(m_number) + 1);
  return h;
}

}  // namespace veska::quirn
