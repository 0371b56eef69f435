#pragma once

/// The frame scene: everything one window draws in a frame, as lists of
/// GPU-ready primitive records in device pixels and the batches that paint
/// them in order. The records have the exact byte layouts the renderers'
/// shaders read, so each list is uploaded with one memory copy; the layouts
/// are checked below with static_assert.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/quirn/color.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::quirn {

struct GpuBounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  static GpuBounds from(const Bounds& b) { return {b.origin.x, b.origin.y, b.size.width, b.size.height}; }
  Bounds to_bounds() const { return {{x, y}, {width, height}}; }
  friend bool operator==(const GpuBounds&, const GpuBounds&) = default;
};

struct GpuCorners {
  float top_left = 0;
  float top_right = 0;
  float bottom_right = 0;
  float bottom_left = 0;
};

struct GpuEdges {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
};

struct GpuColor {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 0;

  static GpuColor from(Hsla c) { return {c.h, c.s, c.l, c.a}; }
};

struct GpuColorStop {
  GpuColor color;
  float percentage = 0;
};

struct GpuBackground {
  std::uint32_t tag = 0;
  std::uint32_t color_space = 0;
  GpuColor solid;
  float gradient_angle_or_pattern_height = 0;
  GpuColorStop colors[2];
  std::uint32_t pad = 0;

  static GpuBackground from(const Background& b);
};

enum class SpriteTextureKind : std::uint32_t { Monochrome = 0, Polychrome = 1, Subpixel = 2 };

struct SpriteTextureId {
  std::uint32_t index = 0;
  SpriteTextureKind kind = SpriteTextureKind::Monochrome;
  friend bool operator==(const SpriteTextureId&, const SpriteTextureId&) = default;
};

/// A tile of an atlas texture, in texels.
struct SpriteTile {
  SpriteTextureId texture_id;
  std::uint32_t tile_id = 0;
  std::uint32_t padding = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const SpriteTile&, const SpriteTile&) = default;
};

struct GpuTransform {
  /// t0, t1, t2, t3: x' = t0·x + t1·y + tx, y' = t2·x + t3·y + ty.
  float rotation_scale[4] = {1, 0, 0, 1};
  float translation[2] = {0, 0};
};

struct ShadowInstance {
  std::uint32_t order = 0;
  float blur_radius = 0;
  GpuBounds bounds;
  GpuCorners corner_radii;
  GpuBounds content_mask;
  GpuColor color;
  GpuBounds element_bounds;
  GpuCorners element_corner_radii;
  std::uint32_t inset = 0;
  std::uint32_t pad = 0;
};

struct QuadInstance {
  std::uint32_t order = 0;
  std::uint32_t border_style = 0;
  GpuBounds bounds;
  GpuBounds content_mask;
  GpuBackground background;
  GpuColor border_color;
  GpuCorners corner_radii;
  GpuEdges border_widths;
};

struct UnderlineInstance {
  std::uint32_t order = 0;
  std::uint32_t pad = 0;
  GpuBounds bounds;
  GpuBounds content_mask;
  GpuColor color;
  float thickness = 0;
  std::uint32_t wavy = 0;
};

struct PathVertex {
  float xy_position[2] = {0, 0};
  float st_position[2] = {0, 0};
};

struct PathRasterizationVertex {
  float xy_position[2] = {0, 0};
  float st_position[2] = {0, 0};
  GpuBackground color;
  GpuBounds bounds;
};

struct PathSpriteInstance {
  GpuBounds bounds;
};

/// Used by monochrome and by subpixel sprites.
struct MonochromeSpriteInstance {
  std::uint32_t order = 0;
  std::uint32_t pad = 0;
  SpriteTile tile;
  GpuBounds bounds;
  GpuBounds content_mask;
  GpuColor color;
  GpuTransform transformation;
};

struct PolychromeSpriteInstance {
  std::uint32_t order = 0;
  std::uint32_t pad = 0;
  SpriteTile tile;
  std::uint32_t grayscale = 0;
  float opacity = 1;
  GpuBounds bounds;
  GpuBounds content_mask;
  GpuCorners corner_radii;
};

static_assert(sizeof(GpuBounds) == 16 && sizeof(GpuCorners) == 16 && sizeof(GpuEdges) == 16);
static_assert(sizeof(GpuColor) == 16 && sizeof(GpuColorStop) == 20);
static_assert(sizeof(GpuBackground) == 72 && offsetof(GpuBackground, solid) == 8 &&
              offsetof(GpuBackground, gradient_angle_or_pattern_height) == 24 &&
              offsetof(GpuBackground, colors) == 28 && offsetof(GpuBackground, pad) == 68);
