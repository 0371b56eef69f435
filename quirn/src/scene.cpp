#include "veska/quirn/scene.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <iterator>
#include <limits>
#include <utility>

namespace veska::quirn {

namespace {

// Grid cells, in device pixels. Interfaces are mostly rows as wide as their
// column, so cells are wider than tall: a row's primitives share few cells.
// A very long window (a whole history laid out) takes taller cells, so that
// the grid stays small enough to stay in the caches; the sizes stay powers
// of two, which divide exactly.
constexpr float k_cell_width = 128;
constexpr float k_cell_height = 64;
constexpr std::size_t k_max_cells = 4096;

bool overlaps(const GpuBounds& a, const GpuBounds& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

GpuBounds clip(const GpuBounds& b, const GpuBounds& mask) {
  return GpuBounds::from(b.to_bounds().intersect(mask.to_bounds()));
}

const char* kind_label(PrimitiveKind k) {
  switch (k) {
    case PrimitiveKind::Shadows: return "shadows";
    case PrimitiveKind::Quads: return "quads";
    case PrimitiveKind::Paths: return "paths";
    case PrimitiveKind::Underlines: return "underlines";
    case PrimitiveKind::MonochromeSprites: return "monochrome sprites";
    case PrimitiveKind::SubpixelSprites: return "subpixel sprites";
    case PrimitiveKind::PolychromeSprites: return "polychrome sprites";
    case PrimitiveKind::Surfaces: return "surfaces";
  }
  return "?";
}

// A stretch of a primitive list whose elements share one sort key.
struct Stretch {
  std::uint64_t key = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Sorts a list by key, keeping the order of equal keys. A text run's glyphs
// share one draw order and mostly one atlas texture, so the list is cut into
// stretches of equal keys and only the stretches are sorted; the elements
// (large GPU instances) move once, into a buffer kept for the next frame.
template <class T, class KeyOf>
void sort_by_key(std::vector<T>& list, KeyOf key_of) {
  thread_local std::vector<Stretch> stretches;
  thread_local std::vector<T> buffer;
  stretches.clear();
  bool sorted = true;
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    const std::uint64_t key = key_of(list[i]);
    if (!stretches.empty() && stretches.back().key == key) {
      stretches.back().end = i + 1;
      continue;
    }
    if (!stretches.empty() && key < stretches.back().key) sorted = false;
    stretches.push_back({key, i, i + 1});
  }
  // Lists painted mostly front to back are often in order already.
  if (sorted) return;
  std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) {
    return a.key != b.key ? a.key < b.key : a.start < b.start;
  });
  buffer.clear();
  buffer.reserve(list.size());
  for (const Stretch& s : stretches) {
    buffer.insert(buffer.end(), std::make_move_iterator(list.begin() + s.start),
                  std::make_move_iterator(list.begin() + s.end));
  }
  list.swap(buffer);
  buffer.clear();
}

// --- Damage -------------------------------------------------------------------

// The pixels a primitive can touch: its drawn rectangle within its clip.
GpuBounds drawn_area(const ShadowInstance& s) {
  // A blurred shadow spreads three blur radii beyond its bounds.
  const GpuBounds drawn = s.inset ? s.element_bounds
                                  : GpuBounds{s.bounds.x - 3 * s.blur_radius, s.bounds.y - 3 * s.blur_radius,
                                              s.bounds.width + 6 * s.blur_radius, s.bounds.height + 6 * s.blur_radius};
  return clip(drawn, s.content_mask);
}
GpuBounds drawn_area(const QuadInstance& q) { return clip(q.bounds, q.content_mask); }
GpuBounds drawn_area(const UnderlineInstance& u) { return clip(u.bounds, u.content_mask); }
GpuBounds drawn_area(const ScenePath& p) { return clip(p.bounds, p.content_mask); }
GpuBounds drawn_area(const SceneSurface& s) { return clip(s.bounds, s.content_mask); }
GpuBounds drawn_area(const PolychromeSpriteInstance& s) { return clip(s.bounds, s.content_mask); }
GpuBounds drawn_area(const MonochromeSpriteInstance& s) {
  // A transformed sprite covers the parallelogram its rectangle maps to.
  const float* t = s.transformation.rotation_scale;
  const float* tr = s.transformation.translation;
  if (t[0] == 1 && t[1] == 0 && t[2] == 0 && t[3] == 1 && tr[0] == 0 && tr[1] == 0) {
    return clip(s.bounds, s.content_mask);
  }
  float left = std::numeric_limits<float>::max(), top = left;
  float right = std::numeric_limits<float>::lowest(), bottom = right;
  for (int i = 0; i < 4; ++i) {
    const float px = s.bounds.x + static_cast<float>(i & 1) * s.bounds.width;
    const float py = s.bounds.y + static_cast<float>((i >> 1) & 1) * s.bounds.height;
    const float x = t[0] * px + t[1] * py + tr[0], y = t[2] * px + t[3] * py + tr[1];
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  return clip({left, top, right - left, bottom - top}, s.content_mask);
}

// Records compare byte for byte: their layouts have no implicit padding (the
// sizes are asserted in the header), and two records that differ only in
// bytes, not in value (a negative zero), merely count as changed.
template <class T>
bool same_record(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}
bool same_record(const ScenePath& a, const ScenePath& b) {
  return a.order == b.order && same_record(a.bounds, b.bounds) && same_record(a.content_mask, b.content_mask) &&
         same_record(a.color, b.color) && a.vertices.size() == b.vertices.size() &&
         (a.vertices.empty() ||
          std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(PathVertex)) == 0);
}

bool meets(const PixelRect& a, const PixelRect& b) {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}
PixelRect merged(const PixelRect& a, const PixelRect& b) {
  const std::int32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

// Collects the damaged pixels as a few rectangles: one that meets (or
// touches) a rectangle already held joins it; past the most rectangles,
// everything merges into one.
class DamageCollector {
 public:
  DamageCollector(std::vector<PixelRect>& rects, Size viewport)
      : m_rects(rects),
        m_width(static_cast<std::int32_t>(std::ceil(viewport.width))),
        m_height(static_cast<std::int32_t>(std::ceil(viewport.height))) {
    m_rects.clear();
  }

  void add(const GpuBounds& area) {
    if (!(area.width > 0 && area.height > 0)) return;
    // Outward to whole pixels, within the viewport.
    auto to_pixel = [](float v, std::int32_t limit, bool up) {
      const float r = up ? std::ceil(v) : std::floor(v);
      if (!(r > 0)) return 0;  // also NaN
      return r >= static_cast<float>(limit) ? limit : static_cast<std::int32_t>(r);
    };
    const std::int32_t x0 = to_pixel(area.x, m_width, false), x1 = to_pixel(area.x + area.width, m_width, true);
    const std::int32_t y0 = to_pixel(area.y, m_height, false), y1 = to_pixel(area.y + area.height, m_height, true);
    if (x1 <= x0 || y1 <= y0) return;
    PixelRect rect{x0, y0, x1 - x0, y1 - y0};
    // Joining one rectangle may make it meet others: they join it in turn.
    for (std::size_t i = 0; i < m_rects.size();) {
      if (meets(m_rects[i], rect)) {
        rect = merged(rect, m_rects[i]);
        m_rects.erase(m_rects.begin() + static_cast<std::ptrdiff_t>(i));
        i = 0;
      } else {
        ++i;
      }
    }
    if (m_rects.size() == Scene::k_max_damage_rects) {
      for (const PixelRect& r : m_rects) rect = merged(rect, r);
      m_rects.clear();
    }
    m_rects.push_back(rect);
  }

 private:
  std::vector<PixelRect>& m_rects;
  std::int32_t m_width;
  std::int32_t m_height;
};

// The records of one kind that are not in both lists: the lists are walked
// from the front and from the back while their records are the same, and
// what lies between, in either list, is damaged.
template <class T>
void collect_changes(std::span<const T> before, std::span<const T> after, DamageCollector& damage) {
  const std::size_t common = std::min(before.size(), after.size());
  // Records without pointers compare a block at a time: an unchanged frame
  // walks every glyph of the window, and a call per record cost more than
  // the bytes compared. The record that differs is then found within its block.
  constexpr std::size_t k_block = std::is_trivially_copyable_v<T> ? 64 : 0;
  std::size_t head = 0;
  if constexpr (k_block > 0) {
    while (head + k_block <= common && std::memcmp(&before[head], &after[head], k_block * sizeof(T)) == 0) {
      head += k_block;
    }
  }
  while (head < common && same_record(before[head], after[head])) ++head;
  std::size_t tail = 0;
  if constexpr (k_block > 0) {
    while (tail + k_block <= common - head &&
           std::memcmp(&before[before.size() - tail - k_block], &after[after.size() - tail - k_block],
                       k_block * sizeof(T)) == 0) {
      tail += k_block;
    }
  }
  while (tail < common - head && same_record(before[before.size() - 1 - tail], after[after.size() - 1 - tail])) {
    ++tail;
  }
  for (std::size_t i = head; i < before.size() - tail; ++i) damage.add(drawn_area(before[i]));
  for (std::size_t i = head; i < after.size() - tail; ++i) damage.add(drawn_area(after[i]));
}

bool meets_any(const GpuBounds& area, std::span<const PixelRect> rects) {
  for (const PixelRect& r : rects) {
    if (area.x < static_cast<float>(r.x + r.width) && static_cast<float>(r.x) < area.x + area.width &&
        area.y < static_cast<float>(r.y + r.height) && static_cast<float>(r.y) < area.y + area.height) {
      return true;
    }
  }
  return false;
}

// Appends the records of `from`'s [start, end) that meet `rects` to `to`, and
// a batch over them when there are any.
template <class T, class List>
void cull_batch(std::span<const T> from, List& to, const PrimitiveBatch& batch,
                std::span<const PixelRect> rects, std::vector<PrimitiveBatch>& batches) {
  const auto start = static_cast<std::uint32_t>(to.size());
  for (std::uint32_t i = batch.start; i < batch.end && i < from.size(); ++i) {
    if (meets_any(drawn_area(from[i]), rects)) to.push_back(from[i]);
  }
  const auto end = static_cast<std::uint32_t>(to.size());
  if (end > start) batches.push_back({batch.kind, start, end, batch.texture});
}

std::atomic<std::uint64_t> g_scene_serials{0};
// Names for the sprite records each frame writes (never 0).
std::atomic<std::uint64_t> g_sprite_frames{0};

}  // namespace

GpuBackground GpuBackground::from(const Background& b) {
  GpuBackground g;
  g.tag = static_cast<std::uint32_t>(b.tag);
  g.color_space = static_cast<std::uint32_t>(b.color_space);
  g.solid = GpuColor::from(b.solid);
  g.gradient_angle_or_pattern_height = b.gradient_angle_or_pattern_height;
  for (int i = 0; i < 2; ++i) g.colors[i] = {GpuColor::from(b.colors[i].color), b.colors[i].percentage};
  return g;
}

std::string PrimitiveBatch::label() const {
  char buf[96];
  bool sprite = kind == PrimitiveKind::MonochromeSprites || kind == PrimitiveKind::SubpixelSprites ||
                kind == PrimitiveKind::PolychromeSprites;
  if (sprite) {
    std::snprintf(buf, sizeof buf, "%s (%u..%u) on atlas %u", kind_label(kind), start, end, texture.index);
  } else {
    std::snprintf(buf, sizeof buf, "%s (%u..%u)", kind_label(kind), start, end);
  }
  return buf;
}

void Scene::clear(Size viewport) {
  m_viewport = viewport;
  m_serial = 0;
  m_damage_base = 0;
  m_damaged_whole = true;
  m_damage_against = nullptr;
  m_asked = false;
  m_damage.clear();
  m_shadows.clear();
  m_quads.clear();
  m_paths.clear();
  m_underlines.clear();
  m_mono_held = m_mono_frame;
  m_mono_frame = ++g_sprite_frames;
  m_mono.clear();
  m_mono_stretches.clear();
  m_subpixel.clear();
  m_poly.clear();
  m_surfaces.clear();
  m_batches.clear();
  m_switchable.clear();
  m_switched_areas.clear();
  m_columns = std::max(1, static_cast<int>(std::ceil(viewport.width / k_cell_width)));
  m_cell_height = k_cell_height;
  m_rows = std::max(1, static_cast<int>(std::ceil(viewport.height / m_cell_height)));
  while (static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows) > k_max_cells && m_rows > 1) {
    m_cell_height *= 2;
    m_rows = std::max(1, static_cast<int>(std::ceil(viewport.height / m_cell_height)));
  }
  std::size_t cells = static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows);
  if (m_grid.size() < cells) {
    m_stamps.resize(cells, 0);
    m_grid.resize(cells);
    m_more.resize(cells, 0);
  }
  empty_grid();
  m_has_floor = false;
  m_painted = false;
  m_top_order = 0;
}

