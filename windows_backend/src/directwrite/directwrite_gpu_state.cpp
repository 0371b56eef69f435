// Colour glyph layers drawn on the GPU: each COLR layer's coverage from a
// glyph-run analysis becomes a small texture, drawn in its colour over the
// ones below it into a render target of the glyph's bounds, read back and
// made straight alpha. Every object of a glyph lives only for that glyph.

#include "directwrite/directwrite_gpu_state.hpp"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "directwrite/glyph_pixels.hpp"
#include "veska/windows_backend/glyph_layer_shaders.hpp"
#include "veska/windows_backend/shared_resources.hpp"

namespace veska::windows_backend {

namespace {

// Draws one glyph's colour layers with Direct3D 11 and hands the pixels back to the CPU. build()
// makes the long-lived objects (blend state, sampler, shaders), create_gpu_state() installs them
// in the text system's state and drop_gpu_state() takes them out again. draw_colour_layers() runs
// in two passes: it first uploads a coverage texture for each layer, then draws the layers in
// order into one target and copies that out through a staging texture. The state's lock ties these
// together: install and drop take it exclusively, while the drawing relies on the lock its caller
// holds.
constexpr std::string_view k_no_gpu = "rasterizing color glyphs needs a GPU, which headless mode has none of";

// The constant buffer as the shaders receive it, copied in byte for byte. Field order and sizes
// are therefore a contract with the shader side: three 16-byte rows, then one float padded out to
// a fourth.
struct GlyphLayerTextureParams {
  std::int32_t bounds[4];
  float run_color[4];
  float gamma_ratios[4];
  float grayscale_enhanced_contrast;
  float pad[3];
};
// 16 + 16 + 16 + 4 + 12 = 64 bytes. Direct3D 11 accepts constant buffers only in multiples of 16
// bytes, so a new field has to come out of the padding or bring a whole row with it.
static_assert(sizeof(GlyphLayerTextureParams) == 64);

// Makes the complete set or nothing: the first failing call returns its error, and the smart
// pointers release whatever was made before it. Storing the raw device and context takes a
// reference on each, so they live at least as long as the returned state.
std::expected<DirectWriteGpuState, quirn::Error> build(ID3D11Device* device, ID3D11DeviceContext* context) {
  DirectWriteGpuState made;
  made.device = device;
  made.device_context = context;
  const auto fail = [](HRESULT hr) {
    return std::unexpected(quirn::Error("Recreating GPU state for DirectWrite: " + to_error(failure(hr)).message()));
  };
  // Source-over blending for premultiplied colours: result = source + destination × (1 - source
  // alpha). Half-transparent red (0.5, 0, 0, 0.5) over opaque blue (0, 0, 1, 1) gives (0.5, 0,
  // 0.5, 1). The target therefore holds premultiplied colour, which is why the drawing ends with
  // unpremultiply.
  D3D11_BLEND_DESC blend{};
  blend.RenderTarget[0].BlendEnable = TRUE;
  blend.RenderTarget[0].SrcBlend = D3D11_BLEND_ONE;
  blend.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  blend.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
  blend.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  blend.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  HRESULT hr = device->CreateBlendState(&blend, made.blend_state.GetAddressOf());
  if (FAILED(hr)) return fail(hr);
  D3D11_SAMPLER_DESC sampler{};
  // Point sampling takes coverage values as they are, without mixing neighbours. The border colour
  // is left at zero by the initialiser, so a sample outside a layer's texture reads as no coverage
  // instead of repeating the edge texel.
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_BORDER;
  sampler.MaxAnisotropy = 1;
  sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
  sampler.MinLOD = 0;
  sampler.MaxLOD = 0;
  if (FAILED(hr = device->CreateSamplerState(&sampler, made.sampler.GetAddressOf()))) return fail(hr);
  if (FAILED(hr = device->CreateVertexShader(glyph_layer_shaders::k_glyph_layer_vertex,
                                             sizeof(glyph_layer_shaders::k_glyph_layer_vertex), nullptr,
                                             made.vertex_shader.GetAddressOf()))) {
    return fail(hr);
  }
  if (FAILED(hr = device->CreatePixelShader(glyph_layer_shaders::k_glyph_layer_fragment,
                                            sizeof(glyph_layer_shaders::k_glyph_layer_fragment), nullptr,
                                            made.pixel_shader.GetAddressOf()))) {
    return fail(hr);
  }
  return made;
}

// One layer between the two passes: its coverage already on the GPU, the colour to fill it with,
// and where it lies in the target's pixels.
struct Layer {
  DwPtr<ID3D11Texture2D> texture;
  DwPtr<ID3D11ShaderResourceView> view;
  DWRITE_COLOR_F colour{};
  RECT rect{};
};

}  // namespace

std::expected<void, quirn::Error> create_gpu_state(DirectWriteTextSystem& text_system, ID3D11Device* device,
                                                   ID3D11DeviceContext* context) {
  DirectWriteTextSystem::State& state = text_system.state();
  // Held through every attempt and every wait between them, so readers of the text system block
  // until this returns. If all five attempts fail the waits alone add up to 110 + 120 + 130 + 140
  // = 500 ms.
  std::unique_lock lock(state.lock);
  std::optional<quirn::Error> last;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 + 10 * attempt));
    auto made = build(device, context);
    if (made) {
      // The new set replaces the old one only once it is whole; while attempts fail, `state.gpu`
      // is left untouched.
      state.gpu = std::make_shared<DirectWriteGpuState>(std::move(*made));
      return {};
    }
    last = std::move(made.error());
  }
  return std::unexpected(
      quirn::Error("DirectXRenderer failed to recover from lost device after multiple attempts: " + last->message()));
}