static_assert(sizeof(SpriteTile) == 32 && offsetof(SpriteTile, tile_id) == 8 && offsetof(SpriteTile, x) == 16);
static_assert(sizeof(GpuTransform) == 24);
static_assert(sizeof(ShadowInstance) == 112 && offsetof(ShadowInstance, bounds) == 8 &&
              offsetof(ShadowInstance, corner_radii) == 24 && offsetof(ShadowInstance, content_mask) == 40 &&
              offsetof(ShadowInstance, color) == 56 && offsetof(ShadowInstance, element_bounds) == 72 &&
              offsetof(ShadowInstance, element_corner_radii) == 88 && offsetof(ShadowInstance, inset) == 104);
static_assert(sizeof(QuadInstance) == 160 && offsetof(QuadInstance, bounds) == 8 &&
              offsetof(QuadInstance, content_mask) == 24 && offsetof(QuadInstance, background) == 40 &&
              offsetof(QuadInstance, border_color) == 112 && offsetof(QuadInstance, corner_radii) == 128 &&
              offsetof(QuadInstance, border_widths) == 144);
static_assert(sizeof(UnderlineInstance) == 64 && offsetof(UnderlineInstance, content_mask) == 24 &&
              offsetof(UnderlineInstance, color) == 40 && offsetof(UnderlineInstance, thickness) == 56 &&
              offsetof(UnderlineInstance, wavy) == 60);
static_assert(sizeof(PathVertex) == 16);
static_assert(sizeof(PathRasterizationVertex) == 104 && offsetof(PathRasterizationVertex, color) == 16 &&
              offsetof(PathRasterizationVertex, bounds) == 88);
static_assert(sizeof(PathSpriteInstance) == 16);
static_assert(sizeof(MonochromeSpriteInstance) == 112 && offsetof(MonochromeSpriteInstance, tile) == 8 &&
              offsetof(MonochromeSpriteInstance, bounds) == 40 &&
              offsetof(MonochromeSpriteInstance, content_mask) == 56 &&
              offsetof(MonochromeSpriteInstance, color) == 72 &&
              offsetof(MonochromeSpriteInstance, transformation) == 88);
static_assert(sizeof(PolychromeSpriteInstance) == 96 && offsetof(PolychromeSpriteInstance, tile) == 8 &&
              offsetof(PolychromeSpriteInstance, grayscale) == 40 &&
              offsetof(PolychromeSpriteInstance, opacity) == 44 && offsetof(PolychromeSpriteInstance, bounds) == 48 &&
              offsetof(PolychromeSpriteInstance, content_mask) == 64 &&
              offsetof(PolychromeSpriteInstance, corner_radii) == 80);

/// A filled path: its triangles' vertices (with curve coordinates for the
/// rasteriser; flattened paths use (0, 1), inside), its colour and its clip.
struct ScenePath {
  std::uint32_t order = 0;
  GpuBounds bounds;
  GpuBounds content_mask;
  GpuBackground color;
  std::vector<PathVertex> vertices;
};

/// A rectangle the platform fills from a video or other native surface.
struct SceneSurface {
  std::uint32_t order = 0;
  GpuBounds bounds;
  GpuBounds content_mask;
  std::uint64_t surface_id = 0;
};

/// The kinds in the order the renderers hold their pipelines; within one
/// draw order, batches come in this order.
enum class PrimitiveKind : std::uint8_t {
  Shadows,
  Quads,
  Paths,
  Underlines,
  MonochromeSprites,
  SubpixelSprites,
  PolychromeSprites,
  Surfaces,
};

/// A rectangle of whole device pixels, rows from the top.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PrimitiveBatch {
  PrimitiveKind kind = PrimitiveKind::Quads;
  /// [start, end) into the kind's list.
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  /// The atlas texture every sprite of a sprite batch samples.
  SpriteTextureId texture;

  /// "quads (0..12)", "monochrome sprites (3..9) on atlas 0", for GPU events
  /// and test dumps.
  std::string label() const;
};

class Scene {
 public:
  /// Forgets every primitive, keeping the lists' capacity; `viewport` is the
  /// window's size in device pixels.
  void clear(Size viewport);

