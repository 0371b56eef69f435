#pragma once

/// The sprite atlas: the textures that hold every small raster image a window
/// draws as a sprite (glyphs, icons, images). `SpriteAtlas` is what the
/// framework uses; `AtlasAllocator` packs tiles into one texture and frees
/// them by id; `TextureAtlas` keeps the per-kind texture lists, the key map
/// and the lock on top of a `AtlasTextureStore` that each platform renderer
/// provides (textures and uploads are the renderer's); `FakeAtlasTextureStore`
/// keeps pixels in memory for tests.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "veska/quirn/scene.hpp"

namespace veska::quirn {

struct AtlasError {
  std::string message;
};

struct GlyphKey {
  std::uint32_t font_id = 0;
  std::uint32_t glyph_id = 0;
  float font_size = 0;
  std::uint8_t subpixel_x = 0;
  std::uint8_t subpixel_y = 0;
  float scale_factor = 1;
  bool is_emoji = false;
  bool subpixel_rendering = false;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct SvgKey {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const SvgKey&, const SvgKey&) = default;
};

struct ImageKey {
  std::uint64_t image_id = 0;
  std::uint32_t frame = 0;
  friend bool operator==(const ImageKey&, const ImageKey&) = default;
};

/// What an atlas entry is: the framework's choice of key.
struct SpriteAtlasKey {
  std::variant<GlyphKey, SvgKey, ImageKey> value;

  /// Colour glyphs and images are polychrome, subpixel-rendered glyphs
  /// subpixel, other glyphs and icons monochrome.
  SpriteTextureKind kind() const;
  std::size_t hash() const;
  friend bool operator==(const SpriteAtlasKey&, const SpriteAtlasKey&) = default;
};

struct SpriteAtlasKeyHash {
  std::size_t operator()(const SpriteAtlasKey& k) const { return k.hash(); }
};

/// A rasterised entry: its size in device pixels and its pixels row by row,
/// tightly packed, in its kind's format.
struct AtlasImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bytes;
};

using AtlasBuild = std::function<std::expected<std::optional<AtlasImage>, AtlasError>()>;

class SpriteAtlas {
 public:
  virtual ~SpriteAtlas() = default;
  /// The key's tile, built and uploaded with `build` when the atlas does not
  /// hold it yet. A build that yields nothing stores nothing.
  virtual std::expected<std::optional<SpriteTile>, AtlasError> get_or_insert_with(const SpriteAtlasKey& key,
                                                                                  const AtlasBuild& build) = 0;
  /// Like `get_or_insert_with`, for a tile wanted only while `holder` lives
  /// (the pixels of a decoded picture, shared by whoever shows it): once its
  /// last owner lets go, the tile is freed after the next frame drawn that
  /// does not sample it. An atlas without such marks keeps the tile.
  virtual std::expected<std::optional<SpriteTile>, AtlasError> get_or_insert_held(const SpriteAtlasKey& key,
                                                                                  const AtlasBuild& build,
                                                                                  std::weak_ptr<const void> holder) {
    (void)holder;
    return get_or_insert_with(key, build);
  }
  /// Forgets the key and frees its tile; unknown keys are ignored.
  virtual void remove(const SpriteAtlasKey& key) = 0;
  /// A number that changes whenever a tile is freed, so a caller may keep
  /// the tiles it was given while the number stays the same; 0 (the
  /// default) keeps none.
  virtual std::uint64_t generation() const { return 0; }
};

/// Packs rectangles into one texture: shelves of similar heights with free
/// runs along each shelf. A freed tile's run merges with its neighbours, and
/// an emptied shelf returns its rows, so space is reused after removals.
class AtlasAllocator {
 public:
  struct Allocation {
    std::uint32_t id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
  };

  AtlasAllocator(std::int32_t width, std::int32_t height);

  /// An exact width × height rectangle, or nothing when there is no room.
  std::optional<Allocation> allocate(std::int32_t width, std::int32_t height);
  /// Frees an allocation; unknown ids are ignored.
  void deallocate(std::uint32_t id);
  bool is_empty() const { return m_live.empty(); }
  std::int32_t width() const { return m_width; }
  std::int32_t height() const { return m_height; }

