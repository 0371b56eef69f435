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

ShaderSources shader_sources(PipelineKind kind);

}  // namespace veska::linux_backend
