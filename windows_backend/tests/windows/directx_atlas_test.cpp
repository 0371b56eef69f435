// The sprite atlas on Wine's Direct3D device: each kind's texture format, the
// pixels a tile holds read back from the GPU, texture sizes, refusals, and a
// reset onto new devices.

#include "directx/directx_atlas.hpp"

#include "directx/frame_clock.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/base/log.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/windows_backend/message_window.hpp"
#include "veska/windows_backend/windows_window.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

using quirn::SpriteTextureKind;
using ::testing::ElementsAre;

DirectXDevices devices() {
  quirn::GpuAdapterSelection selection;
  auto made = create_directx_devices(selection, *system_adapter_source());
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return made ? std::move(*made) : DirectXDevices{};
}

// The tile's pixels as the GPU holds them.
std::vector<std::uint8_t> read_tile(const DirectXDevices& d, ID3D11Texture2D& texture, const quirn::SpriteTile& tile) {
  D3D11_TEXTURE2D_DESC description{};
  texture.GetDesc(&description);
  description.Usage = D3D11_USAGE_STAGING;
  description.BindFlags = 0;
  description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  if (FAILED(d.device->CreateTexture2D(&description, nullptr, staging.GetAddressOf()))) return {};
  d.device_context->CopyResource(staging.Get(), &texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(d.device_context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return {};
  const auto bytes = static_cast<std::size_t>(quirn::bytes_per_pixel(tile.texture_id.kind));
  std::vector<std::uint8_t> out;
  for (std::int32_t y = tile.y; y < tile.y + tile.height; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch;
    out.insert(out.end(), row + static_cast<std::size_t>(tile.x) * bytes,
               row + static_cast<std::size_t>(tile.x + tile.width) * bytes);
  }
  d.device_context->Unmap(staging.Get(), 0);
  return out;
}

quirn::AtlasBuild image(std::int32_t width, std::int32_t height, int bytes_per_pixel, std::size_t length = 0) {
  return [=]() -> std::expected<std::optional<quirn::AtlasImage>, quirn::AtlasError> {
    quirn::AtlasImage made{width, height, {}};
    const std::size_t size = length ? length : static_cast<std::size_t>(width) * height * bytes_per_pixel;
    for (std::size_t i = 0; i < size; ++i) made.bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    return made;
  };
}

quirn::SpriteAtlasKey glyph(std::uint32_t id, bool emoji = false, bool subpixel = false) {
  return {quirn::GlyphKey{.glyph_id = id, .is_emoji = emoji, .subpixel_rendering = subpixel}};
}

TEST(DirectXAtlasTest, EachKindsPixelsReachTheGpuInItsFormat) {
  const DirectXDevices d = devices();
  ASSERT_TRUE(d.device);
  DirectXAtlas atlas = make_directx_atlas(d);
  struct Case {
    quirn::SpriteAtlasKey key;
    int bytes;
    DXGI_FORMAT format;
  };
  const Case cases[] = {{glyph(1), 1, DXGI_FORMAT_R8_UNORM},
                        {glyph(2, true), 4, DXGI_FORMAT_B8G8R8A8_UNORM},
                        {glyph(3, false, true), 4, DXGI_FORMAT_R8G8B8A8_UNORM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    int builds = 0;
    const auto build = [&] {
      ++builds;
      return image(5, 3, c.bytes)();
    };
    auto tile = atlas.atlas->get_or_insert_with(c.key, build);
    ASSERT_TRUE(tile.has_value() && tile->has_value());
    EXPECT_EQ(atlas.atlas->get_or_insert_with(c.key, build).value(), *tile) << "the same tile, not built again";
    EXPECT_EQ(builds, 1);
    const ComPtr<ID3D11Texture2D> texture = atlas.textures->texture((*tile)->texture_id);
    ASSERT_TRUE(texture);
    ASSERT_TRUE(atlas.textures->view((*tile)->texture_id));
    D3D11_TEXTURE2D_DESC description{};
    texture->GetDesc(&description);
    EXPECT_EQ(description.Format, c.format);
    EXPECT_EQ(description.Width, 1024U);
    EXPECT_EQ(description.Height, 1024U);
    EXPECT_EQ(read_tile(d, *texture.Get(), **tile), image(5, 3, c.bytes)()->value().bytes);
  }
}

TEST(DirectXAtlasTest, SizesRefusalsRemovalAndReset) {
  const DirectXDevices d = devices();
  ASSERT_TRUE(d.device);
  DirectXAtlas atlas = make_directx_atlas(d);
  // A wide glyph gets a texture as wide as it is.
  auto wide = atlas.atlas->get_or_insert_with(glyph(1), image(2000, 10, 1));
  ASSERT_TRUE(wide.has_value() && wide->has_value());
  D3D11_TEXTURE2D_DESC description{};
  atlas.textures->texture((*wide)->texture_id)->GetDesc(&description);
  EXPECT_EQ(description.Width, 2000U);
  EXPECT_EQ(description.Height, 1024U);
  // Beyond what one texture holds, and a 2 GiB ask: refused, nothing stored.
  EXPECT_EQ(atlas.atlas->get_or_insert_with(glyph(2, true), image(20000, 20000, 0, 1)).error().message,
            "failed to allocate");
  EXPECT_EQ(atlas.atlas->get_or_insert_with(glyph(2, true), image(32768, 16384, 0, 1)).error().message,
            "failed to allocate");
  EXPECT_EQ(atlas.atlas->texture_count(SpriteTextureKind::Polychrome), 0U);

  // Pixels shorter than the tile: said, not uploaded, the tile still given.
  std::vector<std::string> errors;
  std::mutex guard;
  log::Sink previous = log::set_sink([&](const log::Record& record) {
    const std::lock_guard lock(guard);
    if (record.level == log::Level::Error) errors.emplace_back(std::string(record.tag) + " " + std::string(record.text));
  });
  auto short_tile = atlas.atlas->get_or_insert_with(glyph(3), image(4, 4, 1, 10));
  log::set_sink(std::move(previous));
  ASSERT_TRUE(short_tile.has_value() && short_tile->has_value());
  EXPECT_THAT(errors, ElementsAre("windows_backend::directx_atlas DirectXAtlasTexture::upload: source slice is 10 bytes "
                                  "but the 4x4 region requires 16 bytes; skipping upload to avoid a driver over-read"));

  // The only tile of a texture gone: the texture goes, its slot is reused.
  auto emoji = atlas.atlas->get_or_insert_with(glyph(4, true), image(8, 8, 4));
  ASSERT_TRUE(emoji.has_value() && emoji->has_value());
  const quirn::SpriteTextureId emoji_texture = (*emoji)->texture_id;
  atlas.atlas->remove(glyph(4, true));
  atlas.atlas->remove(glyph(4, true));
  EXPECT_FALSE(atlas.textures->view(emoji_texture));
  auto again = atlas.atlas->get_or_insert_with(glyph(5, true), image(8, 8, 4));
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->texture_id, emoji_texture);

  // New devices: every tile is built again, on textures of the new device.
  const DirectXDevices replaced = devices();
  ASSERT_TRUE(replaced.device);
  reset_directx_atlas(atlas, replaced);
  atlas.atlas->remove(glyph(5, true));
  int builds = 0;
  auto rebuilt = atlas.atlas->get_or_insert_with(glyph(1), [&] {
    ++builds;
    return image(6, 2, 1)();
  });
  ASSERT_TRUE(rebuilt.has_value() && rebuilt->has_value());
  EXPECT_EQ(builds, 1);
  ComPtr<ID3D11Device> owner;
  atlas.textures->texture((*rebuilt)->texture_id)->GetDevice(owner.GetAddressOf());
  EXPECT_EQ(owner.Get(), replaced.device.Get());
  EXPECT_EQ(read_tile(replaced, *atlas.textures->texture((*rebuilt)->texture_id).Get(), **rebuilt),
            image(6, 2, 1)()->value().bytes);
}

// A window's atlas is on the platform's devices and is made again when the
// frame clock hands the window new ones.
TEST(DirectXAtlasTest, AWindowsAtlasFollowsItsDevices) {
  auto message_window = create_platform_message_window();
  ASSERT_TRUE(message_window) << message_window.error().message;
  const DirectXDevices d = devices();
  ASSERT_TRUE(d.device);
  WindowPlatformShare share;
  share.validation_number = message_window->state->validation_number;
  share.message_window = message_window->window;
  share.dispatcher = message_window->dispatcher;
  share.cursor = std::make_shared<TypingCursor>();
  share.drawing = std::make_shared<bool>(false);
  share.direct_composition_disabled = true;
  // The window class is registered once per process, with the first window's
  // icon: the one the shared-resources test expects.
  share.icon = LoadIconW(nullptr, IDI_APPLICATION);
  EXPECT_EQ(open_windows_window(share, quirn::WindowId{1}, {}).value()->sprite_atlas(), nullptr)
      << "no devices, no atlas";
  share.devices = &d;
  auto window = open_windows_window(share, quirn::WindowId{2}, {});
  ASSERT_TRUE(window);
  const std::shared_ptr<quirn::SpriteAtlas> atlas = (*window)->sprite_atlas();
  ASSERT_TRUE(atlas);
  int builds = 0;
  const auto build = [&] {
    ++builds;
    return image(4, 4, 1)();
  };
  ASSERT_TRUE(atlas->get_or_insert_with(glyph(9), build).has_value());
  ASSERT_TRUE(atlas->get_or_insert_with(glyph(9), build).has_value());
  EXPECT_EQ(builds, 1);
  const DirectXDevices replaced = devices();
  const auto hwnd = reinterpret_cast<HWND>((*window)->native_handle());
  // Only with the platform's validation number.
  SendMessageW(hwnd, WM_USER + 7, static_cast<WPARAM>(share.validation_number + 1),
               reinterpret_cast<LPARAM>(&replaced));
  ASSERT_TRUE(atlas->get_or_insert_with(glyph(9), build).has_value());
  EXPECT_EQ(builds, 1);
  SendMessageW(hwnd, WM_USER + 7, static_cast<WPARAM>(share.validation_number), reinterpret_cast<LPARAM>(&replaced));
  ASSERT_TRUE(atlas->get_or_insert_with(glyph(9), build).has_value());
  EXPECT_EQ(builds, 2) << "every tile made again";
  window->reset();
  // The dropped windows' destruction runs as tasks of this thread.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(5);
  }
  destroy_message_window(message_window->window);
}

// Tiles go in and out on another thread while the frame clock keeps losing
// the device and the window resets its atlas onto the new one: every tile
// handed out names a texture the atlas holds until the next reset, and
// nothing runs on a released texture.
TEST(DirectXAtlasStress, InsertsWhileTheFrameClockMeetsDeviceLoss) {
  const veska::testing::BusyCores busy;
  auto message_window = create_platform_message_window();
  ASSERT_TRUE(message_window) << message_window.error().message;
  DirectXDevices d = devices();
  ASSERT_TRUE(d.device);
  WindowPlatformShare share;
  share.validation_number = message_window->state->validation_number;
  share.message_window = message_window->window;
  share.dispatcher = message_window->dispatcher;
  share.cursor = std::make_shared<TypingCursor>();
  share.drawing = std::make_shared<bool>(false);
  share.direct_composition_disabled = true;
  share.icon = LoadIconW(nullptr, IDI_APPLICATION);
  share.devices = &d;
  auto window = open_windows_window(share, quirn::WindowId{3}, {});
  ASSERT_TRUE(window);
  const std::shared_ptr<quirn::SpriteAtlas> atlas = (*window)->sprite_atlas();
  ASSERT_TRUE(atlas);
  const auto windows = std::make_shared<WindowList>();
  windows->add(reinterpret_cast<WindowHandle>((*window)->native_handle()));

  FrameClockContext context;
  context.devices = d;
  context.selection = std::make_shared<quirn::GpuAdapterSelection>();
  context.adapters = system_adapter_source();
  context.windows = windows;
  context.message_window = static_cast<HWND>(message_window->window);
  context.validation_number = share.validation_number;
  std::atomic<int> checks = 0;
  // Lost every tenth frame: a re-creation about every half second.
  context.system.device_health = [&checks](const DirectXDevices&) {
    return checks.fetch_add(1) % 10 == 9 ? DXGI_ERROR_DEVICE_REMOVED : S_OK;
  };
  std::atomic<bool> stop = false;
  std::atomic<int> inserted = 0;
  std::atomic<int> failures = 0;
  std::thread inserter([&] {
    for (std::uint32_t i = 0; !stop.load(); ++i) {
      auto tile = atlas->get_or_insert_with(glyph(i % 64), image(3 + static_cast<std::int32_t>(i % 5), 4, 1));
      if (!tile || !*tile) ++failures;
      if (i % 3 == 0) atlas->remove(glyph((i + 7) % 64));
      ++inserted;
    }
  });
  // Frames told to the atlas meanwhile, past a bound of two textures: each
  // evicts what it did not sample, and keeps every texture it drew from.
  quirn::TextureAtlas& bounded = *(*window)->state()->atlas->atlas;
  bounded.set_max_texture_bytes(std::size_t{2} * 1024 * 1024);
  int frames = 0;
  int lost_textures = 0;
  const auto draw_frame = [&] {
    quirn::Scene scene;
    scene.clear({100, 100});
    std::vector<quirn::SpriteTile> tiles;
    for (std::uint32_t k = 0; k < 3; ++k) {
      auto tile = atlas->get_or_insert_with(glyph(200 + (static_cast<std::uint32_t>(frames) * 3 + k) % 11),
                                            image(600, 600, 1));
      if (!tile || !*tile) {
        ++lost_textures;
        continue;
      }
      tiles.push_back(**tile);
      quirn::MonochromeSpriteInstance sprite;
      sprite.tile = **tile;
      sprite.bounds = {0, 0, 10, 10};
      scene.insert_monochrome_sprite(sprite);
    }
    scene.finish();
    bounded.frame_drawn(scene);
    const DirectXAtlas& now = *(*window)->state()->atlas;
    for (const quirn::SpriteTile& tile : tiles) {
      if (!now.textures->view(tile.texture_id)) ++lost_textures;
    }
    ++frames;
  };
  auto clock = FrameClock::start(std::move(context));
  // Three seconds and twenty frames at least, however loaded the machine;
  // at most twenty seconds.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < start + std::chrono::seconds(3) ||
         (frames < 20 && std::chrono::steady_clock::now() < start + std::chrono::seconds(20))) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    draw_frame();
    Sleep(2);
  }
  clock.reset();
  stop = true;
  inserter.join();
  EXPECT_GT(inserted.load(), 100);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(frames, 20);
  EXPECT_EQ(lost_textures, 0) << "a frame's own texture went under it";
  // Once the inserts have stopped, a frame leaves only its own three
  // textures (no two of its tiles fit one). The first keeps what was asked
  // for while it was being built, the inserts' texture among them.
  draw_frame();
  draw_frame();
  EXPECT_EQ(bounded.texture_bytes(), std::size_t{3} * 1024 * 1024) << "the bound was not kept";
  EXPECT_GE(checks.load(), 10) << "at least one device loss";
  // What the atlas holds now is on textures it holds.
  const DirectXAtlas& held = *(*window)->state()->atlas;
  for (std::uint32_t i = 0; i < 64; ++i) {
    auto tile = atlas->get_or_insert_with(glyph(i), image(3, 4, 1));
    ASSERT_TRUE(tile && *tile) << i;
    EXPECT_TRUE(held.textures->view((*tile)->texture_id)) << i;
  }
  window->reset();
  const auto drain = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < drain) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(5);
  }
  destroy_message_window(message_window->window);
}

}  // namespace
}  // namespace veska::windows_backend