 private:
  struct Run {
    std::int32_t x;
    std::int32_t width;
  };
  struct Shelf {
    std::int32_t y;
    std::int32_t height;
    std::vector<Run> free;  // sorted by x
    std::uint32_t used = 0;
  };
  struct Live {
    std::int32_t shelf_y;
    std::int32_t x;
    std::int32_t width;
  };

  std::int32_t m_width;
  std::int32_t m_height;
  std::vector<Shelf> m_shelves;  // sorted by y, covering [0, m_height) with no gaps
  std::unordered_map<std::uint32_t, Live> m_live;
  std::uint32_t m_next_id = 1;
};

/// The textures a platform renderer keeps for an atlas.
class AtlasTextureStore {
 public:
  virtual ~AtlasTextureStore() = default;
  /// Makes a texture of the kind's format; its slot in the kind's list is `id.index`.
  virtual std::expected<void, AtlasError> create_texture(SpriteTextureId id, std::int32_t width,
                                                         std::int32_t height) = 0;
  /// Writes `bytes` (row pitch = width × bytes per pixel) into the tile's rectangle.
  virtual void upload(const SpriteTile& tile, std::span<const std::uint8_t> bytes) = 0;
  virtual void drop_texture(SpriteTextureId id) = 0;
  /// Where a refused upload (pixels shorter than the tile) is logged, and the
  /// name of the upload operation the line starts with: each renderer names
  /// its own.
  [[nodiscard]] virtual std::string_view upload_log_target() const { return "quirn::atlas"; }
  [[nodiscard]] virtual std::string_view upload_log_name() const { return "atlas upload"; }
};

/// Bytes per pixel of a kind's textures: 1 monochrome, 4 polychrome and subpixel.
int bytes_per_pixel(SpriteTextureKind kind);

/// The platform-independent atlas: texture lists per kind with reusable slot
/// indices, a texture dropped as soon as its last tile goes, the key map and
/// one lock around every operation (including `build`, which must not call
/// back into the same atlas). Its textures are bounded, and tiles whose
/// holder has gone are freed, when the renderer tells it of each frame drawn
/// (`frame_drawn`); several windows may draw from one atlas, each naming
/// itself as the viewer of its frames.
class TextureAtlas : public SpriteAtlas {
 public:
  /// The most bytes the textures keep once a frame is drawn, unless that
  /// frame itself uses more: a window that has shown many texts, emoji and
  /// pictures keeps only what it showed last (a software rasteriser holds
  /// every texture in the process's memory).
  static constexpr std::size_t k_max_texture_bytes = std::size_t{32} * 1024 * 1024;

  /// Who drew a frame: each window drawing from a shared atlas names itself
  /// (a window alone with its atlas may leave the default).
  using Viewer = std::uintptr_t;

  explicit TextureAtlas(std::shared_ptr<AtlasTextureStore> store, std::size_t max_texture_bytes = k_max_texture_bytes);

  std::expected<std::optional<SpriteTile>, AtlasError> get_or_insert_with(const SpriteAtlasKey& key,
                                                                          const AtlasBuild& build) override;
  std::expected<std::optional<SpriteTile>, AtlasError> get_or_insert_held(const SpriteAtlasKey& key,
                                                                          const AtlasBuild& build,
                                                                          std::weak_ptr<const void> holder) override;
  void remove(const SpriteAtlasKey& key) override;
  std::uint64_t generation() const override { return m_generation.load(std::memory_order_acquire); }
  /// Forgets every tile and texture, as after the renderer's device was lost.
  void reset(std::shared_ptr<AtlasTextureStore> store);
  /// Textures currently held of a kind (slots that are not empty).
  /// Test seam: for the tests of the atlas's growth and trimming.
  std::size_t texture_count(SpriteTextureKind kind) const;
  /// Bytes the textures hold (their pixels in their kinds' formats).
  /// Test seam: for the tests of the atlas's budget.
  std::size_t texture_bytes() const;
  /// Bytes the live tiles cover, in their kinds' formats.
  /// Test seam: for the tests of the atlas's budget.
  std::size_t tile_bytes() const;
  /// Sets the most bytes the textures keep once a frame is drawn.
  /// Test seam: tests set a small budget; the program keeps the default.
  void set_max_texture_bytes(std::size_t bytes);
  /// Tells the atlas that `viewer` drew `scene`: the textures its sprites
  /// sample count as used now, and as that viewer's frame until its next.
  /// Then held tiles whose holder has gone are freed unless a viewer's last
  /// frame samples them, and, while the textures hold more than the limit,
  /// the least recently used texture that no viewer's last frame samples
  /// goes with every tile in it. Either changes the generation, so callers
  /// ask again for tiles they kept; the frames drawn keep all of their own.
  void frame_drawn(const Scene& scene, Viewer viewer = 0);
  /// Forgets what a viewer's last frame sampled (its window has gone).
  void forget_viewer(Viewer viewer);

