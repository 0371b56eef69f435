/*
 * Draws a scene into a window's swap chain with Direct3D 11, without vertex buffers: primitives
 * are packed as records into float textures that the shaders read. build() makes everything that
 * hangs on a device, and install() moves it into the renderer, both at creation and after a device
 * loss. A frame is draw() and then present(). draw() uploads each kind's records once and then
 * goes through the batches in scene order. Paths take a detour through a multisampled target that
 * is resolved and copied back. resize() and handle_device_lost() must drop each reference to the
 * old buffers before new ones are made.
 */
#include "directx/directx_renderer.hpp"

#include <windows.h>

#include <d3d11_1.h>
#include <dcomp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "directx/record_packer.hpp"
#include "logs.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/windows_backend/directx_shaders.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {

namespace {

namespace shaders = veska::windows_backend::shaders;
using quirn::PrimitiveKind;

// Shared by the swap chain, both path targets and the resolve between them. A resolve needs the
// same format on both sides, and read_back relies on the BGRA byte order.
constexpr DXGI_FORMAT k_target_format = DXGI_FORMAT_B8G8R8A8_UNORM;
constexpr UINT k_swap_chain_buffers = 3;
constexpr int k_recovery_attempts = 5;

quirn::Error d3d_error(HRESULT result) { return quirn::Error(describe_error(result)); }

template <typename T>
std::expected<T, quirn::Error> in_context(std::string_view context, std::expected<T, quirn::Error> result) {
  if (!result) return std::unexpected(with_context(context, result.error()));
  return result;
}

/// The pipelines in the order the renderer holds them.
enum Pipe : std::size_t {
  // The values index k_pipeline_specs and the renderer's pipelines, so a new pipeline needs its
  // entry at the same place in the table; k_pipe_count stays last.
  k_shadow,
  k_quad,
  k_path_rasterization,
  k_path_sprite,
  k_underline,
  k_monochrome,
  k_subpixel,
  k_polychrome,
  k_pipe_count
};

enum class Blend : std::uint8_t { Alpha, Premultiplied, Subpixel };

// What differs from one pipeline to the next. texels_per_record has to match what the packing
// functions write for that kind, since capacity, slicing and upload are worked out from it.
struct PipelineSpec {
  std::string_view label;
  std::span<const unsigned char> vertex;
  std::span<const unsigned char> pixel;
  Blend blend;
  std::size_t texels_per_record;
};

// Each Pipeline keeps a pointer into this table. The monochrome and subpixel sprites share vertex
// shader and record layout and differ only in pixel shader and blending.
const std::array<PipelineSpec, k_pipe_count> k_pipeline_specs{{
    {"shadow_pipeline", shaders::k_shadow_vertex, shaders::k_shadow_fragment, Blend::Alpha, k_shadow_texels},
    {"quad_pipeline", shaders::k_quad_vertex, shaders::k_quad_fragment, Blend::Alpha, k_quad_texels},
    {"path_rasterization_pipeline", shaders::k_path_rasterization_vertex, shaders::k_path_rasterization_fragment,
     Blend::Premultiplied, k_path_vertex_texels},
    {"path_sprite_pipeline", shaders::k_path_sprite_vertex, shaders::k_path_sprite_fragment, Blend::Premultiplied,
     k_path_sprite_texels},
    {"underline_pipeline", shaders::k_underline_vertex, shaders::k_underline_fragment, Blend::Alpha,
     k_underline_texels},
    {"monochrome_sprite_pipeline", shaders::k_sprite_vertex, shaders::k_monochrome_sprite_fragment, Blend::Alpha,
     k_sprite_texels},
    {"subpixel_sprite_pipeline", shaders::k_sprite_vertex, shaders::k_subpixel_sprite_fragment, Blend::Subpixel,
     k_sprite_texels},
    {"polychrome_sprite_pipeline", shaders::k_polychrome_sprite_vertex, shaders::k_polychrome_sprite_fragment,
     Blend::Alpha, k_polychrome_texels},
}};

// Laid out in the 16-byte registers of a constant buffer: the gamma ratios fill the first, the
// viewport and both contrasts the second, is_bgr and its padding the third. The order must match
// the shaders' declaration.
struct GlobalParams {
  float gamma_ratios[4];
  float viewport[2];
  float grayscale_enhanced_contrast;
  float subpixel_enhanced_contrast;
  std::uint32_t is_bgr;
  std::uint32_t pad[3];
};
static_assert(sizeof(GlobalParams) == 48);

/// The first record of a batch and the size of the texture its sprites sample.
struct BatchParams {
  std::uint32_t start;
  float atlas_size[2];
  std::uint32_t pad;
};
// A constant buffer's size must be a multiple of 16. At offset 4 the two floats of atlas_size lie
// within one register, which the shader's packing rules require.
static_assert(sizeof(BatchParams) == 16);

struct RecordTexture {
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11ShaderResourceView> view;
  std::size_t rows = 0;
};

struct Pipeline {
  const PipelineSpec* spec = nullptr;
  ComPtr<ID3D11VertexShader> vertex;
  ComPtr<ID3D11PixelShader> pixel;
  ComPtr<ID3D11BlendState> blend;
  RecordTexture records;
  // Counted in records. The division rounds down, because a record does not cross a row's end: if
  // a row held 1024 texels and a record took 5, that would be 204 records with 4 texels unused.
  // Needs `spec` to be set.
  [[nodiscard]] std::size_t capacity() const {
    return records.rows * (k_record_row_texels / spec->texels_per_record);
  }
};
using Pipelines = std::array<Pipeline, k_pipe_count>;

D3D11_BLEND_DESC blend_description(Blend kind) {
  D3D11_BLEND_DESC desc{};
  auto& rt = desc.RenderTarget[0];
  // For the alpha channel the source is not weighted again, so drawing onto a cleared target
  // leaves premultiplied colour there: red 1.0 at alpha 0.5 gives 0.5 in both red and alpha. That
  // matches the alpha mode of a composed swap chain.
  rt.BlendEnable = TRUE;
  rt.SrcBlend = kind == Blend::Premultiplied ? D3D11_BLEND_ONE : D3D11_BLEND_SRC_ALPHA;
  rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOp = D3D11_BLEND_OP_ADD;
  rt.SrcBlendAlpha = D3D11_BLEND_ONE;
  rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  if (kind == Blend::Subpixel) {
    // Dual-source: colour × coverage + destination × (1 − coverage), alpha kept.
    rt.SrcBlend = D3D11_BLEND_SRC1_COLOR;
    rt.DestBlend = D3D11_BLEND_INV_SRC1_COLOR;
    rt.DestBlendAlpha = D3D11_BLEND_ZERO;
    // With alpha out of the write mask the target keeps the alpha it had, whatever the alpha
    // factors say.
    rt.RenderTargetWriteMask =
        D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_GREEN | D3D11_COLOR_WRITE_ENABLE_BLUE;
  }
  return desc;
}

// Records are read as texels of four floats. The texture is dynamic and writable by the CPU so
// that it can be mapped with discard for each upload; `rows` is kept beside it as the size
// reserve() compares with.
std::expected<RecordTexture, quirn::Error> create_record_texture(ID3D11Device& device, std::size_t rows) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(k_record_row_texels);
  desc.Height = static_cast<UINT>(rows);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  RecordTexture out;
  out.rows = rows;
  if (HRESULT hr = device.CreateTexture2D(&desc, nullptr, &out.texture); FAILED(hr)) {
    return std::unexpected(d3d_error(hr));
  }
  if (HRESULT hr = device.CreateShaderResourceView(out.texture.Get(), nullptr, &out.view); FAILED(hr)) {
    return std::unexpected(d3d_error(hr));
  }
  return out;
}

