/*
 * Flattens scene primitives into rows of float texels for the shaders, and works out where paths
 * are drawn in their intermediate target. The pack functions fill a Packer's scratch record texel
 * by texel, and keep appends it if its values are finite; the texel order is a contract with the
 * shaders. For paths, place_paths chooses an offset per path, with NaN marking one that covers no
 * pixel. The vertex and sprite packers take offsets in that form and skip the NaN ones. The last
 * two functions size a record texture and split lists that exceed it.
 */
#include "directx/record_packer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace veska::windows_backend {

namespace {

using quirn::GpuBackground;
using quirn::GpuBounds;
using quirn::GpuColor;
using quirn::GpuCorners;

RecordTexel hsla(const GpuColor& c) { return {c.h, c.s, c.l, c.a}; }
RecordTexel rect(const GpuBounds& b) { return {b.x, b.y, b.width, b.height}; }
RecordTexel radii(const GpuCorners& c) { return {c.top_left, c.top_right, c.bottom_right, c.bottom_left}; }
RecordTexel tile_rect(const quirn::SpriteTile& t) {
  return {static_cast<float>(t.x), static_cast<float>(t.y), static_cast<float>(t.width), static_cast<float>(t.height)};
}

// NaN sizes fail these comparisons as well, so they count as no area.
bool has_area(const GpuBounds& b) { return b.width > 0 && b.height > 0; }

bool all_finite(std::span<const RecordTexel> texels) {
  return std::ranges::all_of(texels, [](const RecordTexel& t) {
    return std::ranges::all_of(t, [](float v) { return std::isfinite(v); });
  });
}

/// Collects records of `texels` texels into whole rows, dropping those with
/// a value that is not finite.
class Packer {
 public:
  explicit Packer(std::size_t texels) : m_texels(texels), m_record(texels) { m_out.texels_per_record = texels; }

  /// Marks where the next primitive's record would go, kept or not.
  void begin() { m_out.first_record.push_back(m_out.count); }
  // Hands out the same scratch record each time without clearing it, so a caller must write all
  // its texels or values of the previous record leak through.
  RecordTexel* next() { return m_record.data(); }

  // Records do not straddle rows. With 4096 texels a row and 11 per record, a row holds 372
  // records and leaves 4 texels unused; record 400 then starts at texel 308 of row 1. Rows are
  // added whole, and their unused texels stay zero.
  void keep() {
    if (!all_finite(m_record)) return;
    const std::size_t per_row = k_record_row_texels / m_texels;
    const std::size_t row = m_out.count / per_row;
    if ((row + 1) * k_record_row_texels > m_out.texels.size()) m_out.texels.resize((row + 1) * k_record_row_texels);
    std::ranges::copy(m_record, m_out.texels.begin() + static_cast<std::ptrdiff_t>(
                                                           row * k_record_row_texels + (m_out.count % per_row) * m_texels));
    ++m_out.count;
  }

  PackedRecords finish() {
    // The closing entry lets primitive i own the records from first_record[i] up to first_record[i
    // + 1]. Three primitives with the middle one dropped give 0, 1, 1, 2. The result is moved out,
    // so a packer is finished once.
    m_out.first_record.push_back(m_out.count);
    // An empty batch still binds one row.
    if (m_out.texels.empty()) m_out.texels.resize(k_record_row_texels);
    return std::move(m_out);
  }

 private:
  std::size_t m_texels;
  std::vector<RecordTexel> m_record;
  PackedRecords m_out;
};

// A background's five texels.
void background(const GpuBackground& bg, RecordTexel* t) {
  t[0] = {static_cast<float>(bg.tag), static_cast<float>(bg.color_space), bg.gradient_angle_or_pattern_height, 0};
  t[1] = hsla(bg.solid);
  t[2] = hsla(bg.colors[0].color);
  t[3] = hsla(bg.colors[1].color);
  t[4] = {bg.colors[0].percentage, bg.colors[1].percentage, 0, 0};
}

// Disjoint rectangles give zero size instead of a negative one: spans 0 to 10 and 20 to 25 meet as
// x 20, width 0, which has_area then rejects.
GpuBounds intersect(const GpuBounds& a, const GpuBounds& b) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
}

}  // namespace

