// The pipelines' bytecode, compiled at build time by the system's shader
// compiler, on a Direct3D 11 device: every shader is created, and frames
// drawn offscreen with every pipeline, read back, match quirn's CPU
// reference of the shading rules.

#include "veska/windows_backend/directx_shaders.hpp"

#include "directx/directx_devices.hpp"
#include "directx/record_packer.hpp"

#include "veska/quirn/color.hpp"
#include "veska/quirn/path.hpp"
#include "veska/quirn/scene.hpp"
#include "veska/quirn/scene_cases.hpp"
#include "veska/quirn/scene_reference.hpp"

#include <windows.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veska::windows_backend {
namespace {

using namespace veska::quirn;
using namespace veska::quirn::scene_cases;
namespace shaders = veska::windows_backend::shaders;

// Size in pixels of the frame, of the paths' target and of the CPU reference image. They are
// constant expressions, which lets float{k_width} compile: brace initialisation refuses an integer
// known only at run time. Scene coordinates further down are chosen for 96 by 64, so a change of
// size moves which shapes reach past the edge.
constexpr std::int32_t k_width = 96;
constexpr std::int32_t k_height = 64;

// Fills the caller's context and returns the device, or null on failure. The failure is recorded
// with EXPECT because the ASSERT macros need a function returning void, so callers must test the
// pointer before using it.
ComPtr<ID3D11Device> make_device(ComPtr<ID3D11DeviceContext>& context) {
  // Tried in this order, highest first. The list ends at 10.1, the first level with the standard
  // multisample pattern that make_path_target asks for.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};
  ComPtr<ID3D11Device> device;
  const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels,
                                       static_cast<UINT>(std::size(levels)), D3D11_SDK_VERSION, &device, nullptr,
                                       &context);
  EXPECT_TRUE(SUCCEEDED(hr)) << "D3D11CreateDevice 0x" << std::hex << static_cast<unsigned long>(hr);
  return device;
}

// One compiled shader. The span only refers to the bytes, which must outlive it, and the flag
// chooses between CreateVertexShader and CreatePixelShader, since Direct3D rejects bytecode of the
// other stage.
struct Bytecode {
  const char* name;
  std::span<const unsigned char> bytes;
  bool vertex;
};

// A new shader needs a row here to get the creation check with its name in the failure message.
// sprite_vertex appears once although both the monochrome and the subpixel pipeline use it.
const Bytecode k_bytecode[] = {
    {"shadow_vertex", shaders::k_shadow_vertex, true},
    {"shadow_fragment", shaders::k_shadow_fragment, false},
    {"quad_vertex", shaders::k_quad_vertex, true},
    {"quad_fragment", shaders::k_quad_fragment, false},
    {"path_rasterization_vertex", shaders::k_path_rasterization_vertex, true},
    {"path_rasterization_fragment", shaders::k_path_rasterization_fragment, false},
    {"path_sprite_vertex", shaders::k_path_sprite_vertex, true},
    {"path_sprite_fragment", shaders::k_path_sprite_fragment, false},
    {"underline_vertex", shaders::k_underline_vertex, true},
    {"underline_fragment", shaders::k_underline_fragment, false},
    {"sprite_vertex", shaders::k_sprite_vertex, true},
    {"monochrome_sprite_fragment", shaders::k_monochrome_sprite_fragment, false},
    {"subpixel_sprite_fragment", shaders::k_subpixel_sprite_fragment, false},
    {"polychrome_sprite_vertex", shaders::k_polychrome_sprite_vertex, true},
    {"polychrome_sprite_fragment", shaders::k_polychrome_sprite_fragment, false},
};

TEST(DirectxShaders, EveryShaderIsCreatedOnTheDevice) {
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Device> device = make_device(context);
  ASSERT_TRUE(device);
  for (const Bytecode& b : k_bytecode) {
    // The size is asserted first so that the comparison below has four bytes to read. Those four
    // letters open a compiled shader container, so text or a wrong array fails here with the
    // shader's name.
    ASSERT_GT(b.bytes.size(), 4u) << b.name;
    EXPECT_EQ(std::memcmp(b.bytes.data(), "DXBC", 4), 0) << b.name;
    HRESULT hr;
    // The shader object is released at the end of its branch; just the result code is kept, and a
    // failure lets the loop go on to the remaining shaders.
    if (b.vertex) {
      ComPtr<ID3D11VertexShader> shader;
      hr = device->CreateVertexShader(b.bytes.data(), b.bytes.size(), nullptr, &shader);
    } else {
      ComPtr<ID3D11PixelShader> shader;
      hr = device->CreatePixelShader(b.bytes.data(), b.bytes.size(), nullptr, &shader);
    }
    EXPECT_TRUE(SUCCEEDED(hr)) << b.name << ": 0x" << std::hex << static_cast<unsigned long>(hr);
  }
}