std::expected<Pipelines, quirn::Error> create_pipelines(ID3D11Device& device) {
  Pipelines pipelines;
  for (std::size_t i = 0; i < k_pipe_count; ++i) {
    Pipeline& p = pipelines[i];
    p.spec = &k_pipeline_specs[i];
    const D3D11_BLEND_DESC blend = blend_description(p.spec->blend);
    // Each later call runs only if the one before succeeded, so a single test below covers all
    // three.
    HRESULT hr = device.CreateBlendState(&blend, &p.blend);
    if (SUCCEEDED(hr)) hr = device.CreateVertexShader(p.spec->vertex.data(), p.spec->vertex.size(), nullptr, &p.vertex);
    if (SUCCEEDED(hr)) hr = device.CreatePixelShader(p.spec->pixel.data(), p.spec->pixel.size(), nullptr, &p.pixel);
    if (FAILED(hr)) return std::unexpected(d3d_error(hr));
    // Starts with a single row; reserve() enlarges it when a frame needs more.
    auto records = create_record_texture(device, 1);
    if (!records) return std::unexpected(records.error());
    p.records = std::move(*records);
  }
  return pipelines;
}

struct RendererDevices {
  ComPtr<IDXGIAdapter1> adapter;
  ComPtr<IDXGIFactory6> factory;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  /// Only with DirectComposition.
  ComPtr<IDXGIDevice> dxgi_device;
  ComPtr<ID3DUserDefinedAnnotation> annotation;
};

// The ComPtr copies add references, so the renderer keeps the device set alive by itself. A
// missing device, context or factory is an error here, which lets the code after it dereference
// them.
std::expected<RendererDevices, quirn::Error> renderer_devices(const DirectXDevices& shared, bool composition) {
  if (!shared.device || !shared.device_context || !shared.dxgi_factory) {
    return std::unexpected(d3d_error(E_POINTER));
  }
  RendererDevices out{shared.adapter, shared.dxgi_factory, shared.device, shared.device_context, nullptr, nullptr};
  if (composition) {
    HRESULT hr = shared.device.As(&out.dxgi_device);
    if (SUCCEEDED(hr) && !out.dxgi_device) hr = E_POINTER;
    if (FAILED(hr)) return std::unexpected(with_context("Creating DXGI device", d3d_error(hr)));
  }
  // Only a graphics debugger reads the batches' names.
  (void)shared.device_context.As(&out.annotation);
  return out;
}

// What hangs on the swap chain and its size. The path members stay null until the first batch of
// paths, and become null again after a resize.
struct Resources {
  ComPtr<IDXGISwapChain1> swap_chain;
  ComPtr<ID3D11Texture2D> path_texture;
  ComPtr<ID3D11Texture2D> path_multisampled;
  ComPtr<ID3D11Texture2D> back_buffer;
  ComPtr<ID3D11RenderTargetView> back_buffer_view;
  ComPtr<ID3D11ShaderResourceView> path_view;
  ComPtr<ID3D11RenderTargetView> path_multisampled_view;
  D3D11_VIEWPORT viewport{};
};

/// The back buffer's view and the viewport at the size.
std::expected<void, quirn::Error> create_size_dependent(ID3D11Device& device, Resources& r, UINT width, UINT height) {
  // The buffer and its view are references to the swap chain's memory; resize() has to release
  // both before ResizeBuffers can succeed.
  HRESULT hr = r.swap_chain->GetBuffer(0, IID_PPV_ARGS(&r.back_buffer));
  if (SUCCEEDED(hr)) hr = device.CreateRenderTargetView(r.back_buffer.Get(), nullptr, &r.back_buffer_view);
  if (FAILED(hr)) return std::unexpected(d3d_error(hr));
  r.viewport = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  return {};
}

/// The paths' multisampled target and the texture it resolves into, at
/// least `width` × `height`: made on the first path batch, grown (by 64-pixel
/// steps, never shrunk) for a larger one.
std::expected<void, quirn::Error> reserve_path_targets(ID3D11Device& device, Resources& r, UINT width, UINT height) {
  // Starts zeroed, so on the first call the std::max below simply takes the size asked for.
  D3D11_TEXTURE2D_DESC have{};
  if (r.path_multisampled) {
    r.path_multisampled->GetDesc(&have);
    if (have.Width >= width && have.Height >= height) return {};
  }
  // The old targets are released before the larger ones are made, so both sets need not fit in
  // memory at once.
  r.path_view.Reset();
  r.path_texture.Reset();
  r.path_multisampled_view.Reset();
  r.path_multisampled.Reset();
  D3D11_TEXTURE2D_DESC desc{};
  // Rounds up to a multiple of 64: 100 becomes 163 / 64 = 2 steps = 128, while 128 stays 128. Each
  // side keeps its larger value, so a 256 × 64 target asked for 100 × 200 becomes 256 × 256.
  desc.Width = std::max(have.Width, (width + 63) / 64 * 64);
  desc.Height = std::max(have.Height, (height + 63) / 64 * 64);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = k_target_format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  HRESULT hr = device.CreateTexture2D(&desc, nullptr, &r.path_texture);
  if (SUCCEEDED(hr)) hr = device.CreateShaderResourceView(r.path_texture.Get(), nullptr, &r.path_view);
  // The same descriptor now makes the 4-sample target. That one is only drawn into, and the
  // shaders read the single-sampled texture it resolves to.
  desc.SampleDesc = {4, static_cast<UINT>(D3D11_STANDARD_MULTISAMPLE_PATTERN)};
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  if (SUCCEEDED(hr)) hr = device.CreateTexture2D(&desc, nullptr, &r.path_multisampled);
  if (SUCCEEDED(hr)) hr = device.CreateRenderTargetView(r.path_multisampled.Get(), nullptr, &r.path_multisampled_view);
  if (FAILED(hr)) {
    // After a partial failure all four are cleared. Otherwise a target left without its view would
    // pass the size test at the next call and be taken as ready.
    r.path_view.Reset();
    r.path_texture.Reset();
    r.path_multisampled_view.Reset();
    r.path_multisampled.Reset();
    return std::unexpected(d3d_error(hr));
  }
  return {};
}

}  // namespace