PackedRecords pack_quads(std::span<const quirn::QuadInstance> quads) {
  Packer packer(k_quad_texels);
  for (const quirn::QuadInstance& q : quads) {
    // Called before the area test, so that a dropped quad still has its entry and later indices
    // stay aligned.
    packer.begin();
    if (!has_area(q.bounds)) continue;
    RecordTexel* t = packer.next();
    t[0] = rect(q.bounds);
    t[1] = rect(q.content_mask);
    t[2] = {static_cast<float>(q.border_style), 0, 0, 0};
    // Fills texels 3 to 7, which is why the border colour follows at 8.
    background(q.background, t + 3);
    t[8] = hsla(q.border_color);
    t[9] = radii(q.corner_radii);
    t[10] = {q.border_widths.top, q.border_widths.right, q.border_widths.bottom, q.border_widths.left};
    packer.keep();
  }
  return packer.finish();
}

PackedRecords pack_shadows(std::span<const quirn::ShadowInstance> shadows) {
  Packer packer(k_shadow_texels);
  for (const quirn::ShadowInstance& s : shadows) {
    packer.begin();
    // A NaN blur passes this test, but keep then drops the record. A blur of zero is kept.
    if (!has_area(s.bounds) || s.blur_radius < 0) continue;
    RecordTexel* t = packer.next();
    t[0] = rect(s.bounds);
    t[1] = rect(s.content_mask);
    t[2] = hsla(s.color);
    t[3] = rect(s.element_bounds);
    t[4] = radii(s.corner_radii);
    t[5] = radii(s.element_corner_radii);
    t[6] = {s.blur_radius, static_cast<float>(s.inset), 0, 0};
    packer.keep();
  }
  return packer.finish();
}

PackedRecords pack_underlines(std::span<const quirn::UnderlineInstance> underlines) {
  Packer packer(k_underline_texels);
  for (const quirn::UnderlineInstance& u : underlines) {
    packer.begin();
    if (!has_area(u.bounds)) continue;
    RecordTexel* t = packer.next();
    t[0] = rect(u.bounds);
    t[1] = rect(u.content_mask);
    t[2] = hsla(u.color);
    t[3] = {u.thickness, static_cast<float>(u.wavy), 0, 0};
    packer.keep();
  }
  return packer.finish();
}

PackedRecords pack_sprites(std::span<const quirn::MonochromeSpriteInstance> sprites) {
  Packer packer(k_sprite_texels);
  for (const quirn::MonochromeSpriteInstance& m : sprites) {
    packer.begin();
    // An empty tile has nothing to sample, so its sprite gets no record, though its index entry
    // remains.
    if (!has_area(m.bounds) || m.tile.width <= 0 || m.tile.height <= 0) continue;
    const float* r = m.transformation.rotation_scale;
    RecordTexel* t = packer.next();
    t[0] = rect(m.bounds);
    t[1] = rect(m.content_mask);
    t[2] = hsla(m.color);
    t[3] = tile_rect(m.tile);
    t[4] = {r[0], r[1], r[2], r[3]};
    t[5] = {m.transformation.translation[0], m.transformation.translation[1], 0, 0};
    packer.keep();
  }
  return packer.finish();
}

PackedRecords pack_polychrome_sprites(std::span<const quirn::PolychromeSpriteInstance> sprites) {
  Packer packer(k_polychrome_texels);
  for (const quirn::PolychromeSpriteInstance& p : sprites) {
    packer.begin();
    if (!has_area(p.bounds) || p.tile.width <= 0 || p.tile.height <= 0) continue;
    RecordTexel* t = packer.next();
    t[0] = rect(p.bounds);
    t[1] = rect(p.content_mask);
    t[2] = radii(p.corner_radii);
    t[3] = tile_rect(p.tile);
    t[4] = {static_cast<float>(p.grayscale), p.opacity, 0, 0};
    packer.keep();
  }
  return packer.finish();
}

