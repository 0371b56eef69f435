#include "veska/quirn/scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

namespace veska::quirn {

namespace {

constexpr float k_cell = 64;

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
  m_shadows.clear();
  m_quads.clear();
  m_paths.clear();
  m_underlines.clear();
  m_mono.clear();
  m_subpixel.clear();
  m_poly.clear();
  m_surfaces.clear();
  m_batches.clear();
  m_columns = std::max(1, static_cast<int>(std::ceil(viewport.width / k_cell)));
  m_rows = std::max(1, static_cast<int>(std::ceil(viewport.height / k_cell)));
  std::size_t cells = static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows);
  if (m_grid.size() < cells) m_grid.resize(cells);
  for (auto& c : m_grid) c.clear();
}

bool Scene::is_visible(const GpuBounds& bounds, const GpuBounds& mask) {
  GpuBounds b = clip(bounds, mask);
  return b.width > 0 && b.height > 0;
}

std::uint32_t Scene::assign_order(const GpuBounds& bounds, const GpuBounds& mask, bool& visible) {
  GpuBounds b = clip(bounds, mask);
  visible = b.width > 0 && b.height > 0;
  if (!visible) return 0;
  auto cell = [](float v, int n) { return std::clamp(static_cast<int>(std::floor(v / k_cell)), 0, n - 1); };
  // The cell of the last point before an end edge: an edge on a cell's
  // border belongs to the cell before it. (Dividing by the cell size is exact.)
  auto last_cell = [](float end, int n) {
    const float q = end / k_cell;
    float f = std::floor(q);
    if (f == q) f -= 1;
    return std::clamp(static_cast<int>(f), 0, n - 1);
  };
  int x0 = cell(b.x, m_columns);
  int x1 = last_cell(b.x + b.width, m_columns);
  int y0 = cell(b.y, m_rows);
  int y1 = last_cell(b.y + b.height, m_rows);
  std::uint32_t below = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      for (const GridEntry& e : m_grid[static_cast<std::size_t>(y * m_columns + x)]) {
        if (e.order > below && overlaps(e.bounds, b)) below = e.order;
      }
    }
  }
  std::uint32_t order = below + 1;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      auto& entries = m_grid[static_cast<std::size_t>(y * m_columns + x)];
      float cx = static_cast<float>(x) * k_cell;
      float cy = static_cast<float>(y) * k_cell;
      bool covers = b.x <= cx && b.y <= cy && b.x + b.width >= cx + k_cell && b.y + b.height >= cy + k_cell;
      if (covers) entries.clear();
      entries.push_back({b, order});
    }
  }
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

void Scene::insert_underline(UnderlineInstance u) {
  bool visible;
  u.order = assign_order(u.bounds, u.content_mask, visible);
  if (visible) m_underlines.push_back(u);
}

void Scene::insert_monochrome_sprite(MonochromeSpriteInstance s) {
  bool visible;
  s.order = assign_order(s.bounds, s.content_mask, visible);
  if (visible) m_mono.push_back(s);
}

void Scene::insert_subpixel_sprite(MonochromeSpriteInstance s) {
  bool visible;
  s.order = assign_order(s.bounds, s.content_mask, visible);
  if (visible) m_subpixel.push_back(s);
}

void Scene::insert_monochrome_sprite_run(std::span<const MonochromeSpriteInstance> sprites, GpuBounds run_bounds) {
  if (sprites.empty()) return;
  bool visible;
  const GpuBounds& mask = sprites.front().content_mask;
  std::uint32_t order = assign_order(run_bounds, mask, visible);
  if (!visible) return;
  // Across a run that lies within its clip's width (most do), every sprite
  // with a width of its own is kept without clipping each.
  const bool inside = run_bounds.x >= mask.x && run_bounds.x + run_bounds.width <= mask.x + mask.width;
  const std::size_t first = m_mono.size();
  if (inside) {
    std::copy_if(sprites.begin(), sprites.end(), std::back_inserter(m_mono),
                 [](const MonochromeSpriteInstance& s) { return s.bounds.width >= 1; });
  } else {
    for (const MonochromeSpriteInstance& s : sprites) {
      if (clip(s.bounds, s.content_mask).width > 0) m_mono.push_back(s);
    }
  }
  for (std::size_t i = first; i < m_mono.size(); ++i) m_mono[i].order = order;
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

void Scene::finish() {
  auto by_order = [](const auto& p) -> std::uint64_t { return p.order; };
  auto by_order_texture = [](const auto& p) {
    return static_cast<std::uint64_t>(p.order) << 32 | p.tile.texture_id.index;
  };
  sort_by_key(m_shadows, by_order);
  sort_by_key(m_quads, by_order);
  sort_by_key(m_paths, by_order);
  sort_by_key(m_underlines, by_order);
  sort_by_key(m_mono, by_order_texture);
  sort_by_key(m_subpixel, by_order_texture);
  sort_by_key(m_poly, by_order_texture);
  sort_by_key(m_surfaces, by_order);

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
