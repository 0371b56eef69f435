#include "veska/quirn/atlas.hpp"

#include <gtest/gtest.h>

#include "veska/base/log.hpp"
#include "veska/quirn/scene_cases.hpp"

namespace veska::quirn {
namespace {

SpriteAtlasKey svg(std::string path) { return {SvgKey{std::move(path), 16, 16}}; }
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
  auto first = atlas.get_or_insert_with(svg("a"), pixels(4, 4, 16, &calls));
  auto second = atlas.get_or_insert_with(svg("a"), pixels(4, 4, 16, &calls));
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
  auto r = atlas.get_or_insert_with(svg("n"), nothing);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  (void)atlas.get_or_insert_with(svg("n"), nothing);
  EXPECT_EQ(calls, 2);
  auto failed = atlas.get_or_insert_with(
      svg("e"), []() -> std::expected<std::optional<AtlasImage>, AtlasError> { return std::unexpected(AtlasError{"boom"}); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "boom");
}

TEST_F(AtlasTest, TextureSizesFollowTheTileAndHaveALimit) {
  auto wide = atlas.get_or_insert_with(svg("wide"), pixels(2000, 10, 20000));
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
  auto tile = directx_atlas.get_or_insert_with(svg("short"), pixels(4, 4, 10));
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
  EXPECT_EQ(svg("x").kind(), SpriteTextureKind::Monochrome);
  EXPECT_EQ(image(1).kind(), SpriteTextureKind::Polychrome);
}

}  // namespace
}  // namespace veska::quirn
