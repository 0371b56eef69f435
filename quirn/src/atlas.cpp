/*
 * Packs glyphs, icons and pictures into shared textures and remembers where each key's tile lies.
 * A lookup returns the known tile, or builds the pixels, finds room in a texture of the right
 * kind, creating one if needed, and uploads them. After each drawn frame the atlas records what
 * the viewer used, frees tiles whose holder is gone and evicts old textures while over the byte
 * limit. Public methods lock one mutex and the helpers rely on it being held. An in-memory texture
 * store stands at the end.
 */
#include "veska/quirn/atlas.hpp"

#include <algorithm>
#include <cstring>

#include "hash_mix.hpp"
#include "veska/base/log.hpp"

namespace veska::quirn {

namespace {

constexpr std::int32_t k_min_texture = 1024;
// No texture is made with a longer side, so a tile wider or higher than this is refused.
constexpr std::int32_t k_max_texture = 16384;

using detail::mix;

std::size_t float_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Shelves are made in steps of 8 rows, so glyphs of nearby sizes share them.
std::int32_t shelf_height_for(std::int32_t h) { return (h + 7) / 8 * 8; }

// A tile's name among every texture's: kind, slot and the slot's tile id.
std::uint64_t tile_ref(const SpriteTile& tile) {
  // Two bits of kind, 30 of slot index and 32 of tile id. Kind 1, slot 2, tile 5 gives 1 << 62 | 2
  // << 32 | 5. A reference is unique only among live tiles, because a slot's next texture numbers
  // its tiles afresh.
  return std::uint64_t{static_cast<std::uint8_t>(tile.texture_id.kind)} << 62 |
         std::uint64_t{tile.texture_id.index & 0x3FFF'FFFFU} << 32 | tile.tile_id;
}

SpriteTextureId texture_of_ref(std::uint64_t ref) {
  // The mask cuts off the two kind bits that the shift by 32 leaves above the index.
  return {static_cast<std::uint32_t>(ref >> 32 & 0x3FFF'FFFFU), static_cast<SpriteTextureKind>(ref >> 62)};
}

std::size_t tile_bytes_of(const SpriteTile& tile) {
  return static_cast<std::size_t>(std::max(0, tile.width)) * static_cast<std::size_t>(std::max(0, tile.height)) *
         static_cast<std::size_t>(bytes_per_pixel(tile.texture_id.kind));
}

}  // namespace

SpriteTextureKind SpriteAtlasKey::kind() const {
  if (const auto* g = std::get_if<GlyphKey>(&value)) {
    // Emoji carry their own colours, so this test comes before the subpixel one and wins over it.
    if (g->is_emoji) return SpriteTextureKind::Polychrome;
    return g->subpixel_rendering ? SpriteTextureKind::Subpixel : SpriteTextureKind::Monochrome;
  }
  if (std::holds_alternative<SvgKey>(value)) return SpriteTextureKind::Monochrome;
  return SpriteTextureKind::Polychrome;
}

std::size_t SpriteAtlasKey::hash() const {
  // Starting from the variant's index keeps keys of different types apart even when their numbers
  // agree.
  std::size_t h = value.index();
  if (const auto* g = std::get_if<GlyphKey>(&value)) {
    h = mix(h, g->font_id);
    h = mix(h, g->glyph_id);
    h = mix(h, float_bits(g->font_size));
    h = mix(h, static_cast<std::size_t>(g->subpixel_x) << 8 | g->subpixel_y);
    h = mix(h, float_bits(g->scale_factor));
    h = mix(h, static_cast<std::size_t>(g->is_emoji) << 1 | static_cast<std::size_t>(g->subpixel_rendering));
  } else if (const auto* s = std::get_if<SvgKey>(&value)) {
    h = mix(h, std::hash<std::string>{}(s->path));
    h = mix(h, static_cast<std::size_t>(s->width) << 32 | s->height);
  } else if (const auto* i = std::get_if<ImageKey>(&value)) {
    h = mix(h, i->image_id);
    h = mix(h, i->frame);
  }
  return h;
}

int bytes_per_pixel(SpriteTextureKind kind) { return kind == SpriteTextureKind::Monochrome ? 1 : 4; }

// ---------------------------------------------------------------------------

AtlasAllocator::AtlasAllocator(std::int32_t width, std::int32_t height) : m_width(width), m_height(height) {
  // Starts as one empty shelf covering the whole area. From then on the shelves stay sorted by y
  // and cover the height without gaps, which deallocate needs for its search and its merging.
  m_shelves.push_back({0, height, {{0, width}}, 0});
}

// Tries three places in turn: a used shelf of fitting height, a new shelf cut from empty rows,
// then any used shelf with room. Returns nothing if the size is not positive, exceeds the area or
// fits nowhere.
std::optional<AtlasAllocator::Allocation> AtlasAllocator::allocate(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0 || width > m_width || height > m_height) return std::nullopt;

  auto take = [&](std::size_t shelf_index, std::size_t run_index) {
    Shelf& shelf = m_shelves[shelf_index];
    Run& run = shelf.free[run_index];
    Allocation a{m_next_id++, run.x, shelf.y};
    // Tiles are cut from the left end of a run, so the runs stay sorted by x; a run that reaches
    // zero width is removed.
    run.x += width;
    run.width -= width;
    if (run.width == 0) shelf.free.erase(shelf.free.begin() + static_cast<std::ptrdiff_t>(run_index));
    ++shelf.used;
    // The shelf is remembered by its y and not by its index, since indices shift when shelves are
    // split or merged, while the y of a shelf in use does not change.
    m_live.emplace(a.id, Live{shelf.y, a.x, width});
    return a;
  };
  auto fitting_run = [&](const Shelf& shelf) -> std::optional<std::size_t> {
    for (std::size_t r = 0; r < shelf.free.size(); ++r) {
      if (shelf.free[r].width >= width) return r;
    }
    return std::nullopt;
  };

  // 1. A shelf in use whose height suits the tile (little wasted height).
  const std::int32_t wanted = shelf_height_for(height);
  std::optional<std::size_t> best;
  std::optional<std::size_t> best_run;
  for (std::size_t s = 0; s < m_shelves.size(); ++s) {
    const Shelf& shelf = m_shelves[s];
    // For a tile 13 high, wanted is 16, so used shelves from 13 to 24 rows qualify.
    if (shelf.used == 0 || shelf.height < height || shelf.height > wanted + wanted / 2) continue;
    // Among the shelves that qualify, the lowest one with a wide enough run wins; on a tie the
    // first stays.
    if (best && m_shelves[*best].height <= shelf.height) continue;
    if (auto r = fitting_run(shelf)) {
      best = s;
      best_run = r;
    }
  }
  if (best) return take(*best, *best_run);

  // 2. A new shelf cut from the smallest empty band that holds it.
  std::optional<std::size_t> band;
  for (std::size_t s = 0; s < m_shelves.size(); ++s) {
    const Shelf& shelf = m_shelves[s];
    if (shelf.used != 0 || shelf.height < height) continue;
    if (!band || shelf.height < m_shelves[*band].height) band = s;
  }
  if (band) {
    // A band with fewer rows than wanted is used whole: a tile 13 high in a band of 14 makes a
    // shelf of 14.
    std::int32_t h = std::min(std::max(wanted, height), m_shelves[*band].height);
    Shelf& shelf = m_shelves[*band];
    if (shelf.height > h) {
      // The rows left over become an empty shelf right below. A 13-high tile in an empty area of
      // 1024 rows gives a shelf of 16 at y 0 and an empty one of 1008 at y 16.
      Shelf rest{shelf.y + h, shelf.height - h, {{0, m_width}}, 0};
      shelf.height = h;
      // The insertion may move the shelves in memory, so the shelf reference must not be used
      // after it; take looks the shelf up by index again.
      m_shelves.insert(m_shelves.begin() + static_cast<std::ptrdiff_t>(*band) + 1, rest);
    }
    // An empty shelf has a single run of the full width, so run 0 fits any width that passed the
    // first check.
    return take(*band, 0);
  }

  // 3. Any shelf in use that still has room, wasting height.
  for (std::size_t s = 0; s < m_shelves.size(); ++s) {
    const Shelf& shelf = m_shelves[s];
    if (shelf.used == 0 || shelf.height < height) continue;
    if (auto r = fitting_run(shelf)) return take(s, *r);
  }
  return std::nullopt;
}

void AtlasAllocator::deallocate(std::uint32_t id) {
  auto it = m_live.find(id);
  // An unknown or already freed id changes nothing.
  if (it == m_live.end()) return;
  Live live = it->second;
  m_live.erase(it);
  auto s_it = std::lower_bound(m_shelves.begin(), m_shelves.end(), live.shelf_y,
                               [](const Shelf& s, std::int32_t y) { return s.y < y; });
  if (s_it == m_shelves.end() || s_it->y != live.shelf_y) return;
  Shelf& shelf = *s_it;
  // Return the run and merge it with the free runs it touches.
  auto pos = std::lower_bound(shelf.free.begin(), shelf.free.end(), live.x,
                              [](const Run& r, std::int32_t x) { return r.x < x; });
  pos = shelf.free.insert(pos, Run{live.x, live.width});
  // The right neighbour is merged first, which leaves pos valid for the left one. With free runs
  // 0-10 and 30-50, returning 10-30 leaves one run 0-50.
  if (pos + 1 != shelf.free.end() && pos->x + pos->width == (pos + 1)->x) {
    pos->width += (pos + 1)->width;
    shelf.free.erase(pos + 1);
  }
  if (pos != shelf.free.begin() && (pos - 1)->x + (pos - 1)->width == pos->x) {
    (pos - 1)->width += pos->width;
    shelf.free.erase(pos);
  }
  if (--shelf.used > 0) return;

  // An emptied shelf becomes free rows again and joins empty neighbours.
  std::size_t index = static_cast<std::size_t>(s_it - m_shelves.begin());
  m_shelves[index].free = {{0, m_width}};
  // The lower neighbour goes first, because erasing it leaves index unchanged. Merging both sides
  // keeps two empty shelves from ever lying next to each other, so tall tiles find the largest
  // possible band.
  if (index + 1 < m_shelves.size() && m_shelves[index + 1].used == 0) {
    m_shelves[index].height += m_shelves[index + 1].height;
    m_shelves.erase(m_shelves.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  }
  if (index > 0 && m_shelves[index - 1].used == 0) {
    m_shelves[index - 1].height += m_shelves[index].height;
    m_shelves.erase(m_shelves.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

// ---------------------------------------------------------------------------

TextureAtlas::TextureAtlas(std::shared_ptr<AtlasTextureStore> store, std::size_t max_texture_bytes)
    : m_max_texture_bytes(max_texture_bytes), m_store(std::move(store)) {}

// Gives null for a slot that never existed or whose texture was dropped. The pointer goes into the
// slot vector, so it must not be kept while a texture may be added.
TextureAtlas::Texture* TextureAtlas::texture_of(SpriteTextureId id) {
  TextureList& l = list(id.kind);
  if (id.index >= l.slots.size() || !l.slots[id.index]) return nullptr;
  return &*l.slots[id.index];
}

std::expected<std::optional<SpriteTile>, AtlasError> TextureAtlas::get_or_insert_with(const SpriteAtlasKey& key,
                                                                                      const AtlasBuild& build) {
  std::lock_guard lock(m_mutex);
  return find_or_insert(key, build);
}

std::expected<std::optional<SpriteTile>, AtlasError> TextureAtlas::get_or_insert_held(
    const SpriteAtlasKey& key, const AtlasBuild& build, std::weak_ptr<const void> holder) {
  std::lock_guard lock(m_mutex);
  auto tile = find_or_insert(key, build);
  if (tile && *tile) {
    // The first holder stays while it is alive. The entry gets a copy of the holder, so the
    // original can still be moved below.
    auto [held, inserted] = m_held.try_emplace(tile_ref(**tile), Held{key, holder});
    // A holder that has gone while its tile waited for the frames drawing
    // it to pass is replaced by the one asking now.
    if (!inserted && held->second.holder.expired()) held->second.holder = std::move(holder);
  }
  return tile;
}

std::expected<std::optional<SpriteTile>, AtlasError> TextureAtlas::find_or_insert(const SpriteAtlasKey& key,
                                                                                  const AtlasBuild& build) {
  if (auto it = m_tiles.find(key); it != m_tiles.end()) {
    // Stamping the texture with the current frame number protects it from eviction at the end of
    // this frame.
    if (Texture* t = texture_of(it->second.texture_id)) t->last_used = m_frame;
    return it->second;
  }
  // Runs with the mutex held, so a slow build blocks other users of the atlas.
  auto built = build();
  if (!built) return std::unexpected(built.error());
  // An empty result is not an error and is not remembered: the next request for the key calls
  // build again.
  if (!*built) return std::optional<SpriteTile>{};
  const AtlasImage& image = **built;
  SpriteTextureKind kind = key.kind();
  auto tile = allocate(kind, image.width, image.height);
  if (!tile) return std::unexpected(tile.error());

  const TextureList& l = list(kind);
  if (tile->texture_id.index >= l.slots.size() || !l.slots[tile->texture_id.index]) {
    return std::unexpected(AtlasError{"allocated tile refers to a missing texture"});
  }
  // A 20 x 10 picture at 4 bytes per pixel needs 800 bytes. Surplus bytes in the image are not
  // uploaded.
  std::size_t required = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(bytes_per_pixel(kind)) *
                         static_cast<std::size_t>(std::max(0, image.height));
  if (image.bytes.size() < required) {
    // Uploading would read past the end of the pixels; the tile is kept
    // (unwritten) so the caller's key stays consistent.
    log::Logger(m_store->upload_log_target())
        .error(m_store->upload_log_name(), ": source slice is ", image.bytes.size(), " bytes but the ", image.width,
               "x", image.height, " region requires ", required,
               " bytes; skipping upload to avoid a driver over-read");
  } else {
    m_store->upload(*tile, std::span<const std::uint8_t>(image.bytes.data(), required));
  }
  m_tiles.emplace(key, *tile);
  return std::optional<SpriteTile>(*tile);
}

// Looks for room in the existing textures of this kind and creates a new one only if none has it.
// The byte limit is not checked here, so it may be exceeded until the next frame_drawn.
std::expected<SpriteTile, AtlasError> TextureAtlas::allocate(SpriteTextureKind kind, std::int32_t width,
                                                             std::int32_t height) {
  TextureList& l = list(kind);
  auto tile_in = [&](std::uint32_t index) -> std::optional<SpriteTile> {
    Texture& t = *l.slots[index];
    auto a = t.allocator.allocate(width, height);
    if (!a) return std::nullopt;
    ++t.live_tiles;
    t.last_used = m_frame;
    m_tile_bytes += static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                    static_cast<std::size_t>(bytes_per_pixel(kind));
    SpriteTile tile;
    tile.texture_id = {index, kind};
    tile.tile_id = a->id;
    tile.x = a->x;
    tile.y = a->y;
    tile.width = width;
    tile.height = height;
    return tile;
  };
  // The newest texture first: that is where free space most likely is.
  for (std::size_t i = l.slots.size(); i-- > 0;) {
    if (!l.slots[i]) continue;
    if (auto t = tile_in(static_cast<std::uint32_t>(i))) return *t;
  }
  if (width <= 0 || height <= 0 || width > k_max_texture || height > k_max_texture) {
    return std::unexpected(AtlasError{"failed to allocate"});
  }
  // A small tile gets a shared texture of the least size, and a large side stretches it: 300 x
  // 2000 makes a texture of 1024 x 2000.
  std::int32_t tw = std::clamp(width, k_min_texture, k_max_texture);
  std::int32_t th = std::clamp(height, k_min_texture, k_max_texture);
  std::uint32_t index;
  if (!l.free_indices.empty()) {
    // The index is only read here and is popped once the store has succeeded; a failed creation
    // leaves it free for the next attempt.
    index = l.free_indices.back();
  } else {
    index = static_cast<std::uint32_t>(l.slots.size());
  }
  if (auto created = m_store->create_texture({index, kind}, tw, th); !created) {
    return std::unexpected(AtlasError{"failed to allocate"});
  }
  if (!l.free_indices.empty()) l.free_indices.pop_back();
  if (index == l.slots.size()) l.slots.emplace_back();
  const std::size_t bytes = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th) *
                            static_cast<std::size_t>(bytes_per_pixel(kind));
  l.slots[index] = Texture{AtlasAllocator(tw, th), 0, bytes, m_frame, 0};
  m_texture_bytes += bytes;
  // The new texture is at least as large as the tile in both directions, so the tile fits.
  if (auto t = tile_in(index)) return *t;
  return std::unexpected(AtlasError{"failed to allocate"});
}

void TextureAtlas::remove(const SpriteAtlasKey& key) {
  std::lock_guard lock(m_mutex);
  auto it = m_tiles.find(key);
  if (it == m_tiles.end()) return;
  SpriteTile tile = it->second;
  m_tiles.erase(it);
  // The held entry must go with its tile: a later texture in the same slot may hand out the same
  // reference, and the entry would then speak for a different tile.
  m_held.erase(tile_ref(tile));
  free_tile(tile);
}

// Gives the tile's area back and drops the texture once it is empty. The callers erase the key
// from m_tiles first, so no lookup can return the freed tile.
void TextureAtlas::free_tile(const SpriteTile& tile) {
  m_tile_bytes -= std::min(m_tile_bytes, tile_bytes_of(tile));
  // The number rises when tiles are freed, evicted or reset, so a change means that tiles handed
  // out earlier may no longer be valid.
  m_generation.fetch_add(1, std::memory_order_acq_rel);
  TextureList& l = list(tile.texture_id.kind);
  if (tile.texture_id.index >= l.slots.size() || !l.slots[tile.texture_id.index]) return;
  Texture& t = *l.slots[tile.texture_id.index];
  t.allocator.deallocate(tile.tile_id);
  if (--t.live_tiles > 0) return;
  // The last tile is gone: the texture goes at once and its slot is reused.
  drop_texture(tile.texture_id);
}

// The slot must hold a texture. Its size is read before the reset, and the slot itself stays in
// the vector so that the other indices keep their meaning.
void TextureAtlas::drop_texture(SpriteTextureId id) {
  TextureList& l = list(id.kind);
  m_texture_bytes -= l.slots[id.index]->bytes;
  l.free_indices.push_back(id.index);
  l.slots[id.index].reset();
  m_store->drop_texture(id);
}

// Replaces what is known of this viewer's last frame, then frees and evicts with that knowledge.
// The new record must be complete first, or textures just drawn from could be dropped.
void TextureAtlas::frame_drawn(const Scene& scene, Viewer viewer) {
  std::lock_guard lock(m_mutex);
  auto found = std::ranges::find(m_viewers, viewer, &ViewerFrame::viewer);
  if (found == m_viewers.end()) found = m_viewers.insert(m_viewers.end(), ViewerFrame{viewer, {}, {}});
  ViewerFrame& frame = *found;
  frame.textures.clear();
  frame.held.clear();
  const auto mark = [&](const SpriteTile& tile) {
    Texture* t = texture_of(tile.texture_id);
    if (t == nullptr) return;
    t->last_used = m_frame;
    // The frame number changes with each call, so this lists a texture once per call however many
    // sprites use it.
    if (t->listed != m_frame) {
      t->listed = m_frame;
      frame.textures.push_back(tile.texture_id);
    }
  };
  for (const MonochromeSpriteInstance& s : scene.monochrome_sprites()) mark(s.tile);
  for (const MonochromeSpriteInstance& s : scene.subpixel_sprites()) mark(s.tile);
  const bool any_held = !m_held.empty();
  for (const PolychromeSpriteInstance& s : scene.polychrome_sprites()) {
    mark(s.tile);
    // Pictures are drawn from part of their tile; the ids still name it.
    if (any_held) {
      if (const std::uint64_t ref = tile_ref(s.tile); m_held.contains(ref)) frame.held.push_back(ref);
    }
  }
  release_unheld_tiles();
  // Each round drops one texture, so this ends; it stops early when every
  // texture left is one a viewer's last frame drew from.
  while (m_texture_bytes > m_max_texture_bytes && evict_least_recently_used()) {
  }
  // Requests from here on carry the new number, which sets them apart from those of the finished
  // frame.
  ++m_frame;
}

void TextureAtlas::forget_viewer(Viewer viewer) {
  std::lock_guard lock(m_mutex);
  // Frees nothing by itself; textures that only this viewer protected can go at the next
  // frame_drawn.
  std::erase_if(m_viewers, [viewer](const ViewerFrame& frame) { return frame.viewer == viewer; });
}

bool TextureAtlas::in_a_viewers_frame(SpriteTextureId id) const {
  return std::ranges::any_of(m_viewers, [id](const ViewerFrame& frame) {
    return std::ranges::find(frame.textures, id) != frame.textures.end();
  });
}

// Tiles whose holder has gone and that no viewer's last frame drew are
// freed: nothing can ask for them again, since their keys belong to the
// pixels that went.
void TextureAtlas::release_unheld_tiles() {
  for (auto it = m_held.begin(); it != m_held.end();) {
    const std::uint64_t ref = it->first;
    const bool drawn = std::ranges::any_of(m_viewers, [ref](const ViewerFrame& frame) {
      return std::ranges::find(frame.held, ref) != frame.held.end();
    });
    if (!it->second.holder.expired() || drawn) {
      ++it;
      continue;
    }
    // The key may by now belong to another tile or to none, so a tile is freed only if it is still
    // the one this entry was made for.
    if (auto tile = m_tiles.find(it->second.key); tile != m_tiles.end() && tile_ref(tile->second) == ref) {
      const SpriteTile freed = tile->second;
      m_tiles.erase(tile);
      free_tile(freed);
    }
    it = m_held.erase(it);
  }
}

// The least recently used texture that neither the frame being drawn asked
// for nor any viewer's last frame drew from goes, with every key whose tile
// lies in it.
bool TextureAtlas::evict_least_recently_used() {
  std::optional<SpriteTextureId> oldest;
  // Starting at the current frame with a strict comparison leaves out textures used in this frame.
  // At frame 9, with last uses 9, 4 and 6 and the second still in a viewer's frame, the third one
  // goes.
  std::uint64_t oldest_use = m_frame;
  for (std::size_t kind = 0; kind < std::size(m_lists); ++kind) {
    const TextureList& l = m_lists[kind];
    for (std::size_t index = 0; index < l.slots.size(); ++index) {
      if (!l.slots[index] || l.slots[index]->last_used >= oldest_use) continue;
      const SpriteTextureId id{static_cast<std::uint32_t>(index), static_cast<SpriteTextureKind>(kind)};
      if (in_a_viewers_frame(id)) continue;
      oldest_use = l.slots[index]->last_used;
      oldest = id;
    }
  }
  if (!oldest) return false;
  std::erase_if(m_tiles, [&](const auto& entry) {
    if (entry.second.texture_id != *oldest) return false;
    // The subtraction is capped so that the unsigned total cannot wrap below zero.
    m_tile_bytes -= std::min(m_tile_bytes, tile_bytes_of(entry.second));
    return true;
  });
  std::erase_if(m_held, [&](const auto& entry) { return texture_of_ref(entry.first) == *oldest; });
  drop_texture(*oldest);
  m_generation.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

// Forgets all tiles and textures and starts over with another store, for which slots count from 0
// again. The old store gets no drop_texture calls.
void TextureAtlas::reset(std::shared_ptr<AtlasTextureStore> store) {
  std::lock_guard lock(m_mutex);
  m_tiles.clear();
  m_held.clear();
  // Viewers stay known, but their old ids would otherwise protect unrelated textures that take the
  // same slots.
  for (ViewerFrame& frame : m_viewers) {
    frame.textures.clear();
    frame.held.clear();
  }
  m_texture_bytes = 0;
  m_tile_bytes = 0;
  m_generation.fetch_add(1, std::memory_order_acq_rel);
  for (auto& l : m_lists) {
    l.slots.clear();
    l.free_indices.clear();
  }
  m_store = std::move(store);
}

std::size_t TextureAtlas::texture_bytes() const {
  std::lock_guard lock(m_mutex);
  return m_texture_bytes;
}

std::size_t TextureAtlas::tile_bytes() const {
  std::lock_guard lock(m_mutex);
  return m_tile_bytes;
}

void TextureAtlas::set_max_texture_bytes(std::size_t bytes) {
  std::lock_guard lock(m_mutex);
  // Nothing is evicted until the next frame_drawn.
  m_max_texture_bytes = bytes;
}

std::size_t TextureAtlas::texture_count(SpriteTextureKind kind) const {
  std::lock_guard lock(m_mutex);
  const TextureList& l = m_lists[static_cast<std::size_t>(kind)];
  // Dropped textures leave empty slots behind, so the size of the vector would count too many.
  return static_cast<std::size_t>(std::count_if(l.slots.begin(), l.slots.end(), [](const auto& s) { return s.has_value(); }));
}

// ---------------------------------------------------------------------------

std::expected<void, AtlasError> FakeAtlasTextureStore::create_texture(SpriteTextureId id, std::int32_t width,
                                                                      std::int32_t height) {
  if (m_fail_next) {
    // The failure happens once; the next creation works again.
    m_fail_next = false;
    return std::unexpected(AtlasError{"texture creation failed"});
  }
  auto& list = m_textures[static_cast<std::size_t>(id.kind)];
  // Slots skipped by the resize stay empty and count as missing textures.
  if (id.index >= list.size()) list.resize(id.index + 1);
  list[id.index] = Texture{width, height,
                           std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                                     static_cast<std::size_t>(bytes_per_pixel(id.kind)))};
  return {};
}

// Copies the tile row by row, since its rows are packed in the source but lie a full texture width
// apart in the target. The tile must lie inside the texture and bytes must hold all its rows.
void FakeAtlasTextureStore::upload(const SpriteTile& tile, std::span<const std::uint8_t> bytes) {
  auto& list = m_textures[static_cast<std::size_t>(tile.texture_id.kind)];
  if (tile.texture_id.index >= list.size() || !list[tile.texture_id.index]) return;
  Texture& t = *list[tile.texture_id.index];
  std::size_t bpp = static_cast<std::size_t>(bytes_per_pixel(tile.texture_id.kind));
  std::size_t row = static_cast<std::size_t>(tile.width) * bpp;
  for (std::int32_t y = 0; y < tile.height; ++y) {
    // At one byte per pixel in a texture 1024 wide, a tile at x 16, y 8 starts at 8 * 1024 + 16 =
    // 8208.
    std::size_t dst = (static_cast<std::size_t>(tile.y + y) * static_cast<std::size_t>(t.width) +
                       static_cast<std::size_t>(tile.x)) * bpp;
    std::memcpy(t.pixels.data() + dst, bytes.data() + static_cast<std::size_t>(y) * row, row);
  }
}

void FakeAtlasTextureStore::drop_texture(SpriteTextureId id) {
  auto& list = m_textures[static_cast<std::size_t>(id.kind)];
  if (id.index < list.size()) list[id.index].reset();
}

// The pointer is valid only until the texture is dropped or the list grows.
const FakeAtlasTextureStore::Texture* FakeAtlasTextureStore::texture(SpriteTextureId id) const {
  const auto& list = m_textures[static_cast<std::size_t>(id.kind)];
  if (id.index >= list.size() || !list[id.index]) return nullptr;
  return &*list[id.index];
}

}  // namespace veska::quirn