void Scene::empty_grid() {
  if (++m_stamp == 0) {
    // Once in four billion emptyings the stamps start over.
    std::fill(m_stamps.begin(), m_stamps.end(), 0);
    m_stamp = 1;
  }
  m_overflow.clear();
}

bool Scene::is_visible(const GpuBounds& bounds, const GpuBounds& mask) {
  GpuBounds b = clip(bounds, mask);
  return b.width > 0 && b.height > 0;
}

std::uint32_t Scene::assign_order(const GpuBounds& bounds, const GpuBounds& mask, bool& visible) {
  GpuBounds b = clip(bounds, mask);
  visible = b.width > 0 && b.height > 0;
  if (!visible) return 0;
  const float right = b.x + b.width;
  const float bottom = b.y + b.height;
  // Strictly around everything painted so far, the primitive overlaps all of
  // it: it goes above the highest order and becomes the floor.
  if (!m_painted || (b.x < m_painted_left && b.y < m_painted_top && right > m_painted_right &&
                     bottom > m_painted_bottom)) {
    const std::uint32_t order = m_top_order + 1;
    m_floor = {b, order};
    m_has_floor = true;
    empty_grid();
    m_painted_left = b.x;
    m_painted_top = b.y;
    m_painted_right = right;
    m_painted_bottom = bottom;
    m_painted = true;
    m_top_order = order;
    return order;
  }
  // A cell number truncates a quotient already within the grid, so no call
  // to floor is made (the baseline instruction set has no rounding): below
  // the grid, or not a number, is the first cell.
  auto cell = [](float v, float size, int n) {
    const float q = v / size;
    if (!(q > 0)) return 0;
    return q < static_cast<float>(n - 1) ? static_cast<int>(q) : n - 1;
  };
  // The cell of the last point before an end edge: an edge on a cell's
  // border belongs to the cell before it. (Dividing by the cell size is exact.)
  auto last_cell = [](float end, float size, int n) {
    const float q = end / size;
    if (!(q > 1)) return 0;
    if (!(q < static_cast<float>(n))) return n - 1;
    const int whole = static_cast<int>(q);
    return static_cast<float>(whole) == q ? whole - 1 : whole;
  };
  int x0 = cell(b.x, k_cell_width, m_columns);
  int x1 = last_cell(right, k_cell_width, m_columns);
  int y0 = cell(b.y, m_cell_height, m_rows);
  int y1 = last_cell(bottom, m_cell_height, m_rows);
  std::uint32_t below = m_has_floor && overlaps(m_floor.bounds, b) ? m_floor.order : 0;
  auto take = [&](const GridEntry* entries, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (entries[i].order > below && overlaps(entries[i].bounds, b)) below = entries[i].order;
    }
  };
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const auto at = static_cast<std::size_t>(y * m_columns + x);
      if (m_stamps[at] != m_stamp) continue;
      const GridCell& c = m_grid[at];
      take(c.entries, std::min(c.count, k_cell_entries));
      if (c.count <= k_cell_entries) continue;
      // The newest chunk holds what the full ones before it leave over.
      const std::uint32_t extra = c.count - k_cell_entries;
      std::uint32_t n = (extra - 1) % k_cell_entries + 1;
      for (std::uint32_t chunk = m_more[at]; chunk != 0; chunk = m_overflow[chunk - 1].next) {
        take(m_overflow[chunk - 1].entries, n);
        n = k_cell_entries;
      }
    }
  }
  const std::uint32_t order = below + 1;
  const GridEntry entry{b, order};
  // The cells the primitive covers whole: cell x is covered across when
  // b.x <= x * width and (x + 1) * width <= right. Both hold further in as
  // soon as they hold at an end of the primitive's cells, so testing the two
  // end cells of each axis gives the covered range.
  auto starts_by = [](float start, int i, float size) { return start <= static_cast<float>(i) * size; };
  auto ends_by = [](float end, int i, float size) { return end >= static_cast<float>(i) * size + size; };
  int cover_x0 = starts_by(b.x, x0, k_cell_width) ? x0 : x0 + 1;
  int cover_x1 = ends_by(right, x1, k_cell_width) ? x1 : x1 - 1;
  int cover_y0 = starts_by(b.y, y0, m_cell_height) ? y0 : y0 + 1;
  int cover_y1 = ends_by(bottom, y1, m_cell_height) ? y1 : y1 - 1;
  // A cell on the grid's edge also holds what was painted beyond that edge
  // (under a mask reaching past the window), which covering the cell does
  // not cover: while anything painted since the grid was emptied reaches
  // past an edge, the cells along it are never covered.
  if (m_painted_left < 0) cover_x0 = std::max(cover_x0, 1);
  if (m_painted_top < 0) cover_y0 = std::max(cover_y0, 1);
  if (m_painted_right > static_cast<float>(m_columns) * k_cell_width) cover_x1 = std::min(cover_x1, m_columns - 2);
  if (m_painted_bottom > static_cast<float>(m_rows) * m_cell_height) cover_y1 = std::min(cover_y1, m_rows - 2);
  for (int y = y0; y <= y1; ++y) {
    const bool covers_row = y >= cover_y0 && y <= cover_y1;
    for (int x = x0; x <= x1; ++x) {
      const auto at = static_cast<std::size_t>(y * m_columns + x);
      GridCell& c = m_grid[at];
      const bool covers = covers_row && x >= cover_x0 && x <= cover_x1;
      if (covers || m_stamps[at] != m_stamp) {
        c.count = 0;
        m_stamps[at] = m_stamp;
      }
      if (c.count < k_cell_entries) {
        c.entries[c.count++] = entry;
        continue;
      }
      const std::uint32_t slot = (c.count - k_cell_entries) % k_cell_entries;
      if (slot == 0) {
        // The cell's first chunk starts a chain of its own: what a cell
        // emptied before left in `m_more` is not read.
        m_overflow.push_back({{}, c.count == k_cell_entries ? 0 : m_more[at]});
        m_more[at] = static_cast<std::uint32_t>(m_overflow.size());
      }
      m_overflow[m_more[at] - 1].entries[slot] = entry;
      ++c.count;
    }
  }
  m_painted_left = std::min(m_painted_left, b.x);
  m_painted_top = std::min(m_painted_top, b.y);
  m_painted_right = std::max(m_painted_right, right);
  m_painted_bottom = std::max(m_painted_bottom, bottom);
  m_top_order = std::max(m_top_order, order);
  return order;
}

