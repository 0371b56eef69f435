#pragma once

/// The scenes and pieces of scenes that every GPU renderer's test draws and
/// compares with the CPU reference of the shading rules, so that the OpenGL
/// and the Direct3D pipelines are held to the same pictures. A renderer's test
/// keeps the scenes only it draws; where the two differ (a mask, a sprite's
/// texture) the difference is an argument.

#include <cstdint>
#include <string>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/path.hpp"
#include "veska/quirn/scene.hpp"
#include "veska/quirn/scene_reference.hpp"

namespace veska::quirn::scene_cases {

/// A content mask that cuts nothing off.
inline const GpuBounds k_everything{0, 0, 4096, 4096};

[[nodiscard]] GpuColor color(std::uint32_t hex, float alpha = 1);
/// A quad of one colour, unmasked.
[[nodiscard]] QuadInstance quad(GpuBounds bounds, std::uint32_t hex, float alpha = 1);
/// A sprite texture's pixels, `channels` bytes a texel, a pattern in every channel.
[[nodiscard]] AtlasImage pattern_image(std::int32_t width, std::int32_t height, int channels);
/// A glyph of the usual text colour on `tile`, unmasked and unturned.
[[nodiscard]] MonochromeSpriteInstance glyph_sprite(const SpriteTile& tile, GpuBounds bounds);
/// Adds a filled or stroked path, its bounds the mesh's.
void insert_path(Scene& scene, const PathMesh& mesh, GpuBackground background, GpuBounds mask = k_everything);

/// Two dashed borders, one square and one rounded.
void dashed_square_and_rounded_borders(Scene& scene);
/// Two linear gradients (sRGB and Oklab), stripes and a rounded checkerboard.
void gradients_patterns_and_checkerboard(Scene& scene);
/// A hard shadow, a blurred one and an inset one cut by `inset_mask`.
void shadows_hard_blurred_and_inset(Scene& scene, GpuBounds inset_mask = k_everything);
/// A straight underline and a wavy one; returns the wavy one for more like it.
UnderlineInstance straight_and_wavy_underlines(Scene& scene);

/// Empty when a renderer's frame is the reference's to within the rounding
/// of its shading (mean difference at most 1, none over 8); else where and
/// how the two differ most.
[[nodiscard]] std::string reference_mismatch(const RgbaImage& gpu, const RgbaImage& cpu);

}  // namespace veska::quirn::scene_cases