void drop_gpu_state(DirectWriteTextSystem& text_system) {
  // The exclusive lock waits for drawings that hold the lock to finish, so the resources cannot
  // vanish under them. Later calls to draw_colour_layers then find no state and return the
  // k_no_gpu error.
  std::unique_lock lock(text_system.state().lock);
  text_system.state().gpu.reset();
}

std::expected<std::vector<std::uint8_t>, quirn::Error> draw_colour_layers(DirectWriteTextSystem::State& state,
                                                                          const FontInfo& font,
                                                                          const quirn::GlyphKey& key,
                                                                          quirn::RasterBounds bounds) {
  if (!state.gpu) return std::unexpected(quirn::Error(std::string(k_no_gpu)));
  const DirectWriteGpuState& gpu = *state.gpu;
  const auto fail = [](HRESULT hr) { return std::unexpected(to_error(failure(hr))); };
  const auto glyph = static_cast<UINT16>(key.glyph_id);
  const FLOAT advance = static_cast<FLOAT>(bounds.width);
  // Moves the glyph so that the top-left of `bounds` lands on the target's (0, 0). DirectWrite's
  // ascender offset points up, hence the positive y. Dividing by the scale cancels the transform
  // below: with bounds.x = -3 and a scale of 2 the offset is 1.5, which becomes 3 pixels to the
  // right.
  const DWRITE_GLYPH_OFFSET offset{-static_cast<float>(bounds.x) / key.scale_factor,
                                   static_cast<float>(bounds.y) / key.scale_factor};
  // The run only points at `glyph`, `advance` and `offset`, so these locals must outlive each call
  // that reads it. With a single glyph nothing follows the advance, so its value places nothing.
  DWRITE_GLYPH_RUN run{};
  run.fontFace = font.face.Get();
  run.fontEmSize = key.font_size;
  run.glyphCount = 1;
  run.glyphIndices = &glyph;
  run.glyphAdvances = &advance;
  run.glyphOffsets = &offset;
  const DWRITE_MATRIX transform{key.scale_factor, 0, 0, key.scale_factor, 0, 0};
  // The horizontal subpixel variant counts quarter pixels. The division again cancels the scale in
  // `transform`: variant 2 at scale 2 gives 0.25, which is scaled back to half a device pixel.
  const D2D1_POINT_2F origin{static_cast<float>(key.subpixel_x) * 0.25F / key.scale_factor,
                             static_cast<float>(key.subpixel_y) / key.scale_factor};
  DwPtr<IDWriteColorGlyphRunEnumerator1> runs;
  HRESULT hr = state.components.factory->TranslateColorGlyphRun(origin, &run, nullptr, DWRITE_GLYPH_IMAGE_FORMATS_COLR,
                                                                DWRITE_MEASURING_MODE_NATURAL, &transform, 0,
                                                                runs.GetAddressOf());
  // A glyph without colour layers also leaves here, since DirectWrite reports that case as a
  // failure code (DWRITE_E_NOCOLOR). A success without an enumerator is turned into E_POINTER so
  // that the error never carries a success code.
  if (FAILED(hr) || !runs) return fail(FAILED(hr) ? hr : E_POINTER);

  std::vector<Layer> layers;
  for (BOOL more = TRUE; more;) {
    const DWRITE_COLOR_GLYPH_RUN1* current = nullptr;
    if (FAILED(hr = runs->GetCurrentRun(&current)) || current == nullptr) return fail(FAILED(hr) ? hr : E_POINTER);
    // Clears the lowest bit, the TrueType outline flag, so that a run marked both TrueType and
    // COLR (1 | 4 = 5) still compares equal to COLR (4). Runs with other formats are passed over
    // without an error.
    const auto format = static_cast<unsigned>(current->glyphImageFormat) & ~1U;
    if (format == DWRITE_GLYPH_IMAGE_FORMATS_COLR) {
      DwPtr<IDWriteGlyphRunAnalysis> analysis;
      hr = state.components.factory->CreateGlyphRunAnalysis(
          &current->glyphRun, &transform, DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC, DWRITE_MEASURING_MODE_NATURAL,
          DWRITE_GRID_FIT_MODE_DEFAULT, DWRITE_TEXT_ANTIALIAS_MODE_GRAYSCALE, origin.x, origin.y,
          analysis.GetAddressOf());
      if (FAILED(hr)) return fail(hr);
      RECT rect{};
      if (FAILED(hr = analysis->GetAlphaTextureBounds(DWRITE_TEXTURE_ALIASED_1x1, &rect))) return fail(hr);
      const LONG w = rect.right - rect.left;
      const LONG h = rect.bottom - rect.top;
      // A layer with no ink has an empty rectangle, and a texture cannot have a zero side. Such a
      // layer, or one with a side over the limit, is left out while the glyph's other layers are
      // still drawn.
      if (w > 0 && h > 0 && w <= k_max_glyph_side && h <= k_max_glyph_side) {
        // One byte of coverage per pixel. The sides are widened before multiplying so that the
        // product is formed in size_t and not in a 32-bit LONG.
        std::vector<std::uint8_t> alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        if (FAILED(hr = analysis->CreateAlphaTexture(DWRITE_TEXTURE_ALIASED_1x1, &rect, alpha.data(),
                                                     static_cast<UINT32>(alpha.size())))) {
          return fail(hr);
        }
        Layer layer;
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(w);
        desc.Height = static_cast<UINT>(h);
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_R8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        if (FAILED(hr = gpu.device->CreateTexture2D(&desc, nullptr, layer.texture.GetAddressOf())) ||
            FAILED(hr = gpu.device->CreateShaderResourceView(layer.texture.Get(), nullptr, layer.view.GetAddressOf()))) {
          return fail(hr);
        }
        // The row pitch equals the width because the coverage is tightly packed at one byte per
        // pixel. The data is copied during the call, so `alpha` may go out of scope afterwards.
        gpu.device_context->UpdateSubresource(layer.texture.Get(), 0, nullptr, alpha.data(), static_cast<UINT>(w), 0);
        layer.colour = current->runColor;
        layer.rect = rect;
        layers.push_back(std::move(layer));
      }
    }
    if (FAILED(hr = runs->MoveNext(&more))) return fail(hr);
  }

  // The target is exactly as large as `bounds`, whose sides must be positive: Direct3D refuses a
  // texture with a zero side, and that refusal is returned as the error.
  D3D11_TEXTURE2D_DESC target_desc{};
  target_desc.Width = static_cast<UINT>(bounds.width);
  target_desc.Height = static_cast<UINT>(bounds.height);
  target_desc.MipLevels = 1;
  target_desc.ArraySize = 1;
  target_desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  target_desc.SampleDesc.Count = 1;
  target_desc.Usage = D3D11_USAGE_DEFAULT;
  target_desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  DwPtr<ID3D11Texture2D> target;
  DwPtr<ID3D11RenderTargetView> target_view;
  if (FAILED(hr = gpu.device->CreateTexture2D(&target_desc, nullptr, target.GetAddressOf())) ||
      FAILED(hr = gpu.device->CreateRenderTargetView(target.Get(), nullptr, target_view.GetAddressOf()))) {
    return fail(hr);
  }
  D3D11_BUFFER_DESC constants_desc{};
  constants_desc.ByteWidth = sizeof(GlyphLayerTextureParams);
  constants_desc.Usage = D3D11_USAGE_DYNAMIC;
  constants_desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  constants_desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  DwPtr<ID3D11Buffer> constants;
  if (FAILED(hr = gpu.device->CreateBuffer(&constants_desc, nullptr, constants.GetAddressOf()))) return fail(hr);
  // The CPU cannot map the render target itself, so the result travels through a staging copy.
  // Starting from the target's description keeps size and format identical, which CopyResource
  // requires; a staging texture may have no bind flags, so they are cleared.
  D3D11_TEXTURE2D_DESC staging_desc = target_desc;
  staging_desc.Usage = D3D11_USAGE_STAGING;
  staging_desc.BindFlags = 0;
  staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  DwPtr<ID3D11Texture2D> staging;
  if (FAILED(hr = gpu.device->CreateTexture2D(&staging_desc, nullptr, staging.GetAddressOf()))) return fail(hr);

  ID3D11DeviceContext& ctx = *gpu.device_context.Get();
  ctx.IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // No vertex buffer or input layout is used: the vertex shader gets no per-vertex data, and the
  // four vertices of each Draw form a strip of two triangles.
  ctx.IASetInputLayout(nullptr);
  ctx.VSSetShader(gpu.vertex_shader.Get(), nullptr, 0);
  ctx.PSSetShader(gpu.pixel_shader.Get(), nullptr, 0);
  ID3D11Buffer* buffers[] = {constants.Get()};
  ctx.VSSetConstantBuffers(0, 1, buffers);
  ctx.PSSetConstantBuffers(0, 1, buffers);
  ID3D11RenderTargetView* targets[] = {target_view.Get()};
  ctx.OMSetRenderTargets(1, targets, nullptr);
  const float clear[4] = {0, 0, 0, 0};
  // The target's initial contents are undefined, and the blending reads what is already there, so
  // it must start out fully transparent.
  ctx.ClearRenderTargetView(target_view.Get(), clear);
  ID3D11SamplerState* samplers[] = {gpu.sampler.Get()};
  ctx.PSSetSamplers(0, 1, samplers);
  ctx.OMSetBlendState(gpu.blend_state.Get(), nullptr, 0xFFFFFFFF);
  const TextRenderingParams& params = text_rendering_params();
  // Layers are drawn in the order the enumerator gave them, each over the ones before. Sorting
  // them or drawing them in parallel would change the picture.
  for (const Layer& layer : layers) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Discarding gives each layer fresh storage for its constants, so draws already queued keep
    // the values they were issued with although the same buffer is written again.
    if (FAILED(hr = ctx.Map(constants.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return fail(hr);
    GlyphLayerTextureParams p{};
    p.bounds[0] = layer.rect.left;
    p.bounds[1] = layer.rect.top;
    p.bounds[2] = layer.rect.right - layer.rect.left;
    p.bounds[3] = layer.rect.bottom - layer.rect.top;
    p.run_color[0] = layer.colour.r;
    p.run_color[1] = layer.colour.g;
    p.run_color[2] = layer.colour.b;
    p.run_color[3] = layer.colour.a;
    std::memcpy(p.gamma_ratios, params.gamma_ratios.data(), sizeof(p.gamma_ratios));
    p.grayscale_enhanced_contrast = params.grayscale_enhanced_contrast;
    std::memcpy(mapped.pData, &p, sizeof(p));
    ctx.Unmap(constants.Get(), 0);
    ID3D11ShaderResourceView* views[] = {layer.view.Get()};
    ctx.PSSetShaderResources(0, 1, views);
    // The viewport confines the draw to the layer's own rectangle. That rectangle can be used as
    // target coordinates directly because the glyph offset has already moved the bounds to the
    // origin.
    const D3D11_VIEWPORT viewport{static_cast<float>(layer.rect.left), static_cast<float>(layer.rect.top),
                                  static_cast<float>(layer.rect.right - layer.rect.left),
                                  static_cast<float>(layer.rect.bottom - layer.rect.top), 0, 1};
    ctx.RSSetViewports(1, &viewport);
    ctx.Draw(4, 0);
  }
  // The context keeps references to what is bound, so the last layer's view and the target are
  // unbound to let them go with this glyph. Shaders, sampler, blend state and viewport stay as set
  // here.
  ID3D11ShaderResourceView* no_views[] = {nullptr};
  ctx.PSSetShaderResources(0, 1, no_views);
  ctx.OMSetRenderTargets(0, nullptr, nullptr);
  ctx.CopyResource(staging.Get(), target.Get());
  D3D11_MAPPED_SUBRESOURCE read{};
  // Mapping without a do-not-wait flag blocks until the GPU has finished the draws and the copy.
  if (FAILED(hr = ctx.Map(staging.Get(), 0, D3D11_MAP_READ, 0, &read))) return fail(hr);
  const std::size_t row = static_cast<std::size_t>(bounds.width) * 4;
  std::vector<std::uint8_t> pixels(row * static_cast<std::size_t>(bounds.height));
  // Copied row by row because the driver may pad its rows: at a width of 10 a row holds 40 bytes,
  // yet RowPitch can be larger. The returned pixels are tightly packed.
  for (std::int32_t y = 0; y < bounds.height; ++y) {
    std::memcpy(pixels.data() + row * static_cast<std::size_t>(y),
                static_cast<const std::uint8_t*>(read.pData) + static_cast<std::size_t>(read.RowPitch) * y, row);
  }
  ctx.Unmap(staging.Get(), 0);
  // Blending left the colours multiplied by alpha: half-covered pure red is stored as red 128 with
  // alpha 128, where straight alpha has red 255 with alpha 128.
  unpremultiply(pixels);
  return pixels;
}

}  // namespace veska::windows_backend