// Used for the real swap chain and for the availability test alike. The flip model allows no
// multisampling, hence one sample here and a separate target for the paths. A composition swap
// chain needs stretch scaling and carries alpha; a window's own swap chain ignores alpha.
DXGI_SWAP_CHAIN_DESC1 swap_chain_description(UINT width, UINT height, bool composed) {
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = width;
  desc.Height = height;
  desc.Format = k_target_format;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = k_swap_chain_buffers;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  desc.Scaling = composed ? DXGI_SCALING_STRETCH : DXGI_SCALING_NONE;
  desc.AlphaMode = composed ? DXGI_ALPHA_MODE_PREMULTIPLIED : DXGI_ALPHA_MODE_IGNORE;
  return desc;
}

namespace {

std::expected<Resources, quirn::Error> create_resources(const RendererDevices& devices, UINT width, UINT height,
                                                       HWND window, DirectComposition* composition) {
  const DXGI_SWAP_CHAIN_DESC1 desc = swap_chain_description(width, height, composition != nullptr);
  Resources r;
  if (composition != nullptr) {
    auto made = composition->create_swap_chain(*devices.factory.Get(), *devices.device.Get(), desc);
    if (!made) return std::unexpected(made.error());
    r.swap_chain = std::move(*made);
  } else {
    const HRESULT hr =
        devices.factory->CreateSwapChainForHwnd(devices.device.Get(), window, &desc, nullptr, nullptr, &r.swap_chain);
    if (FAILED(hr)) return std::unexpected(d3d_error(hr));
    // Keeps DXGI from switching the window to full screen on Alt+Enter. A failure is not reported,
    // since drawing does not depend on it.
    if (r.swap_chain) (void)devices.factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
  }
  if (!r.swap_chain) return std::unexpected(d3d_error(E_POINTER));
  if (auto targets = create_size_dependent(*devices.device.Get(), r, width, height); !targets) {
    return std::unexpected(targets.error());
  }
  // Nothing is culled, so the winding of the triangles does not matter; multisampling is on for
  // the path target.
  D3D11_RASTERIZER_DESC raster{};
  raster.FillMode = D3D11_FILL_SOLID;
  raster.CullMode = D3D11_CULL_NONE;
  raster.FrontCounterClockwise = FALSE;
  raster.DepthClipEnable = TRUE;
  raster.MultisampleEnable = TRUE;
  ComPtr<ID3D11RasterizerState> state;
  if (HRESULT hr = devices.device->CreateRasterizerState(&raster, &state); FAILED(hr)) {
    return std::unexpected(d3d_error(hr));
  }
  devices.context->RSSetState(state.Get());
  return r;
}

struct GlobalElements {
  ComPtr<ID3D11Buffer> global_params;
  ComPtr<ID3D11Buffer> batch_params;
  ComPtr<ID3D11SamplerState> sampler;
};

std::expected<GlobalElements, quirn::Error> create_global_elements(ID3D11Device& device) {
  GlobalElements out;
  // One descriptor serves both buffers, with only the size changed in between. Dynamic usage and
  // CPU write access are what the discarding Map in write_constants asks for.
  D3D11_BUFFER_DESC desc{};
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  desc.ByteWidth = sizeof(GlobalParams);
  HRESULT hr = device.CreateBuffer(&desc, nullptr, &out.global_params);
  desc.ByteWidth = sizeof(BatchParams);
  if (SUCCEEDED(hr)) hr = device.CreateBuffer(&desc, nullptr, &out.batch_params);
  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  sampler.MaxAnisotropy = 1;
  sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  if (SUCCEEDED(hr)) hr = device.CreateSamplerState(&sampler, &out.sampler);
  if (FAILED(hr)) return std::unexpected(d3d_error(hr));
  return out;
}

// Replaces a buffer's whole content, so T has to be the struct the buffer was sized for. Discard
// hands out fresh memory, so draws already queued keep the values they were issued with, and the
// batch parameters can be rewritten between two draws of a frame.
template <typename T>
std::expected<void, quirn::Error> write_constants(ID3D11DeviceContext& context, ID3D11Buffer& buffer, const T& value) {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (HRESULT hr = context.Map(&buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped); FAILED(hr)) {
    return std::unexpected(d3d_error(hr));
  }
  std::memcpy(mapped.pData, &value, sizeof value);
  context.Unmap(&buffer, 0);
  return {};
}

/// Records [first, first + count) of `packed` laid out from the start of a
/// texture, for a slice.
std::vector<RecordTexel> slice_texels(const PackedRecords& packed, std::size_t first, std::size_t count) {
  const std::size_t n = packed.texels_per_record;
  const std::size_t per_row = k_record_row_texels / n;
  // Rounds up to whole rows, with at least one: with 4 records per row, 10 records take 3 rows and
  // none take 1. upload() counts in whole rows, so the rest of the last row is left zeroed.
  const std::size_t rows = std::max<std::size_t>((count + per_row - 1) / per_row, 1);
  std::vector<RecordTexel> out(rows * k_record_row_texels);
  for (std::size_t i = 0; i < count; ++i) {
    // A record's place follows from its number. With 4 records per row, record 6 lies in row 1 at
    // column 2; as the first of a slice it goes to row 0, column 0. The caller keeps first + count
    // within the packed records.
    const std::size_t from = first + i;
    const auto source = packed.texels.begin() +
                        static_cast<std::ptrdiff_t>((from / per_row) * k_record_row_texels + (from % per_row) * n);
    std::copy_n(source, n, out.begin() + static_cast<std::ptrdiff_t>((i / per_row) * k_record_row_texels +
                                                                     (i % per_row) * n));
  }
  return out;
}

std::wstring wide_label(const std::string& label) {
  // Widens byte by byte, which fits ASCII labels; the text goes only to the annotation events.
  return std::wstring(label.begin(), label.end());
}

// The kinds that sample an atlas texture, which must be found and bound before their records can
// be drawn.
bool is_sprite_kind(PrimitiveKind kind) {
  return kind == PrimitiveKind::MonochromeSprites || kind == PrimitiveKind::SubpixelSprites ||
         kind == PrimitiveKind::PolychromeSprites;
}

}  // namespace

