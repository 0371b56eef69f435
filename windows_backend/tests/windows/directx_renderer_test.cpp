// The window renderer on Wine's Direct3D 11 (over llvmpipe), presenting
// through a window-handle swap chain: frames drawn by the production path
// (records packed once a frame or in slices, batches in painting order, the
// paths' 4× target, sprites from the window's atlas) read back from the back
// buffer before presenting and compared with quirn's CPU reference; growth,
// resizing, DirectComposition against stand-ins, and rebuilding on new
// devices.

#include "directx/directx_renderer.hpp"

#include <windows.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <tuple>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/base/log.hpp"
#include "veska/quirn/path.hpp"
#include "veska/quirn/scene_cases.hpp"
#include "veska/quirn/scene_reference.hpp"
#include "veska/windows_backend/message_window.hpp"
#include "veska/windows_backend/windows_window.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend::renderer_test {
namespace {

using namespace veska::quirn;
using namespace veska::quirn::scene_cases;
using ::testing::HasSubstr;

constexpr std::uint32_t k_width = 96;
constexpr std::uint32_t k_height = 64;

DirectXDevices make_devices() {
  GpuAdapterSelection selection;
  auto made = create_directx_devices(selection, *system_adapter_source());
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return made ? std::move(*made) : DirectXDevices{};
}

/// A hidden top-level window of its own class for a swap chain.
class TestWindow {
 public:
  TestWindow() {
    static const ATOM atom = [] {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = DefWindowProcW;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = L"VeskaRendererTestWindow";
      return RegisterClassExW(&c);
    }();
    (void)atom;
    m_window = CreateWindowExW(0, L"VeskaRendererTestWindow", L"renderer", WS_POPUP, 0, 0, k_width, k_height,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~TestWindow() { DestroyWindow(m_window); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  HWND get() const { return m_window; }

 private:
  HWND m_window = nullptr;
};

TextRenderingParams text_params() {
  TextRenderingParams p;
  p.gamma_ratios = {0.0514f, -0.1157f, 0.0314f, 0.0216f};
  p.grayscale_enhanced_contrast = 1.0f;
  p.enhanced_contrast = 0.5f;
  return p;
}

TextShadingParams shading(const TextRenderingParams& p) {
  TextShadingParams s;
  s.gamma_ratios = p.gamma_ratios;
  s.grayscale_enhanced_contrast = p.grayscale_enhanced_contrast;
  s.subpixel_enhanced_contrast = p.enhanced_contrast;
  s.is_bgr = p.bgr_pixel_geometry;
  return s;
}

/// A texture's bytes as the GPU holds them, for the reference's sampling.
std::vector<std::uint8_t> read_texture(const DirectXDevices& d, ID3D11Texture2D& texture, int bytes_per_texel) {
  D3D11_TEXTURE2D_DESC desc{};
  texture.GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  if (FAILED(d.device->CreateTexture2D(&desc, nullptr, &staging))) return {};
  d.device_context->CopyResource(staging.Get(), &texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(d.device_context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return {};
  std::vector<std::uint8_t> out;
  for (UINT y = 0; y < desc.Height; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch;
    out.insert(out.end(), row, row + static_cast<std::size_t>(desc.Width) * bytes_per_texel);
  }
  d.device_context->Unmap(staging.Get(), 0);
  return out;
}

/// A renderer on a hidden window, at the test's size, with its own atlas.
struct Rig {
  DirectXDevices devices = make_devices();
  TestWindow window;
  std::shared_ptr<DirectXAtlas> atlas = std::make_shared<DirectXAtlas>(make_directx_atlas(devices));
  std::unique_ptr<DirectXRenderer> renderer;

  explicit Rig(RendererOptions options = {}) {
    options.direct_composition_disabled = !options.composition;
    options.text = text_params();
    auto made = DirectXRenderer::create(window.get(), devices, atlas, std::move(options));
    EXPECT_TRUE(made.has_value()) << made.error().message();
    if (made) renderer = std::move(*made);
    if (renderer) {
      EXPECT_TRUE(renderer->resize(k_width, k_height).has_value());
    }
  }

  /// A tile of `kind` in the window's atlas with a pattern in every channel.
  SpriteTile tile(SpriteTextureKind kind, std::uint32_t id, std::int32_t width, std::int32_t height) {
    const int channels = kind == SpriteTextureKind::Monochrome ? 1 : 4;
    const SpriteAtlasKey key{GlyphKey{.glyph_id = id,
                                      .is_emoji = kind == SpriteTextureKind::Polychrome,
                                      .subpixel_rendering = kind == SpriteTextureKind::Subpixel}};
    auto made = atlas->atlas->get_or_insert_with(key, [&]() -> std::expected<std::optional<AtlasImage>, AtlasError> {
      return pattern_image(width, height, channels);
    });
    EXPECT_TRUE(made && *made) << "tile " << id;
    return made && *made ? **made : SpriteTile{};
  }

  /// The frame as drawn, and as the reference shades it from the atlas's textures.
  std::string mismatch(const Scene& scene) {
    auto drawn = renderer->draw(scene, false);
    EXPECT_TRUE(drawn.has_value()) << drawn.error().message();
    auto gpu = renderer->read_back();
    EXPECT_TRUE(gpu.has_value());
    std::vector<std::vector<std::uint8_t>> kept;
    const auto lookup = [&](SpriteTextureId id) -> std::optional<ReferenceTexture> {
      ComPtr<ID3D11Texture2D> texture = atlas->textures->texture(id);
      if (!texture) return std::nullopt;
      D3D11_TEXTURE2D_DESC desc{};
      texture->GetDesc(&desc);
      kept.push_back(read_texture(devices, *texture.Get(), id.kind == SpriteTextureKind::Monochrome ? 1 : 4));
      return ReferenceTexture{static_cast<std::int32_t>(desc.Width), static_cast<std::int32_t>(desc.Height),
                              kept.back()};
    };
    RgbaImage cpu = render_scene_reference(scene, k_width, k_height, shading(text_params()), lookup);
    return gpu ? reference_mismatch(*gpu, cpu) : "no frame";
  }
};

Scene scene_of(const std::function<void(Scene&, Rig&)>& build, Rig& rig) {
  Scene scene;
  scene.clear({static_cast<float>(k_width), static_cast<float>(k_height)});
  build(scene, rig);
  scene.finish();
  return scene;
}

struct Case {
  const char* name;
  std::function<void(Scene&, Rig&)> build;
};

// As in the shader test: no primitive's edge on a pixel centre, no path's
// edge within 1/256 pixel of a sample position.
const Case k_cases[] = {
    {"translucent_quads_over_each_other_and_a_mask",
     [](Scene& s, Rig&) {
       s.insert_quad(quad({4, 4, 50, 40}, 0x3366CC));
       s.insert_quad(quad({20.25f, 12.75f, 60, 30}, 0xCC3322, 0.6f));
       QuadInstance q = quad({30, 8, 50, 50}, 0x22AA44, 0.8f);
       q.content_mask = {35.5f, 10, 30.25f, 30.5f};
       s.insert_quad(q);
       QuadInstance r = quad({8.25f, 40.25f, 40, 20}, 0xF0E0D0);
       r.corner_radii = {8, 8, 8, 8};
       r.border_widths = {2, 2, 2, 2};
       r.border_color = color(0x204060);
       s.insert_quad(r);
     }},
    {"shadows_and_underlines_between_quads",
     [](Scene& s, Rig&) {
       shadows_hard_blurred_and_inset(s, {0, 36.5f, 40.5f, 28});
       s.insert_quad(quad({60.25f, 4.25f, 30, 20}, 0x446688, 0.5f));
       (void)straight_and_wavy_underlines(s);
     }},
    {"sprites_of_every_kind_from_the_windows_atlas",
     [](Scene& s, Rig& rig) {
       s.insert_quad(quad({2, 2, 92, 60}, 0xF8F4E8));
       MonochromeSpriteInstance m = glyph_sprite(rig.tile(SpriteTextureKind::Monochrome, 1, 18, 15), {6, 6, 30, 20});
       s.insert_monochrome_sprite(m);
       MonochromeSpriteInstance turned = m;
       turned.bounds = {40, 6, 18, 15};
       turned.transformation = {{0.8f, -0.6f, 0.6f, 0.8f}, {10, 0}};
       turned.content_mask = {40, 0, 50.5f, 25.5f};
       s.insert_monochrome_sprite(turned);
       MonochromeSpriteInstance sub = m;
       sub.tile = rig.tile(SpriteTextureKind::Subpixel, 2, 18, 15);
       sub.bounds = {6, 34, 28, 24};
       sub.color = color(0x803010, 0.9f);
       s.insert_subpixel_sprite(sub);
       PolychromeSpriteInstance p;
       p.tile = rig.tile(SpriteTextureKind::Polychrome, 3, 14, 15);
       p.bounds = {40, 30, 24, 24};
       p.content_mask = k_everything;
       p.corner_radii = {6, 6, 6, 6};
       p.opacity = 0.8f;
       s.insert_polychrome_sprite(p);
     }},
    {"paths_of_two_batches_with_a_quad_between",
     [](Scene& s, Rig&) {
       PathBuilder triangle;
       triangle.move_to({2.3f, 2.6f}).line_to({40.4f, 6.2f}).line_to({8.3f, 38.7f}).close();
       insert_path(s, triangle.fill(), GpuBackground::from(solid_background(rgb_alpha(0x2255AA, 0.7f))));
       s.insert_quad(quad({20.25f, 10.25f, 40, 30}, 0xCC3322, 0.6f));
       PathBuilder blob;
       blob.move_to({30.2f, 20.1f}).quadratic_to({70.3f, 0.4f}, {88.6f, 30.2f}).quadratic_to({60.1f, 70.2f}, {30.2f, 20.1f});
       blob.close();
       insert_path(s, blob.fill(), GpuBackground::from(linear_gradient(60, {rgb(0x00AA44), 0.1f}, {rgb(0xAA0044), 0.9f})),
                   {10.5f, 10, 70.25f, 50});
     }},
};

class DirectXRendererFrames : public ::testing::TestWithParam<Case> {};

TEST_P(DirectXRendererFrames, MatchTheCpuReference) {
  Rig rig;
  ASSERT_TRUE(rig.renderer);
  const Scene scene = scene_of(GetParam().build, rig);
  EXPECT_EQ(rig.mismatch(scene), "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, DirectXRendererFrames, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

std::array<std::uint8_t, 4> pixel(const RgbaImage& image, int x, int y) {
  const auto* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(DirectXRendererTest, AnEmptySceneIsTheClearColourAndTheFirstFrameIsOnePixel) {
  DirectXDevices devices = make_devices();
  TestWindow window;
  RendererOptions options;
  options.direct_composition_disabled = true;
  auto renderer = DirectXRenderer::create(window.get(), devices, nullptr, options);
  ASSERT_TRUE(renderer) << renderer.error().message();
  Scene empty;
  empty.clear({1, 1});
  empty.finish();
  ASSERT_TRUE((*renderer)->draw(empty, false));
  auto first = (*renderer)->read_back();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 1) << "before any size the swap chain is 1 × 1";
  EXPECT_EQ(pixel(*first, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_TRUE((*renderer)->present());
  // 0 × 0 is 1 × 1; the same size changes nothing.
  ASSERT_TRUE((*renderer)->resize(0, 0));
  EXPECT_EQ((*renderer)->width(), 1U);
  ASSERT_TRUE((*renderer)->resize(40, 30));
  ASSERT_TRUE((*renderer)->resize(40, 30));
  ASSERT_TRUE((*renderer)->draw(empty, true));
  auto transparent = (*renderer)->read_back();
  ASSERT_TRUE(transparent);
  EXPECT_EQ(transparent->width, 40);
  EXPECT_EQ(pixel(*transparent, 39, 29), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_TRUE((*renderer)->present());
}

// Records beyond a texture's rows grow it by doubling, and a list beyond the
// largest texture goes batch by batch in slices: the frame is the same.
TEST(DirectXRendererTest, ListsGrowTheirTexturesAndListsBeyondTheLargestGoInSlices) {
  const auto many_quads = [](Scene& s, Rig&) {
    // 1,000 quads of one order (none overlaps another): one batch, three
    // rows; no edge on a pixel centre.
    for (int i = 0; i < 1000; ++i) {
      const float x = 2.1f + static_cast<float>(i % 40) * 2.25f;
      const float y = 2.1f + static_cast<float>(i / 40) * 2.25f;
      s.insert_quad(quad({x, y, 1.5f, 1.5f}, 0x102030u + static_cast<std::uint32_t>(i) * 0x010203u));
    }
  };
  const auto and_a_large_path = [&](Scene& s, Rig& r) {
    many_quads(s, r);
    // More vertices than a row holds (585): slices of whole triangles.
    PathBuilder triangles;
    for (int i = 0; i < 200; ++i) {
      const float x = 1.3f + static_cast<float>(i % 20) * 4.7f, y = 1.2f + static_cast<float>(i / 20) * 6.1f;
      triangles.move_to({x, y}).line_to({x + 3.03f, y + 0.41f}).line_to({x + 0.58f, y + 5.17f}).close();
    }
    insert_path(s, triangles.fill(), GpuBackground::from(solid_background(rgb_alpha(0x884422, 0.8f))));
  };
  Rig grown;
  ASSERT_TRUE(grown.renderer);
  EXPECT_EQ(grown.renderer->record_capacity("quad_pipeline"), 372U) << "one row to start";
  EXPECT_EQ(grown.mismatch(scene_of(many_quads, grown)), "");
  EXPECT_EQ(grown.renderer->record_capacity("quad_pipeline"), 4U * 372U) << "3 rows needed: 1 → 2 → 4";
  const Scene few = scene_of([](Scene& s, Rig&) { s.insert_quad(quad({4, 4, 10, 10}, 0x3366CC)); }, grown);
  EXPECT_EQ(grown.mismatch(few), "");
  EXPECT_EQ(grown.renderer->record_capacity("quad_pipeline"), 4U * 372U) << "never shrinks";

  RendererOptions sliced_options;
  sliced_options.record_rows_cap = 1;
  Rig sliced(sliced_options);
  ASSERT_TRUE(sliced.renderer);
  EXPECT_EQ(sliced.mismatch(scene_of(many_quads, sliced)), "");
  EXPECT_EQ(sliced.renderer->record_capacity("quad_pipeline"), 372U);
  // The path's 600 vertices in slices give the frame they give at once.
  ASSERT_TRUE(grown.renderer->draw(scene_of(and_a_large_path, grown), false));
  ASSERT_TRUE(sliced.renderer->draw(scene_of(and_a_large_path, sliced), false));
  auto whole = grown.renderer->read_back();
  auto in_slices = sliced.renderer->read_back();
  ASSERT_TRUE(whole && in_slices);
  EXPECT_EQ(reference_mismatch(*in_slices, *whole), "");
  EXPECT_EQ(sliced.renderer->record_capacity("path_rasterization_pipeline"), 585U);
  EXPECT_GT(grown.renderer->record_capacity("path_rasterization_pipeline"), 585U);
}

// A sprite batch whose texture went is skipped; everything else is drawn.
TEST(DirectXRendererTest, ASpriteBatchOnAFreedTextureIsSkipped) {
  Rig rig;
  ASSERT_TRUE(rig.renderer);
  const Scene scene = scene_of(
      [](Scene& s, Rig& r) {
        s.insert_quad(quad({4.25f, 4.25f, 20, 20}, 0x3366CC));
        MonochromeSpriteInstance m = glyph_sprite(r.tile(SpriteTextureKind::Monochrome, 7, 8, 8), {40, 10, 16, 16});
        m.tile.texture_id.index = 5;  // never made
        s.insert_monochrome_sprite(m);
      },
      rig);
  ASSERT_TRUE(rig.renderer->draw(scene, false));
  auto frame = rig.renderer->read_back();
  ASSERT_TRUE(frame);
  EXPECT_NE(pixel(*frame, 10, 10), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << "the quad is drawn";
  EXPECT_EQ(pixel(*frame, 48, 18), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << "the sprite is not";
}

// DirectComposition (Wine's is a stub) against stand-ins: its failures name
// their step, and a window presenting through it keeps doing so on new devices.
class FakeObjects final : public CompositionObjects {
 public:
  explicit FakeObjects(int* bound, bool fail) : m_bound(bound), m_fail(fail) {}
  std::expected<void, Error> set_swap_chain(IDXGISwapChain1&) override {
    if (m_fail) return std::unexpected(Error("0x80004005"));
    ++*m_bound;
    return {};
  }

 private:
  int* m_bound;
  bool m_fail;
};

class FakeComposition final : public DirectComposition {
 public:
  HWND window = nullptr;
  bool fail_objects = false;
  bool fail_binding = false;
  bool fail_swap_chain = false;
  int swap_chains = 0;
  int bound = 0;
  std::expected<ComPtr<IDXGISwapChain1>, Error> create_swap_chain(IDXGIFactory6& factory, ID3D11Device& device,
                                                                  const DXGI_SWAP_CHAIN_DESC1& description) override {
    EXPECT_EQ(description.AlphaMode, DXGI_ALPHA_MODE_PREMULTIPLIED);
    EXPECT_EQ(description.Scaling, DXGI_SCALING_STRETCH);
    EXPECT_EQ(description.BufferCount, 3U);
    if (fail_swap_chain) return std::unexpected(Error("0x80004001"));
    // A window's swap chain stands in for the composition's, which Wine lacks.
    DXGI_SWAP_CHAIN_DESC1 hwnd = description;
    hwnd.Scaling = DXGI_SCALING_NONE;
    hwnd.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
    ComPtr<IDXGISwapChain1> made;
    const HRESULT hr = factory.CreateSwapChainForHwnd(&device, window, &hwnd, nullptr, nullptr, &made);
    if (FAILED(hr)) return std::unexpected(Error("CreateSwapChainForHwnd"));
    ++swap_chains;
    return made;
  }
  std::expected<std::unique_ptr<CompositionObjects>, Error> create_objects(IDXGIDevice&, HWND) override {
    if (fail_objects) return std::unexpected(Error("0x80004001"));
    return std::make_unique<FakeObjects>(&bound, fail_binding);
  }
  HRESULT check_available(IDXGIFactory6&, ID3D11Device&) override { return S_OK; }
};

TEST(DirectXRendererTest, DirectCompositionFailuresNameTheirStepAndRecoveryKeepsIt) {
  DirectXDevices devices = make_devices();
  TestWindow window;
  for (const auto& [objects, binding, expected] :
       {std::tuple{true, false, "Creating DirectX renderer: Creating DirectComposition: 0x80004001"},
        std::tuple{false, true, "Creating DirectX renderer: Setting swap chain for DirectComposition: 0x80004005"}}) {
    auto fake = std::make_shared<FakeComposition>();
    fake->window = window.get();
    fake->fail_objects = objects;
    fake->fail_binding = binding;
    RendererOptions options;
    options.composition = fake;
    auto renderer = DirectXRenderer::create(window.get(), devices, nullptr, options);
    ASSERT_FALSE(renderer);
    EXPECT_EQ(renderer.error().message(), expected);
  }
  auto fake = std::make_shared<FakeComposition>();
  fake->window = window.get();
  Rig rig([&] {
    RendererOptions options;
    options.composition = fake;
    return options;
  }());
  ASSERT_TRUE(rig.renderer);
  EXPECT_TRUE(rig.renderer->uses_direct_composition());
  EXPECT_EQ(fake->bound, 1);
  const DirectXDevices replaced = make_devices();
  rig.renderer->handle_device_lost(replaced);
  EXPECT_TRUE(rig.renderer->uses_direct_composition());
  EXPECT_EQ(fake->swap_chains, 2);
  EXPECT_EQ(fake->bound, 2);
}

// New devices: the renderer is rebuilt on them at its size, its atlas
// forgotten and made on them, and nothing drawn until a forced frame.
TEST(DirectXRendererTest, NewDevicesRebuildTheRendererAtItsSize) {
  Rig rig;
  ASSERT_TRUE(rig.renderer);
  (void)rig.tile(SpriteTextureKind::Monochrome, 1, 8, 8);
  const std::shared_ptr<DirectXAtlasTextures> old_textures = rig.atlas->textures;
  const DirectXDevices replaced = make_devices();
  rig.renderer->handle_device_lost(replaced);
  EXPECT_TRUE(rig.renderer->skip_draws());
  EXPECT_NE(rig.atlas->textures, old_textures) << "the atlas is on the new device";
  EXPECT_EQ(rig.renderer->width(), k_width);
  rig.renderer->clear_skip_draws();
  rig.devices = replaced;  // the reference reads the atlas's textures on the new device
  const Scene scene = scene_of(
      [&](Scene& s, Rig& r) {
        s.insert_quad(quad({4.25f, 4.25f, 40, 30}, 0x3366CC, 0.7f));
        s.insert_monochrome_sprite(glyph_sprite(r.tile(SpriteTextureKind::Monochrome, 1, 8, 8), {50, 10, 16, 16}));
      },
      rig);
  EXPECT_EQ(rig.mismatch(scene), "");
  auto frame = rig.renderer->read_back();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, static_cast<std::int32_t>(k_width));
  EXPECT_TRUE(rig.renderer->present());
}

// Drawn past its bound, the atlas lets the textures no window's last frame
// samples go, least recently used first, and holds its size there; a texture
// another window's last frame samples (two renderers on one atlas) stays
// until that window's renderer goes. Each tile fills a polychrome texture of
// its own (4 MiB), so the real bound is passed within nine frames.
TEST(DirectXRendererTest, TheAtlasKeepsItsBoundAndWhatAnotherWindowsLastFrameSamples) {
  Rig rig;
  ASSERT_TRUE(rig.renderer);
  TestWindow second_window;
  RendererOptions options;
  options.direct_composition_disabled = true;
  options.text = text_params();
  auto second = DirectXRenderer::create(second_window.get(), rig.devices, rig.atlas, options);
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_TRUE((*second)->resize(k_width, k_height));
  TextureAtlas& atlas = *rig.atlas->atlas;
  constexpr std::size_t k_page = std::size_t{1024} * 1024 * 4;
  static_assert(k_directx_atlas_max_texture_bytes % k_page == 0);
  constexpr std::size_t k_pages = k_directx_atlas_max_texture_bytes / k_page;
  std::map<std::uint32_t, int> builds;
  const auto page = [&](std::uint32_t id) {
    const SpriteAtlasKey key{GlyphKey{.glyph_id = id, .is_emoji = true}};
    auto made = atlas.get_or_insert_with(key, [&]() -> std::expected<std::optional<AtlasImage>, AtlasError> {
      ++builds[id];
      return AtlasImage{1024, 1024, std::vector<std::uint8_t>(k_page, static_cast<std::uint8_t>(id))};
    });
    EXPECT_TRUE(made && *made) << id;
    return made && *made ? **made : SpriteTile{};
  };
  const auto frame_of = [](const SpriteTile& tile) {
    Scene scene;
    scene.clear({static_cast<float>(k_width), static_cast<float>(k_height)});
    PolychromeSpriteInstance p;
    p.tile = tile;
    p.bounds = {8, 8, 32, 32};
    p.content_mask = k_everything;
    scene.insert_polychrome_sprite(p);
    scene.finish();
    return scene;
  };
  // The second window shows page 0 and draws no other frame.
  const SpriteTile shown = page(0);
  ASSERT_TRUE((*second)->draw(frame_of(shown), false));
  for (std::uint32_t id = 1; id <= k_pages + 3; ++id) {
    ASSERT_TRUE(rig.renderer->draw(frame_of(page(id)), false)) << id;
    EXPECT_LE(atlas.texture_bytes(), k_directx_atlas_max_texture_bytes) << id;
  }
  EXPECT_EQ(atlas.texture_bytes(), k_directx_atlas_max_texture_bytes);
  EXPECT_TRUE(rig.atlas->textures->view(shown.texture_id)) << "the second window's texture went";
  ASSERT_TRUE((*second)->draw(frame_of(page(0)), false));
  EXPECT_EQ(builds[0], 1) << "the second window's tile was made again";
  // The newest pages stayed, the oldest went.
  for (std::uint32_t id = 5; id <= k_pages + 3; ++id) {
    (void)page(id);
    EXPECT_EQ(builds[id], 1) << "a newer page went: " << id;
  }
  for (std::uint32_t id = 1; id <= 4; ++id) {
    (void)page(id);
    EXPECT_EQ(builds[id], 2) << "one of the oldest pages stayed: " << id;
  }
  // The second window's renderer goes: nothing pins its page any more, and
  // a round of new frames past the bound takes it.
  second->reset();
  for (std::uint32_t id = 100; id <= 100 + k_pages; ++id) {
    ASSERT_TRUE(rig.renderer->draw(frame_of(page(id)), false)) << id;
  }
  EXPECT_EQ(atlas.texture_bytes(), k_directx_atlas_max_texture_bytes);
  (void)page(0);
  EXPECT_EQ(builds[0], 2) << "a window that went still pins its page";
  // What the first window drew last is still drawn right.
  EXPECT_EQ(rig.mismatch(frame_of(page(100 + k_pages))), "");
}

// The window's own renderer: its swap chain follows WM_SIZE, the frame the
// framework draws is presented, and after new devices only a forced frame draws.
TEST(DirectXRendererTest, AWindowDrawsItsFramesWithItsRenderer) {
  auto message_window = create_platform_message_window();
  ASSERT_TRUE(message_window) << message_window.error().message;
  const DirectXDevices d = make_devices();
  WindowPlatformShare share;
  share.validation_number = message_window->state->validation_number;
  share.message_window = message_window->window;
  share.dispatcher = message_window->dispatcher;
  share.cursor = std::make_shared<TypingCursor>();
  share.drawing = std::make_shared<bool>(false);
  share.direct_composition_disabled = true;
  share.icon = LoadIconW(nullptr, IDI_APPLICATION);
  share.devices = &d;
  share.gpu_adapters = std::make_shared<GpuAdapterSelection>();
  WindowOptions options;
  options.width = 120;
  options.height = 80;
  auto window = open_windows_window(share, WindowId{41}, options);
  ASSERT_TRUE(window) << window.error().message();
  const std::shared_ptr<WindowsWindowState> state = (*window)->state();
  ASSERT_TRUE(state->renderer);
  EXPECT_EQ(state->renderer->atlas(), state->atlas);
  RECT client{};
  GetClientRect(state->hwnd, &client);
  EXPECT_EQ(state->renderer->width(), static_cast<std::uint32_t>(client.right)) << "WM_SIZE resized it";

  std::vector<std::string> errors;
  std::mutex errors_mutex;
  log::Sink previous = log::set_sink([&](const log::Record& r) {
    const std::lock_guard lock(errors_mutex);
    if (r.level == log::Level::Error) errors.push_back(std::string(r.tag) + " " + std::string(r.text));
  });
  int frames = 0;
  Scene scene;
  scene.clear({static_cast<float>(client.right), static_cast<float>(client.bottom)});
  scene.insert_quad(quad({4, 4, 40, 30}, 0x3366CC));
  scene.finish();
  WindowsWindow* w = window->get();
  w->on_request_frame([&](RequestFrameOptions) {
    ++frames;
    w->draw(scene);
  });
  SendMessageW(state->hwnd, WM_USER + 5, static_cast<WPARAM>(share.validation_number), 0);
  EXPECT_EQ(frames, 1);

  // New devices: rebuilt, and the next forced paint draws again.
  const DirectXDevices replaced = make_devices();
  SendMessageW(state->hwnd, WM_USER + 7, static_cast<WPARAM>(share.validation_number),
               reinterpret_cast<LPARAM>(&replaced));
  EXPECT_TRUE(state->renderer->skip_draws());
  EXPECT_TRUE(state->pending_forced_redraw);
  SendMessageW(state->hwnd, WM_PAINT, 0, 0);
  EXPECT_FALSE(state->renderer->skip_draws()) << "the pending forced frame";
  EXPECT_EQ(frames, 2);
  log::set_sink(std::move(previous));
  EXPECT_THAT(errors, ::testing::IsEmpty());

  // A renderer that cannot be made fails the window's creation with its
  // step, as Wine's DirectComposition does.
  auto refusing = std::make_shared<FakeComposition>();
  refusing->fail_swap_chain = true;
  WindowPlatformShare composed = share;
  composed.direct_composition_disabled = false;
  composed.direct_composition = refusing;
  auto refused = open_windows_window(composed, WindowId{42}, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Creating DirectX renderer: Creating DirectX resources: 0x80004001");

  window->reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(5);
  }
  destroy_message_window(message_window->window);
}

}  // namespace
}  // namespace veska::windows_backend::renderer_test