  /// Each insert takes the record in device pixels and gives it its draw
  /// order: one above the highest order already painted where it overlaps
  /// (within its content mask), so primitives that do not overlap share an
  /// order and batch together, while overlapping ones keep their paint order.
  /// Primitives wholly outside their content mask are dropped.
  void insert_shadow(ShadowInstance s);
  void insert_quad(QuadInstance q);
  /// Whether a primitive with `bounds` shows at all through `mask`; one that
  /// does not is dropped on insertion, so painters may skip building it.
  static bool is_visible(const GpuBounds& bounds, const GpuBounds& mask);
  void insert_underline(UnderlineInstance u);
  void insert_monochrome_sprite(MonochromeSpriteInstance s);
  /// Framework API for subpixel glyphs (both renderers draw them; nothing
  /// reads the text system's recommended mode yet, so text is painted grey).
  void insert_subpixel_sprite(MonochromeSpriteInstance s);
  /// Where a run's sprites were kept in a frame's list: handed back with the
  /// same run in a later frame, it lets the scene keep the sprites its list
  /// still holds from then where they lie, instead of copying them again.
  struct SpriteRunPlace {
    std::uint64_t records = 0;  // the frame's records the run is among; 0: none to keep
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t order = 0;
    SpriteTextureId texture;  // the one texture of the kept sprites
  };
  /// Glyphs of one line of text: they share one draw order, found once for
  /// `run_bounds` (the line's box), which is cheaper than one per glyph and
  /// keeps them in one batch; glyphs of one run may touch each other, and
  /// one batch draws them in the order given. They share one content mask.
  SpriteRunPlace insert_monochrome_sprite_run(std::span<const MonochromeSpriteInstance> sprites, GpuBounds run_bounds) {
    return sprites.empty() ? SpriteRunPlace{}
                           : insert_monochrome_sprite_run(sprites, run_bounds, sprites.front().content_mask, {});
  }
  /// The same, with the sprites' `mask` given (a run kept is not read), and
  /// `earlier` places this run (the same sprites, box and mask) was given in
  /// earlier frames: where the list still holds it, at its end and in the
  /// same order, it is kept there. Answers where the run is kept now.
  SpriteRunPlace insert_monochrome_sprite_run(std::span<const MonochromeSpriteInstance> sprites, GpuBounds run_bounds,
                                              const GpuBounds& mask, std::span<const SpriteRunPlace> earlier);
  void insert_polychrome_sprite(PolychromeSpriteInstance s);
  void insert_path(ScenePath p);
  /// Framework API for a platform that composes native video surfaces; the
  /// program paints its video as images.
  void insert_surface(SceneSurface s);

  /// A quad that can be shown or hidden after `finish` without painting the
  /// frame again (a text caret's blink, `switch_quad`): hidden, it is drawn
  /// fully transparent, so it keeps its draw order and batch either way.
  /// Answers its number among the scene's switchable quads, none when it lies
  /// wholly outside its content mask.
  std::optional<std::size_t> insert_switchable_quad(QuadInstance q, bool shown);
  /// How many switchable quads the scene holds.
  /// Test seam: for the tests of switchable quads.
  [[nodiscard]] std::size_t switchable_quad_count() const { return m_switchable.size(); }
  /// Shows or hides switchable quad `number` of this finished scene in place;
  /// its pixels count towards `note_switched`'s damage when it changed.
  void switch_quad(std::size_t number, bool shown);
  /// When quads were switched since `finish` or the last call, this finished
  /// scene becomes a new frame: a new serial, and as damage the switched
  /// quads' pixels, noted against the frame it was (which a renderer holds
  /// after drawing it). False, and nothing changes, when none was switched.
  bool note_switched();

  /// Sorts every list by draw order and forms the batches, and gives the
  /// scene a serial of its own (the frame's name in `damage_base`). Until
  /// `note_damage_since`, the whole frame counts as damaged.
  void finish();

