#pragma once

// The Direct3D resources the text system draws colour glyph layers with, on
// the device the renderers share; made by the windowed start, rebuilt after
// every device re-creation, dropped when the platform goes headless.

#include <windows.h>

#include <d3d11.h>

#include <expected>
#include <vector>

#include "directwrite/directwrite_state.hpp"
#include "veska/quirn/error.hpp"

namespace veska::windows_backend {

struct DirectWriteGpuState {
  DwPtr<ID3D11Device> device;
  DwPtr<ID3D11DeviceContext> device_context;
  DwPtr<ID3D11BlendState> blend_state;
  DwPtr<ID3D11VertexShader> vertex_shader;
  DwPtr<ID3D11PixelShader> pixel_shader;
  DwPtr<ID3D11SamplerState> sampler;
};

/// Builds the resources on the device (up to five attempts, 100 + 10 × n ms
/// apart) and installs them in place of the previous set, under the text
/// system's writer lock.
[[nodiscard]] std::expected<void, quirn::Error> create_gpu_state(DirectWriteTextSystem& text_system,
                                                                 ID3D11Device* device, ID3D11DeviceContext* context);
/// Releases the resources: headless draws colour glyphs as silhouettes.
void drop_gpu_state(DirectWriteTextSystem& text_system);

/// The glyph's colour layers drawn into a straight-alpha BGRA bitmap of the
/// bounds; an error when there is no GPU state or no layer could be drawn.
/// The caller holds the text system's lock.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, quirn::Error> draw_colour_layers(
    DirectWriteTextSystem::State& state, const FontInfo& font, const quirn::GlyphKey& key,
    quirn::RasterBounds bounds);

}  // namespace veska::windows_backend