// All state that create() and handle_device_lost() fill in. `resources` is empty while a recovery
// is under way, which the public methods test for. A null `composition` means the swap chain
// belongs to the window directly.
struct DirectXRenderer::Members {
  HWND window = nullptr;
  bool direct_composition_disabled = false;
  std::shared_ptr<DirectComposition> composition_system;
  TextRenderingParams text;
  // The most rows a record texture may take. create() raises it to at least 1, so one row can
  // always be uploaded.
  std::size_t rows_cap = k_record_rows_cap;
  RendererDevices devices;
  std::optional<Resources> resources;
  GlobalElements globals;
  Pipelines pipelines;
  std::unique_ptr<CompositionObjects> composition;

  ID3D11DeviceContext& context() const { return *devices.context.Get(); }

  /// The pipeline's texture holds `rows` rows of records: grown by doubling.
  std::expected<void, quirn::Error> reserve(Pipeline& p, std::size_t rows) {
    if (rows <= p.records.rows) return {};
    // The growth is given the cap as well, so the texture may end up with fewer rows than asked;
    // upload() therefore compares again after this call.
    const std::size_t grown = grown_record_rows(p.records.rows, rows, rows_cap);
    auto replaced = create_record_texture(*devices.device.Get(), grown);
    if (!replaced) return std::unexpected(replaced.error());
    const std::size_t per_row = k_record_row_texels / p.spec->texels_per_record;
    k_renderer_log.debug("Updating ", p.spec->label, " buffer size from ", p.records.rows * per_row, " to ",
                         grown * per_row);
    // Replaced only once the new texture exists, so a failure keeps the old one usable. The old
    // records are not copied over, as upload() writes everything anew.
    p.records = std::move(*replaced);
    return {};
  }

  /// Writes whole rows of records at the start of the pipeline's texture.
  std::expected<void, quirn::Error> upload(Pipeline& p, std::span<const RecordTexel> texels) {
    // The span must hold whole rows, as the packers and slice_texels produce them; texels past the
    // last whole row would be left out.
    const std::size_t rows = texels.size() / k_record_row_texels;
    if (auto reserved = reserve(p, rows); !reserved) return reserved;
    if (rows > p.records.rows) {
      return std::unexpected(quirn::Error(std::string(p.spec->label) + " buffer needs " +
                                          std::to_string(texels.size() * sizeof(RecordTexel)) +
                                          " bytes, above the maximum of " +
                                          std::to_string(rows_cap * k_record_row_texels * sizeof(RecordTexel))));
    }
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Discard throws away everything uploaded to this pipeline before. That is fine because a kind
    // is either uploaded once for the frame or sliced for every batch, never both in one frame.
    if (HRESULT hr = context().Map(p.records.texture.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped); FAILED(hr)) {
      return std::unexpected(d3d_error(hr));
    }
    const std::size_t row_bytes = k_record_row_texels * sizeof(RecordTexel);
    // Copied row by row because the driver may pad its rows: RowPitch can be larger than
    // row_bytes.
    for (std::size_t row = 0; row < rows; ++row) {
      std::memcpy(static_cast<std::uint8_t*>(mapped.pData) + row * mapped.RowPitch,
                  texels.data() + row * k_record_row_texels, row_bytes);
    }
    context().Unmap(p.records.texture.Get(), 0);
    return {};
  }

  // Binds one pipeline with its records in slot 1 of both stages. Call it after upload(), which
  // may have replaced the record texture; bound earlier, the draw would read the old one.
  void bind(const Pipeline& p, D3D11_PRIMITIVE_TOPOLOGY topology) {
    ID3D11DeviceContext& c = context();
    c.IASetPrimitiveTopology(topology);
    c.VSSetShader(p.vertex.Get(), nullptr, 0);
    c.PSSetShader(p.pixel.Get(), nullptr, 0);
    c.OMSetBlendState(p.blend.Get(), nullptr, 0xFFFFFFFF);
    ID3D11ShaderResourceView* records[] = {p.records.view.Get()};
    c.VSSetShaderResources(1, 1, records);
    c.PSSetShaderResources(1, 1, records);
  }

  // Slot 0 holds the texture the sprites sample, apart from the records in slot 1. Passing null
  // unbinds it, which is needed before that texture is written to or released.
  void bind_texture(ID3D11ShaderResourceView* view) {
    ID3D11DeviceContext& c = context();
    ID3D11ShaderResourceView* views[] = {view};
    c.VSSetShaderResources(0, 1, views);
    c.PSSetShaderResources(0, 1, views);
    ID3D11SamplerState* samplers[] = {globals.sampler.Get()};
    c.PSSetSamplers(0, 1, samplers);
  }

