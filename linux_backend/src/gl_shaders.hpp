#pragma once

// The GLSL sources of the renderer's eight pipelines.

#include <cstdint>
#include <string>

#include "veska/linux_backend/gl_renderer.hpp"

namespace veska::linux_backend {

struct ShaderSources {
  std::string vertex;
  std::string fragment;
};

/// The quad stage's variants (see the shader): plain, shaped solid, full,
/// rounded solid without a border.
inline constexpr int k_quad_variants = 4;

/// The shadow stage's variants (see the shader): the general stage, and the
/// two kinds of pieces a blurred outer shadow is drawn in.
inline constexpr int k_shadow_rims = 0, k_shadow_middle = 1, k_shadow_general = 2;
inline constexpr int k_shadow_variants = 3;

/// The path stages' variants (see the shader): solid colour, every background.
inline constexpr int k_path_variants = 2;

/// The sources of a pipeline; `variant` selects the quad, shadow or path
/// stage's variant.
ShaderSources shader_sources(PipelineKind kind, int variant = 2);

}  // namespace veska::linux_backend
