#include "veska/quirn/atlas.hpp"

#include <gtest/gtest.h>

#include "veska/base/log.hpp"
#include "veska/quirn/scene_cases.hpp"

namespace veska::quirn {
namespace {

SpriteAtlasKey svg_key(std::string path) { return {SvgKey{std::move(path), 16, 16}}; }
SpriteAtlasKey image(std::uint64_t id) { return {ImageKey{id, 0}}; }

AtlasBuild pixels(std::int32_t w, std::int32_t h, std::size_t bytes, int* calls = nullptr, std::uint8_t value = 7) {
  return [=]() -> std::expected<std::optional<AtlasImage>, AtlasError> {
    if (calls) ++*calls;
    return AtlasImage{w, h, std::vector<std::uint8_t>(bytes, value)};
  };
}

class AtlasTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeAtlasTextureStore> store = std::make_shared<FakeAtlasTextureStore>();
  TextureAtlas atlas{store};
};

TEST(AtlasAllocatorTest, PacksReusesAndReportsNoRoom) {
  AtlasAllocator a(64, 64);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 16; ++i) {
    auto t = a.allocate(16, 16);
    ASSERT_TRUE(t) << i;
    ids.push_back(t->id);
  }
  EXPECT_FALSE(a.allocate(1, 1)) << "every texel is taken";
  a.deallocate(ids[5]);
  auto again = a.allocate(16, 16);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->x, 16);
  EXPECT_EQ(again->y, 16);
  a.deallocate(again->id);
  for (auto id : ids) a.deallocate(id);
  EXPECT_TRUE(a.is_empty());
  // Emptied shelves merge back, so the whole texture is one free area again.
  auto whole = a.allocate(64, 64);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->x, 0);
  EXPECT_EQ(whole->y, 0);
  EXPECT_FALSE(a.allocate(65, 1));
}

TEST_F(AtlasTest, SecondRequestReusesTileWithoutBuilding) {
  int calls = 0;
  auto first = atlas.get_or_insert_with(svg_key("a"), pixels(4, 4, 16, &calls));
  auto second = atlas.get_or_insert_with(svg_key("a"), pixels(4, 4, 16, &calls));
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ(**first, **second);
  EXPECT_EQ(calls, 1);
  const auto* tex = store->texture((*first)->texture_id);
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width, 1024);
  EXPECT_EQ(tex->pixels[0], 7);
}

TEST_F(AtlasTest, BuildErrorsAndEmptyResultsStoreNothing) {
  int calls = 0;
  AtlasBuild nothing = [&]() -> std::expected<std::optional<AtlasImage>, AtlasError> {
    ++calls;
    return std::nullopt;
  };
  auto r = atlas.get_or_insert_with(svg_key("n"), nothing);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  (void)atlas.get_or_insert_with(svg_key("n"), nothing);
  EXPECT_EQ(calls, 2);
  auto failed = atlas.get_or_insert_with(
      svg_key("e"), []() -> std::expected<std::optional<AtlasImage>, AtlasError> { return std::unexpected(AtlasError{"boom"}); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "boom");
}

TEST_F(AtlasTest, TextureSizesFollowTheTileAndHaveALimit) {
  auto wide = atlas.get_or_insert_with(svg_key("wide"), pixels(2000, 10, 20000));
  ASSERT_TRUE(wide && *wide);
  const auto* tex = store->texture((*wide)->texture_id);
  EXPECT_EQ(tex->width, 2000);
  EXPECT_EQ(tex->height, 1024);
  auto huge = atlas.get_or_insert_with(image(1), pixels(20000, 20000, 0));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "failed to allocate");
  store->fail_next_creation();
  auto lost = atlas.get_or_insert_with(image(2), pixels(4, 4, 64));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "failed to allocate");
}

TEST_F(AtlasTest, LastTileFreesItsTextureAndTheSlotIsReused) {
  auto a = atlas.get_or_insert_with(image(1), pixels(1024, 1024, 1024 * 1024 * 4));
  auto b = atlas.get_or_insert_with(image(2), pixels(8, 8, 256));
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ((*a)->texture_id.index, 0u);
  EXPECT_EQ((*b)->texture_id.index, 1u);
  atlas.remove(image(1));
  EXPECT_EQ(store->texture({0, SpriteTextureKind::Polychrome}), nullptr);
  EXPECT_EQ(atlas.texture_count(SpriteTextureKind::Polychrome), 1u);
  atlas.remove(image(1));  // twice: nothing happens
  auto c = atlas.get_or_insert_with(image(3), pixels(2000, 8, 2000 * 8 * 4));
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->texture_id.index, 0u);
  atlas.reset(store);
  atlas.remove(image(2));  // after a reset: nothing happens
  EXPECT_EQ(atlas.texture_count(SpriteTextureKind::Polychrome), 0u);
}

