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

/// The quad stage's variants (see the shader): plain, shaped solid, full.
inline constexpr int k_quad_variants = 3;

/// The sources of a pipeline; `variant` selects the quad stage's variant.
ShaderSources shader_sources(PipelineKind kind, int variant = 2);

}  // namespace veska::linux_backend