// Records as the renderer packs them (directx/record_packer.hpp), the whole
// scene at once: no primitive of these scenes is dropped, so a batch's first
// record is its first primitive.
using Texel = RecordTexel;
constexpr std::size_t k_row_texels = k_record_row_texels;

// Checks the packed count against the scene's own count before handing over the texels. draw_scene
// passes batch.start, an index into the scene's list, as the record index, so one dropped
// primitive would shift each later record. A mismatch is recorded but drawing still goes on.
std::vector<Texel> whole(const PackedRecords& packed, std::size_t primitives) {
  EXPECT_EQ(packed.count, primitives) << "a primitive was dropped";
  return packed.texels;
}

// The sprite textures of a scene, in the bytes the atlas stores: one byte a
// texel for monochrome, RGBA for subpixel, BGRA for polychrome.
struct SpriteTexture {
  SpriteTextureId id;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Rows lie end to end without padding, because sprite_view derives the row pitch from the width
  // alone: a 24 texel wide monochrome row is 24 bytes, a 20 texel wide polychrome row is 80.
  std::vector<std::uint8_t> bytes;
};
using SpriteTextures = std::vector<SpriteTexture>;

// Linear search, null when the id is unknown. The pointer goes into the vector, so it holds only
// until a texture is added; the scene is fully built before drawing or the reference looks
// anything up.
const SpriteTexture* find_texture(const SpriteTextures& textures, SpriteTextureId id) {
  for (const SpriteTexture& t : textures) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// Text shading of some strength, so the contrast and gamma steps count.
TextShadingParams text_params() {
  // The same values go to the shaders through GlobalParams and to the reference renderer, so a
  // change here moves both images together.
  TextShadingParams p;
  p.gamma_ratios = {0.0514f, -0.1157f, 0.0314f, 0.0216f};
  p.grayscale_enhanced_contrast = 1.0f;
  p.subpixel_enhanced_contrast = 0.5f;
  return p;
}

// Constant buffer for slot 0, laid out in the shaders' 16-byte registers: the gamma ratios fill
// the first, viewport and the two contrasts the second, is_bgr and the padding the third. That
// makes 48 bytes; without the padding it would be 36, and Direct3D refuses a constant buffer whose
// size is no multiple of 16.
struct GlobalParams {
  float gamma_ratios[4];
  float viewport[2];
  float grayscale_enhanced_contrast;
  float subpixel_enhanced_contrast;
  std::uint32_t is_bgr;
  std::uint32_t pad[3];
};
// Constant buffer for slot 1, rewritten between draws. 4 + 8 + 4 bytes make exactly one 16-byte
// register, and atlas_size sits at offset 4 without crossing a register boundary, so the C++
// layout and the shader packing agree.
struct BatchParams {
  std::uint32_t start;
  float atlas_size[2];
  std::uint32_t pad;
};

// The size must be a multiple of 16. The data is copied during creation, so the caller's struct
// may go away afterwards, and default usage allows later rewriting with UpdateSubresource.
ComPtr<ID3D11Buffer> constant_buffer(ID3D11Device* device, const void* data, UINT size) {
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = size;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  D3D11_SUBRESOURCE_DATA init{data, 0, 0};
  ComPtr<ID3D11Buffer> buffer;
  EXPECT_TRUE(SUCCEEDED(device->CreateBuffer(&desc, &init, &buffer)));
  return buffer;
}

// One pipeline: its shaders, its kind's records and how it blends.
struct Pipeline {
  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  ComPtr<ID3D11ShaderResourceView> records;
  // Not owned: it points at a state held by draw_scene, which must outlive the pipeline. It stays
  // null in the two path pipelines, whose blend state is set directly on the context.
  ID3D11BlendState* blend = nullptr;
};

// Creates both shaders and uploads the records as a float texture that the shaders read by
// position. The records must fill whole rows, at least one: the division below would cut off a
// partial row, and Direct3D rejects a height of zero. The latter matters because draw_scene builds
// its six pipelines even for kinds the scene doesn't contain.
bool make_pipeline(ID3D11Device* device, std::span<const unsigned char> vs, std::span<const unsigned char> ps,
                   const std::vector<Texel>& records, Pipeline& out) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = k_row_texels;
  desc.Height = static_cast<UINT>(records.size() / k_row_texels);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_IMMUTABLE;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  D3D11_SUBRESOURCE_DATA data{records.data(), k_row_texels * sizeof(Texel), 0};
  ComPtr<ID3D11Texture2D> texture;
  // Stops at the first failure, leaving out partly filled, so a false result means the pipeline
  // must not be used. The local texture pointer may go out of scope because the view keeps the
  // texture alive.
  return SUCCEEDED(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &out.vs)) &&
         SUCCEEDED(device->CreatePixelShader(ps.data(), ps.size(), nullptr, &out.ps)) &&
         SUCCEEDED(device->CreateTexture2D(&desc, &data, &texture)) &&
         SUCCEEDED(device->CreateShaderResourceView(texture.Get(), nullptr, &out.records));
}