// Filled past its bound, the atlas lets go of the textures the frame just
// drawn did not sample, least recently used first, and keeps the size at the
// bound; the frame's own tiles keep their pixels, and a frame that needs
// more than the bound keeps all it drew from.
TEST_F(AtlasTest, PastItsBoundTheLeastRecentlyUsedTexturesGoAndTheDrawnFrameKeepsItsOwn) {
  constexpr std::size_t k_page = 1024 * 1024;  // a monochrome texture
  atlas.set_max_texture_bytes(2 * k_page);
  // Each glyph fills most of a texture of its own, in its own value.
  auto glyph = [](std::uint32_t id) { return SpriteAtlasKey{GlyphKey{.glyph_id = id}}; };
  int builds = 0;
  auto tile_of = [&](std::uint32_t id) {
    auto tile = atlas.get_or_insert_with(glyph(id), pixels(600, 600, 600 * 600, &builds, static_cast<std::uint8_t>(id)));
    EXPECT_TRUE(tile && *tile) << id;
    return tile && *tile ? **tile : SpriteTile{};
  };
  auto draw = [&](std::initializer_list<std::uint32_t> ids) {
    Scene scene;
    scene.clear({100, 100});
    std::vector<SpriteTile> tiles;
    for (std::uint32_t id : ids) {
      tiles.push_back(tile_of(id));
      scene.insert_monochrome_sprite(scene_cases::glyph_sprite(tiles.back(), {0, 0, 10, 10}));
    }
    scene.finish();
    atlas.frame_drawn(scene);
    // The frame's tiles are still where it drew them from, with their pixels.
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const FakeAtlasTextureStore::Texture* texture = store->texture(tiles[i].texture_id);
      ASSERT_NE(texture, nullptr) << "the drawn frame lost its texture";
      const std::size_t at = static_cast<std::size_t>(tiles[i].y) * 1024 + static_cast<std::size_t>(tiles[i].x);
      EXPECT_EQ(texture->pixels[at], static_cast<std::uint8_t>(*(ids.begin() + i)));
    }
  };
  draw({1});
  draw({2});
  const std::uint64_t generation = atlas.generation();
  EXPECT_EQ(atlas.texture_bytes(), 2 * k_page);
  draw({1, 3});  // 1 was used again; 2 is the oldest and goes
  EXPECT_EQ(atlas.texture_bytes(), 2 * k_page);
  EXPECT_NE(atlas.generation(), generation) << "callers keep tiles of a texture that went";
  builds = 0;
  tile_of(1);
  tile_of(3);
  EXPECT_EQ(builds, 0) << "a texture in use went";
  tile_of(2);
  EXPECT_EQ(builds, 1) << "the oldest texture stayed";
  // One frame drawing from four textures keeps all four, past the bound;
  // the next frame, drawing from one, leaves two.
  draw({1, 2, 3, 4});
  EXPECT_EQ(atlas.texture_bytes(), 4 * k_page);
  draw({4});
  EXPECT_EQ(atlas.texture_bytes(), 2 * k_page);
  EXPECT_EQ(atlas.texture_count(SpriteTextureKind::Monochrome), 2u);
}

Scene frame_of(std::initializer_list<SpriteTile> tiles) {
  Scene scene;
  scene.clear({100, 100});
  for (const SpriteTile& tile : tiles) {
    PolychromeSpriteInstance sprite;
    sprite.tile = tile;
    sprite.bounds = {0, 0, 10, 10};
    sprite.content_mask = {0, 0, 100, 100};
    scene.insert_polychrome_sprite(sprite);
  }
  scene.finish();
  return scene;
}