// Gives each path an offset from frame pixels to target pixels. Paths of one order whose pixel
// rectangles do not overlap are packed tightly; otherwise they all keep their relative positions
// in one shared place. Width and height come out as the target area used.
PathPlacement place_paths(std::span<const quirn::ScenePath> paths, float frame_width, float frame_height) {
  struct Pixels {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::size_t path = 0;
    std::int32_t width() const { return x1 - x0; }
    std::int32_t height() const { return y1 - y0; }
  };
  // Rounds outwards and clamps to the frame, so partly covered pixels are included: a span from
  // 10.3 to 15.3 becomes 10 to 16. Positive infinity becomes the limit; NaN and negative infinity
  // become 0.
  const auto whole = [](float v, float limit, bool up) {
    if (!std::isfinite(v)) return v > 0 ? static_cast<std::int32_t>(limit) : 0;
    const float r = up ? std::ceil(v) : std::floor(v);
    return static_cast<std::int32_t>(std::clamp(r, 0.0F, limit));
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  PathPlacement out;
  out.offsets.assign(paths.size(), {nan, nan});
  std::vector<Pixels> pixels;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const GpuBounds c = intersect(paths[i].bounds, paths[i].content_mask);
    Pixels r{whole(c.x, frame_width, false), whole(c.y, frame_height, false), whole(c.x + c.width, frame_width, true),
             whole(c.y + c.height, frame_height, true), i};
    // A path beyond the frame collapses here: x from 900 to 950 in a frame 800 wide clamps to 800
    // and 800. It keeps its NaN offset.
    if (r.x1 > r.x0 && r.y1 > r.y0) pixels.push_back(r);
  }
  if (pixels.empty()) return out;
  // Comparing the first and last order speaks for the whole batch when the paths are sorted by
  // order. A non-empty pixels implies a non-empty paths, so front and back are valid.
  bool apart = paths.front().order == paths.back().order;
  for (std::size_t a = 0; apart && a < pixels.size(); ++a) {
    for (std::size_t b = a + 1; apart && b < pixels.size(); ++b) {
      // Edges that merely touch count as apart, since the right and bottom edges are exclusive.
      apart = pixels[a].x1 <= pixels[b].x0 || pixels[b].x1 <= pixels[a].x0 || pixels[a].y1 <= pixels[b].y0 ||
              pixels[b].y1 <= pixels[a].y0;
    }
  }
  // The union's top left corner becomes the target's origin, and every visible path gets that same
  // offset.
  const auto one_place = [&] {
    Pixels all = pixels.front();
    for (const Pixels& r : pixels) {
      all = {std::min(all.x0, r.x0), std::min(all.y0, r.y0), std::max(all.x1, r.x1), std::max(all.y1, r.y1), 0};
    }
    for (const Pixels& r : pixels) out.offsets[r.path] = {static_cast<float>(-all.x0), static_cast<float>(-all.y0)};
    out.width = static_cast<std::uint32_t>(all.width());
    out.height = static_cast<std::uint32_t>(all.height());
    return out;
  };
  if (!apart) return one_place();
  // Rows of places, tallest first, about as wide as their area is square.
  std::int64_t area = 0;
  std::int32_t widest = 0;
  for (const Pixels& r : pixels) {
    area += static_cast<std::int64_t>(r.width()) * r.height();
    widest = std::max(widest, r.width());
  }
  // Tallest first means a row's first path sets its height. The stable sort keeps paths of equal
  // height in scene order.
  std::ranges::stable_sort(pixels, std::greater<>(), &Pixels::height);
  const auto side = static_cast<std::int32_t>(std::ceil(std::sqrt(static_cast<double>(area))));
  // Paths of 100 × 50 and 60 × 40 cover 7400 pixels; the root rounds up to 87 and then to 128, the
  // next multiple of 64. The second path would reach 160, so it starts a new row at y 50, and the
  // target is 100 × 90.
  const std::int32_t row_width = std::max(widest, (side + 63) / 64 * 64);
  std::int32_t x = 0, y = 0, row_height = 0, used_width = 0;
  for (const Pixels& r : pixels) {
    // A path at the start of a row is placed without this test; it fits because the row is at
    // least as wide as the widest path.
    if (x > 0 && x + r.width() > row_width) {
      y += row_height;
      x = row_height = 0;
    }
    // The offset is place minus frame position: a path at (300, 200) placed at (0, 50) gets (-300,
    // -150).
    out.offsets[r.path] = {static_cast<float>(x - r.x0), static_cast<float>(y - r.y0)};
    x += r.width();
    used_width = std::max(used_width, x);
    row_height = std::max(row_height, r.height());
  }
  // The places are drawn through the frame's viewport: rows past it go back
  // to the one place, which lies within the frame.
  if (static_cast<float>(used_width) > frame_width || static_cast<float>(y + row_height) > frame_height) {
    return one_place();
  }
  out.width = static_cast<std::uint32_t>(used_width);
  out.height = static_cast<std::uint32_t>(y + row_height);
  return out;
}