ComPtr<ID3D11ShaderResourceView> sprite_view(ID3D11Device* device, const SpriteTexture& t) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(t.width);
  desc.Height = static_cast<UINT>(t.height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  const bool mono = t.id.kind == SpriteTextureKind::Monochrome;
  // The format must name the channel order the bytes have. With BGRA bytes under an RGBA format,
  // red and blue would come out exchanged.
  desc.Format = mono ? DXGI_FORMAT_R8_UNORM
                     : t.id.kind == SpriteTextureKind::Polychrome ? DXGI_FORMAT_B8G8R8A8_UNORM
                                                                  : DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_IMMUTABLE;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  D3D11_SUBRESOURCE_DATA data{t.bytes.data(), static_cast<UINT>(t.width * (mono ? 1 : 4)), 0};
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11ShaderResourceView> view;
  // A failure here is recorded and the view returned is null; the batch is still drawn, and
  // Direct3D reads an unbound texture as zeros.
  if (FAILED(device->CreateTexture2D(&desc, &data, &texture)) ||
      FAILED(device->CreateShaderResourceView(texture.Get(), nullptr, &view)))
    ADD_FAILURE() << "sprite texture " << t.id.index;
  return view;
}

// The paths' own target: 4× multisampled with the standard sample positions
// (those the reference samples), and the texture it resolves into.
struct PathTarget {
  ComPtr<ID3D11RenderTargetView> rtv;
  ComPtr<ID3D11Texture2D> multisampled;
  ComPtr<ID3D11Texture2D> resolved;
  ComPtr<ID3D11ShaderResourceView> view;
};

// Makes the multisampled texture with its render target view, then the single-sample texture with
// its shader view. Both have the size of the frame, so the viewport set once in draw_scene fits
// both targets.
bool make_path_target(ID3D11Device* device, PathTarget& out) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = k_width;
  desc.Height = k_height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  // Four samples at the positions fixed by Direct3D. With an ordinary quality level the driver may
  // place the samples elsewhere, and edge pixels would differ from the reference by a whole
  // sample's coverage.
  desc.SampleDesc = {4, static_cast<UINT>(D3D11_STANDARD_MULTISAMPLE_PATTERN)};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  // Copied from the multisampled description because ResolveSubresource needs the same size and a
  // compatible format on both sides; just the sample count and the binding change.
  D3D11_TEXTURE2D_DESC resolved = desc;
  resolved.SampleDesc = {1, 0};
  resolved.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  return SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &out.multisampled)) &&
         SUCCEEDED(device->CreateRenderTargetView(out.multisampled.Get(), nullptr, &out.rtv)) &&
         SUCCEEDED(device->CreateTexture2D(&resolved, nullptr, &out.resolved)) &&
         SUCCEEDED(device->CreateShaderResourceView(out.resolved.Get(), nullptr, &out.view));
}