// A picture's tile goes with its pixels: kept while a holder lives and
// while a frame still draws it, freed after the first frame drawn without
// it once nothing holds it. An emoji glyph beside it (no holder) stays.
TEST_F(AtlasTest, AHeldTileGoesAfterTheFirstFrameWithoutItOnceItsHolderHasGone) {
  const SpriteAtlasKey emoji{GlyphKey{.glyph_id = 5, .is_emoji = true}};
  int glyph_builds = 0;
  const auto glyph = atlas.get_or_insert_with(emoji, pixels(10, 10, 400, &glyph_builds));
  ASSERT_TRUE(glyph && *glyph);
  const std::size_t glyph_bytes = atlas.tile_bytes();
  EXPECT_EQ(glyph_bytes, 400u);

  auto holder = std::make_shared<int>(1);
  const auto picture = atlas.get_or_insert_held(image(1), pixels(32, 32, 32 * 32 * 4), holder);
  ASSERT_TRUE(picture && *picture);
  EXPECT_EQ((*picture)->texture_id, (*glyph)->texture_id) << "one polychrome texture for both";
  EXPECT_EQ(atlas.tile_bytes(), glyph_bytes + 32 * 32 * 4);
  atlas.frame_drawn(frame_of({**glyph, **picture}));
  atlas.frame_drawn(frame_of({**glyph}));
  EXPECT_EQ(atlas.tile_bytes(), glyph_bytes + 32 * 32 * 4) << "held: kept off screen";

  // Let go while a frame draws it: that frame keeps it, the next frees it.
  holder.reset();
  const std::uint64_t generation = atlas.generation();
  atlas.frame_drawn(frame_of({**glyph, **picture}));
  EXPECT_EQ(atlas.tile_bytes(), glyph_bytes + 32 * 32 * 4) << "freed under the frame drawing it";
  EXPECT_EQ(atlas.generation(), generation);
  atlas.frame_drawn(frame_of({**glyph}));
  EXPECT_EQ(atlas.tile_bytes(), glyph_bytes);
  EXPECT_NE(atlas.generation(), generation) << "callers keep a freed tile";
  EXPECT_EQ(atlas.texture_count(SpriteTextureKind::Polychrome), 1u) << "the glyph's texture stays";
  ASSERT_TRUE(atlas.get_or_insert_with(emoji, pixels(10, 10, 400, &glyph_builds)));
  EXPECT_EQ(glyph_builds, 1) << "the glyph was dropped with the picture";

  // Alone in its texture, the picture takes the texture with it.
  auto alone = std::make_shared<int>(2);
  const auto large = atlas.get_or_insert_held(image(2), pixels(1024, 1024, 1024 * 1024 * 4), alone);
  ASSERT_TRUE(large && *large);
  EXPECT_EQ(atlas.texture_count(SpriteTextureKind::Polychrome), 2u);
  alone.reset();
  atlas.frame_drawn(frame_of({**glyph}));
  EXPECT_EQ(atlas.texture_count(SpriteTextureKind::Polychrome), 1u);
  EXPECT_EQ(atlas.texture_bytes(), std::size_t{1024} * 1024 * 4);
  // Removed by hand before its holder went: nothing is freed twice.
  auto removed = std::make_shared<int>(3);
  ASSERT_TRUE(atlas.get_or_insert_held(image(3), pixels(8, 8, 256), removed));
  atlas.remove(image(3));
  removed.reset();
  atlas.frame_drawn(frame_of({**glyph}));
  EXPECT_EQ(atlas.tile_bytes(), glyph_bytes);
}

// A picture drawn anew a thousand times (each a new image, the last one let
// go) keeps the atlas at what two of them take, while the glyph drawn in
// every frame is built once.
TEST_F(AtlasTest, AThousandRedrawnPicturesKeepTheAtlasBounded) {
  const SpriteAtlasKey emoji{GlyphKey{.glyph_id = 9, .is_emoji = true}};
  int glyph_builds = 0;
  std::size_t most_tiles = 0;
  std::size_t most_textures = 0;
  for (std::uint64_t round = 1; round <= 1000; ++round) {
    auto holder = std::make_shared<int>(0);
    const auto glyph = atlas.get_or_insert_with(emoji, pixels(10, 10, 400, &glyph_builds));
    const auto picture = atlas.get_or_insert_held(image(round), pixels(100, 80, 100 * 80 * 4), holder);
    ASSERT_TRUE(glyph && *glyph && picture && *picture) << round;
    atlas.frame_drawn(frame_of({**glyph, **picture}));
    holder.reset();
    most_tiles = std::max(most_tiles, atlas.tile_bytes());
    most_textures = std::max(most_textures, atlas.texture_bytes());
  }
  EXPECT_LE(most_tiles, 400u + 2 * 100 * 80 * 4);
  EXPECT_EQ(most_textures, std::size_t{1024} * 1024 * 4);
  EXPECT_EQ(glyph_builds, 1);
}