void Scene::insert_shadow(ShadowInstance s) {
  bool visible;
  // A blurred shadow spreads three blur radii beyond its bounds.
  GpuBounds drawn = s.inset ? s.element_bounds
                            : GpuBounds{s.bounds.x - 3 * s.blur_radius, s.bounds.y - 3 * s.blur_radius,
                                        s.bounds.width + 6 * s.blur_radius, s.bounds.height + 6 * s.blur_radius};
  s.order = assign_order(drawn, s.content_mask, visible);
  if (visible) m_shadows.push_back(s);
}

void Scene::insert_quad(QuadInstance q) {
  bool visible;
  q.order = assign_order(q.bounds, q.content_mask, visible);
  if (visible) m_quads.push_back(q);
}

namespace {

// A switchable quad's hidden look: every colour fully transparent.
QuadInstance hidden_quad(QuadInstance q) {
  q.background.solid.a = 0;
  for (GpuColorStop& stop : q.background.colors) stop.color.a = 0;
  q.border_color.a = 0;
  return q;
}

}  // namespace

std::optional<std::size_t> Scene::insert_switchable_quad(QuadInstance q, bool shown) {
  bool visible;
  q.order = assign_order(q.bounds, q.content_mask, visible);
  if (!visible) return std::nullopt;
  m_quads.push_back(shown ? q : hidden_quad(q));
  m_switchable.push_back({q, static_cast<std::uint32_t>(m_quads.size() - 1), shown});
  return m_switchable.size() - 1;
}