 private:
  struct Texture {
    AtlasAllocator allocator;
    std::uint32_t live_tiles = 0;
    std::size_t bytes = 0;
    /// The frame that last asked for or drew one of its tiles.
    std::uint64_t last_used = 0;
    /// The frame that last listed it among a viewer's textures.
    std::uint64_t listed = 0;
  };
  /// A tile kept only while its holder lives.
  struct Held {
    SpriteAtlasKey key;
    std::weak_ptr<const void> holder;
  };
  /// What a viewer's last frame sampled: its textures, and the held tiles
  /// among its sprites.
  struct ViewerFrame {
    Viewer viewer = 0;
    std::vector<SpriteTextureId> textures;
    std::vector<std::uint64_t> held;
  };
  struct TextureList {
    std::vector<std::optional<Texture>> slots;
    std::vector<std::uint32_t> free_indices;
  };

  std::expected<std::optional<SpriteTile>, AtlasError> find_or_insert(const SpriteAtlasKey& key,
                                                                      const AtlasBuild& build);
  std::expected<SpriteTile, AtlasError> allocate(SpriteTextureKind kind, std::int32_t width, std::int32_t height);
  TextureList& list(SpriteTextureKind kind) { return m_lists[static_cast<std::size_t>(kind)]; }
  Texture* texture_of(SpriteTextureId id);
  void drop_texture(SpriteTextureId id);
  void free_tile(const SpriteTile& tile);
  bool in_a_viewers_frame(SpriteTextureId id) const;
  void release_unheld_tiles();
  bool evict_least_recently_used();

  mutable std::mutex m_mutex;
  std::size_t m_max_texture_bytes;
  std::size_t m_texture_bytes = 0;
  std::size_t m_tile_bytes = 0;
  /// The frame being built and drawn now: counts the frames drawn.
  std::uint64_t m_frame = 1;
  std::atomic<std::uint64_t> m_generation{1};
  std::shared_ptr<AtlasTextureStore> m_store;
  TextureList m_lists[3];
  std::unordered_map<SpriteAtlasKey, SpriteTile, SpriteAtlasKeyHash> m_tiles;
  /// The held tiles, by texture and tile id.
  std::unordered_map<std::uint64_t, Held> m_held;
  std::vector<ViewerFrame> m_viewers;
};

/// Textures in memory, for tests: every texture's pixels can be read back.
class FakeAtlasTextureStore : public AtlasTextureStore {
 public:
  struct Texture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
  };

  std::expected<void, AtlasError> create_texture(SpriteTextureId id, std::int32_t width, std::int32_t height) override;
  void upload(const SpriteTile& tile, std::span<const std::uint8_t> bytes) override;
  void drop_texture(SpriteTextureId id) override;

  /// The texture in a slot, or null when the slot is empty.
  const Texture* texture(SpriteTextureId id) const;
  /// Test seam: makes the next texture creation fail, as a lost device would.
  void fail_next_creation() { m_fail_next = true; }

 private:
  std::vector<std::optional<Texture>> m_textures[3];
  bool m_fail_next = false;
};

}  // namespace veska::quirn