  /// The most rectangles a frame's damage holds; past them, they merge into one.
  static constexpr std::size_t k_max_damage_rects = 4;
  /// Notes what of this finished scene differs from `previous`, the finished
  /// frame drawn before it: the pixels of every primitive that is not in
  /// both, found by walking each kind's list (in painting order) from both
  /// ends while the records are the same. Outside those pixels both scenes
  /// paint the same primitives in the same order, so a renderer that kept
  /// `previous`'s pixels redraws only the damage. A different viewport
  /// damages the whole frame; nothing changed, no rectangle. The lists are
  /// compared when `damage` is first asked for, so `previous` stays as it
  /// is until then (or until this scene is cleared or finished again).
  void note_damage_since(const Scene& previous);
  /// Counts the whole frame as damaged (a frame forced after an exposure).
  void damage_whole();
  /// Whether the whole frame is to be drawn: no damage was noted.
  [[nodiscard]] bool is_damaged_whole() const {
    m_asked = true;
    return m_damaged_whole;
  }
  /// The changed pixels (at most `k_max_damage_rects` rectangles, within the
  /// viewport, not overlapping each other); empty for an unchanged frame.
  [[nodiscard]] std::span<const PixelRect> damage() const {
    m_asked = true;
    collect_damage();
    return m_damage;
  }
  /// The serial of the scene the damage was noted against.
  [[nodiscard]] std::uint64_t damage_base() const {
    m_asked = true;
    return m_damage_base;
  }
  /// Given by `finish`, different for each finished frame of the process.
  [[nodiscard]] std::uint64_t serial() const {
    m_asked = true;
    return m_serial;
  }
  /// Whether the frame's serial or damage was asked for since `finish`: a
  /// renderer that draws in part asks for them at every frame. The window
  /// keeps a frame for the next one's damage only when they were; one nobody
  /// asked about (a test window, a renderer drawing whole) is drawn over in
  /// place, and the next frame counts as damaged whole.
  [[nodiscard]] bool was_asked() const { return m_asked; }
  /// The viewport given to `clear`, in device pixels.
  [[nodiscard]] Size viewport() const { return m_viewport; }
  /// Copies into `out` only the primitives whose pixels meet one of
  /// `rects`, with their draw orders and batches (in painting order): drawn
  /// inside the rectangles, it paints what this scene paints there.
  void cull_into(Scene& out, std::span<const PixelRect> rects) const;

  std::span<const ShadowInstance> shadows() const { return m_shadows; }
  std::span<const QuadInstance> quads() const { return m_quads; }
  std::span<const ScenePath> paths() const { return m_paths; }
  std::span<const UnderlineInstance> underlines() const { return m_underlines; }
  std::span<const MonochromeSpriteInstance> monochrome_sprites() const { return m_mono.records(); }
  std::span<const MonochromeSpriteInstance> subpixel_sprites() const { return m_subpixel; }
  std::span<const PolychromeSpriteInstance> polychrome_sprites() const { return m_poly; }
  std::span<const SceneSurface> surfaces() const { return m_surfaces; }
  /// The batches in painting order (valid after `finish`).
  std::span<const PrimitiveBatch> batches() const { return m_batches; }

 private:
  std::uint32_t assign_order(const GpuBounds& bounds, const GpuBounds& mask, bool& visible);
  void empty_grid();
  void note_monochrome_sprites(std::size_t first);
  void sort_monochrome_sprites();

  std::vector<ShadowInstance> m_shadows;
  std::vector<QuadInstance> m_quads;
  std::vector<ScenePath> m_paths;
  std::vector<UnderlineInstance> m_underlines;
  // The monochrome sprites (tens of thousands of glyphs in a long window):
  // cleared, the list keeps its records in memory, so that a run painted
  // again at the place it had in the frame the list held keeps its records
  // there. `m_mono_held` names that frame's records (none once a sort
  // moved them), and the records are written in order from the start, so
  // past `written` the list still holds them.
  class SpriteList {
   public:
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    MonochromeSpriteInstance* data() { return m_records.data(); }
    const MonochromeSpriteInstance* data() const { return m_records.data(); }
    MonochromeSpriteInstance& operator[](std::size_t i) { return m_records[i]; }
    const MonochromeSpriteInstance& operator[](std::size_t i) const { return m_records[i]; }
    const MonochromeSpriteInstance* begin() const { return data(); }
    const MonochromeSpriteInstance* end() const { return data() + m_size; }
    std::span<const MonochromeSpriteInstance> records() const { return {data(), m_size}; }
    void clear() {
      m_size = 0;
      m_written = 0;
    }
    void push_back(const MonochromeSpriteInstance& s) { append({&s, 1}); }
    void append(std::span<const MonochromeSpriteInstance> sprites);
    /// Drops the records from `n` on (they stay written).
    void truncate(std::size_t n) { m_size = std::min(m_size, n); }
    /// Extends the list to `n` over records it holds past its end, unwritten.
    bool keep(std::size_t n);
    /// Takes `sorted`'s records (giving it the list's memory).
    void take(std::vector<MonochromeSpriteInstance>& sorted);