// Draws a finished scene onto opaque white, batch by batch, and reads the
// frame back through a staging texture. A batch of paths is drawn into the
// paths' target, resolved, and copied over the frame by the path sprites.
RgbaImage draw_scene(const Scene& scene, const SpriteTextures& textures, const TextShadingParams& text) {
  // Returned empty on each early exit. Its width then differs from k_width, which the test asserts
  // before it compares pixels.
  RgbaImage image;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Device> device = make_device(context);
  if (!device) return image;
  // One pipeline for each kind except paths, with the records of the entire scene. Path pipelines
  // are built inside the batch loop, from the paths of one batch.
  Pipeline quads, shadows, underlines, monochrome, subpixel, polychrome;
  if (!make_pipeline(device.Get(), shaders::k_quad_vertex, shaders::k_quad_fragment, whole(pack_quads(scene.quads()), scene.quads().size()),
                     quads) ||
      !make_pipeline(device.Get(), shaders::k_shadow_vertex, shaders::k_shadow_fragment,
                     whole(pack_shadows(scene.shadows()), scene.shadows().size()), shadows) ||
      !make_pipeline(device.Get(), shaders::k_underline_vertex, shaders::k_underline_fragment,
                     whole(pack_underlines(scene.underlines()), scene.underlines().size()), underlines) ||
      !make_pipeline(device.Get(), shaders::k_sprite_vertex, shaders::k_monochrome_sprite_fragment,
                     whole(pack_sprites(scene.monochrome_sprites()), scene.monochrome_sprites().size()), monochrome) ||
      !make_pipeline(device.Get(), shaders::k_sprite_vertex, shaders::k_subpixel_sprite_fragment,
                     whole(pack_sprites(scene.subpixel_sprites()), scene.subpixel_sprites().size()), subpixel) ||
      !make_pipeline(device.Get(), shaders::k_polychrome_sprite_vertex, shaders::k_polychrome_sprite_fragment,
                     whole(pack_polychrome_sprites(scene.polychrome_sprites()), scene.polychrome_sprites().size()), polychrome)) {
    ADD_FAILURE() << "a pipeline's shaders or records";
    return image;
  }

  D3D11_TEXTURE2D_DESC target_desc{};
  target_desc.Width = k_width;
  target_desc.Height = k_height;
  target_desc.MipLevels = 1;
  target_desc.ArraySize = 1;
  target_desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  target_desc.SampleDesc.Count = 1;
  target_desc.Usage = D3D11_USAGE_DEFAULT;
  target_desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture2D> target;
  ComPtr<ID3D11RenderTargetView> rtv;
  // Same size and format as the target, as CopyResource requires. A staging texture can't be bound
  // to the pipeline, so the bind flags are cleared, and CPU read access is what lets Map succeed
  // at the end.
  D3D11_TEXTURE2D_DESC staging_desc = target_desc;
  staging_desc.Usage = D3D11_USAGE_STAGING;
  staging_desc.BindFlags = 0;
  staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;

  D3D11_BLEND_DESC blend_desc{};
  auto& rt = blend_desc.RenderTarget[0];
  rt.BlendEnable = TRUE;
  // Colour leaves the shader not yet multiplied by alpha. For example, a channel of 0.8 at alpha
  // 0.6 over white gives 0.8 × 0.6 + 1 × 0.4 = 0.88. The alpha channel uses factor one instead, so
  // over an opaque frame it stays 0.6 + 1 × 0.4 = 1.
  rt.SrcBlend = D3D11_BLEND_SRC_ALPHA;
  rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOp = D3D11_BLEND_OP_ADD;
  rt.SrcBlendAlpha = D3D11_BLEND_ONE;
  rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  ComPtr<ID3D11BlendState> blend;
  // Dual-source for subpixel text: colour × coverage + destination × (1 − coverage), alpha kept.
  D3D11_BLEND_DESC subpixel_desc = blend_desc;
  auto& srt = subpixel_desc.RenderTarget[0];
  // The factors come from the pixel shader's second colour output, one weight for each channel. A
  // coverage of 0.25 in red and 0.75 in blue mixes a quarter of the text's red and three quarters
  // of its blue, which a single alpha can't express.
  srt.SrcBlend = D3D11_BLEND_SRC1_COLOR;
  srt.DestBlend = D3D11_BLEND_INV_SRC1_COLOR;
  srt.SrcBlendAlpha = D3D11_BLEND_ONE;
  srt.DestBlendAlpha = D3D11_BLEND_ZERO;
  // Alpha is left out of the mask, so the frame keeps the alpha it had whatever the alpha factors
  // above compute.
  srt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_GREEN |
                              D3D11_COLOR_WRITE_ENABLE_BLUE;
  ComPtr<ID3D11BlendState> subpixel_blend;
  // Premultiplied: source + destination × (1 − source alpha) in all four channels.
  D3D11_BLEND_DESC premultiplied_desc = blend_desc;
  // Only the colour's source factor has to change: the copied state already has one and one minus
  // source alpha for the alpha channel.
  premultiplied_desc.RenderTarget[0].SrcBlend = D3D11_BLEND_ONE;
  ComPtr<ID3D11BlendState> premultiplied;
  PathTarget path_target;
  D3D11_SAMPLER_DESC sampler_desc{};
  sampler_desc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler_desc.AddressU = sampler_desc.AddressV = sampler_desc.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  sampler_desc.MaxLOD = D3D11_FLOAT32_MAX;
  ComPtr<ID3D11SamplerState> sampler;
  D3D11_RASTERIZER_DESC raster_desc{};
  raster_desc.FillMode = D3D11_FILL_SOLID;
  // Triangles are drawn whichever way they wind. The default state would discard those facing
  // back, and filled path triangles may wind either way.
  raster_desc.CullMode = D3D11_CULL_NONE;
  raster_desc.DepthClipEnable = TRUE;
  ComPtr<ID3D11RasterizerState> raster;
  if (FAILED(device->CreateTexture2D(&target_desc, nullptr, &target)) ||
      FAILED(device->CreateRenderTargetView(target.Get(), nullptr, &rtv)) ||
      FAILED(device->CreateTexture2D(&staging_desc, nullptr, &staging)) ||
      FAILED(device->CreateBlendState(&blend_desc, &blend)) ||
      FAILED(device->CreateBlendState(&subpixel_desc, &subpixel_blend)) ||
      FAILED(device->CreateBlendState(&premultiplied_desc, &premultiplied)) || !make_path_target(device.Get(), path_target) ||
      FAILED(device->CreateSamplerState(&sampler_desc, &sampler)) ||
      FAILED(device->CreateRasterizerState(&raster_desc, &raster))) {
    ADD_FAILURE() << "the target or the pipeline's state";
    return image;
  }

  // Subpixel is missing from this list because it needs the dual-source state set on the next
  // line.
  for (Pipeline* p : {&quads, &shadows, &underlines, &monochrome, &polychrome}) p->blend = blend.Get();
  subpixel.blend = subpixel_blend.Get();
  const GlobalParams global{{text.gamma_ratios[0], text.gamma_ratios[1], text.gamma_ratios[2], text.gamma_ratios[3]},
                            {float{k_width}, float{k_height}},
                            text.grayscale_enhanced_contrast,
                            text.subpixel_enhanced_contrast,
                            text.is_bgr ? 1u : 0u,
                            {}};
  // Written once, since its values hold for the entire frame; what differs between draws goes
  // through the batch buffer.
  ComPtr<ID3D11Buffer> global_buffer = constant_buffer(device.Get(), &global, sizeof global);
  const BatchParams first{};
  ComPtr<ID3D11Buffer> batch_buffer = constant_buffer(device.Get(), &first, sizeof first);
  ID3D11Buffer* buffers[] = {global_buffer.Get(), batch_buffer.Get()};
  const float white[4] = {1, 1, 1, 1};
  const D3D11_VIEWPORT viewport{0, 0, float{k_width}, float{k_height}, 0, 1};
  context->ClearRenderTargetView(rtv.Get(), white);
  context->OMSetRenderTargets(1, rtv.GetAddressOf(), nullptr);
  context->RSSetState(raster.Get());
  context->RSSetViewports(1, &viewport);
  // No vertex buffers are used: the vertex shaders work from the vertex number and the record
  // texture in slot 1. Each rectangle is six vertices, two triangles of the list.
  context->IASetInputLayout(nullptr);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetConstantBuffers(0, 2, buffers);
  context->PSSetConstantBuffers(0, 2, buffers);
  context->PSSetSamplers(0, 1, sampler.GetAddressOf());
  // Batches must be drawn in the order the scene gives, because blending makes the result depend
  // on what is already in the frame.
  for (const PrimitiveBatch& batch : scene.batches()) {
    if (batch.kind == PrimitiveKind::Paths && batch.end > batch.start) {
      // Just this batch's paths are packed, so their records count from zero, unlike the other
      // kinds, whose records cover the scene and need batch.start.
      const std::span<const ScenePath> paths = scene.paths().subspan(batch.start, batch.end - batch.start);
      const std::vector<GpuBounds> sprite_bounds = path_sprite_bounds(paths);
      Pipeline rasterization, sprites;
      if (!make_pipeline(device.Get(), shaders::k_path_rasterization_vertex, shaders::k_path_rasterization_fragment,
                         pack_path_vertices(paths).texels, rasterization) ||
          !make_pipeline(device.Get(), shaders::k_path_sprite_vertex, shaders::k_path_sprite_fragment,
                         whole(pack_path_sprites(sprite_bounds), sprite_bounds.size()), sprites)) {
        ADD_FAILURE() << "the path pipelines";
        continue;
      }
      UINT vertices = 0;
      // Rounds each path down to whole triangles: 7 vertices count as 7 / 3 × 3 = 6. Rounding the
      // sum instead would let one path's leftover vertices join the next path's.
      for (const ScenePath& p : paths) vertices += static_cast<UINT>(p.vertices.size() / 3 * 3);
      const float clear[4] = {0, 0, 0, 0};
      ID3D11ShaderResourceView* none[] = {nullptr};
      // Empties pixel slot 0, where an earlier batch of paths may have left the resolved texture
      // that the resolve below writes again.
      context->PSSetShaderResources(0, 1, none);
      // Transparent black, so the batch starts from nothing. Paths left from an earlier batch
      // would otherwise be copied over the frame a second time.
      context->ClearRenderTargetView(path_target.rtv.Get(), clear);
      context->OMSetRenderTargets(1, path_target.rtv.GetAddressOf(), nullptr);
      // Serves both draws of this branch: paths over one another in their own target, then the
      // resolved result over the frame. The second draw sets no blend state itself, so this one
      // must stay bound until then.
      context->OMSetBlendState(premultiplied.Get(), nullptr, 0xFFFFFFFF);
      context->VSSetShader(rasterization.vs.Get(), nullptr, 0);
      context->PSSetShader(rasterization.ps.Get(), nullptr, 0);
      context->VSSetShaderResources(1, 1, rasterization.records.GetAddressOf());
      context->PSSetShaderResources(1, 1, rasterization.records.GetAddressOf());
      context->Draw(vertices, 0);
      // Averages the four samples of each pixel: an opaque path covering two of them leaves about
      // half its colour and half its alpha. Premultiplied colour is what makes this average right,
      // and the sprites can't read the texture until it is done.
      context->ResolveSubresource(path_target.resolved.Get(), 0, path_target.multisampled.Get(), 0,
                                  DXGI_FORMAT_R8G8B8A8_UNORM);
      // Back to the frame, for the sprites here and for the batches that follow, which don't set a
      // target themselves.
      context->OMSetRenderTargets(1, rtv.GetAddressOf(), nullptr);
      // The path target takes the place of the atlas, so its size goes into atlas_size; start is
      // zero because the sprite records were packed for this batch alone.
      const BatchParams path_target_size{0, {float{k_width}, float{k_height}}, 0};
      context->UpdateSubresource(batch_buffer.Get(), 0, nullptr, &path_target_size, 0, 0);
      context->VSSetShader(sprites.vs.Get(), nullptr, 0);
      context->PSSetShader(sprites.ps.Get(), nullptr, 0);
      context->VSSetShaderResources(1, 1, sprites.records.GetAddressOf());
      context->PSSetShaderResources(0, 1, path_target.view.GetAddressOf());
      // Counts the bounds and not the paths, since path_sprite_bounds decides how many rectangles
      // the copy takes.
      context->Draw(static_cast<UINT>(6 * sprite_bounds.size()), 0);
      continue;
    }
    const Pipeline* p = nullptr;
    switch (batch.kind) {
      case PrimitiveKind::Quads: p = &quads; break;
      case PrimitiveKind::Shadows: p = &shadows; break;
      case PrimitiveKind::Underlines: p = &underlines; break;
      case PrimitiveKind::MonochromeSprites: p = &monochrome; break;
      case PrimitiveKind::SubpixelSprites: p = &subpixel; break;
      case PrimitiveKind::PolychromeSprites: p = &polychrome; break;
      case PrimitiveKind::Paths:
      case PrimitiveKind::Surfaces: break;
    }
    // A surface has no pipeline here, so such a batch fails the test and is skipped, while the
    // rest of the scene is still drawn.
    EXPECT_TRUE(p) << "a scene without surfaces";
    // Skipping an empty batch also keeps batch.end - batch.start below from wrapping around.
    if (!p || batch.end <= batch.start) continue;
    BatchParams params{batch.start, {0, 0}, 0};
    ComPtr<ID3D11ShaderResourceView> sprites;
    const bool sprite_batch = batch.kind == PrimitiveKind::MonochromeSprites ||
                              batch.kind == PrimitiveKind::SubpixelSprites ||
                              batch.kind == PrimitiveKind::PolychromeSprites;
    if (sprite_batch) {
      const SpriteTexture* t = find_texture(textures, batch.texture);
      EXPECT_TRUE(t) << "sprite texture " << batch.texture.index;
      // Without its texture the batch is left out; the failure is already recorded, so the missing
      // sprites can't pass unnoticed.
      if (!t) continue;
      sprites = sprite_view(device.Get(), *t);
      params.atlas_size[0] = static_cast<float>(t->width);
      params.atlas_size[1] = static_cast<float>(t->height);
    }
    context->UpdateSubresource(batch_buffer.Get(), 0, nullptr, &params, 0, 0);
    context->OMSetBlendState(p->blend, nullptr, 0xFFFFFFFF);
    // For kinds without a texture the pointer is still null, and binding it clears slot 0 of
    // whatever the batch before left there. GetAddressOf is needed, since the & operator of ComPtr
    // would release the view first.
    context->PSSetShaderResources(0, 1, sprites.GetAddressOf());
    context->VSSetShaderResources(0, 1, sprites.GetAddressOf());
    context->VSSetShader(p->vs.Get(), nullptr, 0);
    context->PSSetShader(p->ps.Get(), nullptr, 0);
    ID3D11ShaderResourceView* views[] = {p->records.Get()};
    context->VSSetShaderResources(1, 1, views);
    context->PSSetShaderResources(1, 1, views);
    // Direct3D numbers the vertices of each draw from zero, so the first record has to come from
    // params.start. Primitives 2 up to but not including 5 draw 6 × 3 = 18 vertices with start 2.
    context->Draw(6 * (batch.end - batch.start), 0);
  }
  context->CopyResource(staging.Get(), target.Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Mapping for reading waits until the GPU has finished the draws and the copy, so no separate
  // synchronisation is needed.
  if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
    ADD_FAILURE() << "the staging texture does not map";
    return image;
  }
  image.width = k_width;
  image.height = k_height;
  for (std::int32_t y = 0; y < k_height; ++y) {
    // Rows are copied one at a time because RowPitch may be larger than the 96 × 4 = 384 bytes of
    // pixels; one block copy would carry the padding into the image.
    const auto* row = static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch;
    image.pixels.insert(image.pixels.end(), row, row + k_width * 4);
  }
  context->Unmap(staging.Get(), 0);
  return image;
}