void Scene::locate_switchable_quads() {
  // The sort kept the paint order within one draw order, so a switchable
  // quad is the first record of its order equal to it that no earlier one
  // took. There are few of them (a caret per window), so the check of the
  // earlier ones stays cheap.
  for (std::size_t n = 0; n < m_switchable.size(); ++n) {
    SwitchableQuad& quad = m_switchable[n];
    const QuadInstance painted = quad.is_shown ? quad.shown : hidden_quad(quad.shown);
    quad.index = std::numeric_limits<std::uint32_t>::max();  // not found: never switched
    auto first = std::lower_bound(m_quads.begin(), m_quads.end(), painted.order,
                                  [](const QuadInstance& q, std::uint32_t order) { return q.order < order; });
    for (auto it = first; it != m_quads.end() && it->order == painted.order; ++it) {
      const auto index = static_cast<std::uint32_t>(it - m_quads.begin());
      const bool taken = std::any_of(m_switchable.begin(), m_switchable.begin() + static_cast<std::ptrdiff_t>(n),
                                     [index](const SwitchableQuad& q) { return q.index == index; });
      if (!taken && same_record(*it, painted)) {
        quad.index = index;
        break;
      }
    }
  }
}

void Scene::switch_quad(std::size_t number, bool shown) {
  if (number >= m_switchable.size()) return;
  SwitchableQuad& quad = m_switchable[number];
  if (quad.is_shown == shown || quad.index >= m_quads.size()) return;
  quad.is_shown = shown;
  m_quads[quad.index] = shown ? quad.shown : hidden_quad(quad.shown);
  m_switched_areas.push_back(drawn_area(quad.shown));
}

