// The production record layouts (the pixels they give are the shader test's,
// under Wine): where a record lands in its row, what is dropped before the
// GPU, and how a large batch grows the texture and goes in slices.

#include "directx/record_packer.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veska::windows_backend {
namespace {

using ::testing::ElementsAre;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// Each group of fields gets its own values, so a texel found in the wrong place can be told apart;
// x is left to the caller to number the quads.
quirn::QuadInstance quad(float x, float width = 10) {
  quirn::QuadInstance q;
  q.bounds = {x, 2, width, 4};
  q.content_mask = {0, 0, 100, 100};
  q.border_widths = {1, 2, 3, 4};
  q.background.tag = 1;
  q.background.solid = {0.5F, 0.25F, 0.75F, 1};
  return q;
}

TEST(RecordPacker, RecordsFillRowsInTheShadersOrder) {
  // 4096 / 11 = 372 quads a row: the 373rd starts the second row.
  std::vector<quirn::QuadInstance> quads;
  // Each quad's x is its index, so the first texel of a record tells which quad it is.
  for (int i = 0; i < 373; ++i) quads.push_back(quad(static_cast<float>(i)));
  const PackedRecords packed = pack_quads(quads);
  EXPECT_EQ(packed.count, 373U);
  EXPECT_EQ(packed.texels_per_record, 11U);
  ASSERT_EQ(packed.rows(), 2U);
  EXPECT_EQ(packed.texels[0], (RecordTexel{0, 2, 10, 4}));
  EXPECT_EQ(packed.texels[1], (RecordTexel{0, 0, 100, 100}));
  EXPECT_EQ(packed.texels[3], (RecordTexel{1, 0, 0, 0})) << "the background's tag";
  EXPECT_EQ(packed.texels[4], (RecordTexel{0.5F, 0.25F, 0.75F, 1}));
  EXPECT_EQ(packed.texels[10], (RecordTexel{1, 2, 3, 4}));
  EXPECT_EQ(packed.texels[371 * 11], (RecordTexel{371, 2, 10, 4}));
  // A record is not split across rows: 372 quads use 372 * 11 = 4092 texels, the last four of the
  // row stay unused, and quad 372 starts at texel 4096.
  EXPECT_EQ(packed.texels[4096], (RecordTexel{372, 2, 10, 4}));
  // An empty batch still binds a row.
  EXPECT_EQ(pack_quads({}).rows(), 1U);
  EXPECT_EQ(pack_quads({}).count, 0U);
}

TEST(RecordPacker, NothingAShaderWouldRasteriseAsGarbageReachesTheGpu) {
  struct Case {
    const char* what;
    quirn::QuadInstance q;
  };
  quirn::QuadInstance nan_x = quad(k_nan);
  quirn::QuadInstance infinite_width = quad(0, k_inf);
  quirn::QuadInstance zero_width = quad(0, 0);
  quirn::QuadInstance negative_width = quad(0, -3);
  quirn::QuadInstance nan_mask = quad(0);
  nan_mask.content_mask.height = k_nan;
  quirn::QuadInstance nan_colour = quad(0);
  nan_colour.background.solid.l = k_nan;
  quirn::QuadInstance infinite_radius = quad(0);
  // Negative infinity, so the check has to refuse infinities of either sign.
  infinite_radius.corner_radii.top_left = -k_inf;
  const Case dropped[] = {{"NaN x", nan_x},          {"infinite width", infinite_width},
                          {"zero width", zero_width}, {"negative width", negative_width},
                          {"NaN mask", nan_mask},     {"NaN colour", nan_colour},
                          {"infinite corner", infinite_radius}};
  for (const Case& c : dropped) {
    // The bad quad sits between two good ones, which shows both that it alone is dropped and that
    // the records after it close the gap.
    const quirn::QuadInstance batch[] = {quad(1), c.q, quad(3)};
    const PackedRecords packed = pack_quads(batch);
    EXPECT_EQ(packed.count, 2U) << c.what;
    EXPECT_EQ(packed.texels[11][0], 3) << c.what << ": the next quad takes its place";
    // The renderer finds a batch's records through these.
    EXPECT_THAT(packed.first_record, ElementsAre(0U, 1U, 1U, 2U)) << c.what;
  }

  quirn::MonochromeSpriteInstance sprite;
  sprite.bounds = {0, 0, 8, 8};
  sprite.tile.width = 8;
  sprite.tile.height = 8;
  quirn::MonochromeSpriteInstance empty_tile = sprite;
  // The bounds are still good here; a tile without width is enough to drop the sprite.
  empty_tile.tile.width = 0;
  quirn::MonochromeSpriteInstance nan_turn = sprite;
  nan_turn.transformation.rotation_scale[1] = k_nan;
  const quirn::MonochromeSpriteInstance sprites[] = {sprite, empty_tile, nan_turn};
  EXPECT_EQ(pack_sprites(sprites).count, 1U);

  quirn::ShadowInstance shadow;
  shadow.bounds = {0, 0, 8, 8};
  quirn::ShadowInstance nan_blur = shadow;
  nan_blur.blur_radius = k_nan;
  quirn::ShadowInstance negative_blur = shadow;
  negative_blur.blur_radius = -1;
  const quirn::ShadowInstance shadows[] = {shadow, nan_blur, negative_blur};
  EXPECT_EQ(pack_shadows(shadows).count, 1U);
}

TEST(RecordPacker, APathWithOneBadVertexIsDroppedWhole) {
  quirn::ScenePath good;
  good.bounds = {0, 0, 10, 10};
  good.content_mask = {5, 0, 100, 100};
  good.vertices = {{{0, 0}, {0, 1}}, {{10, 0}, {0, 1}}, {{0, 10}, {0, 1}}};
  quirn::ScenePath bad = good;
  bad.vertices[1].xy_position[0] = k_inf;
  quirn::ScenePath broken_triangle = good;
  // Two vertices are left, which is not a whole triangle, so this path goes too.
  broken_triangle.vertices.pop_back();
  const quirn::ScenePath paths[] = {bad, good, broken_triangle};
  // The bad path comes first, so the good one's three vertices must start at record 0.
  const PackedRecords packed = pack_path_vertices(paths);
  ASSERT_EQ(packed.count, 3U);
  // A vertex takes seven texels, so texel 7 opens the second vertex: its position, then its other
  // pair of coordinates.
  EXPECT_EQ(packed.texels[7], (RecordTexel{10, 0, 0, 1}));
  // The bounds run over x from 0 to 10 and the mask starts at 5, which leaves x 5, width 5 and the
  // full height of 10.
  EXPECT_EQ(packed.texels[1], (RecordTexel{5, 0, 5, 10})) << "the path's bounds within its mask";
}

TEST(RecordPacker, PathsArePackedIntoTheTargetsCornerApartOrInOnePlace) {
  const auto path = [](float x, float y, float w, float h, std::uint32_t order = 0) {
    quirn::ScenePath p;
    p.order = order;
    p.bounds = {x, y, w, h};
    p.content_mask = {0, 0, 1280, 800};
    p.vertices = {{{x, y}, {0, 1}}, {{x + w, y}, {0, 1}}, {{x, y + h}, {0, 1}}};
    return p;
  };
  using Offset = std::array<float, 2>;
  struct Case {
    const char* what;
    std::vector<quirn::ScenePath> paths;
    float frame_width, frame_height;
    std::uint32_t width, height;
    std::vector<Offset> offsets;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In the first case x runs from 10.5 to 50.5, which covers pixels 10 to 51, so 41 wide. The
  // taller path is placed first at 0 and takes 20, the other follows at 20, and the target is 61
  // by 50. An offset is the new place minus the old one, hence 20 - 10. Where paths share a union
  // they all move by its corner: 10 to 70 gives 60 and an offset of -10.
  const Case cases[] = {
      {"apart: side by side, taller first, whole pixels",
       {path(10.5F, 20, 40, 30), path(600, 700, 20, 50)}, 1280, 800, 61, 50, {{20 - 10, 0 - 20}, {0 - 600, 0 - 700}}},
      {"clips that meet share their union", {path(10, 10, 40, 40), path(30, 30, 40, 40)}, 1280, 800, 60, 60,
       {{-10, -10}, {-10, -10}}},
      {"draw orders that differ share their union", {path(10, 10, 20, 20, 1), path(100, 10, 20, 20, 2)}, 1280, 800,
       110, 20, {{-10, -10}, {-10, -10}}},
      {"a path off the frame has no place", {path(10, 10, 20, 20), path(2000, 10, 20, 20)}, 1280, 800, 20, 20,
       {{-10, -10}, {nan, nan}}},
      {"rows past a short frame go back to one place",
       {path(0, 0, 100, 40), path(200, 0, 100, 40), path(400, 0, 100, 40), path(600, 0, 100, 40)}, 1280, 40, 700, 40,
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    const PathPlacement placed = place_paths(c.paths, c.frame_width, c.frame_height);
    EXPECT_EQ(placed.width, c.width) << c.what;
    EXPECT_EQ(placed.height, c.height) << c.what;
    ASSERT_EQ(placed.offsets.size(), c.offsets.size()) << c.what;
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      for (int k = 0; k < 2; ++k) {
        // NaN does not equal itself, so a path without a place needs its own check.
        if (std::isnan(c.offsets[i][k])) {
          EXPECT_TRUE(std::isnan(placed.offsets[i][k])) << c.what << " " << i;
        } else {
          EXPECT_EQ(placed.offsets[i][k], c.offsets[i][k]) << c.what << " " << i;
        }
      }
    }
    // What is packed is moved to its place, and a path without one is left out.
    const PackedRecords vertices = pack_path_vertices(c.paths, placed.offsets);
    // Counts the paths that have a place; as the others leave no records, it is also the index of
    // the next path's first triangle in the packed data.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      if (std::isnan(placed.offsets[i][0])) continue;
      const RecordTexel& first = vertices.texels[kept * 3 * k_path_vertex_texels];
      EXPECT_EQ(first[0], c.paths[i].vertices[0].xy_position[0] + placed.offsets[i][0]) << c.what;
      EXPECT_EQ(first[1], c.paths[i].vertices[0].xy_position[1] + placed.offsets[i][1]) << c.what;
      ++kept;
    }
    EXPECT_EQ(vertices.count, kept * 3) << c.what;
  }
  const quirn::GpuBounds sprites[] = {{10, 10, 20, 20}, {2000, 10, 20, 20}};
  const Offset offsets[] = {{-10, -10}, {nan, nan}};
  const PackedRecords packed = pack_path_sprites(sprites, offsets);
  ASSERT_EQ(packed.count, 1U);
  // The second texel of a path sprite carries its offset, filled up with zeros; the sprite whose
  // offset is NaN has been left out.
  EXPECT_EQ(packed.texels[1], (RecordTexel{-10, -10, 0, 0}));
}

TEST(RecordPacker, TheTextureGrowsByDoublingAndLargeBatchesGoInSlices) {
  struct Growth {
    std::size_t current, needed, cap, rows;
  };
  // From 1, a need of 3 goes through 2 to 4. A need of 3 with 8 rows keeps the 8, as the texture
  // does not shrink. Doubling stops at the cap even when that is no power of two (48) or is less
  // than needed (64 for 1000); the rest is then left to slices.
  for (const Growth& g : {Growth{0, 1, 64, 1}, Growth{1, 3, 64, 4}, Growth{4, 4, 64, 4}, Growth{4, 5, 64, 8},
                          Growth{8, 3, 64, 8}, Growth{32, 1000, 64, 64}, Growth{1, 40, 48, 48}}) {
    EXPECT_EQ(grown_record_rows(g.current, g.needed, g.cap), g.rows) << g.current << " for " << g.needed;
  }
  // Two rows hold 2 * 372 = 744 quads, so 1000 leave 256 for a second slice. An exact fit makes
  // one slice, and no records make none.
  EXPECT_THAT(record_slices(1000, 11, 2), ElementsAre(RecordSlice{0, 744}, RecordSlice{744, 256}));
  EXPECT_THAT(record_slices(744, 11, 2), ElementsAre(RecordSlice{0, 744}));
  EXPECT_THAT(record_slices(0, 11, 2), ElementsAre());
  // Path vertices: whole triangles a slice (585 a row → 585 is a multiple of 3).
  EXPECT_THAT(record_slices(1200, 7, 1, 3), ElementsAre(RecordSlice{0, 585}, RecordSlice{585, 585},
                                                        RecordSlice{1170, 30}));
  // Groups of four do not divide 585, so a slice stops at 584 and the last one takes 1200 - 1168 =
  // 32.
  EXPECT_THAT(record_slices(1200, 7, 1, 4), ElementsAre(RecordSlice{0, 584}, RecordSlice{584, 584},
                                                        RecordSlice{1168, 32}));
  // A million quads: every record in exactly one slice.
  const std::vector<RecordSlice> million = record_slices(1'000'000, 11, 256);
  std::size_t covered = 0;
  for (const RecordSlice& slice : million) {
    // Each slice must start where the ones before it ended, which rules out gaps and overlaps.
    EXPECT_EQ(slice.first, covered);
    covered += slice.count;
  }
  EXPECT_EQ(covered, 1'000'000U);
  // A slice holds 372 * 256 = 95232 quads; ten of them cover 952320 and the eleventh takes the
  // remaining 47680.
  EXPECT_EQ(million.size(), 11U);
}

}  // namespace
}  // namespace veska::windows_backend