  /// Draws `count` records from `first` of `packed`: from the texture filled
  /// once for the frame, or, for a list too large for it, slice by slice.
  std::expected<void, quirn::Error> draw_records(Pipeline& p, const PackedRecords& packed, bool uploaded,
                                                 std::size_t first, std::size_t count, BatchParams params) {
    if (uploaded) {
      // The shaders add this to find the batch's records inside the texture that holds the whole
      // frame's.
      params.start = static_cast<std::uint32_t>(first);
      if (auto written = write_constants(context(), *globals.batch_params.Get(), params); !written) return written;
      bind(p, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      // Six vertices per record make the two triangles of a rectangle, so 3 records draw 18
      // vertices.
      context().Draw(static_cast<UINT>(6 * count), 0);
      return {};
    }
    // Each slice overwrites the texture, so it is uploaded and drawn before the next one.
    // slice_texels puts its records at the very start, which is why the start goes back to 0.
    for (const RecordSlice& slice : record_slices(count, p.spec->texels_per_record, rows_cap)) {
      if (auto sent = upload(p, slice_texels(packed, first + slice.first, slice.count)); !sent) return sent;
      params.start = 0;
      if (auto written = write_constants(context(), *globals.batch_params.Get(), params); !written) return written;
      bind(p, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      context().Draw(static_cast<UINT>(6 * slice.count), 0);
    }
    return {};
  }

  // Draws all paths of a batch into the multisampled target, resolves that, and copies the result
  // to the back buffer as sprites. `resolved` tells the caller whether a failure came before or
  // after the resolve, and only a later one is reported as a scene too large.
  std::expected<void, quirn::Error> draw_paths(std::span<const quirn::ScenePath> paths, bool& resolved) {
    Resources& r = *resources;
    ID3D11DeviceContext& c = context();
    // The paths are drawn packed into the top-left corner of their target,
    // so what is cleared, drawn and resolved is no larger than they are.
    const PathPlacement placement = place_paths(paths, r.viewport.Width, r.viewport.Height);
    // With no visible area there is nothing to draw, and this counts as success.
    if (placement.width == 0 || placement.height == 0) return {};
    // The paths' texture is resolved into below: nothing may sample it then.
    bind_texture(nullptr);
    if (auto targets = reserve_path_targets(*devices.device.Get(), r, placement.width, placement.height); !targets) {
      return targets;
    }
    const float clear[4] = {0, 0, 0, 0};
    c.ClearRenderTargetView(r.path_multisampled_view.Get(), clear);
    c.OMSetRenderTargets(1, r.path_multisampled_view.GetAddressOf(), nullptr);
    Pipeline& raster = pipelines[k_path_rasterization];
    // The vertices are moved by the same offsets the sprites use below, so each path is read back
    // from where it was drawn.
    const PackedRecords vertices = pack_path_vertices(paths, placement.offsets);
    // The 3 is a triangle's vertex count. Each slice is drawn as a triangle list of its own, so a
    // triangle divided between two slices would be lost.
    for (const RecordSlice& slice :
         record_slices(vertices.count, k_path_vertex_texels, rows_cap, 3)) {
      // When everything fits into one upload, the packed texels go up as they are, which saves the
      // copy slice_texels would make.
      const bool whole = slice.first == 0 && slice.count == vertices.count;
      if (auto sent = whole ? upload(raster, vertices.texels)
                            : upload(raster, slice_texels(vertices, slice.first, slice.count));
          !sent) {
        return sent;
      }
      bind(raster, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      // One record is one vertex here, unlike the other pipelines with six vertices per record.
      c.Draw(static_cast<UINT>(slice.count), 0);
    }
    c.ResolveSubresource(r.path_texture.Get(), 0, r.path_multisampled.Get(), 0, k_target_format);
    // The back buffer is the target again before path_view is bound; the sprites below are drawn
    // into it.
    c.OMSetRenderTargets(1, r.back_buffer_view.GetAddressOf(), nullptr);
    resolved = true;
    const std::vector<quirn::GpuBounds> bounds = path_sprite_bounds(paths);
    // One sprite per path, each from its place; or one around them all, from
    // the one place they share.
    std::vector<std::array<float, 2>> offsets = placement.offsets;
    // A differing count means the paths are copied through shared bounds. The first finite offset
    // then serves them all, which relies on a placement with some area having at least one.
    if (bounds.size() != paths.size()) {
      const auto shared = std::ranges::find_if(offsets, [](const auto& o) { return std::isfinite(o[0]); });
      offsets.assign(bounds.size(), *shared);
    }
    const PackedRecords sprites = pack_path_sprites(bounds, offsets);
    if (sprites.count == 0) return {};
    Pipeline& copy = pipelines[k_path_sprite];
    if (auto sent = upload(copy, sprites.texels); !sent) return sent;
    // The texture's real size is sent, not the placement's, since the target is rounded up and
    // never shrinks. A placement 100 wide may lie in a texture 128 wide, and positions must be
    // divided by 128.
    D3D11_TEXTURE2D_DESC target{};
    r.path_texture->GetDesc(&target);
    const BatchParams params{0, {static_cast<float>(target.Width), static_cast<float>(target.Height)}, 0};
    if (auto written = write_constants(c, *globals.batch_params.Get(), params); !written) return written;
    bind(copy, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    bind_texture(r.path_view.Get());
    c.Draw(static_cast<UINT>(6 * sprites.count), 0);
    return {};
  }
};

namespace {

// Holds the chain from window to content. The objects must be kept for as long as the window shows
// the swap chain, so the renderer owns them.
class SystemCompositionObjects final : public CompositionObjects {
 public:
  ComPtr<IDCompositionDevice> device;
  ComPtr<IDCompositionTarget> target;
  ComPtr<IDCompositionVisual> visual;

  std::expected<void, quirn::Error> set_swap_chain(IDXGISwapChain1& swap_chain) override {
    // The swap chain becomes the visual's content, the visual the target's root, and nothing takes
    // effect until Commit, so it comes last.
    HRESULT hr = visual->SetContent(&swap_chain);
    if (SUCCEEDED(hr)) hr = target->SetRoot(visual.Get());
    if (SUCCEEDED(hr)) hr = device->Commit();
    if (FAILED(hr)) return std::unexpected(d3d_error(hr));
    return {};
  }
};

class SystemDirectComposition final : public DirectComposition {
 public:
  std::expected<ComPtr<IDXGISwapChain1>, quirn::Error> create_swap_chain(
      IDXGIFactory6& factory, ID3D11Device& device, const DXGI_SWAP_CHAIN_DESC1& description) override {
    ComPtr<IDXGISwapChain1> swap_chain;
    if (HRESULT hr = factory.CreateSwapChainForComposition(&device, &description, nullptr, &swap_chain); FAILED(hr)) {
      return std::unexpected(d3d_error(hr));
    }
    return swap_chain;
  }

  // Needs the IDXGIDevice that renderer_devices queries only when composition is in use. If a step
  // fails, the objects made so far are released with `objects`.
  std::expected<std::unique_ptr<CompositionObjects>, quirn::Error> create_objects(IDXGIDevice& device,
                                                                                  HWND window) override {
    auto objects = std::make_unique<SystemCompositionObjects>();
    HRESULT hr = DCompositionCreateDevice(&device, IID_PPV_ARGS(&objects->device));
    // TRUE places the visuals above the window's child windows.
    if (SUCCEEDED(hr)) hr = objects->device->CreateTargetForHwnd(window, TRUE, &objects->target);
    if (SUCCEEDED(hr)) hr = objects->device->CreateVisual(&objects->visual);
    if (FAILED(hr)) return std::unexpected(d3d_error(hr));
    return objects;
  }

  // Tries the real calls with a 1 × 1 swap chain that is released on return, and hands back the
  // first failing HRESULT. No window is needed, so it can run before there is one.
  HRESULT check_available(IDXGIFactory6& factory, ID3D11Device& device) override {
    ComPtr<IDXGIDevice> dxgi;
    HRESULT hr = device.QueryInterface(IID_PPV_ARGS(&dxgi));
    ComPtr<IDCompositionDevice> composition;
    if (SUCCEEDED(hr)) hr = DCompositionCreateDevice(dxgi.Get(), IID_PPV_ARGS(&composition));
    if (FAILED(hr)) return hr;
    const DXGI_SWAP_CHAIN_DESC1 description = swap_chain_description(1, 1, true);
    ComPtr<IDXGISwapChain1> swap_chain;
    return factory.CreateSwapChainForComposition(&device, &description, nullptr, &swap_chain);
  }
};

/// Everything a renderer builds on one set of devices.
struct Built {
  RendererDevices devices;
  Resources resources;
  GlobalElements globals;
  Pipelines pipelines;
  std::unique_ptr<CompositionObjects> composition;
};

// The prefixes of the error messages. Creation and recovery share build() but name its steps
// differently in the log.
struct BuildContexts {
  std::string_view devices;
  std::string_view resources;
  std::string_view globals;
  std::string_view pipelines;
};

// Makes everything in the order of its dependencies: devices, swap chain, buffers, pipelines, and
// composition last, because it needs the finished swap chain. Nothing of the renderer is touched;
// on a failure the parts made so far are released as the function returns.
std::expected<Built, quirn::Error> build(const DirectXDevices& shared, HWND window, UINT width, UINT height,
                                         DirectComposition* composition, const BuildContexts& contexts) {
  auto devices = in_context(contexts.devices, renderer_devices(shared, composition != nullptr));
  if (!devices) return std::unexpected(devices.error());
  auto resources = in_context(contexts.resources, create_resources(*devices, width, height, window, composition));
  if (!resources) return std::unexpected(resources.error());
  auto globals = in_context(contexts.globals, create_global_elements(*devices->device.Get()));
  if (!globals) return std::unexpected(globals.error());
  auto pipelines = in_context(contexts.pipelines, create_pipelines(*devices->device.Get()));
  if (!pipelines) return std::unexpected(pipelines.error());
  Built built{std::move(*devices), std::move(*resources), std::move(*globals), std::move(*pipelines), nullptr};
  if (composition != nullptr) {
    auto objects = in_context("Creating DirectComposition",
                              composition->create_objects(*built.devices.dxgi_device.Get(), window));
    if (!objects) return std::unexpected(objects.error());
    if (auto bound = (*objects)->set_swap_chain(*built.resources.swap_chain.Get()); !bound) {
      return std::unexpected(with_context("Setting swap chain for DirectComposition", bound.error()));
    }
    built.composition = std::move(*objects);
  }
  return built;
}

// Only moves, so it cannot fail half-way: a renderer gets a complete set or, when build() failed,
// none at all.
void install(DirectXRenderer::Members& m, Built built) {
  m.devices = std::move(built.devices);
  m.resources = std::move(built.resources);
  m.globals = std::move(built.globals);
  m.pipelines = std::move(built.pipelines);
  m.composition = std::move(built.composition);
}

}  // namespace

std::shared_ptr<DirectComposition> system_direct_composition() {
  return std::make_shared<SystemDirectComposition>();
}

DirectXRenderer::DirectXRenderer(std::unique_ptr<Members> members) : m(std::move(members)) {}
DirectXRenderer::~DirectXRenderer() {
  // What this window's last frame sampled need not stay for it any more.
  if (m_atlas) m_atlas->atlas->forget_viewer(atlas_viewer());
  // The context is shared and holds references to what is bound. Without unbinding, this window's
  // back buffer would live on after its renderer. A renderer whose recovery failed has no context
  // left, hence the test.
  if (m && m->devices.context) {
    m->devices.context->OMSetRenderTargets(0, nullptr, nullptr);
    m->devices.context->ClearState();
  }
}

std::expected<std::unique_ptr<DirectXRenderer>, quirn::Error> DirectXRenderer::create(
    HWND window, const DirectXDevices& devices, std::shared_ptr<DirectXAtlas> atlas, RendererOptions options) {
  auto members = std::make_unique<Members>();
  members->window = window;
  members->direct_composition_disabled = options.direct_composition_disabled;
  if (options.direct_composition_disabled) {
    k_renderer_log.info("Direct Composition is disabled.");
  } else {
    // Stays null exactly when composition is disabled, and build() takes that null as the order to
    // make a swap chain for the window itself.
    members->composition_system = options.composition ? options.composition : system_direct_composition();
  }
  members->text = options.text ? *options.text : text_rendering_params();
  members->rows_cap = std::max<std::size_t>(options.record_rows_cap, 1);
  // Built at 1 × 1, the smallest size allowed; resize() brings the window's real size.
  auto built = build(devices, window, 1, 1, members->composition_system.get(),
                     {"Creating DirectX devices", "Creating DirectX resources", "Creating DirectX global elements",
                      "Creating DirectX render pipelines"});
  if (!built) return std::unexpected(with_context("Creating DirectX renderer", built.error()));
  install(*members, std::move(*built));
  auto renderer = std::unique_ptr<DirectXRenderer>(new DirectXRenderer(std::move(members)));
  // The atlas may be null: draw() then skips the sprite batches, and the other uses test for it.
  renderer->m_atlas = std::move(atlas);
  return renderer;
}

bool DirectXRenderer::uses_direct_composition() const { return m->composition != nullptr; }

// Looks the pipeline up by its label and gives the records its texture holds now, before any
// further growth; an unknown label gives 0.
std::size_t DirectXRenderer::record_capacity(std::string_view label) const {
  for (const Pipeline& p : m->pipelines) {
    if (p.spec != nullptr && p.spec->label == label) return p.capacity();
  }
  return 0;
}

std::expected<void, quirn::Error> DirectXRenderer::draw(const quirn::Scene& scene, bool transparent) {
  // A renderer without resources or devices is a broken invariant and ends the program, whereas a
  // failing Direct3D call comes back to the caller as an error.
  if (!m->resources) quirn::fatal("resources missing");
  if (!m->devices.device || !m->devices.context || !m->globals.global_params) quirn::fatal("devices missing");
  ID3D11DeviceContext& c = m->context();
  Resources& r = *m->resources;
  const TextRenderingParams& text = m->text;
  const GlobalParams global{{text.gamma_ratios[0], text.gamma_ratios[1], text.gamma_ratios[2], text.gamma_ratios[3]},
                            {r.viewport.Width, r.viewport.Height},
                            text.grayscale_enhanced_contrast,
                            text.enhanced_contrast,
                            text.bgr_pixel_geometry ? 1U : 0U,
                            {}};
  if (auto written = write_constants(c, *m->globals.global_params.Get(), global); !written) return written;
  if (!r.back_buffer_view) return std::unexpected(quirn::Error("missing render target view"));
  const float white[4] = {1, 1, 1, 1};
  const float clear[4] = {0, 0, 0, 0};
  c.ClearRenderTargetView(r.back_buffer_view.Get(), transparent ? clear : white);
  // Bound again every frame, because presenting with the flip model unbinds the back buffer.
  c.OMSetRenderTargets(1, r.back_buffer_view.GetAddressOf(), nullptr);
  c.RSSetViewports(1, &r.viewport);
  // There are no vertex attributes: the shaders work from the vertex number and the record texture
  // alone.
  c.IASetInputLayout(nullptr);
  // Bound once per frame in slots 0 and 1. Rewriting a buffer with discard keeps its binding, so
  // draw_records and draw_paths only write the new values.
  ID3D11Buffer* constants[] = {m->globals.global_params.Get(), m->globals.batch_params.Get()};
  c.VSSetConstantBuffers(0, 2, constants);
  c.PSSetConstantBuffers(0, 2, constants);

  // Each instanced kind's records go up once for the frame, unless the list
  // is beyond the texture's largest size: then each batch goes in slices.
  struct Kind {
    PrimitiveKind kind;
    Pipe pipe;
    PackedRecords packed;
    bool uploaded = false;
  };
  // Holds every kind except paths and surfaces, which have their own branches below; the look-up
  // by batch kind relies on finding an entry.
  std::array<Kind, 6> kinds{{{PrimitiveKind::Shadows, k_shadow, pack_shadows(scene.shadows())},
                             {PrimitiveKind::Quads, k_quad, pack_quads(scene.quads())},
                             {PrimitiveKind::Underlines, k_underline, pack_underlines(scene.underlines())},
                             {PrimitiveKind::MonochromeSprites, k_monochrome, pack_sprites(scene.monochrome_sprites())},
                             {PrimitiveKind::SubpixelSprites, k_subpixel, pack_sprites(scene.subpixel_sprites())},
                             {PrimitiveKind::PolychromeSprites, k_polychrome,
                              pack_polychrome_sprites(scene.polychrome_sprites())}}};
  for (Kind& k : kinds) {
    // A list beyond the cap stays marked as not uploaded, and draw_records then sends its batches
    // in slices.
    if (k.packed.count == 0 || k.packed.rows() > m->rows_cap) continue;
    if (auto sent = m->upload(m->pipelines[k.pipe], k.packed.texels); !sent) return sent;
    k.uploaded = true;
  }

  // Puts the scene's counts before the cause, so that the log shows which list was large.
  const auto too_large = [&scene](const quirn::Error& error) {
    return with_context("scene too large:" + std::to_string(scene.paths().size()) + " paths, " +
                            std::to_string(scene.shadows().size()) + " shadows, " +
                            std::to_string(scene.quads().size()) + " quads, " +
                            std::to_string(scene.underlines().size()) + " underlines, " +
                            std::to_string(scene.monochrome_sprites().size()) + " mono, " +
                            std::to_string(scene.subpixel_sprites().size()) + " subpixel, " +
                            std::to_string(scene.polychrome_sprites().size()) + " poly, " +
                            std::to_string(scene.surfaces().size()) + " surfaces",
                        error);
  };
  // GetStatus is non-zero only while a tool is listening, so in normal runs no labels are built.
  ID3DUserDefinedAnnotation* annotation =
      m->devices.annotation && m->devices.annotation->GetStatus() != 0 ? m->devices.annotation.Get() : nullptr;
  for (const quirn::PrimitiveBatch& batch : scene.batches()) {
    if (batch.end <= batch.start) continue;
    if (annotation != nullptr) annotation->BeginEvent(wide_label(batch.label()).c_str());
    // Starts as success, so a batch that is skipped below counts as drawn.
    std::expected<void, quirn::Error> drawn;
    if (batch.kind == PrimitiveKind::Paths) {
      if (batch.end > scene.paths().size()) quirn::fatal("path batch outside the scene's paths");
      bool resolved = false;
      drawn = m->draw_paths(scene.paths().subspan(batch.start, batch.end - batch.start), resolved);
      if (!drawn && resolved) drawn = std::unexpected(too_large(drawn.error()));
    } else if (batch.kind == PrimitiveKind::Surfaces) {
      if (batch.end > scene.surfaces().size()) quirn::fatal("surface batch outside the scene's surfaces");
    } else {
      const auto k = std::ranges::find(kinds, batch.kind, &Kind::kind);
      // first_record has one entry more than there are primitives, so the end of the last batch is
      // still a valid index. Reaching past it means the scene and its batches disagree.
      if (batch.end >= k->packed.first_record.size()) quirn::fatal("batch outside its primitive list");
      // A primitive need not make exactly one record, so the range is looked up. With first_record
      // {0, 1, 3, 3}, the batch from 1 to 3 starts at record 1 and has 2 records.
      const std::size_t first = k->packed.first_record[batch.start];
      const std::size_t count = k->packed.first_record[batch.end] - first;
      BatchParams params{0, {0, 0}, 0};
      bool skip = count == 0;
      if (!skip && is_sprite_kind(batch.kind)) {
        // The lookup holds the atlas's lock only while it takes its own
        // references; a slot freed meanwhile skips the batch.
        ComPtr<ID3D11ShaderResourceView> view = m_atlas ? m_atlas->textures->view(batch.texture) : nullptr;
        // The view and the texture are fetched under separate locks, so the slot may be emptied
        // between them; hence both are tested.
        ComPtr<ID3D11Texture2D> texture = m_atlas ? m_atlas->textures->texture(batch.texture) : nullptr;
        skip = !view || !texture;
        if (!skip) {
          D3D11_TEXTURE2D_DESC desc{};
          texture->GetDesc(&desc);
          params.atlas_size[0] = static_cast<float>(desc.Width);
          params.atlas_size[1] = static_cast<float>(desc.Height);
          m->bind_texture(view.Get());
        }
      }
      if (!skip) {
        drawn = m->draw_records(m->pipelines[k->pipe], k->packed, k->uploaded, first, count, params);
        if (!drawn) drawn = std::unexpected(too_large(drawn.error()));
      }
    }
    // Closed before the error return below, so that each BeginEvent gets its EndEvent.
    if (annotation != nullptr) annotation->EndEvent();
    if (!drawn) return drawn;
  }
  // The textures this frame did not sample may go now, down to the atlas's
  // bound, and so may the tiles of pictures nobody holds; the device keeps
  // what the queued draws still read until they have run.
  if (m_atlas) m_atlas->atlas->frame_drawn(scene, atlas_viewer());
  return {};
}

quirn::TextureAtlas::Viewer DirectXRenderer::atlas_viewer() const {
  // The address serves as the key, unique among the renderers alive. The destructor has to
  // withdraw it, as a later renderer may be given the same address.
  return reinterpret_cast<quirn::TextureAtlas::Viewer>(this);
}

std::expected<void, quirn::Error> DirectXRenderer::present() {
  if (!m->resources) quirn::fatal("resources missing");
  // An interval of 0 does not wait for the vertical blank; pacing the frames is left to the
  // caller.
  if (HRESULT hr = m->resources->swap_chain->Present(0, 0); FAILED(hr)) {
    return std::unexpected(with_context("Presenting swap chain failed", d3d_error(hr)));
  }
  return {};
}

std::expected<void, quirn::Error> DirectXRenderer::resize(std::uint32_t width, std::uint32_t height) {
  // Zero is raised to 1, because ResizeBuffers would read 0 as the window's client size, and the
  // viewport would no longer match the buffer.
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (width == m_width && height == m_height) return {};
  // Kept before anything can fail, since handle_device_lost rebuilds at the recorded size.
  m_width = width;
  m_height = height;
  if (!m->devices.device || !m->devices.context) return std::unexpected(quirn::Error("devices missing"));
  if (!m->resources) return std::unexpected(quirn::Error("resources missing"));
  Resources& r = *m->resources;
  ID3D11DeviceContext& c = m->context();
  // ResizeBuffers fails while anything refers to the old buffers, so the context's binding, the
  // view and the buffer itself are all let go first.
  c.OMSetRenderTargets(0, nullptr, nullptr);
  m->bind_texture(nullptr);
  r.back_buffer_view.Reset();
  r.back_buffer.Reset();
  // The path targets go too and are made again at the next batch of paths. This is the one place
  // besides a device loss where they can become smaller.
  r.path_view.Reset();
  r.path_texture.Reset();
  r.path_multisampled_view.Reset();
  r.path_multisampled.Reset();
  // Count, format and flags repeat those of creation, so only the size changes.
  if (HRESULT hr = r.swap_chain->ResizeBuffers(k_swap_chain_buffers, width, height, k_target_format, 0); FAILED(hr)) {
    return std::unexpected(with_context("Failed to resize swap chain", d3d_error(hr)));
  }
  if (auto targets = create_size_dependent(*m->devices.device.Get(), r, width, height); !targets) return targets;
  c.OMSetRenderTargets(1, r.back_buffer_view.GetAddressOf(), nullptr);
  return {};
}

void DirectXRenderer::handle_device_lost(const DirectXDevices& devices) {
  // Whether composition is used holds for every attempt.
  const bool composition = m->composition != nullptr;
  // Set on every failed attempt, so it has a value when the loop ends without success.
  std::optional<quirn::Error> last;
  for (int attempt = 0; attempt < k_recovery_attempts; ++attempt) {
    // No wait before the first attempt, then 110, 120, 130 and 140 ms, half a second in all at
    // most, during which the calling thread is blocked.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 + attempt * 10));
    // A window can have only one flip-model swap chain, so the old one must really be gone before
    // a new one is made. Direct3D 11 delays destruction, so the references are dropped, the
    // context cleared and then flushed.
    m->resources.reset();
    // Null from the second attempt on, because the devices are dropped below and a failed build()
    // does not put them back.
    if (m->devices.context) {
      m->devices.context->OMSetRenderTargets(0, nullptr, nullptr);
      m->devices.context->ClearState();
      m->devices.context->Flush();
    }
    // Released before the rebuild, since a window takes only one composition target of this kind
    // at a time.
    m->composition.reset();
    m->devices = {};
    auto built = build(devices, m->window, m_width, m_height, composition ? m->composition_system.get() : nullptr,
                       {"Recreating DirectX devices", "Creating DirectX resources", "Creating DirectXGlobalElements",
                        "Creating DirectXRenderPipelines"});
    if (!built) {
      last = with_context("DirectXRenderer handling device lost", built.error());
      k_renderer_log.error(last->message());
      continue;
    }
    // Done only after a successful build, so failed attempts do not empty the atlas. Its textures
    // belong to the old device and could not be used with the new pipelines.
    if (m_atlas) reset_directx_atlas(*m_atlas, devices);
    install(*m, std::move(*built));
    m->devices.context->OMSetRenderTargets(1, m->resources->back_buffer_view.GetAddressOf(), nullptr);
    // The atlas has just been emptied, so a scene built before this still names tiles that are
    // gone.
    m_skip_draws = true;
    return;
  }
  quirn::fatal("Device lost: ",
               with_context("DirectXRenderer failed to recover from lost device after multiple attempts", *last)
                   .message());
}

// Copies the back buffer into memory as RGBA. It belongs between draw() and present(), because
// after a flip buffer 0 is another buffer than the one just drawn.
std::expected<quirn::RgbaImage, quirn::Error> DirectXRenderer::read_back() {
  if (!m->resources) return std::unexpected(quirn::Error("resources missing"));
  D3D11_TEXTURE2D_DESC desc{};
  m->resources->back_buffer->GetDesc(&desc);
  // The copy keeps size and format, which CopyResource requires to be equal, and changes only
  // usage and access: a staging texture allows CPU reads and takes no bind flags.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  if (HRESULT hr = m->devices.device->CreateTexture2D(&desc, nullptr, &staging); FAILED(hr)) {
    return std::unexpected(d3d_error(hr));
  }
  ID3D11DeviceContext& c = m->context();
  c.CopyResource(staging.Get(), m->resources->back_buffer.Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Reading blocks until the GPU has finished the draws and the copy, so this is a slow call.
  if (HRESULT hr = c.Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr)) {
    return std::unexpected(d3d_error(hr));
  }
  quirn::RgbaImage image;
  image.width = static_cast<std::int32_t>(desc.Width);
  image.height = static_cast<std::int32_t>(desc.Height);
  image.pixels.resize(static_cast<std::size_t>(desc.Width) * desc.Height * 4);
  for (UINT y = 0; y < desc.Height; ++y) {
    // Source rows are RowPitch apart, which may include padding, while the image's rows follow
    // each other directly at width × 4 bytes.
    const auto* row = static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch;
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * desc.Width * 4;
    for (UINT x = 0; x < desc.Width; ++x) {
      // Swaps blue and red: the BGRA bytes 10, 20, 30, 255 become 30, 20, 10, 255. Alpha is copied
      // as it is, and colours are not divided by it.
      out[4 * x + 0] = row[4 * x + 2];
      out[4 * x + 1] = row[4 * x + 1];
      out[4 * x + 2] = row[4 * x + 0];
      out[4 * x + 3] = row[4 * x + 3];
    }
  }
  c.Unmap(staging.Get(), 0);
  return image;
}

}  // namespace veska::windows_backend