   private:
    std::vector<MonochromeSpriteInstance> m_records;  // all the memory holds
    std::size_t m_size = 0;
    std::size_t m_written = 0;  // written since the last clear: [0, m_written)
  };
  SpriteList m_mono;
  std::uint64_t m_mono_frame = 0;  // names the records written since the last clear
  std::uint64_t m_mono_held = 0;   // names the records held past the list's end
  std::vector<MonochromeSpriteInstance> m_subpixel;
  std::vector<PolychromeSpriteInstance> m_poly;
  std::vector<SceneSurface> m_surfaces;
  std::vector<PrimitiveBatch> m_batches;
  Size m_viewport;
  std::uint64_t m_serial = 0;
  std::uint64_t m_damage_base = 0;
  bool m_damaged_whole = true;
  // The damage is found the first time it is asked for: a frame nobody
  // draws in part (a test window, a renderer drawing whole) does not read
  // both scenes end to end. Until then the frame noted against, which the
  // window keeps unchanged until its next frame.
  void collect_damage() const;
  mutable const Scene* m_damage_against = nullptr;
  mutable bool m_asked = false;
  mutable std::vector<PixelRect> m_damage;

  // The switchable quads: each record as inserted (its draw order found the
  // same whether shown or hidden), its index in the sorted quad list once
  // the scene is finished, and whether it shows now.
  struct SwitchableQuad {
    QuadInstance shown;
    std::uint32_t index = 0;
    bool is_shown = true;
  };
  std::vector<SwitchableQuad> m_switchable;
  std::vector<GpuBounds> m_switched_areas;
  void locate_switchable_quads();

  // Stretches of the monochrome sprites that share a draw order and a
  // texture, noted as the sprites arrive: there are tens of thousands of
  // glyphs in a frame and few stretches, so finishing sorts and batches the
  // stretches instead of reading every sprite again.
  struct SpriteStretch {
    std::uint64_t key = 0;  // order << 32 | texture index
    SpriteTextureId texture;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  std::vector<SpriteStretch> m_mono_stretches;
  std::vector<SpriteStretch> m_stretch_buffer;
  std::vector<MonochromeSpriteInstance> m_mono_buffer;

  // What was painted where: a coarse grid over the viewport whose cells list
  // the clipped bounds and orders of the primitives that touch them. A
  // primitive that covers a whole cell replaces the cell's list, since
  // anything later that overlaps what it hides also overlaps it.
  struct GridEntry {
    GpuBounds bounds;
    std::uint32_t order;
  };
  // A cell whose stamp is not the scene's current one is empty: emptying the
  // whole grid (each frame, or under a floor) is a new stamp, not a walk.
  // The stamps lie apart, many to a cache line, and a cell holds its first
  // entries itself, one cache line a cell: a long window has tens of
  // thousands of cells, and a frame reaches each of them about once.
  static constexpr std::uint32_t k_cell_entries = 3;
  struct GridCell {
    GridEntry entries[k_cell_entries];
    std::uint32_t count;
  };
  // A cell's entries past its own, in chunks chained from the newest: chunk
  // `more[cell] - 1` of `m_overflow` (kept until the grid is emptied).
  struct GridChunk {
    GridEntry entries[k_cell_entries];
    std::uint32_t next;  // 1 + the chunk before, 0 for none
  };
  std::vector<std::uint32_t> m_stamps;
  std::vector<GridCell> m_grid;
  std::vector<std::uint32_t> m_more;
  std::vector<GridChunk> m_overflow;
  std::uint32_t m_stamp = 0;
  int m_columns = 1;
  int m_rows = 1;
  float m_cell_height = 64;
  // The floor: a primitive that lies over everything painted before it (a
  // window's background, a modal's dimming). It overlaps all of that, so
  // whatever overlaps any of it later overlaps the floor too; the grid is
  // emptied under it and the floor alone stands for what it hides.
  GridEntry m_floor{};
  bool m_has_floor = false;
  // The edges of everything painted, and the highest order given.
  float m_painted_left = 0;
  float m_painted_top = 0;
  float m_painted_right = 0;
  float m_painted_bottom = 0;
  bool m_painted = false;
  std::uint32_t m_top_order = 0;
};

}  // namespace veska::quirn