bool Scene::note_switched() {
  if (m_switched_areas.empty()) return false;
  m_damage_base = m_serial;
  m_serial = ++g_scene_serials;
  m_damaged_whole = false;
  m_damage_against = nullptr;
  DamageCollector damage(m_damage, m_viewport);
  for (const GpuBounds& area : m_switched_areas) damage.add(area);
  m_switched_areas.clear();
  return true;
}

void Scene::insert_underline(UnderlineInstance u) {
  bool visible;
  u.order = assign_order(u.bounds, u.content_mask, visible);
  if (visible) m_underlines.push_back(u);
}

void Scene::insert_monochrome_sprite(MonochromeSpriteInstance s) {
  bool visible;
  s.order = assign_order(s.bounds, s.content_mask, visible);
  if (!visible) return;
  m_mono.push_back(s);
  note_monochrome_sprites(m_mono.size() - 1);
}

void Scene::note_monochrome_sprites(std::size_t first) {
  const std::size_t count = m_mono.size();
  if (first >= count) return;
  const MonochromeSpriteInstance* sprites = m_mono.data();
  auto key_of = [](const MonochromeSpriteInstance& s) {
    return static_cast<std::uint64_t>(s.order) << 32 | s.tile.texture_id.index;
  };
  // The stretches cover the list end to end, so the last one ends at `first`.
  SpriteStretch current;
  if (m_mono_stretches.empty()) {
    current = {key_of(sprites[first]), sprites[first].tile.texture_id, static_cast<std::uint32_t>(first), 0};
  } else {
    current = m_mono_stretches.back();
    m_mono_stretches.pop_back();
  }
  for (std::size_t i = first; i < count; ++i) {
    const std::uint64_t key = key_of(sprites[i]);
    if (key != current.key || sprites[i].tile.texture_id != current.texture) {
      current.end = static_cast<std::uint32_t>(i);
      m_mono_stretches.push_back(current);
      current = {key, sprites[i].tile.texture_id, static_cast<std::uint32_t>(i), 0};
    }
  }
  current.end = static_cast<std::uint32_t>(count);
  m_mono_stretches.push_back(current);
}