// No primitive's edge lies on a pixel centre: there Direct3D's fill rule and
// the reference's (written for OpenGL's rows) take opposite rows. Mask edges
// may: the mask is the shader's own and follows the reference. No path edge
// passes within 1/256 pixel of a sample position, where the rasteriser's
// snapped vertices and the reference's exact ones differ.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::function<void(Scene&, SpriteTextures&)> build;
};

// A texture of `kind` with a pattern in every channel, and a tile of it.
SpriteTile add_texture(SpriteTextures& textures, SpriteTextureKind kind, std::int32_t width, std::int32_t height) {
  const int channels = kind == SpriteTextureKind::Monochrome ? 1 : 4;
  // The index is the number of textures so far, read before the new one is added, so the first
  // gets 0 and no two share an index, even across kinds.
  textures.push_back({{static_cast<std::uint32_t>(textures.size()), kind}, width, height,
                      pattern_image(width, height, channels).bytes});
  SpriteTile tile;
  tile.texture_id = textures.back().id;
  // The tile lies inside the texture with other pattern texels around it, so the outcome depends
  // on the tile's offset and on atlas_size. In a 24 by 20 texture it measures 18 by 15, leaving 2
  // texels on the left, 3 above, 4 on the right and 2 below.
  tile.x = 2;
  tile.y = 3;
  tile.width = width - 6;
  tile.height = height - 5;
  return tile;
}