PackedRecords pack_path_vertices(std::span<const quirn::ScenePath> paths,
                                 std::span<const std::array<float, 2>> offsets) {
  Packer packer(k_path_vertex_texels);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const quirn::ScenePath& p = paths[i];
    // Every three records form a triangle, so a leftover vertex would shift the triangles of all
    // later paths. Such a path is dropped whole.
    if (p.vertices.empty() || p.vertices.size() % 3 != 0 || !has_area(p.bounds)) continue;
    const std::array<float, 2> offset = i < offsets.size() ? offsets[i] : std::array<float, 2>{0, 0};
    if (!std::isfinite(offset[0]) || !std::isfinite(offset[1])) continue;
    GpuBounds clip = intersect(p.bounds, p.content_mask);
    // The clip moves along with the vertices; both must be in target coordinates to match.
    clip.x += offset[0];
    clip.y += offset[1];
    // One vertex that is not finite drops the path: its triangles share it.
    std::vector<RecordTexel> head(2 + 5);
    // Entry 0 stands in for the texel that differs per vertex, so the indices here equal those of
    // the record. The rest is the same for all of the path's vertices and is checked once.
    head[1] = rect(clip);
    background(p.color, head.data() + 2);
    if (!all_finite(std::span<const RecordTexel>(head).subspan(1))) continue;
    const bool finite = std::ranges::all_of(p.vertices, [](const quirn::PathVertex& v) {
      return std::isfinite(v.xy_position[0]) && std::isfinite(v.xy_position[1]) && std::isfinite(v.st_position[0]) &&
             std::isfinite(v.st_position[1]);
    });
    if (!finite) continue;
    for (const quirn::PathVertex& v : p.vertices) {
      RecordTexel* t = packer.next();
      t[0] = {v.xy_position[0] + offset[0], v.xy_position[1] + offset[1], v.st_position[0], v.st_position[1]};
      std::copy(head.begin() + 1, head.end(), t + 1);
      packer.keep();
    }
  }
  return packer.finish();
}

// With one order each path gets its own rectangle, empty ones included. With mixed orders a single
// rectangle around all the clips is returned, so the result need not match paths in length.
std::vector<GpuBounds> path_sprite_bounds(std::span<const quirn::ScenePath> paths) {
  std::vector<GpuBounds> clips;
  for (const quirn::ScenePath& p : paths) clips.push_back(intersect(p.bounds, p.content_mask));
  if (clips.empty() || paths.back().order == paths.front().order) return clips;
  GpuBounds all = clips.front();
  for (const GpuBounds& b : clips) {
    // The far edges are computed before all.x and all.y move, as they depend on the old origin.
    // Joining x 10, width 20 with x 5, width 10 gives far edge 30, then x 5, width 25.
    const float x1 = std::max(all.x + all.width, b.x + b.width), y1 = std::max(all.y + all.height, b.y + b.height);
    all.x = std::min(all.x, b.x);
    all.y = std::min(all.y, b.y);
    all.width = x1 - all.x;
    all.height = y1 - all.y;
  }
  return {all};
}

PackedRecords pack_path_sprites(std::span<const GpuBounds> bounds, std::span<const std::array<float, 2>> offsets) {
  Packer packer(k_path_sprite_texels);
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const std::array<float, 2> offset = i < offsets.size() ? offsets[i] : std::array<float, 2>{0, 0};
    // No index entry is made here, so after a skipped rectangle the record numbers no longer equal
    // the positions in bounds.
    if (!has_area(bounds[i]) || !std::isfinite(offset[0]) || !std::isfinite(offset[1])) continue;
    RecordTexel* t = packer.next();
    t[0] = rect(bounds[i]);
    t[1] = {offset[0], offset[1], 0, 0};
    packer.keep();
  }
  return packer.finish();
}

// Doubles from the current size until the need or the cap is met: 4 rows with 10 needed give 16.
// The answer can be less than needed, in which case the list has to be sliced.
std::size_t grown_record_rows(std::size_t current, std::size_t needed, std::size_t cap) {
  std::size_t rows = std::max<std::size_t>(current, 1);
  while (rows < needed && rows < cap) rows = std::min(rows * 2, cap);
  return std::min(rows, cap);
}

// Splits count records into runs that each fit max_rows. Rounding down to multiple keeps groups
// such as a triangle's three vertices together: 6-texel records fit 682 to a row of 4096, so one
// row with multiple 3 takes 681, and 1500 records split into 681, 681 and 138. Both
// texels_per_record and multiple must be non-zero, as they are divisors.
std::vector<RecordSlice> record_slices(std::size_t count, std::size_t texels_per_record, std::size_t max_rows,
                                       std::size_t multiple) {
  std::vector<RecordSlice> slices;
  const std::size_t per_row = k_record_row_texels / texels_per_record;
  std::size_t per_slice = per_row * max_rows;
  per_slice -= per_slice % multiple;
  // Not even one group fits, so no slices are returned; a step of zero would keep the loop below
  // from advancing.
  if (per_slice == 0) return slices;
  for (std::size_t first = 0; first < count; first += per_slice) {
    slices.push_back({first, std::min(per_slice, count - first)});
  }
  return slices;
}

}  // namespace veska::windows_backend