void Scene::insert_subpixel_sprite(MonochromeSpriteInstance s) {
  bool visible;
  s.order = assign_order(s.bounds, s.content_mask, visible);
  if (visible) m_subpixel.push_back(s);
}

void Scene::SpriteList::append(std::span<const MonochromeSpriteInstance> sprites) {
  const std::size_t in_place = std::min(sprites.size(), m_records.size() - std::min(m_records.size(), m_size));
  std::copy_n(sprites.begin(), in_place, m_records.begin() + static_cast<std::ptrdiff_t>(m_size));
  m_records.insert(m_records.end(), sprites.begin() + static_cast<std::ptrdiff_t>(in_place), sprites.end());
  m_size += sprites.size();
  m_written = std::max(m_written, m_size);
}

bool Scene::SpriteList::keep(std::size_t n) {
  // Only records no write of this frame reached are still those held.
  if (m_written > m_size || n > m_records.size() || n < m_size) return false;
  m_size = m_written = n;
  return true;
}

void Scene::SpriteList::take(std::vector<MonochromeSpriteInstance>& sorted) {
  m_records.swap(sorted);
  m_size = m_written = m_records.size();
}

Scene::SpriteRunPlace Scene::insert_monochrome_sprite_run(std::span<const MonochromeSpriteInstance> sprites,
                                                          GpuBounds run_bounds, const GpuBounds& mask,
                                                          std::span<const SpriteRunPlace> earlier) {
  if (sprites.empty()) return {};
  bool visible;
  const std::uint32_t order = assign_order(run_bounds, mask, visible);
  if (!visible) return {};
  const std::uint64_t order_key = static_cast<std::uint64_t>(order) << 32;
  const std::size_t first = m_mono.size();
  // Ends the stretch the list ends with at `at` and starts one there, unless
  // the sprite from `at` on continues it.
  auto note_stretch = [&](std::size_t at, std::uint64_t key, SpriteTextureId texture) {
    if (!m_mono_stretches.empty()) {
      SpriteStretch& last = m_mono_stretches.back();
      if (last.key == key && last.texture == texture) return;
      last.end = static_cast<std::uint32_t>(at);
    }
    m_mono_stretches.push_back({key, texture, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at)});
  };
  // The run painted again where it lay in the frame whose records the list
  // holds: those records are this run's sprites, in this order, already.
  for (const SpriteRunPlace& place : earlier) {
    if (place.records == 0 || place.records != m_mono_held || place.start != first || place.order != order ||
        !m_mono.keep(place.end)) {
      continue;
    }
    note_stretch(first, order_key | place.texture.index, place.texture);
    m_mono_stretches.back().end = place.end;
    return {m_mono_frame, place.start, place.end, order, place.texture};
  }
  // Across a run that lies within its clip's width (most do), every sprite
  // with a width of its own is kept without clipping each.
  const bool inside = run_bounds.x >= mask.x && run_bounds.x + run_bounds.width <= mask.x + mask.width;
  // The run is copied whole and the sprites left out are squeezed out after,
  // which costs less than a push a sprite: nearly all are kept. The
  // stretches are noted in the same pass: the run's sprites share its
  // order, so a stretch ends only where the texture changes.
  m_mono.append(sprites);
  MonochromeSpriteInstance* const mono = m_mono.data();
  const std::size_t end = m_mono.size();
  std::size_t kept = first;
  bool one_texture = true;
  for (std::size_t i = first; i < end; ++i) {
    const MonochromeSpriteInstance& s = mono[i];
    if (!(inside ? s.bounds.width >= 1 : clip(s.bounds, s.content_mask).width > 0)) continue;
    if (kept != i) mono[kept] = s;
    MonochromeSpriteInstance& k = mono[kept];
    k.order = order;
    if (kept == first || k.tile.texture_id != mono[kept - 1].tile.texture_id) {
      one_texture = one_texture && kept == first;
      if (kept != first) m_mono_stretches.back().end = static_cast<std::uint32_t>(kept);
      note_stretch(kept, order_key | k.tile.texture_id.index, k.tile.texture_id);
    }
    ++kept;
  }
  m_mono.truncate(kept);
  if (kept == first) return {};
  m_mono_stretches.back().end = static_cast<std::uint32_t>(kept);
  if (!one_texture) return {};
  return {m_mono_frame, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(kept), order,
          mono[first].tile.texture_id};
}