const Case k_cases[] = {
    {"translucent_quads_and_a_mask",
     [](Scene& s, SpriteTextures&) {
       s.insert_quad(quad({4, 4, 50, 40}, 0x3366CC));
       s.insert_quad(quad({20.25f, 12.75f, 60, 30}, 0xCC3322, 0.6f));
       QuadInstance q = quad({30, 8, 50, 50}, 0x22AA44, 0.8f);
       // Reaches from 35.5 to 65.75 across and from 10 to 40.5 down, so it cuts the quad on all
       // four sides. Its left and bottom edges fall on pixel centres, which is allowed for a mask.
       q.content_mask = {35.5f, 10, 30.25f, 30.5f};
       s.insert_quad(q);
     }},
    {"rounded_bordered_quads",
     [](Scene& s, SpriteTextures&) {
       QuadInstance a = quad({8.25f, 6.25f, 70, 44}, 0xF0E0D0);
       a.corner_radii = {12, 4, 0, 18};
       a.border_widths = {2, 2, 1, 0};
       a.border_color = color(0x204060);
       s.insert_quad(a);
       QuadInstance b = quad({50, 20, 40, 40}, 0xFFFFFF, 0.5f);
       b.corner_radii = {16, 16, 16, 16};
       b.border_widths = {6, 2, 3, 8};
       b.border_color = color(0x118844, 0.9f);
       s.insert_quad(b);
     }},
    {"dashed_square_and_rounded_borders", [](Scene& s, SpriteTextures&) { dashed_square_and_rounded_borders(s); }},
    {"gradients_patterns_and_checkerboard",
     [](Scene& s, SpriteTextures&) { gradients_patterns_and_checkerboard(s); }},
    // Here the inset shadow is cut by a mask too, its edges on pixel centres.
    {"shadows_hard_blurred_and_inset",
     [](Scene& s, SpriteTextures&) { shadows_hard_blurred_and_inset(s, {0, 36.5f, 40.5f, 28}); }},
    {"straight_and_wavy_underlines_over_a_quad",
     [](Scene& s, SpriteTextures&) {
       s.insert_quad(quad({2, 2, 90, 58}, 0xEEF0F4));
       UnderlineInstance w = straight_and_wavy_underlines(s);
       // Reuses the underline the helper returned, moved and cut: it runs from 4 to 92 and the
       // mask from 10 to 70.5, so both ends are clipped, while the rows 46 to 55 lie wholly inside
       // the mask.
       w.bounds = {4, 46, 88, 9};
       w.thickness = 3;
       w.content_mask = {10, 40, 60.5f, 20};
       s.insert_underline(w);
     }},
    {"monochrome_subpixel_and_polychrome_sprites",
     [](Scene& s, SpriteTextures& textures) {
       s.insert_quad(quad({2, 2, 92, 60}, 0xF8F4E8));
       MonochromeSpriteInstance m =
           glyph_sprite(add_texture(textures, SpriteTextureKind::Monochrome, 24, 20), {6, 6, 30, 20});
       s.insert_monochrome_sprite(m);
       MonochromeSpriteInstance turned = m;
       turned.bounds = {40, 6, 18, 15};
       // A turn without scaling, since 0.8² + 0.6² = 1, followed by a shift of 10 along x.
       turned.transformation = {{0.8f, -0.6f, 0.6f, 0.8f}, {10, 0}};
       turned.content_mask = {40, 0, 50.5f, 25.5f};
       s.insert_monochrome_sprite(turned);
       // Copied from m and not from turned, so it takes over neither the turn nor the mask.
       MonochromeSpriteInstance sub = m;
       sub.tile = add_texture(textures, SpriteTextureKind::Subpixel, 24, 20);
       sub.bounds = {6, 34, 28, 24};
       sub.color = color(0x803010, 0.9f);
       s.insert_subpixel_sprite(sub);
       PolychromeSpriteInstance p;
       p.tile = add_texture(textures, SpriteTextureKind::Polychrome, 20, 20);
       p.bounds = {40, 30, 24, 24};
       p.content_mask = k_everything;
       p.corner_radii = {6, 6, 6, 6};
       p.opacity = 0.8f;
       s.insert_polychrome_sprite(p);
       PolychromeSpriteInstance gray = p;
       gray.bounds = {68, 30, 24, 28};
       gray.grayscale = 1;
       gray.opacity = 1;
       // Cuts 2.5 pixels off the top, 30 to 32.5, and 1.5 off the right, 90.5 to 92; the other two
       // sides lie inside the mask.
       gray.content_mask = {60, 32.5f, 30.5f, 40};
       s.insert_polychrome_sprite(gray);
     }},
    // Straight and curved edges, solid and gradient fills, overlapping, one
    // cut by its mask and one reaching out of the target.
    {"filled_paths_with_curves_and_a_mask",
     [](Scene& s, SpriteTextures&) {
       // Fills the built outline and inserts it, unclipped unless a mask is given. Odd fractions
       // in the coordinates below keep the edges away from sample positions, as the rule above
       // Case demands; check it again when moving a point.
       auto add = [&](const PathBuilder& b, GpuBackground color, GpuBounds mask = k_everything) {
         insert_path(s, b.fill(), color, mask);
       };
       PathBuilder triangle;
       triangle.move_to({2.3f, 2.6f}).line_to({40.4f, 6.2f}).line_to({8.3f, 38.7f}).close();
       add(triangle, GpuBackground::from(solid_background(rgb_alpha(0x2255AA, 0.7f))));
       PathBuilder blob;
       blob.move_to({30.2f, 20.1f}).quadratic_to({70.3f, 0.4f}, {88.6f, 30.2f}).quadratic_to({60.1f, 70.2f}, {30.2f, 20.1f});
       blob.close();
       add(blob, GpuBackground::from(linear_gradient(60, {rgb(0x00AA44), 0.1f}, {rgb(0xAA0044), 0.9f})));
       PathBuilder wave;
       wave.move_to({4.2f, 44.3f}).cubic_to({20.1f, 30.2f}, {40.3f, 70.1f}, {60.2f, 48.4f}).line_to({58.1f, 62.2f});
       wave.line_to({6.3f, 60.1f}).close();
       // The mask spans 10.5 to 50.75 across and the shape about 4 to 60, so both its sides are
       // cut.
       add(wave, GpuBackground::from(solid_background(rgb_alpha(0x884422, 1))), {10.5f, 40, 40.25f, 30});
       PathBuilder out;
       // Two corners lie beyond the 96 by 64 target, at x 120.6 and at y 81.2, so the rasteriser
       // has to clip the triangle.
       out.move_to({80.2f, 40.3f}).line_to({120.6f, 45.1f}).line_to({84.4f, 81.2f}).close();
       add(out, GpuBackground::from(solid_background(rgb_alpha(0x336699, 0.9f))));
       // A curve triangle (the builder flattens its curves): inside where s² < t.
       ScenePath curve;
       // The second pair of each vertex is (s, t), interpolated over the triangle. Halfway between
       // the first and third vertex it is (0.5, 0.5), and 0.25 < 0.5 is inside; at the middle
       // vertex it is (0.5, 0), and 0.25 is not below 0, so that corner is cut away.
       curve.vertices = {{{58.3f, 36.2f}, {0, 0}}, {{76.1f, 2.4f}, {0.5f, 0}}, {{93.2f, 40.1f}, {1, 1}}};
       // Set by hand to enclose the three vertices: 58.3 + 34.9 = 93.2 and 2.4 + 37.7 = 40.1.
       // Moving a vertex means changing this too.
       curve.bounds = {58.3f, 2.4f, 34.9f, 37.7f};
       curve.content_mask = k_everything;
       curve.color = GpuBackground::from(solid_background(rgb_alpha(0x6622AA, 0.8f)));
       s.insert_path(curve);
     }},
};