// Windows drawing from one atlas: what any window's last frame samples
// stays, past the bound and after a picture's holder went, until that
// window draws without it or goes.
TEST_F(AtlasTest, WhatAnotherViewersLastFrameSamplesStays) {
  constexpr std::size_t k_page = 1024 * 1024;
  atlas.set_max_texture_bytes(k_page);
  constexpr TextureAtlas::Viewer k_first = 1;
  constexpr TextureAtlas::Viewer k_second = 2;
  const auto glyph_tile = [&](std::uint32_t id) {
    auto tile = atlas.get_or_insert_with(SpriteAtlasKey{GlyphKey{.glyph_id = id}}, pixels(600, 600, 600 * 600));
    EXPECT_TRUE(tile && *tile) << id;
    return tile && *tile ? **tile : SpriteTile{};
  };
  const auto mono_frame = [](const SpriteTile& tile) {
    Scene scene;
    scene.clear({100, 100});
    scene.insert_monochrome_sprite(scene_cases::glyph_sprite(tile, {0, 0, 10, 10}));
    scene.finish();
    return scene;
  };
  const SpriteTile kept = glyph_tile(1);
  auto holder = std::make_shared<int>(0);
  const auto picture = atlas.get_or_insert_held(image(7), pixels(16, 16, 16 * 16 * 4), holder);
  ASSERT_TRUE(picture && *picture);
  Scene second;
  second.clear({100, 100});
  second.insert_monochrome_sprite(scene_cases::glyph_sprite(kept, {0, 0, 10, 10}));
  PolychromeSpriteInstance sprite;
  sprite.tile = **picture;
  sprite.bounds = {0, 0, 10, 10};
  sprite.content_mask = {0, 0, 100, 100};
  second.insert_polychrome_sprite(sprite);
  second.finish();
  atlas.frame_drawn(second, k_second);
  holder.reset();
  for (std::uint32_t id = 2; id < 6; ++id) atlas.frame_drawn(mono_frame(glyph_tile(id)), k_first);
  EXPECT_NE(store->texture(kept.texture_id), nullptr) << "the second window's texture went";
  EXPECT_NE(store->texture((*picture)->texture_id), nullptr) << "the second window's picture went";
  EXPECT_EQ(atlas.tile_bytes(), 2 * 600 * 600 + 16 * 16 * 4u) << "the first window's old textures stayed";
  // The second window's next frame draws neither: both may go now.
  atlas.frame_drawn(mono_frame(glyph_tile(5)), k_second);
  atlas.frame_drawn(mono_frame(glyph_tile(5)), k_first);
  EXPECT_EQ(atlas.tile_bytes(), 600 * 600u);
  // A viewer that has gone pins nothing.
  atlas.frame_drawn(mono_frame(glyph_tile(8)), k_second);
  atlas.forget_viewer(k_second);
  atlas.frame_drawn(mono_frame(glyph_tile(5)), k_first);
  EXPECT_EQ(atlas.texture_bytes(), k_page);
}

/// A store that names its uploads as the Direct3D renderer does.
class DirectXNamedStore : public FakeAtlasTextureStore {
 public:
  std::string_view upload_log_target() const override { return "windows_backend::directx_atlas"; }
  std::string_view upload_log_name() const override { return "DirectXAtlasTexture::upload"; }
};

TEST_F(AtlasTest, ShortPixelDataIsNotUploadedAndIsLoggedUnderTheRenderersName) {
  auto directx = std::make_shared<DirectXNamedStore>();
  TextureAtlas directx_atlas(directx);
  std::vector<std::pair<std::string, std::string>> records;
  auto old = log::set_sink([&](const log::Record& r) { records.emplace_back(r.tag, r.text); });
  auto tile = directx_atlas.get_or_insert_with(svg_key("short"), pixels(4, 4, 10));
  log::set_sink(old);
  ASSERT_TRUE(tile && *tile);
  EXPECT_EQ(directx->texture((*tile)->texture_id)->pixels[0], 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, "windows_backend::directx_atlas");
  EXPECT_EQ(records[0].second,
            "DirectXAtlasTexture::upload: source slice is 10 bytes but the 4x4 region requires 16 bytes; skipping "
            "upload to avoid a driver over-read");
}

TEST(AtlasKeyTest, KindFollowsTheKey) {
  EXPECT_EQ((SpriteAtlasKey{GlyphKey{.is_emoji = true}}).kind(), SpriteTextureKind::Polychrome);
  EXPECT_EQ((SpriteAtlasKey{GlyphKey{.subpixel_rendering = true}}).kind(), SpriteTextureKind::Subpixel);
  EXPECT_EQ((SpriteAtlasKey{GlyphKey{}}).kind(), SpriteTextureKind::Monochrome);
  EXPECT_EQ(svg_key("x").kind(), SpriteTextureKind::Monochrome);
  EXPECT_EQ(image(1).kind(), SpriteTextureKind::Polychrome);
}

}  // namespace
}  // namespace veska::quirn