void Scene::insert_polychrome_sprite(PolychromeSpriteInstance s) {
  bool visible;
  s.order = assign_order(s.bounds, s.content_mask, visible);
  if (visible) m_poly.push_back(s);
}

void Scene::insert_path(ScenePath p) {
  bool visible;
  p.order = assign_order(p.bounds, p.content_mask, visible);
  if (visible && !p.vertices.empty()) m_paths.push_back(std::move(p));
}

void Scene::insert_surface(SceneSurface s) {
  bool visible;
  s.order = assign_order(s.bounds, s.content_mask, visible);
  if (visible) m_surfaces.push_back(s);
}

void Scene::sort_monochrome_sprites() {
  auto& stretches = m_mono_stretches;
  bool sorted = true;
  for (std::size_t i = 1; i < stretches.size() && sorted; ++i) sorted = stretches[i - 1].key <= stretches[i].key;
  // Glyphs painted front to back are usually in order already.
  if (sorted) return;
  std::stable_sort(stretches.begin(), stretches.end(),
                   [](const SpriteStretch& a, const SpriteStretch& b) { return a.key < b.key; });
  m_mono_buffer.clear();
  m_mono_buffer.reserve(m_mono.size());
  m_stretch_buffer.clear();
  for (const SpriteStretch& s : stretches) {
    const auto at = static_cast<std::uint32_t>(m_mono_buffer.size());
    m_mono_buffer.insert(m_mono_buffer.end(), m_mono.begin() + s.start, m_mono.begin() + s.end);
    const auto end = static_cast<std::uint32_t>(m_mono_buffer.size());
    if (!m_stretch_buffer.empty() && m_stretch_buffer.back().key == s.key && m_stretch_buffer.back().texture == s.texture) {
      m_stretch_buffer.back().end = end;
    } else {
      m_stretch_buffer.push_back({s.key, s.texture, at, end});
    }
  }
  m_mono.take(m_mono_buffer);
  m_mono_buffer.clear();
  // The records moved: none is where its run was placed this frame.
  m_mono_frame = 0;
  stretches.swap(m_stretch_buffer);
}

void Scene::note_damage_since(const Scene& previous) {
  m_damage_base = previous.m_serial;
  m_damage_against = nullptr;
  DamageCollector damage(m_damage, m_viewport);
  if (previous.m_viewport != m_viewport) {
    damage.add({0, 0, m_viewport.width, m_viewport.height});
  } else {
    m_damage_against = &previous;
  }
  m_damaged_whole = false;
}

void Scene::collect_damage() const {
  if (m_damage_against == nullptr) return;
  const Scene& previous = *std::exchange(m_damage_against, nullptr);
  DamageCollector damage(m_damage, m_viewport);
  {
    collect_changes(previous.shadows(), shadows(), damage);
    collect_changes(previous.quads(), quads(), damage);
    collect_changes(previous.paths(), paths(), damage);
    collect_changes(previous.underlines(), underlines(), damage);
    collect_changes(previous.monochrome_sprites(), monochrome_sprites(), damage);
    collect_changes(previous.subpixel_sprites(), subpixel_sprites(), damage);
    collect_changes(previous.polychrome_sprites(), polychrome_sprites(), damage);
    collect_changes(previous.surfaces(), surfaces(), damage);
  }
}

void Scene::damage_whole() {
  m_damaged_whole = true;
  m_damage_against = nullptr;
  m_damage.clear();
}

void Scene::cull_into(Scene& out, std::span<const PixelRect> rects) const {
  out.clear(m_viewport);
  for (const PrimitiveBatch& batch : m_batches) {
    switch (batch.kind) {
      case PrimitiveKind::Shadows: cull_batch(shadows(), out.m_shadows, batch, rects, out.m_batches); break;
      case PrimitiveKind::Quads: cull_batch(quads(), out.m_quads, batch, rects, out.m_batches); break;
      case PrimitiveKind::Paths: cull_batch(paths(), out.m_paths, batch, rects, out.m_batches); break;
      case PrimitiveKind::Underlines: cull_batch(underlines(), out.m_underlines, batch, rects, out.m_batches); break;
      case PrimitiveKind::MonochromeSprites:
        cull_batch(monochrome_sprites(), out.m_mono, batch, rects, out.m_batches);
        break;
      case PrimitiveKind::SubpixelSprites:
        cull_batch(subpixel_sprites(), out.m_subpixel, batch, rects, out.m_batches);
        break;
      case PrimitiveKind::PolychromeSprites:
        cull_batch(polychrome_sprites(), out.m_poly, batch, rects, out.m_batches);
        break;
      case PrimitiveKind::Surfaces: cull_batch(surfaces(), out.m_surfaces, batch, rects, out.m_batches); break;
    }
  }
}