class DirectxSceneCases : public ::testing::TestWithParam<Case> {};

TEST_P(DirectxSceneCases, MatchesTheCpuReference) {
  Scene scene;
  SpriteTextures textures;
  // The scene gets its size first, then its primitives, and is finished before draw_scene or the
  // reference reads its batches.
  scene.clear({static_cast<float>(k_width), static_cast<float>(k_height)});
  GetParam().build(scene, textures);
  scene.finish();
  const TextShadingParams text = text_params();
  const RgbaImage gpu = draw_scene(scene, textures, text);
  // Stops here when draw_scene gave up early and returned an empty image, so the pixel comparison
  // always has a full frame.
  ASSERT_EQ(gpu.width, k_width);
  // Gives the reference the same bytes and sizes that were uploaded to the GPU; an unknown id
  // yields nothing.
  const auto lookup = [&](SpriteTextureId id) -> std::optional<ReferenceTexture> {
    const SpriteTexture* t = find_texture(textures, id);
    if (!t) return std::nullopt;
    return ReferenceTexture{t->width, t->height, t->bytes};
  };
  const RgbaImage cpu = render_scene_reference(scene, k_width, k_height, text, lookup);
  EXPECT_EQ(reference_mismatch(gpu, cpu), "") << GetParam().name;
}

// Runs the comparison once for each row of k_cases, so a new scene needs no more than a new row
// there.
INSTANTIATE_TEST_SUITE_P(Primitives, DirectxSceneCases, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veska::windows_backend
