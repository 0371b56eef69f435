// The window renderer on Direct3D 11 under Wine (wined3d over Mesa's
// llvmpipe): the chat frame that linux_backend_render_bench draws with
// OpenGL (1280 × 800: 2,000 quads, 6,000 glyph sprites, 50 shadows, 20
// paths), drawn into a hidden window's swap chain and waited for on the GPU.

#include <benchmark/benchmark.h>
#include <windows.h>

#include <d3d11.h>

#include <memory>
#include <optional>
#include <vector>

#include "chat_frame_scene.hpp"
#include "directx/directx_renderer.hpp"

namespace {

namespace wb = veska::windows_backend;
using namespace veska::quirn;
using namespace veska::bench;

// What both benchmarks draw with. `renderer` is filled in last, so a null `renderer` stands for a
// failure at any step of the setup. Members are destroyed in reverse order: the renderer goes
// before the atlas and the devices it was created with.
struct D3D11ChatFrame {
  wb::DirectXDevices devices;
  HWND window = nullptr;
  std::shared_ptr<wb::DirectXAtlas> atlas;
  std::unique_ptr<wb::DirectXRenderer> renderer;
  std::vector<SpriteTile> glyphs;
  std::vector<ScenePath> paths = chat_paths();
  wb::ComPtr<ID3D11Query> done;

  // Until the GPU has finished everything drawn so far.
  void finish() {
    // An event query has no Begin: End places it behind the commands issued so far, and Flush
    // submits them. GetData then gives S_FALSE while the GPU is still working; any other result,
    // an error included, ends the wait.
    devices.device_context->End(done.Get());
    devices.device_context->Flush();
    while (devices.device_context->GetData(done.Get(), nullptr, 0, 0) == S_FALSE) Sleep(0);
  }
};

// Set up on the first call and shared by every later one. A failed setup is kept too and not tried
// again, so each benchmark then skips.
D3D11ChatFrame& chat_frame() {
  static D3D11ChatFrame f = [] {
    D3D11ChatFrame out;
    GpuAdapterSelection selection;
    auto devices = wb::create_directx_devices(selection, *wb::system_adapter_source());
    if (!devices) return out;
    out.devices = std::move(*devices);
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"VeskaBenchRenderer";
    RegisterClassExW(&c);
    // Never shown. A WS_POPUP window without a border has a client area of the full size asked
    // for, which matches the size given to resize() below.
    out.window = CreateWindowExW(0, c.lpszClassName, L"bench", WS_POPUP, 0, 0, static_cast<int>(k_chat_width),
                                 static_cast<int>(k_chat_height), nullptr, nullptr, c.hInstance, nullptr);
    out.atlas = std::make_shared<wb::DirectXAtlas>(wb::make_directx_atlas(out.devices));
    wb::RendererOptions options;
    options.direct_composition_disabled = true;
    auto renderer = wb::DirectXRenderer::create(out.window, out.devices, out.atlas, options);
    if (!renderer || !(*renderer)->resize(static_cast<std::uint32_t>(k_chat_width),
                                          static_cast<std::uint32_t>(k_chat_height))) {
      return out;
    }
    // Up to 100 distinct tiles, one per glyph id at the same font size. A glyph that fails or
    // yields no tile is left out, so `glyphs` can be shorter.
    for (std::uint32_t g = 0; g < 100; ++g) {
      GlyphKey key;
      key.glyph_id = g;
      key.font_size = 14;
      auto tile = out.atlas->atlas->get_or_insert_with(
          {key}, [g]() -> std::expected<std::optional<AtlasImage>, AtlasError> { return chat_glyph_image(g); });
      if (tile && *tile) out.glyphs.push_back(**tile);
    }
    D3D11_QUERY_DESC query{D3D11_QUERY_EVENT, 0};
    if (FAILED(out.devices.device->CreateQuery(&query, &out.done))) return out;
    // Handed over only once the query exists: finish() uses `done` unchecked, and the benchmarks
    // test only `renderer`.
    out.renderer = std::move(*renderer);
    // The first frame compiles the driver's shader variants, outside the measurements.
    Scene scene;
    build_chat_scene(scene, out.glyphs, out.paths);
    if (out.renderer->draw(scene, false)) out.finish();
    return out;
  }();
  return f;
}

void BM_D3D11ChatFrame(benchmark::State& state) {
  D3D11ChatFrame& f = chat_frame();
  if (!f.renderer) {
    state.SkipWithError("no Direct3D 11 renderer");
    return;
  }
  // Built once before the loop, so an iteration times the draw and the wait for the GPU, not the
  // building of the scene.
  Scene scene;
  build_chat_scene(scene, f.glyphs, f.paths);
  for (auto _ : state) {
    if (!f.renderer->draw(scene, false)) state.SkipWithError("draw failed");
    f.finish();
  }
  state.counters["quads"] = static_cast<double>(scene.quads().size());
  state.counters["glyphs"] = static_cast<double>(scene.monochrome_sprites().size());
  state.counters["batches"] = static_cast<double>(scene.batches().size());
}
// Wall-clock time, since the CPU time of this thread would miss work done elsewhere while finish()
// waits.
BENCHMARK(BM_D3D11ChatFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where a frame's time goes, as BM_RenderChatFrameShare: the frame with one
// kind of primitive only (1 quads, 2 shadows, 4 glyphs, 8 paths).
void BM_D3D11ChatFrameShare(benchmark::State& state) {
  D3D11ChatFrame& f = chat_frame();
  if (!f.renderer) {
    state.SkipWithError("no Direct3D 11 renderer");
    return;
  }
  Scene scene;
  build_chat_scene(scene, f.glyphs, f.paths, static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    if (!f.renderer->draw(scene, false)) state.SkipWithError("draw failed");
    f.finish();
  }
  state.counters["batches"] = static_cast<double>(scene.batches().size());
}
// The argument is a bit mask; the last run, 0, selects none of the four kinds and so shows the
// cost of a frame without them.
BENCHMARK(BM_D3D11ChatFrameShare)->Arg(k_quads)->Arg(k_shadows)->Arg(k_glyphs)->Arg(k_paths)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
