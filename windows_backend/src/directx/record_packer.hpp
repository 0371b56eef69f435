#pragma once

// The Direct3D pipelines' records as their shaders read them: float4 texels
// of one record texture 4096 texels wide, a record of N texels at texels
// (i % R) × N … + N − 1 of row i / R, R = 4096 / N (layouts above each
// pipeline in shaders.hlsl). A primitive a shader would rasterise as garbage
// (a coordinate or size that is not a finite number, a size of zero or less)
// is dropped here, before it reaches the GPU. Portable: no Direct3D in it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veska/quirn/scene.hpp"

namespace veska::windows_backend {

using RecordTexel = std::array<float, 4>;
inline constexpr std::size_t k_record_row_texels = 4096;

/// Texels a record of each pipeline.
inline constexpr std::size_t k_quad_texels = 11;
inline constexpr std::size_t k_shadow_texels = 7;
inline constexpr std::size_t k_underline_texels = 4;
inline constexpr std::size_t k_path_vertex_texels = 7;
inline constexpr std::size_t k_sprite_texels = 6;
inline constexpr std::size_t k_polychrome_texels = 5;
inline constexpr std::size_t k_path_sprite_texels = 2;

/// Packed records: whole rows of texels, and how many records they hold.
struct PackedRecords {
  std::vector<RecordTexel> texels;
  std::size_t count = 0;
  std::size_t texels_per_record = 1;
  /// For the instanced kinds: primitive i's record is `first_record[i]` when
  /// it was kept, and the records of primitives [a, b) are
  /// [first_record[a], first_record[b]); one entry more than primitives.
  std::vector<std::uint32_t> first_record;
  [[nodiscard]] std::size_t rows() const { return texels.size() / k_record_row_texels; }
};

[[nodiscard]] PackedRecords pack_quads(std::span<const quirn::QuadInstance> quads);
[[nodiscard]] PackedRecords pack_shadows(std::span<const quirn::ShadowInstance> shadows);
[[nodiscard]] PackedRecords pack_underlines(std::span<const quirn::UnderlineInstance> underlines);
/// Monochrome and subpixel sprites share a layout.
[[nodiscard]] PackedRecords pack_sprites(std::span<const quirn::MonochromeSpriteInstance> sprites);
[[nodiscard]] PackedRecords pack_polychrome_sprites(std::span<const quirn::PolychromeSpriteInstance> sprites);
/// Where a path batch's pixels go in the paths' multisampled target, which is
/// then no larger than they are: each path's clip (in whole pixels of the
/// frame) has a place of its own when the paths share one draw order and no
/// two clips meet, else the clips' union is the one place; places go in rows
/// from the target's top-left corner.
struct PathPlacement {
  /// Per path, what moves its frame positions to its place; not finite for
  /// a path with no pixel in the frame.
  std::vector<std::array<float, 2>> offsets;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
[[nodiscard]] PathPlacement place_paths(std::span<const quirn::ScenePath> paths, float frame_width,
                                        float frame_height);

/// Every vertex of the paths, three a triangle, with its path's bounds within
/// its content mask and its background, moved by the path's offset (none
/// when `offsets` is empty); a path with a vertex that is not finite, whose
/// vertices do not make whole triangles, or whose offset is not finite, is
/// dropped whole.
[[nodiscard]] PackedRecords pack_path_vertices(std::span<const quirn::ScenePath> paths,
                                               std::span<const std::array<float, 2>> offsets = {});
/// Where the paths' target is copied over the frame: each path's clip when
/// the batch's paths share one draw order, else one rectangle around them.
[[nodiscard]] std::vector<quirn::GpuBounds> path_sprite_bounds(std::span<const quirn::ScenePath> paths);
/// Each rectangle with the offset of the place its pixels were drawn at
/// (none when `offsets` is empty); one whose offset is not finite is dropped.
[[nodiscard]] PackedRecords pack_path_sprites(std::span<const quirn::GpuBounds> bounds,
                                              std::span<const std::array<float, 2>> offsets = {});

/// The record texture's rows for `needed` rows: doubled from `current`
/// (at least 1) until they hold them, at most `cap`.
[[nodiscard]] std::size_t grown_record_rows(std::size_t current, std::size_t needed, std::size_t cap);

/// A batch too large for the record texture goes in slices of whole records
/// (whole triangles for path vertices: `multiple` records).
struct RecordSlice {
  std::size_t first = 0;
  std::size_t count = 0;
  friend bool operator==(const RecordSlice&, const RecordSlice&) = default;
};
[[nodiscard]] std::vector<RecordSlice> record_slices(std::size_t count, std::size_t texels_per_record,
                                                     std::size_t max_rows, std::size_t multiple = 1);

}  // namespace veska::windows_backend