void Scene::finish() {
  m_serial = ++g_scene_serials;
  m_damaged_whole = true;
  m_damage_against = nullptr;
  m_asked = false;
  m_damage.clear();
  auto by_order = [](const auto& p) -> std::uint64_t { return p.order; };
  auto by_order_texture = [](const auto& p) {
    return static_cast<std::uint64_t>(p.order) << 32 | p.tile.texture_id.index;
  };
  sort_by_key(m_shadows, by_order);
  sort_by_key(m_quads, by_order);
  sort_by_key(m_paths, by_order);
  sort_by_key(m_underlines, by_order);
  sort_monochrome_sprites();
  sort_by_key(m_subpixel, by_order_texture);
  sort_by_key(m_poly, by_order_texture);
  sort_by_key(m_surfaces, by_order);
  locate_switchable_quads();
  m_switched_areas.clear();

  constexpr int k_kinds = 8;
  constexpr std::uint64_t k_done = std::numeric_limits<std::uint64_t>::max();
  std::uint32_t cursor[k_kinds] = {};
  std::uint32_t sizes[k_kinds] = {
      static_cast<std::uint32_t>(m_shadows.size()),  static_cast<std::uint32_t>(m_quads.size()),
      static_cast<std::uint32_t>(m_paths.size()),    static_cast<std::uint32_t>(m_underlines.size()),
      static_cast<std::uint32_t>(m_mono.size()),     static_cast<std::uint32_t>(m_subpixel.size()),
      static_cast<std::uint32_t>(m_poly.size()),     static_cast<std::uint32_t>(m_surfaces.size())};
  auto order_at = [&](int kind, std::uint32_t i) -> std::uint32_t {
    switch (static_cast<PrimitiveKind>(kind)) {
      case PrimitiveKind::Shadows: return m_shadows[i].order;
      case PrimitiveKind::Quads: return m_quads[i].order;
      case PrimitiveKind::Paths: return m_paths[i].order;
      case PrimitiveKind::Underlines: return m_underlines[i].order;
      case PrimitiveKind::MonochromeSprites: return m_mono[i].order;
      case PrimitiveKind::SubpixelSprites: return m_subpixel[i].order;
      case PrimitiveKind::PolychromeSprites: return m_poly[i].order;
      case PrimitiveKind::Surfaces: return m_surfaces[i].order;
    }
    return 0;
  };
  auto texture_at = [&](int kind, std::uint32_t i) -> SpriteTextureId {
    switch (static_cast<PrimitiveKind>(kind)) {
      case PrimitiveKind::MonochromeSprites: return m_mono[i].tile.texture_id;
      case PrimitiveKind::SubpixelSprites: return m_subpixel[i].tile.texture_id;
      case PrimitiveKind::PolychromeSprites: return m_poly[i].tile.texture_id;
      default: return {};
    }
  };
  // Within one draw order nothing overlaps, so kinds are taken in pipeline order.
  auto key = [&](int kind) -> std::uint64_t {
    if (cursor[kind] >= sizes[kind]) return k_done;
    return (static_cast<std::uint64_t>(order_at(kind, cursor[kind])) << 8) | static_cast<std::uint64_t>(kind);
  };
  std::size_t mono_stretch = 0;
  while (true) {
    int best = -1;
    std::uint64_t best_key = k_done;
    std::uint64_t next_key = k_done;
    for (int k = 0; k < k_kinds; ++k) {
      std::uint64_t kk = key(k);
      if (kk < best_key) {
        next_key = best_key;
        best_key = kk;
        best = k;
      } else if (kk < next_key) {
        next_key = kk;
      }
    }
    if (best < 0) break;
    PrimitiveBatch batch;
    batch.kind = static_cast<PrimitiveKind>(best);
    batch.start = cursor[best];
    batch.texture = texture_at(best, cursor[best]);
    std::uint32_t i = cursor[best] + 1;
    if (batch.kind == PrimitiveKind::MonochromeSprites) {
      // Whole stretches at a time: a batch ends where a stretch begins.
      while (mono_stretch < m_mono_stretches.size() && m_mono_stretches[mono_stretch].end <= cursor[best]) {
        ++mono_stretch;
      }
      i = m_mono_stretches[mono_stretch++].end;
      while (mono_stretch < m_mono_stretches.size()) {
        const SpriteStretch& next = m_mono_stretches[mono_stretch];
        std::uint64_t kk = (next.key >> 32 << 8) | static_cast<std::uint64_t>(best);
        if (kk > next_key || next.texture != batch.texture) break;
        i = next.end;
        ++mono_stretch;
      }
    }
    while (i < sizes[best]) {
      std::uint64_t kk = (static_cast<std::uint64_t>(order_at(best, i)) << 8) | static_cast<std::uint64_t>(best);
      if (kk > next_key || texture_at(best, i) != batch.texture) break;
      ++i;
    }
    batch.end = i;
    cursor[best] = i;
    m_batches.push_back(batch);
  }
}

}  // namespace veska::quirn
